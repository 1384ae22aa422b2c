// End to end: ostrel-host renders a generated file through the equalizer's extension.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostRender.h"
#include "TempDir.h"

namespace {

constexpr int kRate = 48000;

// Writes the same sine to both channels. The function returns void because ASSERT_NE needs that; a
// failed open leaves only this helper, and the calling test goes on.
void writeSine(const std::string& path, int frames, double hz, double amplitude) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> buf(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        buf[2 * i] = buf[2 * i + 1] = float(amplitude * std::sin(2 * M_PI * hz * i / kRate));
    // sf_writef_float counts frames, not samples, so the length is frames although buf holds twice
    // as many floats.
    sf_writef_float(f, buf.data(), frames);
    sf_close(f);
}

// Takes every info->channels-th sample of the interleaved data, starting with the first. The
// result is empty when the file gave no samples.
std::vector<float> readLeft(const std::string& path, SF_INFO* info) {
    const std::vector<float> all = ostrel::testing::readSoundFile(path, info);
    if (all.empty()) return {};
    std::vector<float> left(size_t(info->frames));
    for (size_t i = 0; i < left.size(); ++i) left[i] = all[i * info->channels];
    return left;
}

// Level of the samples from "from" up to but not including "to", as 10 log10 of the mean square.
// The range must not be empty and must lie within x.
double rmsDb(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return 10 * std::log10(s / double(to - from));
}

int run(const std::string& args) { return ostrel::testing::runOstrelHost(args); }

}  // namespace

TEST(QHostRender, BoostedBandRaisesTheLevelFromTheEventOn) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    writeSine(in, kRate, 1000, 0.1);
    // Band 1 becomes a bell at 1 kHz, Q 1; its gain rises to +12 dB at frame 24000.
    ASSERT_EQ(run("render q " + in + " " + out +
                  " --block 256 --set 101=Bell --set 102=1000 --set 104=1 --set 100=On"
                  " --event 24000:103=12"),
              0);
    SF_INFO info{};
    auto y = readLeft(out, &info);
    ASSERT_EQ(info.frames, kRate);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);  // 32-bit float unless told
    // A sine of amplitude 0.1 has an RMS of 0.0707, about -23.0 dB.
    const double ref = 20 * std::log10(0.1 / std::sqrt(2.0));
    // The window leaves out the first 50 ms, where the filter settles, and stops 100 frames short
    // of the event.
    EXPECT_NEAR(rmsDb(y, 2400, 23900), ref, 0.1);             // flat before the event
    // Measuring starts 12000 frames (250 ms) after the event, so the gain's glide is not averaged
    // in.
    EXPECT_NEAR(rmsDb(y, 36000, 48000), ref + 12.0, 0.3);     // +12 dB after the glide
}

TEST(QHostRender, BadArgumentsFailWithoutWritingOutput) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    writeSine(in, 1000, 440, 0.1);
    // Each call has one fault: an event without a value, an unknown type name, an unknown preset,
    // a missing input and an unknown plugin. They share one output path, so a single check at the
    // end covers them.
    EXPECT_NE(run("render q " + in + " " + out + " --event 10:103"), 0);
    EXPECT_NE(run("render q " + in + " " + out + " --set 101=Sawtooth"), 0);
    EXPECT_NE(run("render q " + in + " " + out + " --preset 42"), 0);
    EXPECT_NE(run("render q " + (dir / "missing.wav").string() + " " + out), 0);
    EXPECT_NE(run("render nosuchplugin " + in + " " + out), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
}
