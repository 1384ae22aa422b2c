// The model end to end on the JACK test server: armed over a tone device that bursts, it records
// one take, selects it, and plays it back through its player into a capture client, every track
// on the same frame.
#include <gtest/gtest.h>

#include "JackFixtures.h"
#include "ModelWorld.h"
#include "RecordedTake.h"

namespace ostrel::recorder {
namespace {

using namespace testing;
using audio::testing::ToneOptions;
using audio::testing::ToneProcess;
using audio::testing::uniqueName;

// The samples are followed from the tone client through the model's input into two files, then out
// of the player into the capture client, where they are compared bit for bit with the files. Each
// stage needs the one before it, so the ASSERT lines end the test where later lines would have
// nothing to work on.
TEST(RecorderEndToEnd, ArmedOverABurstingToneItRecordsSelectsAndPlaysBackOneTake) {
    OSTREL_REQUIRE_JACK();
    // Half a second of tone every four seconds of the server's clock.
    ToneProcess tone(uniqueName("app-tone"), ToneOptions{.channels = 2, .frequencyHz = 1000, .levelDb = -12,
                                                         .burstFrames = 24000, .periodFrames = 192000});
    ASSERT_TRUE(tone.running());

    ModelWorld w;
    w.defaults.setStringArray("inputDevices", {tone.name()});
    // The first track has no name of its own, so its label is built from the device name and
    // channel, "<device> 1"; the second keeps "Two".
    w.defaults.setData("tracks", encodeTracks({{0, 1, std::nullopt}, {1, 1, std::string("Two")}}));
    // The tone's level of -12 lies above this threshold, so each burst can start a take. The gap
    // between bursts is 192000 - 24000 = 168000 frames, 3.5 s at 48 kHz, far longer than the
    // silence setting of 0.5, so the take can close before the next burst.
    w.defaults.setFloat("param.threshold", -30);
    w.defaults.setFloat("param.silence", 0.5);
    w.defaults.setFloat("param.preroll", 0);
    w.defaults.setFloat("param.minTake", 0);
    RecorderModel::Environment e = w.environment();
    e.makeInput = nullptr;  // the JACK input
    e.player = TakePlayer::Options{uniqueName("app-e2e-player"), true, false};
    w.model = std::make_unique<RecorderModel>(std::move(e));
    RecorderModel& m = *w.model;
    m.setScene(w.scene);
    m.setPanelView(w.presenter);
    m.appeared();
    EXPECT_EQ(m.inputName(), tone.name());
    EXPECT_EQ(m.trackLabels(), (std::vector<std::string>{tone.name() + " 1", "Two"}));

    m.perform(1, -1, 1.0f);
    ASSERT_TRUE(m.running()) << m.noteText().value_or("");
    EXPECT_EQ(m.sampleRate(), 48000);
    ASSERT_TRUE(w.until([&] { return m.library().takes().size() == 1 && m.library().selected() == 0; }, 20))
        << "one take, selected";
    EXPECT_GE(w.scene->reveals, 1);
    m.perform(1, -1, 0.0f);
    // The model's timers move only when the test advances them, so each poll pushes them on while
    // it waits for the model to stop.
    ASSERT_TRUE(w.until([&] {
        w.timers.advance(0.25);
        return !m.running();
    }));
    EXPECT_EQ(m.library().takes().size(), 1u) << "no second take after disarming";

    const RecordedTakeRef take = m.library().selectedTake();
    ASSERT_TRUE(take);
    ASSERT_EQ(take->meta.tracks.size(), 2u);
    EXPECT_EQ(take->meta.source, "Corvalet");
    const std::vector<float> a = readFile((take->folder() / take->meta.tracks[0].file).string());
    const std::vector<float> b = readFile((take->folder() / take->meta.tracks[1].file).string());
    ASSERT_EQ(a.size(), size_t(take->meta.frames));
    // Equal lengths let the sum below index both files with one counter.
    ASSERT_EQ(b.size(), a.size());

    // Both mono tracks sound on both sides, summed.
    Capture capture(size_t(48000) * 20);
    ASSERT_TRUE(capture.ok());
    // Connected before playback starts, so that the first frames are captured too.
    capture.connect(m.player().outputPorts());
    m.perform(5, 0, 0.0f);
    EXPECT_TRUE(m.isPlaying());
    ASSERT_TRUE(w.until([&] { return !m.isPlaying(); }, 20));
    EXPECT_EQ(m.playbackPosition(), 0.0) << "back at the start after the end";
    capture.waitFrames(2048);

    std::vector<float> expected(a.size());
    // The comparison below allows no tolerance, so the sum is formed in float, starting from zero
    // and adding one track after the other.
    for (size_t n = 0; n < a.size(); ++n) expected[n] = (0.0f + a[n]) + b[n];
    // The delay between pressing play and the first captured sound is not known, so both signals
    // are lined up on their first non-zero sample. With n0 = 3 and k0 = 1003, captured frame 1003
    // + i must equal expected frame 3 + i. An all-zero signal returns `end`, which the ASSERT_LT
    // lines reject.
    auto firstSound = [](const std::vector<float>& x, size_t end) {
        size_t k = 0;
        while (k < end && x[k] == 0.0f) ++k;
        return k;
    };
    const size_t n0 = firstSound(expected, expected.size());
    const size_t k0 = firstSound(capture.left(), capture.written());
    ASSERT_LT(n0, expected.size());
    ASSERT_LT(k0, capture.written());
    // Keeps the loop's reads within the frames really captured.
    ASSERT_LE(k0 + (expected.size() - n0), capture.written());
    size_t mismatches = 0;
    for (size_t i = 0; n0 + i < expected.size(); ++i) {
        // Both sides use the offset found on the left, so a right side shifted against it, or a
        // frame dropped midway, shows up as mismatches.
        mismatches += capture.left()[k0 + i] != expected[n0 + i];
        mismatches += capture.right()[k0 + i] != expected[n0 + i];
    }
    EXPECT_EQ(mismatches, 0u) << "the tracks, summed on the same frame, heard unbroken";
}

}  // namespace
}  // namespace ostrel::recorder
