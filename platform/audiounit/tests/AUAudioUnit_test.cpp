// The base class as the plug-ins that keep its defaults (the scope, the analyzer) rely on it.
#include "AUAudioUnit.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "AUUserPresetStore.h"
#include "FifoWatch.h"
#include "LogCapture.h"
#include "MainQueue.h"
#include "ScopedEnv.h"
#include "TempDir.h"

using namespace ostrel::au;

namespace {
// The store tests below spell these codes out as the folder name Ostl.aufx.Base, so a change here
// has to be made there too.
constexpr AudioComponentDescription kDesc{kAudioUnitType_Effect, fourCC("Base"), fourCC("Ostl"), 0,
                                          0};

// A small unit for the tests to drive: three parameters at addresses 0, 1 and 2, one stereo input
// bus, two factory presets, and public wrappers for the base class's preset restoring and layout
// check.
class PlainUnit : public AUAudioUnit {
public:
    // `rate`: the input bus's own format, as a unit makes its busses (setFormat not asked).
    explicit PlainUnit(double rate = 44100) : AUAudioUnit(kDesc) {
        auto a = AUParameterTree::createParameter("split", "Split", 0, 0, 1,
                                                  kAudioUnitParameterUnit_Boolean, "", 0);
        auto b = AUParameterTree::createParameter("grid", "Grid", 1, 0, 3,
                                                  kAudioUnitParameterUnit_Indexed, "", 0);
        // Flagged to be left out of presets; the state test sets it and expects to find no entry
        // for address 2.
        auto c = AUParameterTree::createParameter("tmp", "Temp", 2, 0, 9,
                                                  kAudioUnitParameterUnit_Generic, "",
                                                  kAudioUnitParameterFlag_OmitFromPresets);
        setParameterTree(AUParameterTree::createTree({a, b, c}));
        bus_ = std::make_shared<AUAudioUnitBus>(AUAudioFormat::standard(rate, 2));
        bus_->setMaximumChannelCount(2);
        inputs_ =
            std::make_unique<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput, std::vector{bus_});
    }
    AUAudioUnitBusArray* inputBusses() override { return inputs_.get(); }
    bool supportsUserPresets() const override { return true; }
    std::vector<AUPresetRef> factoryPresets() const override { return factory_; }
    // The numbers equal the positions in the list, and the tests rely on that when they index
    // factory_ by preset number.
    std::vector<AUPresetRef> factory_ = {AUAudioUnitPreset::make(0, "First"),
                                         AUAudioUnitPreset::make(1, "Second")};
    // Sets the current preset from the number and name in a state, without going through
    // setFullState, so the choice can be tested apart from loading parameters.
    void restore(const PlistDictionary& state) { restorePresetFromState(state); }
    bool checkLayout(uint32_t in, uint32_t out, AUError* e) {
        return checkMonoOrStereoInPlace(in, out, e);
    }

private:
    std::shared_ptr<AUAudioUnitBus> bus_;
    std::unique_ptr<AUAudioUnitBusArray> inputs_;
};
}  // namespace

TEST(AUAudioUnitBase, StateCarriesIdentityAndParametersAndRefusesAnotherComponent) {
    PlainUnit a;
    a.parameterTree()->parameterWithAddress(1)->setValue(2);
    a.parameterTree()->parameterWithAddress(2)->setValue(5);
    // Wrapped in a PlistValue so that the checks can chain lookups; an absent key then gives none,
    // which is what the check on address 2 looks for.
    auto s = PlistValue(a.fullState());
    EXPECT_EQ(s["subtype"].toInteger(), int64_t(fourCC("Base")));
    EXPECT_EQ(s["parameters"]["1"].toDouble(), 2.0);
    EXPECT_TRUE(s["parameters"]["2"].isNone());

    // A second unit, so the value 2 it ends up with has to come through the state and not from the
    // earlier setValue.
    PlainUnit b;
    b.setFullState(s.dictionary());
    EXPECT_EQ(b.parameterTree()->parameterWithAddress(1)->value(), 2.0f);

    // The parameter changes along with the subtype. 3 lies within the range of 0 to 3, so a value
    // still at 2 shows that the whole state was refused, not that the number was out of range.
    PlistDictionary foreign = s.dictionary();
    foreign["subtype"] = int64_t(fourCC("Else"));
    foreign["parameters"] = PlistDictionary{{"1", 3}};
    ostrel::log::LogCapture log;
    b.setFullState(foreign);
    EXPECT_EQ(b.parameterTree()->parameterWithAddress(1)->value(), 2.0f);
    EXPECT_TRUE(log.contains("another component"));
}

TEST(AUAudioUnitBase, PresetsNoticesAndUserStore) {
    ostrel::platform::ScopedDrainableMainQueue queue;
    ostrel::testing::TempDir dir;
    // Held by a shared pointer so that the end of the test can destroy the unit while notices are
    // still waiting.
    auto u = std::make_shared<PlainUnit>();
    u->userPresetStore().setFolder((dir / "presets").string());
    int notices = 0;
    u->addChangeObserver(kAUKeyCurrentPreset, [&] { ++notices; });
    u->setCurrentPreset(u->factory_[1]);
    u->setCurrentPreset(AUAudioUnitPreset::make(5, "none"));  // beyond the list: ignored
    EXPECT_EQ(u->currentPreset(), u->factory_[1]);
    // Still zero: the observer is not called from inside setCurrentPreset. The drain then delivers
    // one notice and not two, as the ignored choice queued none.
    EXPECT_EQ(notices, 0);
    queue.drain();
    EXPECT_EQ(notices, 1);

    // Both presets are saved with parameter 0 at 1, and it goes back to 0 afterwards. The 1 read
    // after choosing the preset can therefore only come from the file.
    u->parameterTree()->parameterWithAddress(0)->setValue(1);
    ASSERT_TRUE(u->saveUserPreset(AUAudioUnitPreset{-1, "Wide"}));
    ASSERT_TRUE(u->saveUserPreset(AUAudioUnitPreset{-2, "Narrow"}));
    u->parameterTree()->parameterWithAddress(0)->setValue(0);
    auto users = u->userPresets();
    ASSERT_EQ(users.size(), 2u);
    // -1 sorts before -2, so Wide comes first; sorted by name, Narrow would.
    EXPECT_EQ(users[0]->name, "Wide");
    u->setCurrentPreset(users[0]);
    EXPECT_EQ(u->parameterTree()->parameterWithAddress(0)->value(), 1.0f);
    EXPECT_EQ(u->currentPreset(), users[0]);

    // A unit that is gone gets no notice.
    u->setCurrentPreset(nullptr);
    EXPECT_EQ(u->currentPreset(), nullptr);
    // Notices from the last choices have not been delivered when the unit is destroyed, and the
    // drain that follows must cope with that.
    u.reset();
    queue.drain();
}

// Restores a range of saved states and checks which preset becomes current. A factory number gives
// the factory's own object, a user number found in the store gives the store's preset, and a
// number found in neither keeps the number and name saved in the state. Without a usable number
// the current preset stays as it was.
TEST(AUAudioUnitBase, SavedStateNamesTheCurrentPreset) {
    ostrel::platform::ScopedDrainableMainQueue queue;
    ostrel::testing::TempDir dir;
    auto u = std::make_shared<PlainUnit>();
    u->userPresetStore().setFolder((dir / "presets").string());
    // The only user preset in the store, so -2 can be found and -7 cannot.
    ASSERT_TRUE(u->saveUserPreset(AUAudioUnitPreset{-2, "Narrow"}));

    struct Case {
        const char* name;
        PlistDictionary state;
        int64_t number;  // expected current preset
        const char* presetName;
        bool factory;  // the very factory object, not a copy
    };
    const Case cases[] = {
        {"factory",
         {{kAUStatePresetNumber, 1}, {kAUStatePresetName, "Renamed"}},
         1,
         "Second",
         true},
        // The store's name wins over the one saved with the state.
        {"user", {{kAUStatePresetNumber, -2}, {kAUStatePresetName, "Old"}}, -2, "Narrow", false},
        {"user preset gone",
         {{kAUStatePresetNumber, -7}, {kAUStatePresetName, "Gone"}},
         -7,
         "Gone",
         false},
        {"past the factory list",
         {{kAUStatePresetNumber, 9}, {kAUStatePresetName, "Nine"}},
         9,
         "Nine",
         false},
        {"no name", {{kAUStatePresetNumber, 9}}, 9, "", false},
        {"name not a string", {{kAUStatePresetNumber, -7}, {kAUStatePresetName, 4}}, -7, "", false},
        {"no number", {{kAUStatePresetName, "Second"}}, 3, "Before", false},
        {"number not a number",
         {{kAUStatePresetNumber, "1"}, {kAUStatePresetName, "Second"}},
         3,
         "Before",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from the same point, so its result does not depend on the row before.
        u->setCurrentPreset(nullptr);
        u->setCurrentPreset(u->factory_[0]);
        // The preset that rows without a usable number must leave in place: they expect 3 and
        // "Before". It differs from the factory presets, so a row that wrongly fell back to one
        // would show.
        u->restore(PlistDictionary{{kAUStatePresetNumber, 3}, {kAUStatePresetName, "Before"}});
        u->restore(c.state);
        const AUPresetRef now = u->currentPreset();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->number, c.number);
        EXPECT_EQ(now->name, c.presetName);
        if (c.factory) {
            EXPECT_EQ(now, u->factory_[size_t(c.number)]);
        }
    }
    // Choosing the preset loads nothing.
    u->parameterTree()->parameterWithAddress(0)->setValue(0);
    u->restore(PlistDictionary{{kAUStatePresetNumber, -2}});
    EXPECT_EQ(u->parameterTree()->parameterWithAddress(0)->value(), 0.0f);
    queue.drain();
}

// Equal counts of 1 or 2 pass. The table breaks each half of the rule in turn: 1 to 2 and 2 to 1
// have unequal counts, while 0, 3 and 8 are equal but outside the allowed counts.
TEST(AUAudioUnitBase, MonoOrStereoInPlaceLayouts) {
    const struct {
        uint32_t in, out;
        bool ok;
    } cases[] = {{1, 1, true},  {2, 2, true},  {1, 2, false}, {2, 1, false},
                 {0, 0, false}, {3, 3, false}, {8, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        PlainUnit u;
        // Allocated before the check because a refused layout is expected to release the render
        // resources and an accepted one to keep them; without this step the second expectation
        // would say nothing about the release.
        ASSERT_TRUE(u.allocateRenderResources());
        AUError e;
        EXPECT_EQ(u.checkLayout(c.in, c.out, &e), c.ok);
        EXPECT_EQ(u.renderResourcesAllocated(), c.ok);
        EXPECT_EQ(e.code, c.ok ? 0 : kAudioUnitErr_FormatNotSupported);
        if (!c.ok) {
            EXPECT_EQ(e.description,
                      "unsupported channel layout: input and output need the same count, 1 or 2");
        }
        EXPECT_EQ(u.checkLayout(c.in, c.out, nullptr), c.ok);  // no error record asked for
    }
}

TEST(AUUserPresetStore, NamesStayInsideTheFolderAndLongOrEmptyNamesFail) {
    ostrel::testing::TempDir dir;
    AUUserPresetStore store(kDesc);
    // Only the text of the default folder is looked at. The store is moved to the temporary folder
    // before anything is saved.
    EXPECT_NE(store.folder().find("/ostrel/presets/Ostl.aufx.Base"), std::string::npos);
    store.setFolder((dir / "p").string());
    std::string why;
    // Names that mean something to a file system, and one outside ASCII. "../../escape" is stored
    // as %2E%2E%2F%2E%2E%2Fescape.preset.json, a single path component.
    for (const char* name : {"../../escape", "a/b", ".", "..", "名前"}) {
        ASSERT_TRUE(store.save(-1, name, {}, &why)) << name << why;
        auto state = store.load(name, &why);
        EXPECT_TRUE(state) << name;
    }
    // Walks the whole temporary folder and not just p, so a preset written beside p would be
    // found.
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path(), dir / "p");
        }
    // All five were saved under number -1; they stay separate because the name alone decides the
    // file.
    EXPECT_EQ(store.list().size(), 5u);
    EXPECT_FALSE(store.save(-1, "", {}, &why));
    // 300 kept characters encode to 300, above the limit of 200 for the encoded name.
    EXPECT_FALSE(store.save(-1, std::string(300, 'x'), {}, &why));
    EXPECT_FALSE(store.load("never saved", &why));
    EXPECT_FALSE(store.remove("never saved", &why));
}

// Without HOME the presets went to /tmp/.local/share/..., into folders another user may have made.
TEST(AUUserPresetStore, WithoutAHomeFolderTheAccountsHomeElseNoUserPresets) {
    const struct passwd* account = ::getpwuid(::geteuid());
    ASSERT_TRUE(account && account->pw_dir);
    // Copied at once: getpwuid returns a pointer to storage that a later call may overwrite, and
    // the store looks the account up again.
    const std::string accountHome = account->pw_dir;
    {
        ostrel::testing::ScopedEnv home("HOME", nullptr), data("XDG_DATA_HOME", nullptr);
        AUUserPresetStore store(kDesc);
        EXPECT_EQ(store.folder(), accountHome + "/.local/share/ostrel/presets/Ostl.aufx.Base");
    }
    {
        // A relative HOME counts as none. Used as it stands, it would make the folder depend on
        // the current directory of the host.
        ostrel::testing::ScopedEnv home("HOME", "relative/home"), data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(AUUserPresetStore(kDesc).folder(),
                  accountHome + "/.local/share/ostrel/presets/Ostl.aufx.Base");
    }
    // An account the password database does not know, without HOME: no folder, and a save says why.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can become an unknown user";
    // EXPECT_EXIT runs the block in a child process, so the changed environment and user do not
    // reach the other tests. The group is changed first, because a process that has given up root
    // may no longer do so. Exit code 2 means the unknown account could not be set up and 1 that an
    // expectation failed; only 0 passes. The log capture is made before the unit, since the store
    // reports the absent folder while it is being constructed.
    EXPECT_EXIT(
        {
            ::unsetenv("HOME");
            ::unsetenv("XDG_DATA_HOME");
            if (::setgid(54321) != 0 || ::setuid(54321) != 0 || ::getpwuid(54321)) std::_Exit(2);
            ostrel::log::LogCapture log;
            PlainUnit u;
            AUError e;
            const bool saved = u.saveUserPreset(AUAudioUnitPreset{-1, "Wide"}, &e);
            const bool said = e.description.find("no home folder") != std::string::npos &&
                              log.contains("user presets are not saved");
            std::_Exit(!saved && said && u.userPresets().empty() &&
                               u.userPresetStore().folder().empty()
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Listing presets opened every *.preset.json: a FIFO stalled it, a link to /dev/zero grew memory
// without bound.
TEST(AUUserPresetStore, OnlyRegularFilesOfBoundedSizeAreRead) {
    ostrel::testing::TempDir dir;
    AUUserPresetStore store(kDesc);
    store.setFolder((dir / "p").string());
    std::string why;
    // This save also creates the folder that the files made by hand below go into.
    ASSERT_TRUE(store.save(-1, "Good", {}, &why)) << why;
    const std::filesystem::path folder = dir / "p";
    // Nothing opens the other end, so an ordinary blocking open for reading would wait without
    // end.
    ASSERT_EQ(::mkfifo((folder / "Fifo.preset.json").c_str(), 0644), 0);
    // The link carries the preset suffix, so list does not filter it out by name and has to deal
    // with what it points to.
    std::filesystem::create_symlink("/dev/zero", folder / "Zero.preset.json");
    {
        std::ofstream huge(folder / "Huge.preset.json");
        huge << "{\"name\": \"Huge\", \"number\": -3, \"state\": {}}";
    }
    // One byte past the limit: 67108865 bytes against 67108864.
    std::filesystem::resize_file(folder / "Huge.preset.json", kMaxPlistFileBytes + 1);  // sparse
    std::vector<AUUserPresetStore::Entry> listed;
    EXPECT_TRUE(ostrel::testing::returnsWithoutBlocking([&] { listed = store.list(); },
                                                        {folder / "Fifo.preset.json"}));
    // The three bad files are skipped one by one, and the good preset is still listed.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Good");
    // load does not go through list, so it is tested on the same files by itself.
    for (const char* name : {"Fifo", "Zero", "Huge"}) {
        std::optional<PlistDictionary> state;
        EXPECT_TRUE(ostrel::testing::returnsWithoutBlocking([&] { state = store.load(name, &why); },
                                                            {folder / "Fifo.preset.json"}))
            << name;
        EXPECT_FALSE(state) << name;
    }
    // why holds the message from the last load, that of Huge. The zero bytes added by the resize
    // would make the text bad JSON as well, so the wording shows that the size was the reason.
    EXPECT_NE(why.find("larger than"), std::string::npos) << why;
}

// A name that is not UTF-8 once threw a JSON error out of saveUserPreset, which ended the host.
// Rows from fuzzing user presets.
TEST(AUAudioUnitBase, UserPresetNamesThatAreNotUtf8AreRefusedWithAReason) {
    ostrel::testing::TempDir dir;
    PlainUnit u;
    u.userPresetStore().setFolder((dir / "p").string());
    // One row for each way to be invalid: a byte that cannot start a character, a character cut
    // off at the end, an overlong slash, the surrogate U+D800, the value 0x110000 past the last
    // code point, and a stray continuation byte. The last literal is split in two because \x80b
    // would be read as one hex escape.
    for (const char* name : {"\xff", "Wide\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                             "a\x80"
                             "b"}) {
        AUError e;
        EXPECT_FALSE(u.saveUserPreset(AUAudioUnitPreset{-1, name}, &e));
        EXPECT_EQ(e.code, kAudioUnitErr_InvalidPropertyValue);
        EXPECT_EQ(e.description, "the preset name is not valid UTF-8");
    }
    // The refusals must leave no file behind; the folder itself may be absent or empty.
    EXPECT_FALSE(std::filesystem::exists(dir / "p") && !std::filesystem::is_empty(dir / "p"));
    // Valid names with characters of two, three and four bytes. ED 9F BF is U+D7FF, the last code
    // point before the surrogates, so a range check that is off by one would refuse it.
    for (const char* name : {"Größe \u2713", "\xf0\x9f\x8e\xb9 keys", "\xed\x9f\xbf"}) {
        AUError e;
        EXPECT_TRUE(u.saveUserPreset(AUAudioUnitPreset{-1, name}, &e)) << e.description;
    }
    // The three presets share the number -1 and are all kept, as their names differ.
    ASSERT_EQ(u.userPresets().size(), 3u);
}

TEST(AUAudioUnitBase, AKeptTreeNoLongerReachesAUnitThatIsGone) {
    // Static so that the observer can count without capturing anything.
    static int observed = 0;
    // Declared outside the block, so the tree outlives the unit that made it.
    std::shared_ptr<AUParameterTree> tree;
    {
        auto unit = std::make_shared<PlainUnit>();
        tree = unit->parameterTree();
        tree->setImplementorValueObserver([](AUParameter&, AUValue) { ++observed; });
        // Answers 7 whatever was set. Reading 7 after setting 2 proves that the provider is asked
        // while the unit lives.
        tree->setImplementorValueProvider([](const AUParameter&) { return AUValue(7); });
        tree->parameterWithAddress(1)->setValue(2);
        EXPECT_EQ(observed, 1);
        EXPECT_EQ(tree->parameterWithAddress(1)->value(), 7.0f);
    }
    tree->parameterWithAddress(1)->setValue(3);
    // Still 1: with the unit gone, setting the value no longer calls the observer, and reading it
    // no longer asks the provider.
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(tree->parameterWithAddress(1)->value(), 3.0f);  // the parameter's own value
}

TEST(AUAudioUnitBase, FramesAndFormatsAreFixedWhileAllocated) {
    PlainUnit u;
    AUError e;
    ASSERT_TRUE(u.setMaximumFramesToRender(256));
    // Zero frames are refused even though nothing is allocated yet, so this refusal is separate
    // from the one below.
    EXPECT_FALSE(u.setMaximumFramesToRender(0, &e));
    ASSERT_TRUE(u.allocateRenderResources(&e));
    // 512 is refused only because resources are allocated; the error code tells this case apart,
    // and the earlier 256 must survive.
    EXPECT_FALSE(u.setMaximumFramesToRender(512, &e));
    EXPECT_EQ(e.code, kAudioUnitErr_Initialized);
    EXPECT_EQ(u.maximumFramesToRender(), 256u);
    u.deallocateRenderResources();
    // Rates the kernels could not work at are refused, with the reason; the format stays. (A
    // 1 Hz bus once ran the loudness meters of the dynamics units out of their histogram; from
    // about 10 GHz the dynamics units' delay lines overflowed their sizes.)
    AUAudioUnitBus bus(AUAudioFormat::standard(48000, 2));
    // 999.9 and 768000.5 lie just outside the two limits. NaN compares false with everything, so a
    // check that only looks for too low or too high would let it through.
    const struct {
        double rate;
        const char* description;
    } refused[] = {
        {0.0, "the sample rate (0 Hz) is outside 1000 to 768000 Hz"},
        {-44100.0, "the sample rate (-44100 Hz) is outside 1000 to 768000 Hz"},
        {NAN, "the sample rate (nan Hz) is outside 1000 to 768000 Hz"},
        {INFINITY, "the sample rate (inf Hz) is outside 1000 to 768000 Hz"},
        {-INFINITY, "the sample rate (-inf Hz) is outside 1000 to 768000 Hz"},
        {1.0, "the sample rate (1 Hz) is outside 1000 to 768000 Hz"},
        {999.9, "the sample rate (999.9 Hz) is outside 1000 to 768000 Hz"},
        {768000.5, "the sample rate (768000.5 Hz) is outside 1000 to 768000 Hz"},
        {1536000.0, "the sample rate (1536000 Hz) is outside 1000 to 768000 Hz"},
        {1e10, "the sample rate (1e+10 Hz) is outside 1000 to 768000 Hz"},
        {1e300, "the sample rate (1e+300 Hz) is outside 1000 to 768000 Hz"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.rate);
        // Cleared for each row, so an error left by the row before cannot satisfy the checks.
        e = {};
        EXPECT_FALSE(bus.setFormat(AUAudioFormat::standard(c.rate, 2), &e));
        EXPECT_EQ(e.code, kAudioUnitErr_FormatNotSupported);
        EXPECT_EQ(e.description, c.description);
        // A refused format must not be stored, not even in part: the bus keeps the rate it was
        // made with through all rows.
        EXPECT_EQ(bus.format().sampleRate, 48000);
        // A bus a unit made at such a rate is refused when render resources are allocated.
        PlainUnit made(c.rate);
        e = {};
        EXPECT_FALSE(made.allocateRenderResources(&e));
        EXPECT_FALSE(made.renderResourcesAllocated());
        EXPECT_EQ(e.code, kAudioUnitErr_FormatNotSupported);
        EXPECT_EQ(e.description, c.description);
    }
    // Includes both limits, 1000 and 768000, which are themselves accepted.
    for (double rate : {1000.0, 8000.0, 384000.0, 705600.0, 768000.0}) {
        EXPECT_TRUE(bus.setFormat(AUAudioFormat::standard(rate, 2), &e)) << rate;
        EXPECT_EQ(bus.format().sampleRate, rate);
        PlainUnit made(rate);
        EXPECT_TRUE(made.allocateRenderResources(&e)) << rate << ": " << e.description;
    }
    // Other formats it refuses keep their plain reason.
    EXPECT_FALSE(bus.setFormat(AUAudioFormat::standard(48000, 0), &e));
    EXPECT_EQ(e.description, "format not supported");
    // Each channel has a buffer of its own, holding 64 frames of 4-byte floats, or 256 bytes.
    // Channel 1 is therefore the second buffer, and channel 2, one past the end, gives null.
    AUPcmBuffer buf(AUAudioFormat::standard(48000, 2), 64);
    EXPECT_EQ(buf.audioBufferList()->numberBuffers, 2u);
    EXPECT_EQ(buf.audioBufferList()->buffers[1].dataByteSize, 256u);
    EXPECT_EQ(buf.floatChannelData(1), static_cast<float*>(buf.audioBufferList()->buffers[1].data));
    EXPECT_EQ(buf.floatChannelData(2), nullptr);
    // The base unit's render block refuses to render.
    AudioBufferList out;
    EXPECT_EQ(u.renderBlock()(nullptr, nullptr, 64, 0, &out, nullptr, nullptr),
              kAudioUnitErr_Uninitialized);
}

// These keys are stored in saved states, so a different spelling would keep older states from
// matching their parameters.
TEST(AUAudioUnitBase, ParameterStateKeysAreDecimalAddresses) {
    EXPECT_EQ(parameterStateKey(0), "0");
    EXPECT_EQ(parameterStateKey(3004), "3004");
    // The highest address, 2^64 - 1. A conversion through a signed type would give "-1" here.
    EXPECT_EQ(parameterStateKey(~AUParameterAddress(0)), "18446744073709551615");
}
