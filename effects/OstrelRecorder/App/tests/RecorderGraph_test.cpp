// The model on the JACK test server with its device watcher on, as a studio machine runs it:
// other programs' clients come and go during a take and leave it whole; the chosen input's own
// client going away ends the take with everything it had recorded, and the input comes back
// with its ports.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <csignal>
#include <cstdio>

#include "JackFixtures.h"
#include "LogCapture.h"
#include "ModelWorld.h"
#include "RecordedTake.h"
#include "ToneOracle.h"

namespace ostrel::recorder {
namespace {

using namespace testing;
using audio::testing::ToneOptions;
using audio::testing::ToneProcess;
using audio::testing::uniqueName;

constexpr double kRate = 48000;

audio::ToneSpec specOf(const ToneOptions& o) {
    return {o.channels, o.frequencyHz, o.levelDb, o.burstFrames, o.periodFrames};
}

class GraphTest : public ::testing::Test {
protected:
    // The model over the real JACK input with its device watcher, recording `device` mono.
    RecorderModel& make(const std::string& device) {
        w.defaults.setStringArray("inputDevices", {device});
        w.defaults.setData("tracks", encodeTracks({{0, 1, std::nullopt}}));
        w.defaults.setFloat("param.preroll", 0);
        w.defaults.setFloat("param.minTake", 0);
        RecorderModel::Environment e = w.environment();
        e.makeInput = nullptr;  // the JACK input
        e.watchDevices = true;  // every device change reaches the model, as in the program
        w.model = std::make_unique<RecorderModel>(std::move(e));
        w.model->setScene(w.scene);
        w.model->setPanelView(w.presenter);
        w.model->appeared();
        return *w.model;
    }

    // Runs the model's timers along with the clock while waiting.
    bool until(const std::function<bool()>& done, double seconds = 15) {
        return w.until(
            [&] {
                w.timers.advance(0.01);
                return done();
            },
            seconds);
    }
    // Lets `seconds` of real time pass with the model's timers running.
    void pass(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        until([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 5);
    }
    bool lists(const std::string& device) {
        w.model->refreshMacDevices();
        for (const MacInputDevice& d : w.model->macDevices())
            if (d.uid == device) return true;
        return false;
    }

    // An unrelated program's client comes, plays for a while and goes, while the model runs.
    void anotherProgramComesAndGoes() {
        std::string name;
        {
            ToneProcess other(uniqueName("other-program"),
                              ToneOptions{.channels = 2, .frequencyHz = 440});
            ASSERT_TRUE(other.running());
            name = other.name();
            ASSERT_TRUE(until([&] { return lists(name); }));
            // Longer than the model's settling time for a device change.
            pass(1.0);
            EXPECT_TRUE(w.model->running()) << w.model->noteText().value_or("");
        }
        ASSERT_TRUE(until([&] { return !lists(name); }));
        pass(1.0);
    }

    // The single take of the library and its one track's samples.
    std::vector<float> onlyTake() {
        EXPECT_EQ(w.model->library().takes().size(), 1u) << "one take, not cut in two";
        if (w.model->library().takes().empty()) return {};
        const RecordedTakeRef take = w.model->library().takes().front();
        const std::vector<float> x =
            readFile((take->folder() / take->meta.tracks.at(0).file).string());
        EXPECT_EQ(x.size(), size_t(take->meta.frames));
        return x;
    }

    ModelWorld w;
};

TEST_F(GraphTest, AManualTakeKeepsEveryFrameWhileAnotherProgramComesAndGoes) {
    OSTREL_REQUIRE_JACK();
    const ToneOptions o{.channels = 1, .frequencyHz = 997, .levelDb = -12};
    ToneProcess device(uniqueName("chosen"), o);
    ASSERT_TRUE(device.running());
    RecorderModel& m = make(device.name());

    m.perform(2, -1, 1.0f);  // REC
    ASSERT_TRUE(until([&] { return m.recordingNow(); })) << m.noteText().value_or("");
    pass(0.5);
    anotherProgramComesAndGoes();
    EXPECT_TRUE(m.recordingNow()) << "the take runs on";
    m.perform(2, -1, 0.0f);  // STOP
    ASSERT_TRUE(until([&] { return !m.running() && !m.library().takes().empty(); }));

    const std::vector<float> x = onlyTake();
    EXPECT_GT(x.size(), size_t(2.5 * kRate)) << "the whole time from REC to STOP";
    const auto match = matchTone(x, specOf(o), kRate);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->matched, x.size()) << "every frame of the device, without a gap";
}

TEST_F(GraphTest, AnArmedTakeIsNotCutInTwoByAnotherProgram) {
    OSTREL_REQUIRE_JACK();
    // Four seconds of tone every eight of the server's clock.
    const ToneOptions o{.channels = 1,
                        .frequencyHz = 997,
                        .levelDb = -12,
                        .burstFrames = 192000,
                        .periodFrames = 384000};
    ToneProcess device(uniqueName("chosen"), o);
    ASSERT_TRUE(device.running());
    w.defaults.setFloat("param.threshold", -30);
    w.defaults.setFloat("param.silence", 0.5);
    RecorderModel& m = make(device.name());

    // Armed in the silence between two bursts, so that the take starts with the next one.
    auto clock = audio::JackClient::open(uniqueName("graph-clock"));
    ASSERT_TRUE(clock);
    ASSERT_TRUE(until(
        [&] { return jack_frame_time(clock->get()) % o.periodFrames > o.burstFrames + 4800; }, 20));
    m.perform(1, -1, 1.0f);
    ASSERT_TRUE(m.running()) << m.noteText().value_or("");
    ASSERT_TRUE(until([&] { return m.recordingNow(); }, 20));
    anotherProgramComesAndGoes();
    ASSERT_TRUE(until([&] { return !m.library().takes().empty(); }, 20));
    m.perform(1, -1, 0.0f);

    const std::vector<float> x = onlyTake();
    const auto match = matchTone(x, specOf(o), kRate);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->matched, x.size()) << "every frame of the device, without a gap";
    EXPECT_GE(x.size(), size_t(o.burstFrames)) << "the whole burst in one take";
}

TEST_F(GraphTest, TheChosenInputGoingAwayEndsTheTakeWithAllItHadAndComesBackWithItsPorts) {
    OSTREL_REQUIRE_JACK();
    const ToneOptions o{.channels = 1, .frequencyHz = 997, .levelDb = -12};
    auto device = std::make_unique<ToneProcess>(uniqueName("chosen"), o);
    ASSERT_TRUE(device->running());
    const std::string name = device->name();
    RecorderModel& m = make(name);

    m.perform(2, -1, 1.0f);
    ASSERT_TRUE(until([&] { return m.recordingNow(); })) << m.noteText().value_or("");
    pass(1.0);
    device->stop(SIGTERM);
    ASSERT_TRUE(until([&] { return !m.library().takes().empty(); })) << "the take ends";
    EXPECT_TRUE(until([&] { return !m.recordingNow(); }));

    const std::vector<float> x = onlyTake();
    EXPECT_GT(x.size(), size_t(0.9 * kRate));
    const auto match = matchTone(x, specOf(o), kRate);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->matched, x.size())
        << "what the device played, without a gap, and nothing after it";

    // The device comes back under its name: the model's input is that device again.
    device = std::make_unique<ToneProcess>(name, o);
    ASSERT_TRUE(device->running());
    ASSERT_EQ(device->name(), name);
    EXPECT_TRUE(until([&] { return m.inputName() == name && m.inputChannels() == 1; }))
        << m.inputSummary();
    m.perform(2, -1, 1.0f);
    ASSERT_TRUE(until([&] { return m.recordingNow(); })) << m.noteText().value_or("");
    m.perform(2, -1, 0.0f);
    EXPECT_TRUE(until([&] { return m.library().takes().size() == 2; })) << "it records again";
}

// The server's xruns during a take: the note line says so while it records, the log at once, and
// the take's sidecar note afterwards. JACK's dummy driver reports an xrun for every cycle that
// comes later than its period, so a client holding up one cycle makes exactly one.
TEST_F(GraphTest, XrunsDuringATakeAreToldInTheNoteLineTheLogAndTheTakesNote) {
    OSTREL_REQUIRE_JACK();
    const ToneOptions o{.channels = 1, .frequencyHz = 997, .levelDb = -12};
    ToneProcess device(uniqueName("chosen"), o);
    ASSERT_TRUE(device.running());
    CycleBlocker blocker;
    ASSERT_TRUE(blocker.ok());
    log::LogCapture log;
    RecorderModel& m = make(device.name());

    m.perform(2, -1, 1.0f);
    ASSERT_TRUE(until([&] { return m.recordingNow(); })) << m.noteText().value_or("");
    pass(0.3);
    // Three periods late, twice: the other tests on the server may add xruns of their own, never
    // fewer.
    for (int i = 0; i < 2; ++i) {
        blocker.holdUpOneCycle(64);
        pass(0.2);
    }
    auto xrunsInNote = [&] {
        const std::string note = m.noteText().value_or("");
        int n = 0;
        return std::sscanf(note.c_str(), "JACK reported %d xruns in this take: it may have gaps",
                           &n) == 1
                   ? n
                   : 0;
    };
    ASSERT_TRUE(until([&] { return xrunsInNote() >= 2; })) << m.noteText().value_or("(no note)");
    EXPECT_TRUE(log.contains("while a take recorded: it may have gaps")) << "logged as they come";
    m.perform(2, -1, 0.0f);
    ASSERT_TRUE(until([&] { return !m.running() && !m.library().takes().empty(); }));
    EXPECT_EQ(m.noteText(), std::nullopt) << "the note line is for the running take";

    const RecordedTakeRef take = m.library().takes().front();
    ASSERT_TRUE(take->meta.note);
    int noted = 0;
    EXPECT_EQ(std::sscanf(take->meta.note->c_str(),
                          "JACK reported %d xruns while this take recorded", &noted),
              1)
        << *take->meta.note;
    EXPECT_GE(noted, 2);
    // The dummy driver only runs late: no frame is lost, only the server's word says it might be.
    const std::vector<float> x = onlyTake();
    const auto match = matchTone(x, specOf(o), kRate);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->matched, x.size());
}

}  // namespace
}  // namespace ostrel::recorder
