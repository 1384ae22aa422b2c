#pragma once
// The effect view controller on screen (Qt): its view is a plain opaque widget in the palette's
// background with a QelNanoVGView pinned to all four edges, the scene's chrome is the kit's menu
// overlay and bare preset button over that view, and trait changes (screen, palette, style) warm
// the view up again. Main thread only, except createAudioUnit (EffectViewController.h).
#include <QPointer>
#include <memory>

#include "EffectViewController.h"

class QelNanoVGView;

namespace ostrel::effects {

class EffectViewControllerQt : public EffectViewController {
public:
    using EffectViewController::EffectViewController;
    // Deletes the view (also after a host placed it in its window).
    ~EffectViewControllerQt() override;

    QWidget* view() override;
    QelNanoVGView* nanoView() const;
    QWidget* presetButton() const;

protected:
    QelNanoFrameLoop* loadView() override;
    bool makePresetButton(const std::shared_ptr<au::AUAudioUnit>& unit) override;
    bool viewInWindow() const override;

private:
    class Chrome;
    QPointer<QWidget> root_;
    QPointer<QWidget> nano_;  // the QelNanoVGView
    Chrome* chrome_ = nullptr;  // owned by the scene
};

// The controller of a plug-in whose units are `Unit` (an EffectAudioUnit) shown by `Scene`.
template <class Unit, class Scene>
class EffectViewControllerFor final : public EffectViewControllerQt {
public:
    explicit EffectViewControllerFor(const char* logSubsystem)
        : EffectViewControllerQt(std::make_shared<Scene>(), logSubsystem,
                                 [](const au::AudioComponentDescription& d, au::AUError* error)
                                     -> std::shared_ptr<au::AUAudioUnit> {
                                     if (!au::sameComponent(d, Unit::kComponent)) {
                                         au::setError(error, au::kAudioUnitErr_InvalidPropertyValue,
                                                      std::string("this extension offers only ") +
                                                          Unit::kComponentName);
                                         return nullptr;
                                     }
                                     auto unit = std::make_shared<Unit>(d);
                                     unit->setComponentName(Unit::kComponentName);
                                     return unit;
                                 }) {}

protected:
    void setViewConfigurationHandler(au::AUAudioUnit& unit, std::function<void()> fn) override {
        if (auto* u = dynamic_cast<Unit*>(&unit)) u->setViewConfigurationSelected(std::move(fn));
    }
};

// The factory of an effect extension: its one component, units made as the controller makes
// them, and the controller for a unit the host made.
template <class Unit, class Scene>
class EffectExtensionFactory final : public au::AUAudioUnitFactory {
public:
    explicit EffectExtensionFactory(const char* logSubsystem) : subsystem_(logSubsystem) {}
    std::vector<au::AUComponentInfo> components() const override {
        return {{Unit::kComponent, Unit::kComponentName, 1}};
    }
    std::shared_ptr<au::AUAudioUnit> createAudioUnit(const au::AudioComponentDescription& d,
                                                     au::AUError* error) override {
        return au::unitFactory<Unit>()->createAudioUnit(d, error);
    }
    std::unique_ptr<au::AUViewController> createViewController(
        const std::shared_ptr<au::AUAudioUnit>& unit) override {
        auto controller = std::make_unique<EffectViewControllerFor<Unit, Scene>>(subsystem_);
        controller->adoptAudioUnit(unit);
        return controller;
    }

private:
    const char* subsystem_;
};

}  // namespace ostrel::effects
