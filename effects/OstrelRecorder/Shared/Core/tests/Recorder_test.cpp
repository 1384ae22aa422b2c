// The engine end to end: Configure rules, the threshold trigger with pre-roll, silence stop and
// minimum take, manual takes, trigger groups, status and wave read-outs, take files and sidecars,
// failures, and the 32-bit size limit. Time is the frame count of scripted input; the wall clock
// that names takes is fixed.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "RecorderTestSupport.h"
#include "TakeFormat.h"
#include "TrackFileWriter.h"

using namespace ostrel::recorder;
using namespace ostrel::recorder::test;

namespace {

const std::string kTake1 = "2025-03-07 21.04.55 Take 1";

// Before Configure: no pre-roll and short times unless a test sets them.
void quickParams(KRRecorder* e) {
    KRRecorderSetParam(e, KRParamPreroll, 0);
    KRRecorderSetParam(e, KRParamSilence, 0.5f);
    KRRecorderSetParam(e, KRParamMinTake, 0);
}

}  // namespace

TEST_F(EngineTest, ConfigureRules) {
    // Rate 0 runs at 48 kHz; 100 channels are 64; tracks outside the channels are dropped.
    EXPECT_EQ(configure({trackSpec(63, 1, "Last")}, 100, 0), 0);
    KRStatus s = status();
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(s.trackCount, 1);
    EXPECT_EQ(hooks::ringFrames(engine), 262144u);

    EXPECT_EQ(configure({trackSpec(3, 2, "Out"), trackSpec(0, 0, "Mono"), trackSpec(-1, 1, "Neg"), trackSpec(2, 5, "St")}, 4, 8000), 0);
    s = status();
    EXPECT_EQ(s.sampleRate, 8000);
    EXPECT_EQ(s.trackCount, 2);  // "Mono" (forced to one channel) and "St" (forced to two)
    EXPECT_EQ(hooks::ringFrames(engine), 65536u);
    EXPECT_TRUE(std::filesystem::is_directory(recordings));

    // A first channel at the end of int32 is outside every input (it once wrapped into range).
    EXPECT_EQ(configure({trackSpec(INT32_MAX, 2, "Far"), trackSpec(INT32_MAX, 1, "Farther")}, 2),
              1);
    EXPECT_EQ(status().trackCount, 0);

    // Nothing usable: stopped, and pushes are neither stored nor counted.
    EXPECT_EQ(configure({}, 2), 1);
    pushLevel(1024, 0.5f);
    EXPECT_EQ(KRRecorderOverruns(engine), 0);
    EXPECT_EQ(KRRecorderConfigure(engine, 48000, 2, nullptr, 0, nullptr, nullptr), 1);
    const KRTrackSpec one = trackSpec(0, 1, "A");
    EXPECT_EQ(KRRecorderConfigure(engine, 48000, 1, &one, 1, "", "x"), 1);
}

// A rate far beyond any device once hung Configure in the ring sizing; it is refused like a
// failed allocation, and the engine configures normally afterwards.
TEST_F(EngineTest, ARateNoRingCanHoldIsRefused) {
    for (double rate : {3e18, 1e300}) {
        EXPECT_EQ(configure({trackSpec(0, 1, "A")}, 1, rate), 2) << rate;
        EXPECT_STREQ(status().error, "Not enough memory for the input rings") << rate;
        pushLevel(1024, 0.5f);
        EXPECT_EQ(KRRecorderOverruns(engine), 0);
    }
    EXPECT_EQ(configure({trackSpec(0, 1, "A")}, 1, 48000), 0);
    EXPECT_STREQ(status().error, "");
}

TEST_F(EngineTest, RecordingsFolderMadeLevelByLevel) {
    recordings = (dir / "a/b/Recordings").string();
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    EXPECT_TRUE(std::filesystem::is_directory(recordings));
}

TEST_F(EngineTest, ThresholdStartsATake) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);  // threshold −40 dB = 0.01

    pushLevel(1024, 0.005f);
    idle();
    EXPECT_EQ(status().recordingCount, 0);
    pushLevel(1024, 0.02f);
    idle();
    KRStatus s = status();
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.recordingCount, 1);
    EXPECT_EQ(s.takeNumber, 1);
    EXPECT_EQ(s.trackRecording[0], 1);

    KRRecorderStop(engine);
    KRRecorderSetParam(engine, KRParamThreshold, -80);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    pushSilence(20 * 1024);  // all zeros never count as loud, even at the floor
    idle();
    EXPECT_EQ(status().recordingCount, 0);
    KRRecorderSetParam(engine, KRParamArmed, 0);
    pushLevel(1024, 0.5f);  // loud but disarmed
    idle();
    EXPECT_EQ(status().recordingCount, 0);
    EXPECT_EQ(status().state, 0);
}

TEST_F(EngineTest, PreRollHoldsWhatCameBeforeTheTrigger) {
    KRRecorderSetParam(engine, KRParamPreroll, 2);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    // 1.5 s of quiet, distinct samples, then a loud block: only 72,000 frames of pre-roll exist.
    auto quiet = [](int, uint64_t f) { return float(int(f % 1000) - 500) * 1e-5f; };
    push(72000, quiet, 1000);
    idle();
    pushLevel(1024, 0.5f);
    KRRecorderStop(engine);

    const std::string name = "2025-03-07 21.04.54 Take 1";  // created 1.5 s before the clock
    ASSERT_EQ(entries(), std::vector<std::string>{name});
    auto meta = readTakeMeta(recordings + "/" + name);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->frames, 72000 + 1024);
    EXPECT_DOUBLE_EQ(meta->created, std::round((kClock - 1.5) * 1000) / 1000);
    SoundFile sound = readSound(recordings + "/" + name + "/" + name + ".wav");
    ASSERT_EQ(sound.info.frames, 72000 + 1024);
    for (uint64_t f : {0ull, 1ull, 999ull, 50000ull, 71999ull})
        EXPECT_NEAR(sound.at(int64_t(f), 0), quiet(0, f), 1e-6) << f;
    EXPECT_NEAR(std::fabs(sound.at(72000, 0)), 0.5f, 1e-6);
}

TEST_F(EngineTest, ShortTakeThrownAwayAndItsNumberReused) {
    // Stop after silence 5 s, minimum take 1 s: one loud block is not enough.
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    pushLevel(1024, 0.5f);
    idle();
    EXPECT_EQ(entries(), std::vector<std::string>{kTake1});
    pushSilence(250 * 1024);
    idle();
    EXPECT_EQ(status().recordingCount, 0);
    EXPECT_TRUE(entries().empty());  // folder deleted
    EXPECT_TRUE(finishedFolders().empty());
    EXPECT_EQ(status().takesFinished, 0);

    // With minimum take 0 the same take is kept, under the same number, and ends in the first
    // block whose end lies 5 s after the loud block's end.
    KRRecorderSetParam(engine, KRParamMinTake, 0);
    pushLevel(1024, 0.5f);
    const uint64_t loudEnd = pushed;
    pushSilence(250 * 1024);
    idle();
    ASSERT_EQ(entries(), std::vector<std::string>{kTake1});
    ASSERT_EQ(finishedFolders(), std::vector<std::string>{recordings + "/" + kTake1});
    auto meta = readTakeMeta(recordings + "/" + kTake1);
    ASSERT_TRUE(meta);
    // Started at loudEnd − 1,024; 5 s (240,000 frames) after loudEnd falls in block 236.
    EXPECT_EQ(loudEnd, 252u * 1024);
    EXPECT_EQ(meta->frames, 236 * 1024);
    EXPECT_EQ(readBytes(recordings + "/" + kTake1 + "/.peaks-1").size(), 2u * 504);  // ⌈241,664 ÷ 480⌉ pairs
    KRStatus s = status();
    EXPECT_EQ(s.takesFinished, 1);
    EXPECT_STREQ(s.lastTake, kTake1.c_str());
}

TEST_F(EngineTest, ManualTakes) {
    quickParams(engine);
    KRRecorderSetParam(engine, KRParamMinTake, 30);
    KRRecorderSetParam(engine, KRParamArmed, 0);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);

    // A manual start below the threshold, disarmed, ignores the silence stop...
    KRRecorderManual(engine, 1);
    idle();
    pushSilence(60 * 1024);  // more than 0.5 s of silence
    idle();
    EXPECT_EQ(status().recordingCount, 1);
    // ...and a manual stop keeps it although it is shorter than the minimum take.
    KRRecorderManual(engine, 0);
    idle();
    EXPECT_EQ(status().recordingCount, 0);
    ASSERT_EQ(finishedFolders().size(), 1u);
    EXPECT_EQ(readTakeMeta(finishedFolders()[0])->frames, 60 * 1024);

    // A manual start during a threshold take makes it manual: silence no longer ends it.
    KRRecorderSetParam(engine, KRParamArmed, 1);
    pushLevel(1024, 0.5f);
    idle();
    EXPECT_EQ(status().takeNumber, 2);
    KRRecorderManual(engine, 1);
    idle();
    pushSilence(60 * 1024);
    idle();
    KRStatus s = status();
    EXPECT_EQ(s.recordingCount, 1);
    EXPECT_EQ(s.takeNumber, 2);
    KRRecorderManual(engine, 0);
    idle();
    EXPECT_EQ(finishedFolders().size(), 2u);
    EXPECT_EQ(readTakeMeta(finishedFolders()[1])->frames, 61 * 1024);
}

TEST_F(EngineTest, EachTrackAlone) {
    quickParams(engine);
    KRRecorderSetParam(engine, KRParamTrigger, 1);
    ASSERT_EQ(configure({trackSpec(0, 1, "Vox"), trackSpec(1, 1, "Gtr")}, 2), 0);
    push(1024, [](int c, uint64_t f) { return c == 0 ? (f % 2 ? 0.5f : -0.5f) : 0.0f; });
    idle();
    KRStatus s = status();
    EXPECT_EQ(s.recordingCount, 1);
    EXPECT_EQ(s.trackRecording[0], 1);
    EXPECT_EQ(s.trackRecording[1], 0);

    // The second track starts its own take in the same second: a different number. The status
    // shows the longer take.
    pushLevel(1024, 0.5f);
    idle();
    s = status();
    EXPECT_EQ(s.recordingCount, 2);
    EXPECT_EQ(s.takeNumber, 1);
    EXPECT_DOUBLE_EQ(s.takeSeconds, 2048.0 / 48000.0);
    KRRecorderStop(engine);
    const std::vector<std::string> expected = {kTake1, "2025-03-07 21.04.55 Take 2"};
    ASSERT_EQ(entries(), expected);
    // One track per take, yet its file carries the label.
    EXPECT_TRUE(std::filesystem::exists(recordings + "/" + kTake1 + "/" + kTake1 + " - Vox.wav"));
    EXPECT_TRUE(std::filesystem::exists(recordings + "/" + expected[1] + "/" + expected[1] + " - Gtr.wav"));
    EXPECT_EQ(readTakeMeta(recordings + "/" + kTake1)->frames, 2048);
    EXPECT_EQ(readTakeMeta(recordings + "/" + expected[1])->frames, 1024);
}

TEST_F(EngineTest, EqualLengthTakesReportTheLaterGroup) {
    quickParams(engine);
    KRRecorderSetParam(engine, KRParamTrigger, 1);
    ASSERT_EQ(configure({trackSpec(0, 1, "A"), trackSpec(1, 1, "B")}, 2), 0);
    pushLevel(1024, 0.5f);
    idle();
    KRStatus s = status();
    EXPECT_EQ(s.recordingCount, 2);
    EXPECT_EQ(s.takeNumber, 2);
    EXPECT_DOUBLE_EQ(s.takeSeconds, 1024.0 / 48000.0);
}

TEST_F(EngineTest, TakeFilesAndSidecar) {
    struct Case {
        float format;
        const char* ext;
        int sfType;
    } cases[] = {{0, ".wav", SF_FORMAT_WAV}, {1, ".aif", SF_FORMAT_AIFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        std::filesystem::remove_all(recordings);
        quickParams(engine);
        KRRecorderSetParam(engine, KRParamFormat, c.format);
        ASSERT_EQ(configure({trackSpec(0, 2, "Gtr"), trackSpec(2, 1, "a/b:c"), trackSpec(3, 1, "")}, 4, 44100), 0);
        // A −12 dBFS 997 Hz sine on the stereo track, −6 dBFS on the mono one, silence on the last.
        auto signal = [](int ch, uint64_t f) -> float {
            const double s = std::sin(2 * M_PI * 997.0 * double(f) / 44100.0);
            if (ch < 2) return float(0.25118864 * s);
            return ch == 2 ? float(0.5 * s) : 0.0f;
        };
        KRRecorderManual(engine, 1);
        idle();
        push(45000, signal);
        KRRecorderStop(engine);
        EXPECT_EQ(status().waveColumnsWritten, 51);  // 882-frame columns at 44.1 kHz

        const std::string name = entries().at(0);
        const std::string folder = recordings + "/" + name;
        auto meta = readTakeMeta(folder);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->name, name);
        EXPECT_EQ(meta->frames, 45000);
        EXPECT_EQ(meta->sampleRate, 44100);
        EXPECT_EQ(meta->format, c.format == 1 ? "aiff" : "wav");
        EXPECT_EQ(meta->source, "Corvalet");
        ASSERT_EQ(meta->tracks.size(), 3u);
        EXPECT_EQ(meta->tracks[0].file, name + " - Gtr" + c.ext);
        EXPECT_EQ(meta->tracks[1].file, name + " - a-b-c" + c.ext);
        EXPECT_EQ(meta->tracks[1].label, "a/b:c");
        EXPECT_EQ(meta->tracks[2].file, name + " - Track" + c.ext);
        EXPECT_EQ(meta->tracks[0].channels, 2);
        EXPECT_EQ(meta->tracks[1].channels, 1);
        EXPECT_NEAR(meta->tracks[0].peakDb, -12.0, 0.02);
        EXPECT_NEAR(meta->tracks[1].peakDb, -6.02, 0.02);
        EXPECT_NEAR(meta->tracks[0].lufs, -12.0, 0.1);  // stereo sine: each side −15 LUFS
        EXPECT_NEAR(meta->tracks[1].lufs, -9.0, 0.1);
        EXPECT_EQ(meta->tracks[2].peakDb, -200.0);
        EXPECT_EQ(meta->tracks[2].lufs, -200.0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(meta->tracks[size_t(k)].peaks, ".peaks-" + std::to_string(k + 1));
            EXPECT_EQ(readBytes(folder + "/" + meta->tracks[size_t(k)].peaks).size(), 206u);  // 103 pairs
        }
        auto peaks = readBytes(folder + "/.peaks-2");
        EXPECT_LE(int8_t(peaks[0]), -63);  // about −0.5 × 127 per bucket of ten cycles
        EXPECT_GE(int8_t(peaks[1]), 63);
        const auto silent = readBytes(folder + "/.peaks-3");
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](uint8_t b) { return b == 0; }));

        SoundFile gtr = readSound(folder + "/" + meta->tracks[0].file);
        ASSERT_TRUE(gtr.ok);
        EXPECT_EQ(gtr.info.format & SF_FORMAT_TYPEMASK, c.sfType);
        EXPECT_EQ(gtr.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
        EXPECT_EQ(gtr.info.channels, 2);
        EXPECT_EQ(gtr.info.samplerate, 44100);
        for (int64_t f : {0, 1, 22050, 44999})
            for (int ch : {0, 1}) EXPECT_NEAR(gtr.at(f, ch), signal(ch, uint64_t(f)), 1e-6);
        SoundFile vox = readSound(folder + "/" + meta->tracks[1].file);
        EXPECT_EQ(vox.info.channels, 1);
        EXPECT_NEAR(vox.at(12345, 0), signal(2, 12345), 1e-6);
    }
}

TEST_F(EngineTest, SingleTrackSingleGroupFileIsTheTakeName) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "Mic")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    pushLevel(1024, 0.1f);
    KRRecorderStop(engine);
    EXPECT_TRUE(std::filesystem::exists(recordings + "/" + kTake1 + "/" + kTake1 + ".wav"));
}

TEST_F(EngineTest, StopWritesEveryPushedFrame) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 2, "St")}, 2), 0);
    KRRecorderManual(engine, 1);
    idle();
    // Pushed as fast as possible and stopped at once: whatever still sits in the rings is written.
    const uint64_t frames = 200000 + 77;
    std::vector<float> l(frames), r(frames);
    for (uint64_t f = 0; f < frames; ++f) {
        l[f] = float(f % 4096) / 8192.0f;
        r[f] = -l[f];
    }
    for (uint64_t at = 0; at < frames; at += 500) {
        const float* ch[2] = {l.data() + at, r.data() + at};
        KRRecorderPush(engine, ch, 2, int32_t(std::min<uint64_t>(500, frames - at)));
    }
    KRRecorderStop(engine);
    EXPECT_EQ(KRRecorderOverruns(engine), 0);
    auto meta = readTakeMeta(recordings + "/" + kTake1);
    ASSERT_TRUE(meta);
    EXPECT_EQ(uint64_t(meta->frames), frames);
    SoundFile sound = readSound(recordings + "/" + kTake1 + "/" + kTake1 + ".wav");
    ASSERT_EQ(uint64_t(sound.info.frames), frames);
    EXPECT_NEAR(sound.at(int64_t(frames - 1), 0), l[frames - 1], 1e-6);
    EXPECT_NEAR(sound.at(int64_t(frames - 1), 1), r[frames - 1], 1e-6);
    ASSERT_EQ(finishedFolders().size(), 1u);
}

TEST_F(EngineTest, DestroyKeepsARunningTake) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    pushLevel(4096, 0.5f);
    KRRecorderDestroy(engine);
    engine = nullptr;
    EXPECT_EQ(readTakeMeta(recordings + "/" + kTake1)->frames, 4096);
    EXPECT_EQ(finishedFolders().size(), 1u);
}

TEST_F(EngineTest, ConfigureKeepsARunningTake) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    pushLevel(3000, 0.5f);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    EXPECT_EQ(readTakeMeta(recordings + "/" + kTake1)->frames, 3000);
    EXPECT_EQ(finishedFolders().size(), 1u);
    KRStatus s = status();
    EXPECT_EQ(s.takesFinished, 1);  // kept across Configure, as is the last take's name
    EXPECT_STREQ(s.lastTake, kTake1.c_str());
    EXPECT_EQ(s.recordingCount, 0);
}

TEST_F(EngineTest, MissingChannelsRecordSilence) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 2, "St")}, 2), 0);
    KRRecorderManual(engine, 1);
    idle();
    std::vector<float> left(1024, 0.5f);
    const float* ch[] = {left.data()};
    KRRecorderPush(engine, ch, 1, 1024);
    KRRecorderPush(engine, ch, 1, 0);  // nothing
    KRRecorderStop(engine);
    SoundFile sound = readSound(recordings + "/" + kTake1 + "/" + kTake1 + ".wav");
    ASSERT_EQ(sound.info.frames, 1024);
    EXPECT_NEAR(sound.at(10, 0), 0.5f, 1e-6);
    EXPECT_EQ(sound.at(10, 1), 0.0f);
}

TEST_F(EngineTest, BadSamplesNeverReachTheSidecar) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "N"), trackSpec(1, 1, "I")}, 2), 0);
    KRRecorderManual(engine, 1);
    idle();
    push(4096, [](int c, uint64_t f) { return f == 100 ? (c == 0 ? NAN : INFINITY) : 0.25f; });
    KRRecorderStop(engine);
    auto meta = readTakeMeta(recordings + "/" + kTake1);
    ASSERT_TRUE(meta);  // a non-number in the text would make the sidecar unreadable
    EXPECT_NEAR(meta->tracks[0].peakDb, -12.04, 0.01);  // NaN counts as silence
    EXPECT_EQ(meta->tracks[1].peakDb, 0.0);             // infinity as full scale
    SoundFile n = readSound(recordings + "/" + kTake1 + "/" + meta->tracks[0].file);
    SoundFile i = readSound(recordings + "/" + kTake1 + "/" + meta->tracks[1].file);
    EXPECT_EQ(n.at(100, 0), 0.0f);
    EXPECT_NEAR(i.at(100, 0), 1.0f, 1e-6);
    EXPECT_NEAR(n.at(101, 0), 0.25f, 1e-6);
}

TEST_F(EngineTest, StatusLevelsResetOnEachRead) {
    quickParams(engine);
    KRRecorderSetParam(engine, KRParamArmed, 0);
    ASSERT_EQ(configure({trackSpec(0, 1, "M"), trackSpec(1, 2, "S")}, 3), 0);
    push(2048, [](int c, uint64_t) { return c == 0 ? 0.5f : (c == 1 ? -0.5f : 0.0f); });
    idle();
    KRStatus s = status();
    EXPECT_FLOAT_EQ(s.peak[0], 0.5f);
    EXPECT_FLOAT_EQ(s.rms[0], 0.5f);
    EXPECT_FLOAT_EQ(s.peak[1], 0.5f);
    EXPECT_FLOAT_EQ(s.rms[1], std::sqrt(0.125f));  // squares averaged over the track's two channels
    EXPECT_EQ(s.trackCount, 2);
    EXPECT_EQ(s.state, 0);
    s = status();
    EXPECT_EQ(s.peak[0], 0.0f);
    EXPECT_EQ(s.rms[0], 0.0f);
}

TEST_F(EngineTest, WaveColumnsRightAligned) {
    quickParams(engine);
    KRRecorderSetParam(engine, KRParamArmed, 0);
    ASSERT_EQ(configure({trackSpec(0, 2, "S")}, 2), 0);
    // 100 columns of 960 frames; column k swings between −k/200 (left) and +k/100 (right).
    push(96000, [](int c, uint64_t f) {
        const float k = float(f / 960);
        return c == 0 ? -k / 200.0f : k / 100.0f;
    });
    idle();
    std::vector<float> mins(300, 9.0f), maxs(300, 9.0f);
    ASSERT_EQ(KRRecorderReadWave(engine, 0, mins.data(), maxs.data(), 300), 100);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(mins[size_t(i)], 0.0f) << i;
    EXPECT_EQ(mins[200], 0.0f);  // column 0: the minimum never rises above 0
    EXPECT_FLOAT_EQ(mins[299], -99.0f / 200.0f);
    EXPECT_FLOAT_EQ(maxs[299], 99.0f / 100.0f);
    EXPECT_FLOAT_EQ(maxs[250], 50.0f / 100.0f);
    EXPECT_EQ(status().waveColumnsWritten, 100);

    EXPECT_EQ(KRRecorderReadWave(engine, 1, mins.data(), maxs.data(), 300), 0);  // = trackCount
    EXPECT_TRUE(std::all_of(maxs.begin(), maxs.end(), [](float v) { return v == 0.0f; }));
    ASSERT_EQ(KRRecorderReadWave(engine, 0, mins.data(), maxs.data(), 10), 10);
    EXPECT_FLOAT_EQ(maxs[9], 0.99f);
}

TEST_F(EngineTest, OverrunDropsWholeBlocks) {
    // The take-finished callback can hold the writer thread: then the ring fills.
    std::mutex m;
    std::condition_variable cv;
    bool release = false, inside = false;
    struct Hold {
        std::mutex* m;
        std::condition_variable* cv;
        bool* release;
        bool* inside;
    } hold{&m, &cv, &release, &inside};
    KRRecorderSetTakeFinished(engine, [](void* ctx, const char*) {
        auto* h = static_cast<Hold*>(ctx);
        std::unique_lock lock(*h->m);
        *h->inside = true;
        h->cv->notify_all();
        h->cv->wait(lock, [&] { return *h->release; });
    }, &hold);
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);

    // A block larger than the ring never fits.
    std::vector<float> big(300000, 0.1f);
    const float* ch[] = {big.data()};
    KRRecorderPush(engine, ch, 1, 300000);
    EXPECT_EQ(KRRecorderOverruns(engine), 1);

    KRRecorderManual(engine, 1);
    idle();
    KRRecorderManual(engine, 0);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return inside; });
    }
    const uint64_t ring = hooks::ringFrames(engine);
    for (uint64_t i = 0; i < ring / 1024; ++i) KRRecorderPush(engine, ch, 1, 1024);
    EXPECT_EQ(KRRecorderOverruns(engine), 1);  // exactly full
    KRRecorderPush(engine, ch, 1, 1024);
    EXPECT_EQ(KRRecorderOverruns(engine), 2);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    idle();
    EXPECT_EQ(status().overruns, 2);
    KRRecorderStop(engine);
    KRRecorderSetTakeFinished(engine, nullptr, nullptr);
    EXPECT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    EXPECT_EQ(KRRecorderOverruns(engine), 0);  // Configure starts the count anew
}

TEST_F(EngineTest, FolderClashTakesTheNextName) {
    quickParams(engine);
    // The largest number already in use is the last one there is, so the computed name is taken.
    const std::string name = "2025-03-07 21.04.55 Take 2147483647";
    std::filesystem::create_directories(recordings + "/" + name);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    pushLevel(1024, 0.5f);
    KRRecorderStop(engine);
    const std::string folder = recordings + "/" + name + " (2)";
    auto meta = readTakeMeta(folder);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name, name);
    EXPECT_EQ(meta->tracks.at(0).file, name + ".wav");
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name + ".wav"));
}

TEST_F(EngineTest, UncreatableFolderReportsAndGivesTheNumberBack) {
    quickParams(engine);
    std::ofstream(dir / "file") << "x";
    recordings = (dir / "file/Recordings").string();  // under a plain file: nothing can be made
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    pushLevel(1024, 0.5f);
    idle();
    EXPECT_EQ(lastError().rfind("Could not create " + kTake1 + ".wav (error ", 0), 0u) << lastError();
    KRRecorderStop(engine);
    EXPECT_TRUE(finishedFolders().empty());
    EXPECT_EQ(status().takesFinished, 0);
    EXPECT_STREQ(status().error, lastError().c_str());

    // The number came back: the next take is Take 1 again.
    recordings = (dir / "Recordings").string();
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    EXPECT_EQ(lastError(), "");  // Configure clears the error
    KRRecorderManual(engine, 1);
    idle();
    KRRecorderStop(engine);
    EXPECT_EQ(entries(), std::vector<std::string>{kTake1});
}

TEST_F(EngineTest, WriteFailureIsReportedAndNeverAFinishedTake) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    // Files of this process may not grow past 200 kB: writes beyond fail with EFBIG.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 200000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    pushLevel(100 * 1024, 0.5f);  // 300 kB of audio
    KRRecorderManual(engine, 0);
    idle();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(lastError(), "Writing " + kTake1 + ".wav failed (error " + std::to_string(EFBIG) + ")");
    EXPECT_TRUE(finishedFolders().empty());
    EXPECT_EQ(status().takesFinished, 0);
    const std::string folder = recordings + "/" + kTake1;
    EXPECT_FALSE(std::filesystem::exists(folder + "/.take.json"));
    // What reached the disk is a take again after recovery.
    ASSERT_EQ(KRRecoverTake(folder.c_str(), "Corvalet (recovered)"), 1);
    auto meta = readTakeMeta(folder);
    ASSERT_TRUE(meta);
    EXPECT_GT(meta->frames, 60000);
    EXPECT_LT(meta->frames, 100 * 1024);
    EXPECT_EQ(readSound(folder + "/" + kTake1 + ".wav").info.frames, meta->frames);
}

TEST_F(EngineTest, SidecarFailureIsReportedAndNeverAFinishedTake) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    pushLevel(2048, 0.5f);
    idle();
    // A folder where the temporary sidecar goes makes that file impossible to create.
    std::filesystem::create_directory(recordings + "/" + kTake1 + "/.take.json.tmp");
    KRRecorderManual(engine, 0);
    idle();
    EXPECT_EQ(lastError(), "Could not write the sidecar of " + kTake1 + " (error " + std::to_string(EISDIR) + ")");
    EXPECT_TRUE(finishedFolders().empty());
    EXPECT_EQ(status().takesFinished, 0);
    EXPECT_STREQ(status().lastTake, "");
    EXPECT_TRUE(std::filesystem::exists(recordings + "/" + kTake1 + "/" + kTake1 + ".wav"));
}

TEST_F(EngineTest, LongTakeGoesOnInANewTakeAtTheSizeLimit) {
    quickParams(engine);
    // 20,000 mono frames per file instead of about 1.4 billion.
    hooks::setFileSizeLimit(engine, TrackFileWriter::headerBytes(TrackFileWriter::Format::Wav) + 1 + 3 * 20000);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    auto ramp = [](int, uint64_t f) { return float(int(f % 2000) - 1000) / 1000.0f; };
    push(50000, ramp);
    KRRecorderStop(engine);

    const std::vector<std::string> takes = entries();
    ASSERT_EQ(takes.size(), 3u);
    EXPECT_EQ(finishedFolders().size(), 3u);
    const int64_t expectedFrames[] = {20000, 20000, 10000};
    int64_t offset = 0;
    double created = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(takes[i]);
        EXPECT_EQ(takeNumberInName(takes[i]), int(i) + 1);
        auto meta = readTakeMeta(recordings + "/" + takes[i]);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->frames, expectedFrames[i]);
        if (i > 0) {
            EXPECT_NEAR(meta->created - created, 20000.0 / 48000.0, 0.002);
        }
        created = meta->created;
        const std::string file = recordings + "/" + takes[i] + "/" + meta->tracks.at(0).file;
        EXPECT_LE(std::filesystem::file_size(file), 44u + 1 + 3 * 20000);
        SoundFile sound = readSound(file);
        ASSERT_EQ(sound.info.frames, expectedFrames[i]);
        // The takes join without a gap or a repeated frame.
        for (int64_t f : {int64_t(0), expectedFrames[i] - 1})
            EXPECT_NEAR(sound.at(f, 0), ramp(0, uint64_t(offset + f)), 1e-6) << f;
        offset += expectedFrames[i];
    }
}

TEST_F(EngineTest, CutLabelStaysValidUtf8) {
    quickParams(engine);
    // 46 ASCII bytes and a two-byte "é" would need 48 bytes: the cut lands inside the "é".
    KRTrackSpec t{};
    t.firstChannel = 0;
    t.channelCount = 1;
    std::string label(46, 'a');
    label += "\xc3\xa9xyz";
    std::memcpy(t.label, label.data(), sizeof t.label);
    ASSERT_EQ(KRRecorderConfigure(engine, 48000, 1, &t, 1, recordings.c_str(), "Corvalet"), 0);
    KRRecorderManual(engine, 1);
    idle();
    KRRecorderStop(engine);
    auto meta = readTakeMeta(recordings + "/" + kTake1);
    ASSERT_TRUE(meta);  // a label cut in the middle of a character would make the JSON unreadable
    EXPECT_EQ(meta->tracks.at(0).label, std::string(46, 'a'));
}

TEST_F(EngineTest, TheWriterReplacesLinksLeftInItsTakeFolder) {
    quickParams(engine);
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    KRRecorderManual(engine, 1);
    idle();
    pushLevel(4800, 0.5f);
    idle();
    const fs::path outside = dir / "outside";
    std::ofstream(outside) << "precious";
    const fs::path folder = recordings + "/" + kTake1;
    fs::create_symlink(outside, folder / ".peaks-1");
    fs::create_symlink(outside, folder / ".take.json.tmp");
    KRRecorderManual(engine, 0);
    idle();
    EXPECT_EQ(readBytes(outside), std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(fs::symlink_status(folder / ".peaks-1").type(), fs::file_type::regular);
    EXPECT_EQ(fs::file_size(folder / ".peaks-1"), 20u);
    EXPECT_TRUE(readTakeMeta(folder));
    EXPECT_EQ(finishedFolders().size(), 1u);
}

TEST_F(EngineTest, LabelsAndSourceThatAreNotUtf8StillGiveASidecarThatReadsBack) {
    quickParams(engine);
    const std::vector<KRTrackSpec> tracks = {trackSpec(0, 1, "Mic\xff"), trackSpec(0, 1, "\xe2\x82 x")};
    ASSERT_EQ(KRRecorderConfigure(engine, 48000, 1, tracks.data(), 2, recordings.c_str(), "Corv\xc3"), 0);
    KRRecorderManual(engine, 1);
    idle();
    KRRecorderStop(engine);
    auto meta = readTakeMeta(recordings + "/" + kTake1);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->source, "Corv\xef\xbf\xbd");
    ASSERT_EQ(meta->tracks.size(), 2u);
    EXPECT_EQ(meta->tracks[0].label, "Mic\xef\xbf\xbd");
    EXPECT_EQ(meta->tracks[1].label, "\xef\xbf\xbd x");
    EXPECT_EQ(meta->tracks[0].file, kTake1 + " - Mic\xef\xbf\xbd.wav");
    EXPECT_TRUE(fs::exists(recordings + "/" + kTake1 + "/" + meta->tracks[0].file));
}

// Gap marks (the input's xruns) go to the takes that record across them, and only to those; the
// sidecar of such a take says how many, one without gaps has no note.
TEST_F(EngineTest, GapsAreNotedInTheTakesThatRecordAcrossThem) {
    quickParams(engine);
    KRRecorderSetParam(engine, KRParamTrigger, 1);  // a take per track, each with its own start
    ASSERT_EQ(configure({trackSpec(0, 1, "A"), trackSpec(1, 1, "B")}, 2), 0);
    auto loud = [](bool a, bool b) {
        return
            [a, b](int c, uint64_t f) { return (c == 0 ? a : b) ? (f % 2 ? 0.5f : -0.5f) : 0.0f; };
    };

    KRRecorderMarkGap(engine);  // before any take
    pushSilence(1024);
    push(1024, loud(true, false));  // A's take starts
    idle();
    EXPECT_EQ(KRRecorderTakeGaps(engine), 0);
    KRRecorderMarkGap(engine);  // inside A's take; B's starts on the frame after the gap
    push(1024, loud(true, true));
    idle();
    EXPECT_EQ(KRRecorderTakeGaps(engine), 1);
    KRRecorderMarkGap(engine);
    KRRecorderMarkGap(engine);  // two at once: both takes hold both
    push(1024, loud(true, true));
    idle();
    EXPECT_EQ(KRRecorderTakeGaps(engine), 3) << "the most of the running takes";
    KRRecorderStop(engine);
    EXPECT_EQ(KRRecorderTakeGaps(engine), 0) << "none records";

    const std::string takeA = recordings + "/" + kTake1,
                      takeB = recordings + "/2025-03-07 21.04.55 Take 2";
    EXPECT_EQ(readTakeMeta(takeA)->note,
              "JACK reported 3 xruns while this take recorded: it may have gaps.");
    EXPECT_EQ(readTakeMeta(takeB)->note,
              "JACK reported 2 xruns while this take recorded: it may have gaps.");

    // A new take without a mark: no note at all.
    ASSERT_EQ(configure({trackSpec(0, 1, "A")}, 1), 0);
    pushLevel(2048, 0.5f);
    KRRecorderStop(engine);
    const std::string takeC = recordings + "/2025-03-07 21.04.55 Take 3";
    ASSERT_TRUE(readTakeMeta(takeC));
    EXPECT_EQ(readTakeMeta(takeC)->note, std::nullopt);
    const std::vector<uint8_t> text = readBytes(takeC + "/.take.json");
    EXPECT_EQ(std::string(text.begin(), text.end()).find("note"), std::string::npos);
}
