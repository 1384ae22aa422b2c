#pragma once
// Reading takes back in tests: track files through libsndfile, tone levels by Goertzel, burst
// onsets, and a recording rig that runs the input into a real engine and a temporary folder.
#include "KRMacInput.h"
#include "KRRecorder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::recorder::testing {

struct Audio {
    int channels = 0;
    int64_t frames = 0;
    double rate = 0;
    std::vector<float> samples;  // interleaved
    float at(int64_t frame, int channel) const { return samples[size_t(frame * channels + channel)]; }
};

// The whole file; channels 0 when it cannot be read.
Audio readAudio(const std::filesystem::path& file);

// The take's track file for `label` ("<take> - <label>.wav", or the only one of a one-track
// take); empty when there is none.
std::filesystem::path trackFile(const std::filesystem::path& folder, const std::string& label);

// Amplitude of the frequency in frames [start, start + length) of a channel (Goertzel).
double toneAmplitude(const Audio& audio, int channel, int64_t start, int64_t length, double hz);

// Frames where a burst begins: the first sample above `threshold` after at least `gap` quiet ones.
std::vector<int64_t> burstOnsets(const Audio& audio, int channel, float threshold = 1e-3f,
                                 int64_t gap = 256);

// An engine recording every input frame (pre-roll 10 s, threshold at its floor, no silence stop
// within 30 s, minimum take 0) into a temporary folder, fed by a MacInput.
class RecordingRig {
public:
    RecordingRig();
    ~RecordingRig();

    // Opens the input over uids; returns the channel count (0 and error on failure).
    int open(const std::vector<std::string>& uids, std::string* error = nullptr);
    // Configures the engine with the tracks ({first, count, label}) and starts the input.
    ::testing::AssertionResult start(const std::vector<KRTrackSpec>& tracks);
    // Closes the input, stops the engine (which writes out every pushed frame) and returns the
    // kept take's folder (empty when none).
    std::filesystem::path finish();

    MacInput* input() const { return input_; }
    KRRecorder* engine() const { return engine_; }
    uint64_t pushed() const;
    int channels() const { return channels_; }
    double rate() const { return rate_; }

private:
    static void takeFinished(void* context, const char* folder);

    ostrel::testing::TempDir dir_{"ostrel-macinput"};
    KRRecorder* engine_ = nullptr;
    MacInput* input_ = nullptr;
    int channels_ = 0;
    double rate_ = 0;
    std::mutex mutex_;
    std::vector<std::string> takes_;
};

KRTrackSpec track(int first, int count, const char* label);

}  // namespace ostrel::recorder::testing
