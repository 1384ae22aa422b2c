/*
 * Runs the host as a child process between a tone and a capture, then judges it by its log and its
 * sound. start() needs the tone and capture ports that the constructor made, and the frame queries
 * search the host's stderr text. The level functions at the end work on plain sample buffers.
 */
#include "EffectLiveRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "ScopedEnv.h"

namespace ostrel::effects::testing {

using audio::testing::uniqueName;
using host::testing::waitFor;

// Members initialise in declaration order, so rate is known before capture is sized from it: 48000
// Hz gives 24000 frames, half a second.
EffectLiveRun::EffectLiveRun(const std::string& p, const audio::testing::ToneOptions& options)
    : prefix(p),
      tone(uniqueName(p + "-tone"), options),
      rate(audio::JackClient::open(uniqueName(p + "-rate"))->sampleRate()),
      capture(2, rate / 2),
      toneChannels_(options.channels) {}

void EffectLiveRun::start(const std::string& extension, const std::vector<std::string>& options,
                          bool signposts) {
    const ostrel::testing::ScopedEnv level("OSTREL_LOG_LEVEL", "debug");
    // Declared outside the if so that the setting lasts until the host process has been
    // constructed below.
    std::optional<ostrel::testing::ScopedEnv> marks;
    if (signposts) marks.emplace("OSTREL_SIGNPOSTS", "1");
    std::vector<std::string> args{"run", extension, "--name", uniqueName(prefix)};
    args.insert(args.end(), options.begin(), options.end());
    const std::string second = toneChannels_ >= 2 ? ":out_2" : ":out_1";
    args.insert(args.end(), {"--in", tone.name() + ":out_1", tone.name() + second, "--out",
                             capture.name(capture.ports[0]), capture.name(capture.ports[1])});
    host = std::make_unique<ostrel::testing::HostProcess>(args);
}

bool EffectLiveRun::firstFrame(double seconds) const {
    return waitFor([&] { return err().find("first frame:") != std::string::npos; }, seconds);
}

size_t EffectLiveRun::frames() const { return countOf(err(), "[frame] debug: draw "); }

bool EffectLiveRun::captureAgain() {
    // Disarming comes before the reset and arming after it, so the new capture starts at frame 0
    // and does not mix with the old one.
    capture.armed = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // no process call is writing
    capture.written = 0;
    capture.armed = true;
    return waitFor([&] { return capture.full(); }, 10);
}

bool EffectLiveRun::captureUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Captures at least once, and checks the deadline only between captures. True can also mean
    // that time ran out, so the caller has to test its condition again.
    do {
        if (!captureAgain()) return false;
    } while (!done() && std::chrono::steady_clock::now() < deadline);
    return true;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advancing by one character counts overlapping matches: "aa" stands twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

double peakDb(const std::vector<float>& x, size_t from) {
    float p = 0;
    for (size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    // A peak of 0.5 gives about -6 dB; silence, or a start past the end, gives -600 because the
    // tiny addend keeps the logarithm finite.
    return 20 * std::log10(p + 1e-30);
}

double goertzelDb(const std::vector<float>& x, double f, double rate) {
    const double w = 2 * M_PI * f / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    // A sine of amplitude A over whole cycles leaves a magnitude of A*N/2, so 2/N recovers A: full
    // scale reads 0 dB. 1000 Hz in 24000 samples at 48000 Hz is 500 whole cycles. The buffer must
    // not be empty, since 0/0 is NaN.
    return 20 * std::log10(2 * std::sqrt(power) / double(x.size()) + 1e-30);
}

}  // namespace ostrel::effects::testing
