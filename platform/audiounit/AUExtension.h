#pragma once
// A plug-in extension is a shared library that exports one C function, OstrelAudioUnitExtension,
// returning its factory: the components it offers, and for one of their descriptions a new unit
// (and, for hosts with a window, its view controller). A host loads one extension per process,
// as extensions run out of process, so process-wide state stays per plug-in.
//
// In the extension:
//     OSTREL_AU_EXTENSION_ENTRY { static MyFactory f; return &f; }
// or, for an extension whose units are all of one class without a view controller:
//     OSTREL_AU_EXTENSION_ENTRY { return ostrel::au::unitFactory<MyAudioUnit>(); }
#include <memory>
#include <string>
#include <vector>

#include "AUAudioUnit.h"

// Views are Qt widgets; the seam names the type only, so units and hosts without a window need
// no Qt headers.
class QWidget;

namespace ostrel::au {

// Bumped whenever the factory or base-class layout changes, so a host refuses a stale build.
// 2: the view controller's view and appearance notices.
inline constexpr uint32_t kAUExtensionAbiVersion = 2;

struct AUComponentInfo {
    AudioComponentDescription description;
    std::string name;  // "Maker: Product"
    uint32_t version = 1;
};

// The size a view would like, points; 0 x 0 = no preference.
struct AUViewSize {
    double width = 0, height = 0;
};

// The extension's view controller: shows the unit's view in a host window. Hosts that have no
// window never ask for one. Everything here runs on the main thread of a Qt program (the host
// owns the QApplication and installs the Qt main queue first).
//
// A host with a window drives the controller as a platform container would:
//     view()                   once, before the window is shown (the controller's viewDidLoad)
//     viewWillAppear()         the window is about to be shown
//     viewDidAppear()          it is shown
//     viewDidLayoutSubviews()  after every resize of the view (and once after appearing)
//     viewWillDisappear()      the window is about to close
//     viewDidDisappear()       it is closed (stop drawing here)
// then destroys the controller while its window still exists: the controller owns its view
// and deletes it (a deleted child widget leaves its window cleanly), and every controller goes
// before the unit it shows and before the extension is unloaded.
class AUViewController {
public:
    virtual ~AUViewController() = default;

    // The controller's view, made on the first call; null when the extension draws none (the
    // host then shows a plain window). The host may place it in its window. Main thread.
    virtual QWidget* view() { return nullptr; }
    // The size the view would like to have when its window opens.
    virtual AUViewSize preferredContentSize() const { return {}; }

    // Appearance notices, in the order above. Main thread.
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
};

class AUAudioUnitFactory {
public:
    virtual ~AUAudioUnitFactory() = default;
    virtual uint32_t abiVersion() const { return kAUExtensionAbiVersion; }
    virtual std::vector<AUComponentInfo> components() const = 0;
    // A new unit for one of the components, or null with *error filled.
    virtual std::shared_ptr<AUAudioUnit> createAudioUnit(const AudioComponentDescription& d,
                                                         AUError* error) = 0;
    // The view controller for a unit made by this factory; null when the extension has none.
    virtual std::unique_ptr<AUViewController> createViewController(
        const std::shared_ptr<AUAudioUnit>& unit) {
        return nullptr;
    }
};

// The factory of an extension whose units are all of class `Unit`: it offers `Unit` under each
// of `descriptions`, named Unit::kComponentName, and makes a unit with
// std::make_shared<Unit>(description); another description fails with
// kAudioUnitErr_InvalidPropertyValue.
template <class Unit>
class AUUnitFactory final : public AUAudioUnitFactory {
public:
    explicit AUUnitFactory(std::vector<AudioComponentDescription> descriptions)
        : descriptions_(std::move(descriptions)) {}

    std::vector<AUComponentInfo> components() const override {
        std::vector<AUComponentInfo> out;
        for (const auto& d : descriptions_) out.push_back({d, Unit::kComponentName, 1});
        return out;
    }
    std::shared_ptr<AUAudioUnit> createAudioUnit(const AudioComponentDescription& d,
                                                 AUError* error) override {
        for (const auto& offered : descriptions_) {
            if (!sameComponent(d, offered)) continue;
            auto unit = std::make_shared<Unit>(d);
            unit->setComponentName(Unit::kComponentName);
            return unit;
        }
        setError(error, kAudioUnitErr_InvalidPropertyValue,
                 std::string("this extension offers only ") + Unit::kComponentName);
        return nullptr;
    }

private:
    std::vector<AudioComponentDescription> descriptions_;
};

// The one factory of an extension offering `Unit` (under Unit::kComponent unless other
// descriptions are given), for its entry: made on the first call, kept for the process.
template <class Unit>
AUAudioUnitFactory* unitFactory(std::vector<AudioComponentDescription> descriptions = {Unit::kComponent}) {
    static AUUnitFactory<Unit> factory(std::move(descriptions));
    return &factory;
}

}  // namespace ostrel::au

#define OSTREL_AU_EXTENSION_SYMBOL "OstrelAudioUnitExtension"
extern "C" {
typedef ostrel::au::AUAudioUnitFactory* (*OstrelAudioUnitExtensionFn)(void);
}
#define OSTREL_AU_EXTENSION_ENTRY \
    extern "C" __attribute__((visibility("default"))) ostrel::au::AUAudioUnitFactory* OstrelAudioUnitExtension(void)
