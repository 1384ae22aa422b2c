#pragma once
// Take folders made by hand for the library tests: a sidecar written the way the application
// rewrites it, peak files of chosen bytes and placeholder track files of chosen sizes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TakeMeta.h"

namespace ostrel::recorder::test {

namespace fs = std::filesystem;

struct TrackFixture {
    int channels = 1;
    double peakDb = -6.0;
    double lufs = -20.0;
    std::vector<int8_t> peaks = {-64, 64};  // (minimum, maximum) pairs
    size_t audioBytes = 1000;               // size of the placeholder track file
};

// A take meta named `name` with one entry per track ("<name>.wav" for one track, else
// "<name> <k>.wav"; peaks ".peaks-<k>").
TakeMeta fixtureMeta(const std::string& name, double created, const std::vector<TrackFixture>& tracks,
                     double sampleRate = 48000, int64_t frames = 48000);

// Writes folder directory/name with the meta's sidecar, its track files and its peak files.
fs::path writeTake(const fs::path& directory, const std::string& name, double created,
                   const std::vector<TrackFixture>& tracks = {TrackFixture{}}, double sampleRate = 48000,
                   int64_t frames = 48000);

// Writes directory/name with a mono 24-bit WAV of `seconds` of a 440 Hz tone at 48 kHz and no
// sidecar: what a crash leaves.
fs::path writeUnfinishedTake(const fs::path& directory, const std::string& name, double seconds);

void writeBytes(const fs::path& path, const std::string& bytes);
std::string readText(const fs::path& path);

}  // namespace ostrel::recorder::test
