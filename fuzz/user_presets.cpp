// User presets: the store reading a preset folder built from the input (preset files with any
// text, folders, FIFOs and links among them, some named "*.preset.json"), then a save through an
// Audio Unit with a name from the input.
//
// Input: the name (up to 255 bytes, any bytes), the preset number, a state as JSON text, then
// the folder's entries (see buildTree). Listing and loading must end, stay within memory and
// never read through a link out of the folder; a save must never throw; a preset that saved
// must be listed and load back with the state it saved; deleting it must remove it.
#include "AUAudioUnit.h"
#include "AUUserPresetStore.h"
#include "FuzzSupport.h"
#include "MainQueue.h"
#include "PlistCompare.h"

using namespace ostrel::fuzz;
namespace au = ostrel::au;

namespace {

const au::AudioComponentDescription kComponent{au::kAudioUnitType_Effect, au::fourCC("fzup"),
                                               au::fourCC("Ostr"), 0, 0};

std::string stateText(const au::PlistDictionary& state) {
    try {
        return au::PlistValue(state).toJson();
    } catch (const std::exception& e) {
        return std::string("(no JSON: ") + e.what() + ")";
    }
}

void run(FuzzInput& in) {
    static const OutsideGuard guard(sandbox() / "outside");
    const std::string name = in.text();
    const int64_t number = -1 - int64_t(in.u16());
    const auto stateValue = au::PlistValue::fromJson(in.longText());
    const fs::path folder = freshFolder("presets");
    buildTree(in, folder, guard, 10, /*devZero=*/true);

    auto unit = std::make_shared<au::AUAudioUnit>(kComponent);
    au::AUUserPresetStore& store = unit->userPresetStore();
    store.setFolder(folder.string());

    // Whatever is in the folder: listed and loaded without hanging or growing without bound.
    for (const auto& entry : store.list()) {
        std::string error;
        store.load(entry.name, &error);
    }
    for (const auto& preset : unit->userPresets()) unit->setCurrentPreset(preset);

    // A save through the unit: refused with an error, or kept.
    const au::AUAudioUnitPreset preset{number, name};
    au::AUError error;
    bool saved = false;
    try {
        saved = unit->saveUserPreset(preset, &error);
    } catch (const std::exception& e) {
        fail("save-threw", "saveUserPreset(\"%s\") threw: %s", printable(name).c_str(), e.what());
    }
    if (saved) {
        bool listed = false;
        for (const auto& p : unit->userPresets())
            listed = listed || (p->name == name && p->number == number);
        OSTREL_FUZZ_CHECK(listed, "saved-not-listed", "the saved preset \"%s\" is not listed",
                          printable(name).c_str());
        const auto state = unit->presetState(preset, &error);
        std::string path;
        OSTREL_FUZZ_CHECK(
            state && sameState(au::PlistValue(*state), au::PlistValue(unit->fullState()), &path),
            "saved-not-loaded", "the saved preset \"%s\" loads %s (differs at %s)",
            printable(name).c_str(), state ? stateText(*state).c_str() : error.description.c_str(),
            path.c_str());
        OSTREL_FUZZ_CHECK(unit->deleteUserPreset(preset, &error) && !unit->presetState(preset),
                          "deleted-still-there",
                          "the preset \"%s\" is still there after deleting it",
                          printable(name).c_str());
    }

    // A save straight to the store with any state: the same must hold.
    if (stateValue && stateValue->isDictionary()) {
        std::string why;
        bool kept = false;
        try {
            kept = store.save(number, name, stateValue->dictionary(), &why);
        } catch (const std::exception& e) {
            fail("save-threw", "the store's save(\"%s\") threw: %s", printable(name).c_str(),
                 e.what());
        }
        if (kept) {
            const auto state = store.load(name, &why);
            std::string path;
            OSTREL_FUZZ_CHECK(state && sameState(au::PlistValue(*state), *stateValue, &path),
                              "saved-not-loaded",
                              "the stored preset \"%s\" loads otherwise (at %s): %s",
                              printable(name).c_str(), path.c_str(), why.c_str());
        }
    }
    guard.check("the user preset store");
    unit.reset();
    ostrel::platform::drainDefaultMainQueue();
}

void writeSeeds(const fs::path& folder) {
    // A folder as the store writes it (two presets, one of them percent-encoded), then a save.
    const std::string state =
        R"({"type":1635083896,"subtype":1719235952,"manufacturer":1332966514,"version":1,"parameters":{"0":0.5}})";
    InputWriter w;
    w.text("Warm Vocal").u16(2).longText(state);
    w.file("Warm Vocal.preset.json",
           R"({"name":"Warm Vocal","number":-1,"state":)" + state + "}\n");
    w.file("Bright %2F Air.preset.json", R"({"name":"Bright / Air","number":-2,"state":{}})"
                                         "\n");
    w.file("notes.txt", "not a preset");
    writeSeed(folder, "store", w.out);

    // Names a store must encode or refuse, with special entries one kind byte away.
    InputWriter odd;
    odd.text("caf\xc3\xa9 / \"quoted\" .. ~").u16(0).longText("{}");
    odd.file("x.preset.json", R"({"name":"x","number":-3,"state":{"a":[1,2,{"$data":"AAEC"}]}})");
    odd.entry(kTreeFolder, "folder.preset.json");
    odd.up();
    odd.file("empty.preset.json", "");
    writeSeed(folder, "names", odd.out);
}

}  // namespace

OSTREL_FUZZ_TARGET(run, writeSeeds)
