/*
 * Carries a test from generated samples to the files the engine leaves on disk. SetUp creates the
 * engine and hooks in a callback and a clock; configure then sets the channel count and frame
 * origin that push works from, so it comes first. The engine handles input on a writer thread, so
 * a test calls idle or stops the engine before it checks results. Finished folders arrive through
 * the callback and are shared under a mutex.
 */
#pragma once
// Shared fixture of the engine tests: an engine over a temporary recordings folder with a fixed
// wall clock, scripted input pushed in blocks of 1,024 frames, and readers for what it wrote.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KRRecorder.h"
#include "RecorderTesting.h"
#include "TakeMeta.h"
#include "TempDir.h"

namespace ostrel::recorder::test {

namespace fs = std::filesystem;
namespace hooks = ostrel::recorder::testing;

// 2025-03-07 21.04.55 UTC, half a second in.
constexpr double kClock = 1741381495.5;

inline KRTrackSpec trackSpec(int first, int count, const char* label) {
    KRTrackSpec t{};
    t.firstChannel = first;
    t.channelCount = count;
    // The copy stops one byte short of the zeroed array, so a label that is too long is cut but
    // still terminated.
    std::strncpy(t.label, label, sizeof t.label - 1);
    return t;
}

struct SoundFile {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
    bool ok = false;
    // Nothing checks the range. Frame 10, channel 1 of a stereo file is sample 10 * 2 + 1 = 21.
    float at(int64_t frame, int channel) const { return samples[size_t(frame * info.channels + channel)]; }
};

inline SoundFile readSound(const fs::path& p) {
    SoundFile s;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &s.info);
    if (!f) return s;
    s.samples.resize(size_t(s.info.frames * s.info.channels));
    // A short read leaves ok false and the unread tail at zero.
    s.ok = sf_readf_float(f, s.samples.data(), s.info.frames) == s.info.frames;
    sf_close(f);
    return s;
}

inline std::vector<uint8_t> readBytes(const fs::path& p) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EngineTest : public ::testing::Test {
protected:
    using Signal = std::function<float(int channel, uint64_t frame)>;

    void SetUp() override {
        recordings = (dir / "Recordings").string();
        engine = KRRecorderCreate();
        ASSERT_NE(engine, nullptr);
        KRRecorderSetTakeFinished(engine, &EngineTest::onFinished, this);
        hooks::setWallClock(engine, [](void*) { return kClock; }, nullptr);
    }
    // Runs before the members are destroyed, which matters because destroying the engine can still
    // finish a take and call onFinished. A test that destroys the engine itself must null the
    // pointer.
    void TearDown() override { KRRecorderDestroy(engine); }

    int configure(const std::vector<KRTrackSpec>& tracks, int channels, double rate = 48000) {
        channels_ = channels;
        pushed = 0;
        return KRRecorderConfigure(engine, rate, channels, tracks.data(), int32_t(tracks.size()),
                                   recordings.c_str(), "Corvalet");
    }

    // Pushes `frames` frames of `signal` (frame numbers count from the last Configure) in blocks
    // of `block` frames, letting the writer catch up before the ring could fill.
    void push(uint64_t frames, const Signal& signal, int block = 1024) {
        std::vector<std::vector<float>> buffers(static_cast<size_t>(channels_), std::vector<float>(static_cast<size_t>(block)));
        std::vector<const float*> pointers;
        for (auto& b : buffers) pointers.push_back(b.data());
        uint64_t sinceIdle = 0;
        for (uint64_t done = 0; done < frames;) {
            // The last block may be shorter: 45,000 frames go out as 43 blocks of 1,024 and one of
            // 968.
            const int n = int(std::min<uint64_t>(uint64_t(block), frames - done));
            for (int c = 0; c < channels_; ++c)
                for (int f = 0; f < n; ++f) buffers[size_t(c)][size_t(f)] = signal(c, pushed + uint64_t(f));
            KRRecorderPush(engine, pointers.data(), channels_, n);
            pushed += uint64_t(n);
            done += uint64_t(n);
            sinceIdle += uint64_t(n);
            // With 1,024-frame blocks this waits after 98 of them, 100,352 frames, well within the
            // 262,144-frame ring used at 48 kHz.
            if (sinceIdle >= 100000) {
                idle();
                sinceIdle = 0;
            }
        }
    }
    void pushSilence(uint64_t frames) {
        push(frames, [](int, uint64_t) { return 0.0f; });
    }
    void pushLevel(uint64_t frames, float level) {
        // Flipping the sign on each frame makes peak and RMS both equal the level.
        push(frames, [level](int, uint64_t f) { return f % 2 ? level : -level; });
    }
    // A failed assertion returns from idle only; the caller runs on.
    void idle() { ASSERT_TRUE(testing::waitUntilIdle(engine)); }

    KRStatus status() {
        KRStatus s;
        // Reading resets the peak and RMS levels, so check them all on one returned copy.
        KRRecorderReadStatus(engine, &s);
        return s;
    }
    std::string lastError() {
        char text[256];
        KRRecorderLastError(engine, text, sizeof text);
        return text;
    }

    // Entry names in the recordings folder, sorted.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        if (fs::exists(recordings))
            for (const auto& e : fs::directory_iterator(recordings)) names.push_back(e.path().filename());
        // Directory order is unspecified. The sort is by bytes, so "Take 10" comes before "Take
        // 2".
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> finishedFolders() {
        std::lock_guard lock(mutex);
        return finished;
    }

    ostrel::testing::TempDir dir;
    std::string recordings;
    KRRecorder* engine = nullptr;
    uint64_t pushed = 0;

private:
    static void onFinished(void* context, const char* folder) {
        auto* self = static_cast<EngineTest*>(context);
        std::lock_guard lock(self->mutex);
        self->finished.emplace_back(folder);
    }
    std::mutex mutex;
    std::vector<std::string> finished;
    int channels_ = 1;
};

}  // namespace ostrel::recorder::test
