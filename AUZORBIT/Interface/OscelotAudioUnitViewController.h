#pragma once
// The scope's view controller: shows an OscelotView over its whole view and hands it the Audio
// Unit's tap and its parameters 0 (split) and 1 (grid). The view can load before or after the
// unit arrives; whichever comes second wires the scope. Main thread only.
#include <memory>

#include "AUExtension.h"

class QWidget;

namespace ostrel::scope {

class OscelotView;

class OscelotAudioUnitViewController : public au::AUViewController {
public:
    OscelotAudioUnitViewController();
    ~OscelotAudioUnitViewController() override;

    // The controller's view, loaded (made, then viewDidLoad) on first use. The controller owns
    // it and deletes it, also after a host placed it in its window.
    QWidget* view() override;
    bool isViewLoaded() const;
    au::AUViewSize preferredContentSize() const override { return {720, 420}; }
    void viewDidAppear() override;
    void viewWillDisappear() override;

    // Hands the unit over: at once on the main thread, else through the main queue. The flag is
    // not used.
    void load_audio_unit(std::shared_ptr<au::AUAudioUnit> unit, bool fromApp);
    // Wires the scope view to the unit, once both exist; a unit of another class (or none)
    // leaves the view without tap and parameters.
    void attach_tap();

    const std::shared_ptr<au::AUAudioUnit>& auAudioUnit() const { return auAudioUnit_; }
    OscelotView* scopeView() const;
    double reservedBottomTrailing() const { return reservedBottomTrailing_; }
    void setReservedBottomTrailing(double width);

protected:
    virtual void viewDidLoad();

private:
    struct Views;  // the loaded view, held so that a view deleted by its new owner is noticed
    std::shared_ptr<au::AUAudioUnit> auAudioUnit_;
    double reservedBottomTrailing_ = 0;
    std::unique_ptr<Views> views_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ostrel::scope
