#pragma once
// The recorder panel's driver in a vector view. Every display tick it polls the engine through
// its host (status, lane peaks, the live wave while something sounds or a take runs), follows
// the library's revision and selection and says whether a frame is needed; every frame it turns
// the host's state into the panel's plain records, draws the panel, lets the chrome place the
// native menus and the preset button, and then hands the panel's actions to the host. It also
// answers which take lies under the pointer, for the take menu, dragging takes out and the
// scroll wheel over the list.
//
// The scene owns the panel, the wave buffers and the C copies of the texts it hands the panel;
// it holds its host, view, chrome and presenter weakly and draws nothing without a host.
//
// Threads: the main thread, except the overview of a newly selected take, computed on the
// scene's serial queue and used only when the selection has not changed meanwhile.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KMRecorderPanel.h"
#include "KRRecorder.h"
#include "QelNanoGeometry.h"
#include "QelNanoScene.h"
#include "RecordedTake.h"
#include "RecorderMenu.h"
#include "RecorderModel.h"
#include "SerialQueue.h"

class QelNanoFrameLoop;

namespace ostrel::platform {
class MainQueue;
}

namespace ostrel::recorder {

class RecorderPanelHost;

// What the view that shows the scene adds over the panel: native menus over the panel's menu
// anchors and the preset button. Implemented by the panel container.
class RecorderSceneChrome {
public:
    virtual ~RecorderSceneChrome() = default;
    // Right after each draw, with the panel's origin in the view.
    virtual void updateMenus(KMPanel* panel, QelPoint origin) = 0;
    // The preset button's frame in the view's points; none: hide it.
    virtual void placePresetButton(std::optional<QelRect> frame) = 0;
};

class RecorderPanelScene final : public QelNanoScene,
                                 public RecorderScene,
                                 public std::enable_shared_from_this<RecorderPanelScene> {
public:
    static constexpr int kLanes = 32;
    static constexpr int kMaxWaveColumns = 1024;
    static constexpr int kOverviewColumns = 600;
    static constexpr const char* kTitle = "Corvalet";
    static constexpr const char* kTagline = "Records every take, automatically";

    // `queue` receives the overview results (the process's main queue when null).
    explicit RecorderPanelScene(platform::MainQueue* queue = nullptr);
    ~RecorderPanelScene() override;
    RecorderPanelScene(const RecorderPanelScene&) = delete;
    RecorderPanelScene& operator=(const RecorderPanelScene&) = delete;

    void setHost(std::weak_ptr<RecorderPanelHost> host) { host_ = std::move(host); }
    void setChrome(std::weak_ptr<RecorderSceneChrome> chrome) { chrome_ = std::move(chrome); }
    // The view alerts and share sheets start from (handed to the host with every action).
    void setPresenter(std::weak_ptr<RecorderPresenter> presenter) {
        presenter_ = std::move(presenter);
    }

    // ---- QelNanoScene
    void attach(QelNanoFrameLoop& view) override;
    void contextCreated(NVGcontext* vg, QelNanoFrameLoop& view) override;
    void contextWillBeDestroyed(NVGcontext* vg) override;
    bool tick(QelNanoFrameLoop& view) override;
    void draw(NVGcontext* vg, QelNanoUI& ui, const QelNanoFrame& frame) override;
    // The view repaints what differs from the last frame and keeps what stays in an image.
    bool comparesFrames() const override { return true; }

    // ---- RecorderScene
    void setNeedsFrame() override;
    void revealSelected() override;

    // The take under a point of the view, with its index in the library's list.
    std::optional<std::pair<RecordedTakeRef, int>> take(QelPoint point) const;
    // The take menu for a press at `point` of the view (none over no take).
    std::optional<Menu> contextMenu(QelPoint point, ControlRect viewBounds);
    // The files to drag out for a drag starting at `point` (empty over no take).
    std::vector<std::filesystem::path> dragItems(QelPoint point);
    // A scroll wheel or trackpad moved by `dy` points (positive: the content moves down) at
    // `point` of the view; only the takes list scrolls.
    void scrollWheel(QelPoint point, double dy);

    // (top, bottom), r, g, b in 0…1.
    static std::pair<std::array<float, 3>, std::array<float, 3>> background();

    // ---- State, for the view glue and tests.
    KMPanel* panel() const { return panel_; }
    QelPoint panelOrigin() const { return panelOrigin_; }
    int waveColumns() const { return waveColumns_; }
    int overviewLanes() const { return int(selPeaks_.size()); }
    const std::vector<float>& overviewLane(int lane) const { return selPeaks_[size_t(lane)]; }
    RecordedTakeRef selectedTake() const { return selectedTake_.lock(); }
    // Blocks until the overview work posted so far has run (tests).
    void waitForLoader() { loader_.sync(); }

private:
    void loadSelected(const RecordedTakeRef& take);
    void refreshStrings(const RecorderPanelHost& host);
    static void onAction(void* owner, int32_t action, int32_t index, float value, float x, float y,
                         float w, float h);
    static float valueOf(void* context, uint32_t address);
    static void editOf(void* context, uint32_t address, float value, int32_t phase);

    struct PendingAction {
        int32_t action;
        int index;
        float value;
        ControlRect rect;
    };

    KMPanel* panel_ = nullptr;
    std::weak_ptr<RecorderPanelHost> host_;
    std::weak_ptr<RecorderSceneChrome> chrome_;
    std::weak_ptr<RecorderPresenter> presenter_;
    QelNanoFrameLoop* view_ = nullptr;
    std::weak_ptr<void> viewAlive_;
    QelPoint panelOrigin_{0, 0};
    KRStatus status_{};
    std::array<float, kLanes> peaks_{};
    std::array<float, kLanes> rmsSquares_{};  // RMS values, despite the name
    std::vector<float> waveMin_, waveMax_;    // kLanes × kMaxWaveColumns each, allocated once
    int waveColumns_ = 500;
    int64_t lastRevision_ = -1;
    int64_t lastTakesFinished_ = -1;
    std::vector<std::string> labelStrings_;
    std::optional<std::string> storageString_;
    std::optional<std::string> noteString_;
    int32_t lastState_ = -1;
    bool needsFrame_ = true;
    bool wantsFrames_ = true;
    std::weak_ptr<RecordedTake> selectedTake_;
    bool hasSelection_ = false;  // selectedTake_ was set to a take (it may have gone since)
    std::vector<std::vector<float>> selPeaks_;
    std::array<const float*, kLanes> selPointers_{};
    std::vector<PendingAction> pendingActions_;
    std::vector<KMRecorderTrackView> trackViews_;
    std::vector<KMRecorderTakeView> takeViews_;
    platform::MainQueue& main_;
    std::shared_ptr<RecorderPanelScene*> self_;
    // Last member: destroyed first, finishing queued overview work while the rest still exists.
    platform::SerialQueue loader_;
};

}  // namespace ostrel::recorder
