// Every unit's full state. The input is a component byte (which of the extension's units) and the
// text of a state as a host stores it (JSON property list). A state that parses as a dictionary
// goes to setFullState; then the unit's own fullState() must be one a host can keep:
//  - no NaN or infinite number anywhere (JSON has none: saving would write null);
//  - its JSON text reads back, and a new unit given it reports the same state (save → load is
//    stable);
//  - the unit renders one block after it, and the output stays finite.
#include "FuzzSupport.h"
#include "MainQueue.h"
#include "UnitHost.h"

using namespace ostrel::fuzz;
using ostrel::au::PlistDictionary;
using ostrel::au::PlistValue;

namespace {

std::string stateText(const PlistDictionary& state, int indent = 2) {
    try {
        return PlistValue(state).toJson(indent);
    } catch (const std::exception& e) {
        fail("state-not-json", "fullState() cannot be written as JSON: %s", e.what());
    }
}

void checkRenders(ostrel::au::AUAudioUnit& unit) {
    if (!RenderHost::setFormat(unit, 48000, 2) || !unit.setMaximumFramesToRender(512)) return;
    ostrel::au::AUError error;
    if (!unit.allocateRenderResources(&error)) return;
    RenderHost host;
    ostrel::au::AudioTimeStamp ts;
    ts.sampleTime = 0;
    ts.flags = ostrel::au::kAudioTimeStampSampleTimeValid;
    for (int call = 0; call < 2; ++call) {
        const auto status = host.render(unit, 2, 512, ts, nullptr, /*inPlace=*/call == 1);
        OSTREL_FUZZ_CHECK(status == ostrel::au::noErr, "render-failed",
                          "render after setFullState returned %d", int(status));
        const std::string bad = host.nonFiniteOutput();
        OSTREL_FUZZ_CHECK(bad.empty(), "output-not-finite", "output after setFullState: %s",
                          bad.c_str());
        ts.sampleTime += 512;
    }
    unit.deallocateRenderResources();
}

void run(FuzzInput& in) {
    const size_t component = in.byte();
    std::string why;
    const auto value = PlistValue::fromJson(in.rest(), &why);
    if (!value || !value->isDictionary()) return;

    auto unit = makeUnit(component);
    unit->setFullState(value->dictionary());
    drainMainQueue();
    const PlistDictionary saved = unit->fullState();
    std::string path;
    OSTREL_FUZZ_CHECK(!holdsNonFinite(PlistValue(saved), &path), "state-not-finite",
                      "fullState() holds a number JSON cannot store at %s:\n%s", path.c_str(),
                      stateText(saved).c_str());
    const std::string text = stateText(saved);
    const auto back = PlistValue::fromJson(text, &why);
    OSTREL_FUZZ_CHECK(back && back->isDictionary(), "state-unreadable",
                      "the saved state does not read back (%s):\n%s", why.c_str(), text.c_str());

    auto fresh = makeUnit(component);
    fresh->setFullState(back->dictionary());
    drainMainQueue();
    const PlistDictionary loaded = fresh->fullState();
    OSTREL_FUZZ_CHECK(sameState(PlistValue(saved), PlistValue(loaded), &path), "state-unstable",
                      "save then load changes the state at %s:\nsaved %s\nloaded %s", path.c_str(),
                      text.c_str(), stateText(loaded).c_str());

    checkRenders(*unit);
    unit.reset();
    fresh.reset();
    drainMainQueue();
    removeAll(sandbox() / "data");  // takes the recorder unit may have written, presets
}

void writeSeeds(const fs::path& folder) {
    for (size_t c = 0; c < components().size(); ++c) {
        auto unit = makeUnit(c);
        const std::string prefix(1, char(c));
        writeSeed(folder, "component" + std::to_string(c) + "-default",
                  prefix + stateText(unit->fullState(), -1));
        const auto presets = unit->factoryPresets();
        for (size_t p = 0; p < presets.size(); ++p) {
            unit->setCurrentPreset(presets[p]);
            drainMainQueue();
            writeSeed(folder, "component" + std::to_string(c) + "-preset" + std::to_string(p),
                      prefix + stateText(unit->fullState(), -1));
        }
    }
}

}  // namespace

OSTREL_FUZZ_TARGET(run, writeSeeds)
