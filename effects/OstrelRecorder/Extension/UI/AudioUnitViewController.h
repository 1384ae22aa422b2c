#pragma once
// The recorder plug-in's view controller: its view is one vector view showing the recorder
// panel scene, hosted by a RecorderPluginHost over the plug-in's unit, with the native menus
// over the panel's menu anchors, the bare preset button, the take menu (share, export, delete)
// on a right click, takes dragged out as file URLs and the scroll wheel over the takes list.
//
// Threads: the main (GUI) thread, except setAudioUnit (any thread; see RecorderPluginHost).
#include <QPointer>
#include <memory>

#include "AUExtension.h"

class QelNanoVGView;
class QWidget;

namespace ostrel::app::panels {
class PresetMenuButton;
}

namespace ostrel::recorder {

class RecorderPanelScene;
class RecorderPluginHost;
class QtRecorderPresenter;

class AudioUnitViewController final : public au::AUViewController {
public:
    AudioUnitViewController();
    ~AudioUnitViewController() override;

    // The controller's view, made (and viewDidLoad run) on first use; the controller deletes it.
    QWidget* view() override;
    bool isViewLoaded() const { return !view_.isNull(); }
    au::AUViewSize preferredContentSize() const override { return {720, 420}; }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidLayoutSubviews() override;
    void viewDidDisappear() override;

    // Hands the unit over, from any thread.
    void setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit);
    // The extension's factory: makes the plug-in's unit for the description (null with *error
    // filled when that fails) and logs "createAudioUnit". Any thread.
    static std::shared_ptr<au::AUAudioUnit> createAudioUnit(
        const au::AudioComponentDescription& description, au::AUError* error);

    const std::shared_ptr<RecorderPluginHost>& host() const { return host_; }
    const std::shared_ptr<RecorderPanelScene>& scene() const { return scene_; }
    QelNanoVGView* nanoView() const;
    app::panels::PresetMenuButton* presetButton() const;

private:
    class View;
    class Chrome;
    void viewDidLoad();
    void installPresetButton();
    void appear();

    std::shared_ptr<RecorderPanelScene> scene_;
    std::shared_ptr<RecorderPluginHost> host_;
    std::shared_ptr<Chrome> chrome_;
    std::shared_ptr<QtRecorderPresenter> presenter_;
    QPointer<View> view_;
};

}  // namespace ostrel::recorder
