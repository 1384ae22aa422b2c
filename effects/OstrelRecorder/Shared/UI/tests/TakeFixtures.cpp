/*
 * Builds take folders on disk for the library tests, either finished ones with a sidecar or
 * unfinished ones with audio alone. A finished take starts as metadata in memory, whose file names
 * then decide where the track and peak bytes go, so sidecar and files agree. Failures to open or
 * write a file throw, which stops a test before it runs on half a fixture.
 */
#include "TakeFixtures.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TakeFormat.h"

namespace ostrel::recorder::test {

TakeMeta fixtureMeta(const std::string& name, double created, const std::vector<TrackFixture>& tracks,
                     double sampleRate, int64_t frames) {
    TakeMeta m;
    m.name = name;
    m.created = created;
    m.sampleRate = sampleRate;
    m.frames = frames;
    m.format = "wav";
    m.bitDepth = 24;
    m.source = "Corvalet";
    // Tracks are numbered from 1 in file names, labels and peak files alike, so index 0 is "Input
    // 1".
    for (size_t k = 0; k < tracks.size(); ++k) {
        TakeTrackMeta t;
        t.file = tracks.size() == 1 ? name + ".wav" : name + " " + std::to_string(k + 1) + ".wav";
        t.label = "Input " + std::to_string(k + 1);
        t.channels = tracks[k].channels;
        t.peakDb = tracks[k].peakDb;
        t.lufs = tracks[k].lufs;
        t.peaks = peakFileName(int(k + 1));
        m.tracks.push_back(t);
    }
    return m;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Also catches a failed open, because writing to a failed stream leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A missing file gives an empty string, not an error.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path writeTake(const fs::path& directory, const std::string& name, double created,
                   const std::vector<TrackFixture>& tracks, double sampleRate, int64_t frames) {
    const fs::path folder = directory / name;
    fs::create_directories(folder);
    TakeMeta m = fixtureMeta(name, created, tracks, sampleRate, frames);
    for (size_t k = 0; k < tracks.size(); ++k) {
        // Zero bytes without a WAV header: the size is real, but the file cannot be decoded as
        // audio.
        writeBytes(folder / m.tracks[k].file, std::string(tracks[k].audioBytes, '\0'));
        writeBytes(folder / m.tracks[k].peaks,
                   std::string(reinterpret_cast<const char*>(tracks[k].peaks.data()), tracks[k].peaks.size()));
    }
    if (saveTakeMeta(folder.string(), m) != 0) throw std::runtime_error("cannot write sidecar");
    return folder;
}

fs::path writeUnfinishedTake(const fs::path& directory, const std::string& name, double seconds) {
    const fs::path folder = directory / name;
    fs::create_directories(folder);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open((folder / (name + ".wav")).c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write wav");
    // One float per mono frame: 0.1 seconds gives 4800 samples, 1.0 gives 48000.
    std::vector<float> tone(size_t(seconds * 48000));
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    sf_writef_float(f, tone.data(), sf_count_t(tone.size()));
    // Closing completes the WAV header, so the file can be read and only the sidecar is missing.
    sf_close(f);
    return folder;
}

}  // namespace ostrel::recorder::test
