// ostrel-take-demo [recordings folder]
// Records a 2 s, 997 Hz tone burst at -12 dBFS as the stereo track "Demo" at 48 kHz into a take
// folder, then prints the folder path and its `.take.json`. Without an argument the recordings
// folder is a fresh temporary folder.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "LoudnessMeter.h"
#include "TakeFormat.h"
#include "TrackFileWriter.h"

using namespace ostrel::recorder;

int main(int argc, char** argv) {
    std::string directory;
    if (argc > 1) {
        directory = argv[1];
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-take-demo-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        directory = pattern;
    }
    if (int e = makeDirectories(directory)) {
        std::fprintf(stderr, "Could not create %s (error %d)\n", directory.c_str(), e);
        return 1;
    }

    const double rate = 48000;
    const int frames = int(2 * rate);
    const float amplitude = float(std::pow(10.0, -12.0 / 20.0));
    std::vector<float> tone(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        // 5 ms raised-cosine edges keep the burst free of clicks.
        const double edge = std::min(1.0, std::min(f, frames - 1 - f) / (0.005 * rate));
        const double gain = 0.5 - 0.5 * std::cos(M_PI * edge);
        tone[size_t(f)] = float(amplitude * gain * std::sin(2 * M_PI * 997.0 * f / rate));
    }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double created = double(now.tv_sec) + now.tv_nsec * 1e-9;
    const std::string name = takeName(created, nextTakeNumber(largestTakeNumber(directory), 0));
    int error = 0;
    const std::string folder = makeTakeFolder(directory, name, &error);
    if (error) {
        std::fprintf(stderr, "Could not create %s (error %d)\n", folder.c_str(), error);
        return 1;
    }
    const std::string file = trackFileNames(name, {"Demo"}, true, ".wav")[0];

    TrackFileWriter writer;
    if (int e = writer.create(folder + "/" + file, TrackFileWriter::Format::Wav, 2, rate)) {
        std::fprintf(stderr, "Could not create %s (error %d)\n", file.c_str(), e);
        return 1;
    }
    ostrel::dsp::LoudnessMeter meter;
    meter.prepare(rate);
    PeakBuilder peaks(rate);
    float peak = 0;
    for (int at = 0; at < frames; at += 1024) {
        const int n = std::min(1024, frames - at);
        const float* ch[2] = {tone.data() + at, tone.data() + at};
        if (int e = writer.append(ch, n)) {
            std::fprintf(stderr, "Writing %s failed (error %d)\n", file.c_str(), e);
            return 1;
        }
        meter.process(ch[0], ch[1], n);
        for (int f = 0; f < n; ++f) {
            const float v = statSample(ch[0][f]);
            peaks.add(v, v);
            peak = std::max(peak, std::fabs(v));
        }
    }
    if (int e = writer.close()) {
        std::fprintf(stderr, "Writing %s failed (error %d)\n", file.c_str(), e);
        return 1;
    }
    peaks.finishPartialBucket();
    writeWholeFile(folder + "/" + peakFileName(1), peaks.bytes().data(), peaks.bytes().size());

    Sidecar s;
    s.name = name;
    s.created = created;
    s.sampleRate = rate;
    s.frames = uint64_t(frames);
    s.source = "ostrel-take-demo";
    s.tracks = {{file, "Demo", 2, peakDecibels(peak), meter.integrated.load(std::memory_order_relaxed), peakFileName(1)}};
    const std::string text = sidecarText(s);
    if (int e = writeSidecarFile(folder, text)) {
        std::fprintf(stderr, "Could not write the sidecar of %s (error %d)\n", folder.c_str(), e);
        return 1;
    }
    std::printf("%s\n%s", folder.c_str(), text.c_str());
    return 0;
}
