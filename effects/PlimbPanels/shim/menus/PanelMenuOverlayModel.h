#pragma once
// The logic of the panel menu overlay, free of any toolkit: after each frame it turns a panel's
// menu anchors into one native button per anchor over the hosting view, each carrying a menu of
// the anchor's items, and hands a choice back to the panel with KMPanelMenuChoose.
//
// The toolkit side is a PanelMenuHost, which makes the buttons (qt/PanelMenuOverlay.h is the
// Qt one); the panel side is a PanelMenuCalls table, the kit's KMPanel functions by default.
//
// Lifetime: a menu action never reaches a panel the overlay no longer serves. Actions go through
// a token that clear() and the destructor drop, so an action that fires late (a menu still open
// while its button went away, a queued signal) does nothing. Call clear() before destroying the
// panel when the overlay outlives it. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KMPanel.h"

namespace ostrel::app::panels {

// A rectangle in view points.
struct PanelMenuFrame {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PanelMenuFrame&) const = default;
};

// One entry of an anchor's menu. `index` is the item's index among all of the anchor's items
// (items without text are left out of the menu, so it may differ from the entry's position),
// and it is what a choice reports.
struct PanelMenuEntry {
    std::string text;
    int32_t index = 0;
    bool checked = false;
    bool operator==(const PanelMenuEntry&) const = default;
};

// One native button over an anchor. Deleting it removes it from the view.
class PanelMenuButton {
public:
    virtual ~PanelMenuButton() = default;
    virtual void setFrame(const PanelMenuFrame& frame) = 0;
    // The current item's text, or none.
    virtual void setAccessibilityValue(const std::optional<std::string>& value) = 0;
    // Replaces the button's menu; choosing an entry calls choose(entry.index).
    virtual void setMenu(const std::vector<PanelMenuEntry>& entries,
                         std::function<void(int32_t index)> choose) = 0;
};

// The hosting view's side.
class PanelMenuHost {
public:
    virtual ~PanelMenuHost() = default;
    // A new transparent button in the view, its accessibility label `key`, with no menu yet.
    virtual std::unique_ptr<PanelMenuButton> makeButton(const std::string& key) = 0;
    // After a choice: the view draws a frame as soon as it can (at once when it is visible and
    // idle). The host does nothing when its view is gone.
    virtual void setNeedsFrame() = 0;
};

// The panel functions the overlay calls; kit() gives the panel kit's own.
struct PanelMenuCalls {
    int32_t (*anchorCount)(const KMPanel* panel) = nullptr;
    const char* (*anchorInfo)(const KMPanel* panel, int32_t index, float* x, float* y, float* w,
                              float* h, int32_t* current, int32_t* itemCount) = nullptr;
    const char* (*anchorItem)(const KMPanel* panel, int32_t anchorIndex, int32_t itemIndex) = nullptr;
    void (*choose)(KMPanel* panel, const char* id, int32_t index) = nullptr;

    // Inline, so that only programs that use it need a kit variant linked in.
    static PanelMenuCalls kit() {
        return {&KMPanelMenuAnchorCount, &KMPanelMenuAnchorInfo, &KMPanelMenuAnchorItem,
                &KMPanelMenuChoose};
    }
};

class PanelMenuOverlayModel {
public:
    explicit PanelMenuOverlayModel(PanelMenuCalls calls = PanelMenuCalls::kit());
    ~PanelMenuOverlayModel();
    PanelMenuOverlayModel(const PanelMenuOverlayModel&) = delete;
    PanelMenuOverlayModel& operator=(const PanelMenuOverlayModel&) = delete;

    // Right after the panel drew, once per frame: one button per anchor with a key, its frame the
    // anchor moved by `originX/Y` (the panel's top-left corner in view points) and grown to at
    // least 44 x 44 points about its centre; a button's menu is rebuilt only when the anchor's
    // signature changed; buttons of anchors not seen this frame are deleted. A different host
    // than last time first clears the buttons of the old one. A null panel has no anchors.
    void update(KMPanel* panel, PanelMenuHost& host, float originX, float originY);

    // Deletes every button and drops the token: no action made so far reaches a panel.
    void clear();

    // What the overlay holds (for tests and diagnostics).
    size_t buttonCount() const { return buttons_.size(); }
    PanelMenuButton* button(const std::string& key) const;
    std::optional<std::string> signature(const std::string& key) const;

    // The item texts joined with U+0001, then "#" and the current index in decimal.
    static std::string signatureOf(const std::vector<std::string>& items, int32_t current);
    // The anchor rectangle (panel points) moved by the origin and grown to at least 44 x 44.
    static PanelMenuFrame buttonFrame(float x, float y, float w, float h, float originX,
                                      float originY);

    static constexpr float kMinimumSide = 44;  // points: the smallest touch target

private:
    struct Live {
        KMPanel* panel = nullptr;
        PanelMenuHost* host = nullptr;
        PanelMenuCalls calls;
    };
    struct Slot {
        std::unique_ptr<PanelMenuButton> button;
        PanelMenuFrame frame;
        std::string signature;
    };

    PanelMenuCalls calls_;
    std::shared_ptr<Live> live_;
    std::map<std::string, Slot> buttons_;
};

}  // namespace ostrel::app::panels
