// The model on a scripted input with the real engine writing into a temporary folder, a manual
// clock for its timers and a drainable main queue.
#include "RecorderModel.h"

#include <gtest/gtest.h>

#include <thread>

#include "LogCapture.h"
#include "ModelWorld.h"
#include "TakeFixtures.h"

namespace ostrel::recorder {
namespace {

using testing::ModelWorld;

// Asks the engine itself, not the model, so a test can tell what the model claims from what runs.
// The tests below see 0 when nothing has started, 1 while armed and waiting, and 2 during a take.
int engineState(const RecorderModel& m) { return KRRecorderState(m.recorder()); }

// The states of the table tests. They are worked out by is() from three separate answers and are
// not read from the model as one value.
enum class State { idle, listening, armed, recording };

// Gives the trace and failure messages a readable state. The switch has no default, so a compiler
// can warn about a state added without a name; the last return is reached only by a value outside
// the enum.
const char* name(State s) {
    switch (s) {
        case State::idle: return "idle";
        case State::listening: return "listening";
        case State::armed: return "armed";
        case State::recording: return "recording";
    }
    return "?";
}

// Fixture for tests that start from a model already made and idle.
class ModelStates : public ::testing::Test {
protected:
    // Must stay above m: members are initialised in the order of their declaration, and m is made
    // by w. Resetting w.model in a test would leave m dangling.
    ModelWorld w;
    RecorderModel& m = w.make();

    // Brings the model into `s` the way a user would.
    void enter(State s) {
        // Expects an idle model, because the idle case does nothing by itself. The first argument
        // of perform is the command: 1 with value 1 arms, 2 with value 1 starts a take without
        // arming.
        switch (s) {
            case State::idle:
                break;
            case State::listening:
                m.listen();
                break;
            case State::armed:
                m.perform(1, -1, 1.0f);
                break;
            case State::recording:
                m.perform(2, -1, 1.0f);
                // The engine reaches state 2 some time after the command, so the helper waits for
                // it. Checking at once would depend on timing.
                ASSERT_TRUE(w.until([&] { return engineState(m) == 2; }));
                break;
        }
        w.drain();
        // Compared after the drain, so that work queued by the command has already run. A wrong
        // state stops the helper here with the state's name.
        ASSERT_EQ(is(), s) << "entering " << name(s);
    }

    State is() {
        if (!m.running()) return State::idle;
        // Tested before armed(), since a model can be armed and recording at the same time, and a
        // running take decides the state.
        if (engineState(m) == 2) return State::recording;
        return m.armed() ? State::armed : State::listening;
    }

    // Disarmed, any take ended, the input closed.
    void backToIdle() {
        // Disarming comes first: an armed model keeps its input open after a take ends. Then the
        // take is stopped, the engine is waited for, and only then is the engine stopped, so the
        // take is finished by its own stop command.
        m.perform(1, -1, 0.0f);
        m.perform(2, -1, 0.0f);
        ASSERT_TRUE(w.until([&] { return engineState(m) != 2; }));
        m.stopEngine();
        w.drain();
    }

    // One state poll.
    void poll() {
        // The clock is manual, so exactly one poll period of 0.25 s passes, and the drain then
        // runs what the timer queued.
        w.timers.advance(0.25);
        w.drain();
    }
};

// Fixture that makes no model, so a test can first fill the settings and the device list which a
// new model reads, and can end one model and make another over the same world.
class Model : public ::testing::Test {
protected:
    ModelWorld w;
};

TEST_F(Model, AFreshInstallationStartsDisarmedAtTheFirstPreset) {
    RecorderModel& m = w.make();
    // Threshold -40 belongs to the preset Studio, so this value and the preset name below have to
    // agree.
    EXPECT_EQ(m.value(KRParamThreshold), -40.0f);
    EXPECT_EQ(m.value(KRParamArmed), 0.0f);
    EXPECT_EQ(KRRecorderGetParam(m.recorder(), KRParamArmed), 0.0f) << "the engine is told too";
    EXPECT_EQ(m.presetName(), "Studio");
    EXPECT_EQ(m.value(901), 2.0f);
    EXPECT_EQ(m.value(904), 0.0f);
    EXPECT_EQ(m.value(905), -1.0f);
    EXPECT_TRUE(m.macSelected().empty());
    EXPECT_TRUE(m.tracks().empty());
    EXPECT_FALSE(m.running());
    // Nothing is set to arm at launch, so the launch sheet need not wait.
    EXPECT_FALSE(w.account->deferLaunchSheet());
    EXPECT_EQ(m.noteText(), "Input off · ARM to listen");
}

TEST_F(Model, SettingsRoundTripThroughTheStore) {
    {
        // The inner scope ends this reference before the model is destroyed below; the second
        // model gets a reference of its own.
        RecorderModel& m = w.make();
        // The last argument is the gesture's phase. Phases 0 and 2 save the value, while phase 1
        // only passes it on.
        m.setValue(KRParamThreshold, -31.0f, 0);
        m.setValue(KRParamSilence, 12.0f, 1);  // a gesture's move: sent, not saved
        m.setValue(KRParamMinTake, 99.0f, 2);  // held to its row
        m.setValue(KRParamFormat, 1.0f, 2);
        // Arming opens the two-channel input, which fits one stereo track over channels 0 and 1.
        // The track list expected at the end depends on this happening before the toggle.
        m.setValue(KRParamArmed, 1.0f, 2);
        m.setViewOption(901, 3.0f);
        m.setValue(904, 1.0f, 2);  // a view option through setValue
        m.setViewOption(911, 1.0f);
        m.setViewOption(912, 1.0f);
        m.toggle({2, 1, std::nullopt});
        MacInputDevice usb{"usb", "Duo", 2, false};
        w.input->devices.push_back(usb);
        // The model has to see the new device before it can be chosen. Toggling it then stores two
        // devices, because the default in use, "system", is written down along with "usb".
        m.refreshMacDevices();
        m.toggleMacDevice(usb);
        m.setRearmOnLaunch(true);
        // The engine already has 12 here, although the next model comes back with 5: sending and
        // saving are separate steps.
        EXPECT_EQ(KRRecorderGetParam(m.recorder(), KRParamSilence), 12.0f);
        m.setValue(KRParamArmed, 0.0f, 2);
    }
    // Ends the first model but keeps the world, so the second one knows only what reached the
    // settings.
    w.model.reset();
    RecorderModel& m = w.make();
    EXPECT_EQ(m.value(KRParamThreshold), -31.0f);
    EXPECT_EQ(m.value(KRParamSilence), 5.0f) << "phase 1 is not saved";
    EXPECT_EQ(m.value(KRParamMinTake), 30.0f);
    EXPECT_EQ(m.value(KRParamFormat), 1.0f);
    EXPECT_EQ(m.value(KRParamArmed), 0.0f) << "the recorder always starts disarmed";
    EXPECT_EQ(w.defaults.floatForKey("param.armed"), 0.0f);
    EXPECT_EQ(m.value(901), 3.0f);
    EXPECT_EQ(m.value(904), 1.0f);
    EXPECT_EQ(m.value(911), 1.0f);
    EXPECT_EQ(m.value(912), 1.0f);
    // Arming had fitted one track over the first pair; the toggle added the third channel.
    EXPECT_EQ(m.tracks(), (std::vector<TrackChoice>{{0, 2, std::nullopt}, {2, 1, std::nullopt}}));
    EXPECT_EQ(m.macSelected(), (std::vector<std::string>{"system", "usb"}));
    EXPECT_TRUE(m.rearmOnLaunch());
    EXPECT_EQ(m.presetName(), "Custom");
}

TEST_F(Model, SavedValuesAreHeldToTheirRowsAndNaNIsTheDefault) {
    // The settings file is text anyone may edit: what the model shows is what the engine uses.
    const KRParamInfo& threshold = *KRParamInfoAt(KRParamThreshold);
    const KRParamInfo& silence = *KRParamInfoAt(KRParamSilence);
    const KRParamInfo& format = *KRParamInfoAt(KRParamFormat);
    const KRParamInfo& trigger = *KRParamInfoAt(KRParamTrigger);
    // The texts cover the ways a number can go wrong. NaN compares false with every limit, so
    // clamping cannot hold it and the default is expected. 1e39 is beyond the largest float, about
    // 3.4e38, and has to end at the row's maximum, as -1e39 has to at the minimum. View options
    // obey the same rule: frame rate 7 becomes 1, beat grid -2 becomes 0.
    const struct {
        const char* key;
        const char* text;
        uint32_t address;
        float expected;
    } cases[] = {
        {"param.threshold", "nan", KRParamThreshold, threshold.defaultValue},
        {"param.silence", "1e39", KRParamSilence, silence.maxValue},
        {"param.preroll", "-1e39", KRParamPreroll, KRParamInfoAt(KRParamPreroll)->minValue},
        {"param.minTake", "999", KRParamMinTake, KRParamInfoAt(KRParamMinTake)->maxValue},
        {"param.format", "-5", KRParamFormat, format.minValue},
        {"param.trigger", "NaN", KRParamTrigger, trigger.defaultValue},
        {"view.history", "nan", 901, 2.0f},
        {"view.frameRate", "7", 904, 1.0f},
        {"view.beatGrid", "-2", 911, 0.0f},
        {"view.beatSource", "1e30", 912, 2.0f},
    };
    // Written before the model is made, since this test is about what a new model reads.
    for (const auto& c : cases) w.defaults.setString(c.key, c.text);
    RecorderModel& m = w.make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(m.value(c.address), c.expected);
        // Addresses from 901 on are view options, outside the engine's table, so the engine is
        // asked only about those below KRParamCount.
        if (c.address < uint32_t(KRParamCount)) {
            EXPECT_EQ(KRRecorderGetParam(m.recorder(), c.address), c.expected)
                << "the engine is told the same";
        }
    }
}

TEST_F(Model, ASavedTrackListNoInputCanHoldIsDroppedWithALogLine) {
    // A first channel of 2147483647 once overflowed int while the labels were made.
    ostrel::log::LogCapture log;
    // A damaged document is dropped the same way.
    for (const char* saved :
         {R"([{"first":2147483647,"count":2,"name":null}])", R"([{"first":0,"count":1},{)"}) {
        // The second text has one complete track before it breaks off. The whole list is still
        // dropped, so no part of a damaged document is used.
        SCOPED_TRACE(saved);
        // Ends the model of the previous round before its settings are replaced; in the first
        // round there is none and this does nothing.
        w.model.reset();
        w.defaults.setData("tracks", saved);
        w.input->devices = {{"usb", "Duo", 2, true}};
        RecorderModel& m = w.make();
        EXPECT_TRUE(m.tracks().empty());
        // The rejected list is removed from the settings too, so the next start does not meet it
        // again.
        EXPECT_FALSE(w.defaults.hasObject("tracks"));
        // With the list gone, the model fits its tracks to the input: two channels give one stereo
        // track.
        m.probe();
        EXPECT_EQ(m.tracks(), (std::vector<TrackChoice>{{0, 2, std::nullopt}}))
            << "as without saved tracks";
        EXPECT_EQ(m.trackLabels(), std::vector<std::string>{"Duo 1 + Duo 2"});
    }
    // The log gathers both rounds, and each must have left its own reason.
    EXPECT_TRUE(
        log.contains("Saved tracks ignored: a track from channel 2147483647, which no input has"));
    EXPECT_TRUE(log.contains("Saved tracks ignored: not a JSON array"));
}

TEST_F(Model, ArmedSavedStartsDisarmedAndReArmOnLaunchArmsWhenTheWindowShows) {
    // Stands for settings in which the recorder was left armed. Without the re-arm option this
    // must have no effect, neither at creation nor when the window appears.
    w.defaults.setFloat("param.armed", 1.0f);
    {
        RecorderModel& m = w.make();
        EXPECT_FALSE(m.armed());
        m.appeared();
        EXPECT_FALSE(m.armed());
        EXPECT_FALSE(m.running());
    }
    w.model.reset();
    w.defaults.setBool("rearmOnLaunch", true);
    RecorderModel& m = w.make();
    // The deferral has to hold before appeared() is called, or the launch sheet could come up
    // between creation and arming.
    EXPECT_TRUE(w.account->deferLaunchSheet()) << "deferred from creation on";
    EXPECT_FALSE(m.running());
    m.appeared();
    w.drain();
    EXPECT_TRUE(m.armed());
    EXPECT_TRUE(m.running());
    // State 1 means that the engine waits for a trigger: re-arming listens but starts no take.
    EXPECT_EQ(engineState(m), 1);
    EXPECT_TRUE(w.account->deferLaunchSheet());
    // Disarming by hand closes the input at once and also ends the deferral of the launch sheet.
    m.perform(1, -1, 0.0f);
    EXPECT_FALSE(m.running());
    EXPECT_FALSE(w.account->deferLaunchSheet());
}

TEST_F(Model, PresetNamesFollowTheValuesWithinFiveHundredths) {
    RecorderModel& m = w.make();
    // Studio's threshold is -40. At -40.04 the distance is 0.04 and the name holds; at -40.06 it
    // is 0.06 and the name becomes Custom. -39.96 shows that the tolerance works on both sides.
    const struct {
        float threshold;
        const char* name;
    } cases[] = {{-40.04f, "Studio"}, {-40.06f, "Custom"}, {-39.96f, "Studio"}, {-50.0f, "Custom"}};
    for (const auto& c : cases) {
        // Phase 1 is enough, so the name follows a gesture while it moves and does not wait for
        // its end.
        m.setValue(KRParamThreshold, c.threshold, 1);
        EXPECT_EQ(m.presetName(), c.name) << c.threshold;
    }
    // Armed, format and trigger are no part of a preset. They are set to other than their starting
    // values here, so a preset that touched them would show.
    m.setValue(KRParamArmed, 1.0f, 2);
    m.setValue(KRParamFormat, 1.0f, 2);
    m.setValue(KRParamTrigger, 1.0f, 2);
    m.applyPreset(3);
    EXPECT_EQ(m.presetName(), "Drums");
    // The name shown, the name worked out from the values and the name stored must agree after a
    // preset is applied.
    EXPECT_EQ(m.matchingPreset(), "Drums");
    EXPECT_EQ(w.defaults.stringForKey("presetName"), "Drums");
    EXPECT_EQ(m.value(KRParamThreshold), -24.0f);
    EXPECT_EQ(w.defaults.floatForKey("param.preroll"), 1.0f);
    EXPECT_TRUE(m.armed()) << "a preset never disarms";
    EXPECT_EQ(m.value(KRParamFormat), 1.0f);
    EXPECT_EQ(m.value(KRParamTrigger), 1.0f);
    // The preset set the pre-roll to 1.0, and 1.04 is within the tolerance, so even a saved change
    // of this size keeps the name.
    m.setValue(KRParamPreroll, 1.04f, 2);
    EXPECT_EQ(m.presetName(), "Drums");
}

// ---- The state table

TEST_F(ModelStates, ArmOnInEachState) {
    for (State s : {State::idle, State::listening, State::armed, State::recording}) {
        SCOPED_TRACE(name(s));
        // Each round leaves the model armed or recording, so the next one begins by going back.
        // The wrapper is needed because a failed ASSERT in a helper leaves only the helper, not
        // the test.
        ASSERT_NO_FATAL_FAILURE(backToIdle());
        enter(s);
        // Counted after entering the state, so the openings made by enter() itself do not count.
        const int opens = w.input->opens;
        m.perform(1, -1, 1.0f);
        w.drain();
        EXPECT_TRUE(m.armed());
        EXPECT_EQ(w.input->opens, opens + (s == State::idle ? 1 : 0)) << "only idle opens the input";
        EXPECT_EQ(is(), s == State::recording ? State::recording : State::armed);
        // A poll closes an input that merely listens. Running on after it shows that arming really
        // took over an input opened for listening.
        poll();
        EXPECT_TRUE(m.running());
    }
}

TEST_F(ModelStates, ArmOffInEachState) {
    // idle: stays idle.
    m.perform(1, -1, 0.0f);
    EXPECT_EQ(is(), State::idle);
    // listening: the state poll closes the input.
    enter(State::listening);
    // Nothing changes from armed to disarmed here, so the command does not close the input at
    // once, and the poll has to.
    m.perform(1, -1, 0.0f);
    EXPECT_TRUE(m.running());
    poll();
    EXPECT_EQ(is(), State::idle);
    // armed: closed at once.
    enter(State::armed);
    m.perform(1, -1, 0.0f);
    EXPECT_EQ(is(), State::idle);
    // recording: the take goes on; the input closes when it ends.
    enter(State::recording);
    // The take was started without arming. Arming and disarming in the middle of it must end
    // neither the take nor its input.
    m.perform(1, -1, 1.0f);
    m.perform(1, -1, 0.0f);
    poll();
    EXPECT_EQ(is(), State::recording);
    EXPECT_TRUE(m.recordingNow());
    m.perform(2, -1, 0.0f);
    // Waits for the end of the take to close the input before any further poll, so the poll cannot
    // be what closed it.
    ASSERT_TRUE(w.until([&] { return !m.running(); })) << "take-finished closes the input";
    poll();
    EXPECT_FALSE(m.recordingNow());
    EXPECT_EQ(m.library().takes().size(), 1u);
    EXPECT_EQ(m.library().selected(), 0) << "the new take is selected";
}

TEST_F(ModelStates, ATakeWhileArmedKeepsTheUsersSelection) {
    // The creation time is older than that of any take recorded now, so the new take goes above it
    // and moves its index from 0 to 1. A selection kept by index alone would jump to the new take.
    test::writeTake(w.dir / "Recordings", "Chosen Take", 1.0e9);
    m.library().reload(std::nullopt);
    w.drain();
    ASSERT_EQ(m.library().takes().size(), 1u);
    m.library().setSelected(0);
    enter(State::armed);
    // Counted before the take, so any scrolling of the list caused by its arrival shows as a
    // difference.
    const int reveals = w.scene->reveals;
    m.perform(2, -1, 1.0f);
    ASSERT_TRUE(w.until([&] { return engineState(m) == 2; }));
    m.perform(2, -1, 0.0f);
    ASSERT_TRUE(w.until([&] { return m.library().takes().size() == 2; }))
        << "the new take is listed";
    ASSERT_TRUE(m.library().selectedTake());
    EXPECT_EQ(m.library().selectedTake()->meta.name, "Chosen Take")
        << "the user's take stays selected";
    EXPECT_EQ(m.library().selected(), 1) << "below the new one";
    EXPECT_EQ(w.scene->reveals, reveals) << "the list is not moved to another take";
    backToIdle();
}

TEST_F(ModelStates, RecordFromEachState) {
    // Recording is left out because command 2 with value 1 is what enters that state.
    for (State s : {State::idle, State::listening, State::armed}) {
        SCOPED_TRACE(name(s));
        enter(s);
        m.perform(2, -1, 1.0f);
        ASSERT_TRUE(w.until([&] { return engineState(m) == 2; }));
        EXPECT_TRUE(m.running());
        // STOP: manual stop; then armed stays open, otherwise the input closes.
        m.perform(2, -1, 0.0f);
        ASSERT_TRUE(w.until([&] { return engineState(m) != 2; }));
        poll();
        EXPECT_EQ(is(), s == State::armed ? State::armed : State::idle);
        // The armed round stays open after its take, so it is disarmed before the loop goes on.
        m.perform(1, -1, 0.0f);
        w.drain();
    }
    // Takes reach the library some time after the engine stops. One for each of the three rounds
    // must arrive.
    ASSERT_TRUE(w.until([&] { return m.library().takes().size() == 3; }));
    // STOP without a take does nothing.
    m.perform(2, -1, 0.0f);
    EXPECT_EQ(is(), State::idle);
}

TEST_F(ModelStates, RecordFromIdleAsksForAccessFirst) {
    // Not decided: the request goes out; consent opens the input and starts a take.
    w.input->authorization = CaptureAuthorization::notDetermined;
    m.perform(2, -1, 1.0f);
    EXPECT_EQ(w.input->accessRequests, 1);
    EXPECT_FALSE(m.running());
    // The answer is copied into the thread and given there, as a system may answer on any thread.
    // Joining makes the order certain, and the drain then runs what the answer queued for the main
    // queue.
    std::thread([answer = w.input->pendingAnswer] { answer(true); }).join();  // answered elsewhere
    w.drain();
    EXPECT_TRUE(m.running());
    ASSERT_TRUE(w.until([&] { return engineState(m) == 2; }));
    m.perform(2, -1, 0.0f);
    ASSERT_TRUE(w.until([&] { return !m.running(); }));

    // Refused: the note says where to allow it; nothing records.
    m.perform(2, -1, 1.0f);
    // The same request with the other answer: the note must name the cause, and the input must
    // stay closed.
    std::thread([answer = w.input->pendingAnswer] { answer(false); }).join();
    w.drain();
    EXPECT_TRUE(m.permissionDenied());
    EXPECT_FALSE(m.running());
    EXPECT_EQ(m.noteText(), RecorderModel::kPermissionNote);

    // Denied (no server): the same, without asking.
    w.input->authorization = CaptureAuthorization::denied;
    // The count taken here shows that a known refusal leads straight to the note without another
    // request.
    const int asked = w.input->accessRequests;
    m.perform(2, -1, 1.0f);
    EXPECT_EQ(w.input->accessRequests, asked);
    EXPECT_FALSE(m.running());
    EXPECT_EQ(engineState(m), 0);
    EXPECT_EQ(m.noteText(), RecorderModel::kPermissionNote);

    // Granted again (the server is back): the note goes.
    w.input->authorization = CaptureAuthorization::authorized;
    // Arming looks at the authorization again, so an earlier refusal does not stick once access is
    // there.
    m.perform(1, -1, 1.0f);
    EXPECT_TRUE(m.running());
    EXPECT_FALSE(m.permissionDenied());
    EXPECT_EQ(m.noteText(), std::nullopt);
}

TEST_F(ModelStates, BackgroundClosesOnlyAnInputThatIsNotArmedOrRecording) {
    for (State s : {State::idle, State::listening, State::armed, State::recording}) {
        SCOPED_TRACE(name(s));
        enter(s);
        // Holds the number of times the input was opened, despite its name.
        const int devicesBefore = w.input->opens;
        m.scenePhaseChanged(ScenePhase::background);
        // Idle has nothing to close and listening is closed, while armed and recording must go on
        // in the background.
        EXPECT_EQ(m.running(), s == State::armed || s == State::recording);
        m.scenePhaseChanged(ScenePhase::active);
        w.drain();
        EXPECT_EQ(w.input->opens, devicesBefore) << "coming back probes, it opens nothing";
        ASSERT_NO_FATAL_FAILURE(backToIdle());
    }
}

TEST_F(ModelStates, OnlyAChangeOfTheOpenInputsDevicesReopensItOnceAfterThreeTenths) {
    // One change to the device list, and whether it concerns the device that is open.
    struct Change {
        const char* what;
        std::function<void(std::vector<MacInputDevice>&)> apply;
        bool reopens;  // an open input (armed or recording)
    };
    const Change changes[] = {
        {"another program's device comes",
         [](auto& d) {
             d.push_back({"other", "Other", 1, false});
         },
         false},
        {"the open device's channels change", [](auto& d) { d[0].channels = 4; }, true},
    };
    for (const Change& c : changes)
        for (State s : {State::idle, State::listening, State::armed, State::recording}) {
            SCOPED_TRACE(std::string(c.what) + ", " + name(s));
            // Each round starts from the same list, and the probe makes the model take note of it,
            // so the change below is the only difference it can find.
            w.input->devices = {{"system", "Built-in", 2, true}};
            m.probe();
            enter(s);
            // Listening lasts only to the state poll at 0.25 s: by 0.3 s the input is closed and
            // the restart probes, as it does for idle.
            const bool open = s == State::armed || s == State::recording;
            // Only an open input whose own device changed is opened again, so 1 is expected in two
            // of the eight combinations.
            const int reopens = open && c.reopens ? 1 : 0;
            const int opens = w.input->opens;
            const size_t takes = m.library().takes().size();
            const std::vector<MacInputDevice> devicesSeen = m.macDevices();
            // Changes the scripted list silently. The model learns of it through engineChanged().
            c.apply(w.input->devices);
            m.engineChanged();
            w.drain();
            // The second notice comes at 0.1 s. Going on by 0.19 s gives 0.29 s after the first
            // notice, where nothing may have happened; the next 0.01 s reaches 0.3 s. A delay
            // restarted by the second notice would end at 0.4 s and fail the check.
            w.timers.advance(0.1);
            m.engineChanged();
            w.drain();
            w.timers.advance(0.19);
            w.drain();
            EXPECT_EQ(w.input->opens, opens);
            EXPECT_EQ(m.macDevices(), devicesSeen) << "nothing yet at 0.29 s";
            w.timers.advance(0.01);
            w.drain();
            EXPECT_EQ(m.macDevices(), w.input->devices) << "probed or looked at again at 0.3 s";
            EXPECT_EQ(w.input->opens, opens + reopens);
            // A take ended by the reopening closes the input when it is not armed.
            const bool takeRunsOn = s == State::recording && !reopens;
            EXPECT_EQ(KRRecorderState(m.recorder()) == 2, takeRunsOn) << "a take runs on, or ends";
            EXPECT_EQ(m.running(), s == State::armed || takeRunsOn);
            // Goes well past 0.4 s, where a second restart belonging to the second notice would
            // show.
            w.timers.advance(1.0);
            w.drain();
            EXPECT_EQ(w.input->opens, opens + reopens) << "one restart for both";
            ASSERT_NO_FATAL_FAILURE(backToIdle());
            // The take ended either by the reopening or in backToIdle(). Both ways it must be in
            // the library once, neither lost nor split.
            if (s == State::recording) {
                ASSERT_TRUE(w.until([&] { return m.library().takes().size() == takes + 1; }))
                    << "one take, kept";
            }
        }
}

TEST_F(ModelStates, TriggerChangesReopenAnOpenInputAndFormatChangesNever) {
    enter(State::armed);
    int opens = w.input->opens;
    // A format change leaves the open input alone, even when the gesture has ended.
    m.setValue(KRParamFormat, 1.0f, 2);
    EXPECT_EQ(w.input->opens, opens);
    m.setValue(KRParamTrigger, 1.0f, 1);
    EXPECT_EQ(w.input->opens, opens) << "only at the gesture's end";
    // The end of the gesture brings the value the move already set, so there is nothing to reopen
    // for. The change to 0 below does reopen the input, once.
    m.setValue(KRParamTrigger, 1.0f, 2);
    EXPECT_EQ(w.input->opens, opens) << "unchanged from the move";
    m.setValue(KRParamTrigger, 0.0f, 2);
    EXPECT_EQ(w.input->opens, opens + 1);
    EXPECT_TRUE(m.running());
}

TEST_F(ModelStates, InputFailuresReachTheNoteLine) {
    // Three failures at different depths: opening fails, starting fails, and a session problem
    // that still lets the input run. The first text is shown as it comes.
    w.input->openError = "The input device is not connected";
    m.perform(1, -1, 1.0f);
    EXPECT_FALSE(m.running());
    EXPECT_EQ(m.noteText(), "The input device is not connected");
    w.input->openError.clear();
    w.input->startStatus = -3;
    // ARM goes off and on again, so that the changed input is met by a fresh attempt.
    m.perform(1, -1, 0.0f);
    m.perform(1, -1, 1.0f);
    EXPECT_EQ(m.noteText(), "The input does not start (error -3)");
    EXPECT_FALSE(m.running());
    w.input->startStatus = 0;
    // Not fatal: the input runs and the note carries the message behind a prefix.
    w.input->sessionError = "busy";
    m.perform(1, -1, 0.0f);
    m.perform(1, -1, 1.0f);
    EXPECT_TRUE(m.running());
    EXPECT_EQ(m.noteText(), "Audio session: busy");
}

// ---- Inputs and tracks

TEST_F(Model, TracksFollowTheInputUntilTheUserRemovesThemAll) {
    w.input->devices = {{"usb", "Duo", 2, true}};
    // Names are kept by device and by channel counted from 0, and a stereo track's label joins the
    // names of its two channels.
    w.input->channelNames[{"usb", 0}] = "Left";
    w.input->channelNames[{"usb", 1}] = "Right";
    RecorderModel& m = w.make();
    m.probe();
    EXPECT_EQ(m.tracks(), (std::vector<TrackChoice>{{0, 2, std::nullopt}}));
    EXPECT_EQ(m.trackLabels(), std::vector<std::string>{"Left + Right"});
    // The sample rate is left out while the input is closed. It appears in the summary at the end
    // of the test, once the input is open.
    EXPECT_EQ(m.inputSummary(), "Duo · 2 ch");
    EXPECT_EQ(m.noteText(), std::nullopt);
    EXPECT_FALSE(w.defaults.hasObject("tracks")) << "fitting saves nothing";
    // Toggling the fitted track removes it. From here on the empty list is the user's choice,
    // unlike the empty list of a new model, so opening the input must not fit a track again.
    m.toggle({0, 2, std::nullopt});
    EXPECT_TRUE(m.tracks().empty());
    EXPECT_EQ(m.noteText(), "No track: choose the inputs to record in the Inputs menu");
    m.perform(1, -1, 1.0f);
    EXPECT_TRUE(m.running());
    EXPECT_TRUE(m.tracks().empty()) << "reopening keeps the list empty";
    EXPECT_EQ(m.inputSummary(), "Duo · 2 ch · 48 kHz");
}

TEST_F(Model, DeviceTogglesNeverRemoveTheLastInput) {
    w.input->devices = {{"a", "A", 2, true}, {"b", "B", 1, false}};
    RecorderModel& m = w.make();
    m.probe();
    // Nothing is chosen yet and the default "A" is in use. Switching it off would leave no input,
    // so the toggle is refused.
    m.toggleMacDevice(m.macDevices()[0]);
    EXPECT_TRUE(m.macSelected().empty());
    EXPECT_FALSE(w.defaults.hasObject("inputDevices")) << "refused without saving";
    // Adding "B" writes the default down as well, so the choice becomes both devices with 2 + 1 =
    // 3 channels, numbered anew for each device.
    m.toggleMacDevice(m.macDevices()[1]);
    EXPECT_EQ(m.macSelected(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.inputChannels(), 3);
    EXPECT_EQ(m.inputName(), "A + B");
    EXPECT_EQ(m.channelNames(), (std::vector<std::string>{"A 1", "A 2", "B 1"}));
    // Allowed now, because "B" remains.
    m.toggleMacDevice(m.macDevices()[0]);
    EXPECT_EQ(w.defaults.stringArrayForKey("inputDevices"), std::vector<std::string>{"b"});
    // A device that disappeared stays chosen; the default takes its place.
    w.input->devices = {{"a", "A", 2, true}};
    m.probe();
    EXPECT_EQ(m.macSelected(), std::vector<std::string>{"b"});
    EXPECT_EQ(m.inputName(), "A");
}

// scripts/run's demo tone on a machine without a sound card: the dummy driver's own capture
// ports (the physical default) hold only silence, so the demo is the default input, and the note
// line says what it is; a device the user chose still wins.
TEST_F(Model, ADemoInputIsTheDefaultAndTheNoteLineSaysSo) {
    w.input->devices = {{"system", "system", 2, true}, {"Demo Input", "Demo Input", 2, false}};
    // The demo device's name, the saved choice, and the input and note expected from them.
    struct Case {
        std::string demo;
        std::vector<std::string> saved;
        std::string input;
        std::optional<std::string> note;
    } cases[] = {
        {"", {}, "system", std::nullopt},
        {"Demo Input", {}, "Demo Input", RecorderModel::kDemoInputNote},
        {"Demo Input", {"system"}, "system", std::nullopt},
        {"Gone Input", {}, "system", std::nullopt},  // named but not there: the usual default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.demo + " / " + (c.saved.empty() ? "" : c.saved[0]));
        // Clears the choice of the round before, so an empty list really means that the user chose
        // nothing.
        w.defaults.removeObject("inputDevices");
        if (!c.saved.empty()) w.defaults.setStringArray("inputDevices", c.saved);
        // The environment is changed before the model is built, so the model is put together here
        // by hand, scene and panel included, in place of w.make().
        RecorderModel::Environment e = w.environment();
        e.demoInput = c.demo;
        // The new model is built before the assignment destroys the old one, so both exist for a
        // moment over the same world.
        w.model = std::make_unique<RecorderModel>(std::move(e));
        RecorderModel& m = *w.model;
        m.setScene(w.scene);
        m.setPanelView(w.presenter);
        w.drain();
        m.probe();
        EXPECT_EQ(m.inputName(), c.input);
        EXPECT_EQ(m.noteText(), c.note);
    }
}

TEST_F(Model, TrackNamesAreAskedSavedAndTrimmed) {
    RecorderModel& m = w.make();
    m.probe();
    // The probe fitted a stereo track over channels 0 and 1. Choosing a single channel replaces
    // the pair that covers it, so two mono tracks are left after the next line.
    m.toggle({0, 1, std::nullopt});
    m.toggle({1, 1, std::string("Vox")});
    m.askTrackNames();
    ASSERT_EQ(w.presenter->fields.size(), 2u);
    // The placeholder is the channel's own name, and the text is filled only where the user has
    // given a name.
    EXPECT_EQ(w.presenter->fields[0].placeholder, "Built-in 1");
    EXPECT_EQ(w.presenter->fields[1].text, "Vox");
    EXPECT_EQ(w.presenter->fields[1].placeholder, "Built-in 2");
    // Surrounding spaces and the line break are cut off. A name of nothing but spaces counts as
    // none, so "Vox" is cleared and the label falls back to the channel's name.
    w.presenter->save({"  Kick \n", " "});
    EXPECT_EQ(m.trackLabels(), (std::vector<std::string>{"Kick", "Built-in 2"}));
    // Read from the settings, to show that the trimmed names were saved and that a cleared name is
    // stored as no name.
    EXPECT_EQ(decodeTracks(*w.defaults.dataForKey("tracks")),
              (std::vector<TrackChoice>{{0, 1, std::string("Kick")}, {1, 1, std::nullopt}}));
    // Without a view to present from, nothing is asked.
    w.presenter->fields.clear();
    w.presenter.reset();
    m.askTrackNames();
}

// ---- Lines and actions

TEST_F(Model, TheStorageLineShowsFreeSpaceTimeLeftAndDrops) {
    // Sizes use decimal units, so this reads 3.46 GB. At 288000 bytes a second it lasts 12000 s,
    // or 3.33 hours, shown as 3 h. The smaller size below lasts 500 s, or 8.33 minutes, shown as 8
    // min.
    w.capacity = uint64_t(3'456'000'000);
    RecorderModel& m = w.make();
    EXPECT_EQ(m.storageCache(), "3.46 GB free") << "no tracks, no rate";
    m.perform(1, -1, 1.0f);  // one stereo track at 48 kHz: 288000 bytes a second
    m.updateStorage();
    EXPECT_EQ(m.storageCache(), "3.46 GB free · about 3 h of recording");
    w.capacity = uint64_t(144'000'000);
    m.updateStorage();
    EXPECT_EQ(m.storageCache(), "144.0 MB free · about 8 min of recording");
    // Stands for a free space that cannot be found out. The last known line stays.
    w.capacity.reset();
    m.updateStorage();
    EXPECT_EQ(m.storageCache(), "144.0 MB free · about 8 min of recording") << "unknown: unchanged";
    w.capacity = uint64_t(3'456'000'000);
    const int frames = w.scene->frames;
    // Nobody calls updateStorage() here: the timer alone must renew the line and ask the scene for
    // a frame.
    w.timers.advance(3.0);
    EXPECT_EQ(m.storageCache(), "3.46 GB free · about 3 h of recording") << "the storage timer";
    EXPECT_GT(w.scene->frames, frames);
}

TEST_F(Model, SelectingBeyondTheListKeepsTheIndex) {
    RecorderModel& m = w.make();
    // The library is empty, so index 7 has no take. The index is kept as given, and selectedTake()
    // answers null, which callers have to expect.
    m.perform(3, 7, 0.0f);
    EXPECT_EQ(m.library().selected(), 7);
    EXPECT_EQ(m.library().selectedTake(), nullptr);
    m.perform(11, -1, 1.0f);
    EXPECT_TRUE(m.showingTakes());
    m.perform(99, 0, 1.0f);  // unknown: ignored
}

TEST_F(Model, StarringSavesTheSidecarAndCountsARevision) {
    RecorderModel& m = w.make();
    m.perform(2, -1, 1.0f);
    ASSERT_TRUE(w.until([&] { return engineState(m) == 2; }));
    m.perform(2, -1, 0.0f);
    ASSERT_TRUE(w.until([&] { return m.library().takes().size() == 1; }));
    // Taken just before starring, so the rise below comes from the star and not from the
    // recording.
    const int64_t revision = m.revision();
    m.perform(10, 0, 0.0f);
    EXPECT_TRUE(m.library().takes()[0]->meta.starred);
    EXPECT_GT(m.revision(), revision);
    // Read back from the take's folder, since the copy in memory would show the star even if
    // nothing had been written.
    EXPECT_TRUE(readTakeMeta(m.library().takes()[0]->folder().string())->starred);
    // Playing without an output: the error alert names the take.
    m.perform(5, 0, 0.0f);
    ASSERT_EQ(w.presenter->errors.size(), 1u);
    EXPECT_EQ(w.presenter->errors[0].first, "Cannot play " + m.library().takes()[0]->meta.name);
}

}  // namespace
}  // namespace ostrel::recorder
