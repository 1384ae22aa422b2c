// End to end: ostrel-tone devices on the test server -> MacInput -> the real engine -> a take
// folder, read back with libsndfile.
#include "DeviceWatcher.h"
#include "Jack.h"
#include "JackTestSupport.h"
#include "TakeReading.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ostrel::recorder {
namespace {

using audio::testing::ToneOptions;
using audio::testing::ToneProcess;
using audio::testing::uniqueName;
using namespace std::chrono_literals;
using testing::Audio;
using testing::RecordingRig;
using testing::burstOnsets;
using testing::readAudio;
using testing::toneAmplitude;
using testing::track;
using testing::trackFile;

// Bursts of half a period on the server's frame grid: every device starts its bursts on the same
// frames, so the onsets in a recording show whether the devices stay aligned.
constexpr uint32_t kPeriod = 4800;  // 100 ms at 48 kHz
constexpr uint32_t kBurst = 2400;
constexpr double kLevel = 0.25;     // -12 dBFS

ToneOptions burstTone(int channels, double hz) {
    return ToneOptions{.channels = channels, .frequencyHz = hz, .levelDb = -12.0412,
                       .burstFrames = kBurst, .periodFrames = kPeriod};
}

void waitForFrames(const RecordingRig& rig, uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (rig.pushed() < frames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

// The level of each burst's middle at hz, over the bursts starting at onsets.
double burstLevel(const Audio& a, int channel, const std::vector<int64_t>& onsets, double hz) {
    double sum = 0;
    int n = 0;
    for (int64_t o : onsets)
        if (o + kBurst <= a.frames) {
            sum += toneAmplitude(a, channel, o + 200, 1920, hz);
            ++n;
        }
    return n ? sum / n : 0;
}

TEST(MacInputRecord, TwoDevicesLandOnTheirTracksSampleAligned) {
    OSTREL_REQUIRE_JACK();
    ToneProcess a(uniqueName("tone-a"), burstTone(1, 600));
    ToneProcess b(uniqueName("tone-b"), burstTone(2, 1000));  // channels at 1 and 2 kHz
    ASSERT_TRUE(a.running() && b.running());

    RecordingRig rig;
    std::string error;
    ASSERT_EQ(rig.open({a.name(), b.name()}, &error), 3) << error;
    EXPECT_EQ(rig.rate(), 48000);
    ASSERT_TRUE(rig.start({track(0, 1, "A"), track(1, 2, "B")}));
    waitForFrames(rig, 48000);
    const auto folder = rig.finish();
    ASSERT_FALSE(folder.empty()) << "no take kept";
    EXPECT_EQ(KRRecorderOverruns(rig.engine()), 0);

    const Audio ta = readAudio(trackFile(folder, "A"));
    const Audio tb = readAudio(trackFile(folder, "B"));
    ASSERT_EQ(ta.channels, 1);
    ASSERT_EQ(tb.channels, 2);
    // Every pushed frame is in the take (pre-roll covers the frames before the first loud block).
    EXPECT_EQ(uint64_t(ta.frames), rig.pushed());
    EXPECT_EQ(tb.frames, ta.frames);

    // The right tone on each channel, and not on the others.
    const auto onsets = burstOnsets(ta, 0);
    ASSERT_GE(onsets.size(), 8u);
    EXPECT_NEAR(burstLevel(ta, 0, onsets, 600), kLevel, 0.01);
    EXPECT_NEAR(burstLevel(tb, 0, onsets, 1000), kLevel, 0.01);
    EXPECT_NEAR(burstLevel(tb, 1, onsets, 2000), kLevel, 0.01);
    EXPECT_LT(burstLevel(tb, 0, onsets, 2000), 0.01);
    EXPECT_LT(burstLevel(tb, 1, onsets, 1000), 0.01);
    EXPECT_LT(burstLevel(ta, 0, onsets, 1000), 0.01);

    // Sample-aligned: every burst begins on the same frame on every channel of both devices,
    // and the bursts follow each other without a frame lost or doubled.
    EXPECT_EQ(burstOnsets(tb, 0), onsets);
    EXPECT_EQ(burstOnsets(tb, 1), onsets);
    for (size_t i = 1; i < onsets.size(); ++i)
        EXPECT_EQ(onsets[i] - onsets[i - 1], int64_t(kPeriod)) << "burst " << i;
    // A burst's first non-zero sample is its second frame (phase 0 at the period's start).
    EXPECT_EQ(ta.at(onsets[1] - 1, 0), 0.0f);
}

TEST(MacInputRecord, ADeviceVanishingMidTakeEndsItCleanlyWithEveryFrameKept) {
    OSTREL_REQUIRE_JACK();
    ToneProcess a(uniqueName("stays"), burstTone(1, 600));
    // Killed below: a fixed name, since a killed client leaves a semaphore file behind that only a
    // client of the same name reuses.
    ToneProcess b("ostrel-vanishing-take", burstTone(2, 1000));
    ASSERT_TRUE(a.running() && b.running());

    // The application's answer to a device change: close the input and stop the engine (the take
    // is kept). The watcher stands in for the platform's configuration-change notice.
    EXPECT_EQ(KRMacInputIntact(nullptr), 0);
    std::mutex m;
    std::condition_variable cv;
    bool bGone = false;
    audio::DeviceWatcher watcher([&] {
        auto c = audio::JackClient::open(uniqueName("look"));
        if (c && !audio::findSource(audio::listAudioSources(c->get()), b.name())) {
            std::lock_guard l(m);
            bGone = true;
            cv.notify_all();
        }
    }, uniqueName("watch"));

    RecordingRig rig;
    ASSERT_EQ(rig.open({a.name(), b.name()}), 3);
    ASSERT_TRUE(rig.start({track(0, 1, "A"), track(1, 2, "B")}));
    waitForFrames(rig, 24000);
    EXPECT_EQ(KRMacInputIntact(rig.input()), 1);
    b.stop(SIGKILL);  // unplugged: no goodbye to the server
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return bGone; })) << "no device-change notice";
    }
    const uint64_t atNotice = rig.pushed();
    // The device's ports are gone: the input says so and pushes nothing more, so the take ends
    // with what the devices played while all were there, however late the application reacts.
    EXPECT_EQ(KRMacInputIntact(rig.input()), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.pushed(), atNotice) << "nothing pushed after the device went";
    const auto folder = rig.finish();
    ASSERT_FALSE(folder.empty());

    const Audio ta = readAudio(trackFile(folder, "A"));
    const Audio tb = readAudio(trackFile(folder, "B"));
    ASSERT_EQ(ta.channels, 1);
    ASSERT_EQ(tb.channels, 2);
    EXPECT_EQ(uint64_t(ta.frames), rig.pushed()) << "every received frame kept";
    EXPECT_EQ(tb.frames, ta.frames);

    // The device that stayed plays to the end; the vanished one up to its end, then at most the
    // silence of the cycles before the server let go of its ports.
    const auto onsets = burstOnsets(ta, 0);
    ASSERT_GE(onsets.size(), 4u);
    EXPECT_GE(onsets.back(), ta.frames - 2 * int64_t(kPeriod));
    const auto bOnsets = burstOnsets(tb, 0);
    ASSERT_GE(bOnsets.size(), 3u);
    // Its last burst began before the notice (take frames count from the first push).
    EXPECT_LT(bOnsets.back(), int64_t(atNotice));
    for (int64_t i = bOnsets.back() + kBurst; i < tb.frames; ++i)
        ASSERT_EQ(tb.at(i, 0), 0.0f) << "frame " << i;
    // Up to the end, the two stayed aligned.
    for (size_t i = 0; i < bOnsets.size(); ++i) EXPECT_EQ(bOnsets[i], onsets[i]);
}

TEST(MacInputRecord, SixtyFourChannelsOfAWiderDeviceKeepTheirOrder) {
    OSTREL_REQUIRE_JACK();
    // Channel c plays 100 Hz × (c + 1): channel 63 is the 64th port, at 6.4 kHz.
    ToneProcess wide(uniqueName("wide"),
                     ToneOptions{.channels = 80, .frequencyHz = 100, .levelDb = -12.0412});
    ASSERT_TRUE(wide.running());
    RecordingRig rig;
    ASSERT_EQ(rig.open({wide.name()}), 64);
    ASSERT_TRUE(rig.start({track(0, 1, "First"), track(62, 2, "Last")}));
    waitForFrames(rig, 24000);
    const auto folder = rig.finish();
    ASSERT_FALSE(folder.empty());
    const Audio first = readAudio(trackFile(folder, "First"));
    const Audio last = readAudio(trackFile(folder, "Last"));
    ASSERT_EQ(last.channels, 2);
    ASSERT_GE(first.frames, 24000);
    EXPECT_NEAR(toneAmplitude(first, 0, 4800, 9600, 100), kLevel, 0.01);
    EXPECT_NEAR(toneAmplitude(last, 0, 4800, 9600, 6300), kLevel, 0.01);
    EXPECT_NEAR(toneAmplitude(last, 1, 4800, 9600, 6400), kLevel, 0.01);
}

}  // namespace
}  // namespace ostrel::recorder
