#pragma once
// The analyzer extension's view controller: its view is a QelNanoVGView over the whole of it,
// showing an AmbritScene, and it starts and stops the view's frame loop with its appearance. The
// unit comes from the factory; the view may load before or after it arrives, and whichever comes
// second binds the scene. Main thread only.
#include <cstddef>
#include <memory>

#include "AUExtension.h"

class QToolButton;
class QWidget;
class QelNanoVGView;

namespace ostrel::ambrit {

class AmbritScene;

class AudioUnitSpectrumViewController : public au::AUViewController {
public:
    AudioUnitSpectrumViewController();
    // Stops the frame loop and deletes the view (also after a host placed it in its window).
    ~AudioUnitSpectrumViewController() override;

    // Keeps the unit; once the view is loaded the scene is bound to it through the main queue
    // (viewDidLoad binds a unit that came first).
    void setAudioUnit(std::shared_ptr<au::AUAudioUnit> unit);
    const std::shared_ptr<au::AUAudioUnit>& audioUnit() const { return audioUnit_; }

    // The controller's view, loaded (made, then viewDidLoad) on first use.
    QWidget* view() override;
    bool isViewLoaded() const;
    au::AUViewSize preferredContentSize() const override { return {720, 420}; }
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidLayoutSubviews() override;
    void viewDidDisappear() override;

    // The vector view (null until the view is loaded) and the scene it shows.
    QelNanoVGView* nanoView() const;
    const std::shared_ptr<AmbritScene>& scene() const { return nano_scene_; }
    // The native menu button over pill `index` (0..4), null before the view is loaded.
    QToolButton* pillButton(size_t index) const;

protected:
    virtual void viewDidLoad();
    // Changes of the display scale or the interface style warm the view up again.
    void registerTraitObservers();

private:
    struct Views;
    // The native pieces the scene asks for: pill buttons, the Escape key view, the save dialog
    // and the image export.
    void attachNativeViews();
    void start();
    void stop();

    std::shared_ptr<au::AUAudioUnit> audioUnit_;
    std::shared_ptr<AmbritScene> nano_scene_;
    std::unique_ptr<Views> views_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ostrel::ambrit
