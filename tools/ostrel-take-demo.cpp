// ostrel-take-demo [recordings folder]
// Drives the recorder engine with a generated 2 s, 997 Hz tone burst at -12 dBFS as the stereo
// track "Demo" at 48 kHz, then prints the take folder and its `.take.json`. Without an argument
// the recordings folder is a fresh temporary folder.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KRRecorder.h"

namespace {

void onTakeFinished(void* context, const char* folder) { *static_cast<std::string*>(context) = folder; }

}  // namespace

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

    KRRecorder* engine = KRRecorderCreate();
    if (!engine) return 1;
    std::string folder;
    KRRecorderSetTakeFinished(engine, onTakeFinished, &folder);
    KRRecorderSetParam(engine, KRParamArmed, 0);  // a manual take, the whole burst
    KRRecorderSetParam(engine, KRParamPreroll, 0);
    KRTrackSpec track{0, 2, "Demo"};
    if (KRRecorderConfigure(engine, rate, 2, &track, 1, directory.c_str(), "ostrel-take-demo") != 0) {
        char error[200] = "";
        KRRecorderLastError(engine, error, sizeof error);
        std::fprintf(stderr, "The recorder could not start in %s: %s\n", directory.c_str(), error);
        KRRecorderDestroy(engine);
        return 1;
    }

    // The take must be running before the first frame arrives.
    KRRecorderManual(engine, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (KRRecorderState(engine) != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Push as an input device would, in blocks of 256 frames. The rings hold 4 s, so the whole
    // burst fits without waiting for the writer.
    for (int at = 0; at < frames; at += 256) {
        const float* channels[2] = {tone.data() + at, tone.data() + at};
        KRRecorderPush(engine, channels, 2, std::min(256, frames - at));
    }
    KRRecorderStop(engine);  // writes out every pushed frame and finishes the take

    char error[200] = "";
    KRRecorderLastError(engine, error, sizeof error);
    const int64_t overruns = KRRecorderOverruns(engine);
    KRRecorderDestroy(engine);
    if (folder.empty()) {
        std::fprintf(stderr, "No take was finished in %s%s%s\n", directory.c_str(), *error ? ": " : "", error);
        return 1;
    }
    if (overruns) std::fprintf(stderr, "%lld input blocks were dropped\n", static_cast<long long>(overruns));

    std::ifstream sidecar(folder + "/.take.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(sidecar)), std::istreambuf_iterator<char>());
    std::printf("%s\n%s", folder.c_str(), text.c_str());
    return 0;
}
