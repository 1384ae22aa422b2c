#pragma once
// The view controller every effect extension shows its panel with: it creates the Audio Unit for
// the host (any thread), owns the vector view and the panel scene, binds the scene to the unit,
// installs the preset button and starts and stops the view's display link with the view's life.
// The view may load before or after the unit exists; whichever comes second binds the scene, and
// the preset button is installed once both exist.
//
// The unit hand-over is thread-safe: createAudioUnit() may run on any thread while the main
// thread loads the view; everything else runs on the main thread. Main-queue work holds the
// controller weakly.
#include <functional>
#include <memory>
#include <mutex>

#include "AUExtension.h"
#include "EffectPanelScene.h"
#include "Log.h"

class QWidget;

namespace ostrel::effects {

class EffectViewController : public au::AUViewController {
public:
    // Makes the plug-in's unit, or null with *error filled.
    using UnitMaker = std::function<std::shared_ptr<au::AUAudioUnit>(
        const au::AudioComponentDescription&, au::AUError*)>;

    EffectViewController(std::shared_ptr<EffectPanelScene> scene, const char* logSubsystem,
                         UnitMaker makeUnit);
    ~EffectViewController() override;

    // Creates the unit (any thread), keeps it, and arranges the rest on the main queue: the
    // scene's binding, the preset button, the warm-up on a view configuration and the re-read of
    // every value when the unit changes them all. Null, with the unit's error, when it fails.
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error);
    // The same for a unit the host's factory already made (any thread).
    void adoptAudioUnit(std::shared_ptr<au::AUAudioUnit> unit);
    std::shared_ptr<au::AUAudioUnit> audioUnit() const;

    au::AUViewSize preferredContentSize() const override { return {720, 420}; }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear() override;
    void viewDidDisappear() override;

    const std::shared_ptr<EffectPanelScene>& scene() const { return scene_; }
    // The vector view's loop once the view is loaded (null before).
    QelNanoFrameLoop* nanoLoop() const { return loop_; }
    bool isViewLoaded() const { return viewLoaded_; }
    int presetButtonsInstalled() const { return presetButtons_; }

protected:
    // The toolkit's part of loading the view: make the views, give the scene its chrome, and
    // return the vector view's loop (which the scene is then set on). Main thread. The toolkit's
    // view() calls viewDidLoad() once, which calls this.
    virtual QelNanoFrameLoop* loadView() = 0;
    // Installs the toolkit's preset button for the unit; true when one was made. Main thread.
    virtual bool makePresetButton(const std::shared_ptr<au::AUAudioUnit>& unit) = 0;
    // Tells the unit what to call when the host selects a view configuration.
    virtual void setViewConfigurationHandler(au::AUAudioUnit& unit, std::function<void()> fn) {}
    // Where the view is in a window (viewDidLayoutSubviews starts the link only then).
    virtual bool viewInWindow() const { return loop_ != nullptr; }
    void viewDidLoad();
    // Stops the display link and forgets the loop: the toolkit's destructor calls it before it
    // deletes the view.
    void releaseView() {
        stop();
        loop_ = nullptr;
    }
    const log::Logger& log() const { return log_; }

private:
    void start();
    void stop();
    void installPresetButton();

    std::shared_ptr<EffectPanelScene> scene_;
    log::Logger log_;
    UnitMaker makeUnit_;
    mutable std::mutex unitMutex_;  // the unit arrives from any thread
    std::shared_ptr<au::AUAudioUnit> unit_;
    au::AUAudioUnit::ChangeObserverToken valuesToken_ = 0;
    QelNanoFrameLoop* loop_ = nullptr;
    bool viewLoaded_ = false;
    bool presetButton_ = false;
    int presetButtons_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

};

}  // namespace ostrel::effects
