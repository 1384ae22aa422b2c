#pragma once
// The shaper extension's view controller: a QelNanoVGView over its whole view showing a
// ShaperPanelScene, the bare preset button laid by the scene, and the curve's context menu. It
// starts and stops the frame loop with its appearance. The unit may come before or after the
// view loads; whichever comes second binds the scene and installs the button. Main thread, but
// for createAudioUnit, which any thread may call.
#include <memory>
#include <vector>

#include "AUExtension.h"
#include "ShaperPanelScene.h"

class QMenu;
class QWidget;
class QelNanoVGView;

namespace ostrel::app::panels {
class PresetMenuButton;
}

namespace ostrel::shaper {

// Fills the curve's context menu with the scene's entries: the segment shapes as one
// single-selection group under the heading "Curve Shape", the built-in curves in the submenu
// "Set Curve To", separators between the groups.
void fillCurveMenu(QMenu& menu, const std::vector<ShaperPanelScene::MenuEntry>& entries);

class AudioUnitViewController : public au::AUViewController {
public:
    AudioUnitViewController();
    ~AudioUnitViewController() override;

    // Makes a ShaperAudioUnit for the description and takes it (null with *error filled for a
    // description the shaper does not offer).
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error);
    // Takes a unit made elsewhere: its view-configuration and parameter notices, then the scene
    // and the preset button on the main queue.
    void setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit);
    const std::shared_ptr<au::AUAudioUnit>& audioUnit() const { return audioUnit_; }

    QWidget* view() override;
    bool isViewLoaded() const;
    au::AUViewSize preferredContentSize() const override { return {720, 420}; }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear() override;
    void viewDidDisappear() override;

    QelNanoVGView* nanoView() const;
    const std::shared_ptr<ShaperPanelScene>& scene() const { return scene_; }
    app::panels::PresetMenuButton* presetButton() const;
    // Installs the bare preset button once both the view and the unit exist.
    void installPresetButton();

protected:
    virtual void viewDidLoad();

private:
    struct Views;
    void start(const char* reason);
    void stop();

    std::shared_ptr<au::AUAudioUnit> audioUnit_;
    std::shared_ptr<ShaperPanelScene> scene_;
    std::unique_ptr<Views> views_;
    uint64_t observation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ostrel::shaper
