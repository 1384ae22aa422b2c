#pragma once
// The preset button of an Audio Unit's view: a QToolButton that opens PresetMenuModel's menu,
// built afresh from the unit each time it opens, and shows the model's alerts as dialogs over
// its window.
//
// Normal look: the current preset's name (or "Preset") with a chevron, white at 85 %, in a
// rounded 1-point outline. Bare look: no title and nothing drawn, a hit area over a preset field
// the panel draws itself (scenes lay it at KMPanelPresetRect). Accessibility: name "Preset",
// description the current preset's name. Main thread only.
#include <QToolButton>
#include <functional>
#include <memory>

#include "PresetMenuModel.h"

class QMenu;

namespace ostrel::app::panels {

class PresetMenuButton : public QToolButton {
public:
    PresetMenuButton(std::shared_ptr<au::AUAudioUnit> audioUnit, bool bare, QWidget* parent = nullptr);
    ~PresetMenuButton() override;

    // The widget the alerts are shown over; set by the owner. Without one (or when it returns
    // null) the button's window is used.
    std::function<QWidget*()> presenter;

    void updateTitle() { model_->updateTitle(); }
    // Where alerts go now: the presenter's widget, else this button's window; then the topmost
    // modal dialog open over it. Null when the button is in no window.
    QWidget* hostController() const;

    PresetMenuModel& model() { return *model_; }
    // The menu as it was built the last time it opened (rebuilt on every opening).
    QMenu* presetMenu() const;
    // Rebuilds the menu from the unit now (what opening it does).
    void rebuildMenu();

    QSize sizeHint() const override;

private:
    class Host;
    void applyTitle();
    void present(PresetAlert alert);

    std::unique_ptr<Host> host_;
    std::unique_ptr<PresetMenuModel> model_;
    QMenu* menu_ = nullptr;
};

}  // namespace ostrel::app::panels
