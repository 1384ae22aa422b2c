// End to end: ostrel-host renders a file through the master's extension with each factory preset.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HostRender.h"
#include "TempDir.h"

namespace {

using ostrel::testing::readSoundFile;
using ostrel::testing::runOstrelHost;

constexpr int kRate = 48000;

// A stereo mix: a wide noise bed over a centred 110 Hz tone, peaking near full scale.
void writeMix(const std::string& path, int frames)
{
    // A fixed seed gives the same mix on each run, so a failure can be repeated.
    uint32_t s = 12345;
    auto rnd = [&s] {
        // Unsigned arithmetic wraps at 32 bits, as this generator needs. The upper 24 bits are
        // used, which a float holds exactly, giving values from -0.5 up to just below 0.5.
        s = s * 1664525u + 1013904223u;
        return float(s >> 8) / float(1 << 24) - 0.5f;
    };
    std::vector<float> buf(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // Both channels share the tone but draw their own noise, so the side signal is noise
        // alone. The peak can't pass 0.5 + 0.6 * 0.5 = 0.8.
        const float tone = 0.5f * float(std::sin(2 * M_PI * 110 * i / kRate));
        buf[2 * size_t(i)] = tone + 0.6f * rnd();
        buf[2 * size_t(i) + 1] = tone + 0.6f * rnd();
    }
    ASSERT_TRUE(ostrel::testing::writeSoundFile(path, buf, 2, kRate));
}

}  // namespace

TEST(MasterHostRender, EveryFactoryPresetRenders)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string();
    writeMix(in, kRate * 2);
    for (int preset = 0; preset < 7; ++preset) {
        const std::string out = (dir / ("out" + std::to_string(preset) + ".wav")).string();
        ASSERT_EQ(runOstrelHost("render master " + in + " " + out + " --block 300 --preset " +
                      std::to_string(preset)),
                  0)
            << preset;
        SF_INFO info{};
        const std::vector<float> y = readSoundFile(out, &info);
        // Two seconds are 96000 frames, or 320 blocks of 300. The output has to be as long as the
        // input despite the chain's latency.
        ASSERT_EQ(info.frames, kRate * 2) << preset;
        ASSERT_EQ(info.channels, 2) << preset;
        double energy = 0;
        float peak = 0;
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v)) << preset;
            energy += double(v) * v;
            peak = std::max(peak, std::fabs(v));
        }
        // Rules out a silent file, which would pass the finite and peak checks.
        EXPECT_GT(energy, 0.0) << preset;
        EXPECT_LE(peak, 1.0f) << preset;  // every preset keeps its limiter on
    }
    // Presets run from 0 to 6, so the host has to refuse 7 with a non-zero exit code.
    EXPECT_NE(runOstrelHost("render master " + in + " " + (dir / "x.wav").string() + " --preset 7"), 0);
}

TEST(MasterHostRender, StateCarriesTheCompareSlot)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string(),
                      state = (dir / "state.json").string();
    writeMix(in, kRate / 2);
    // Preset 4 is "CD", the name looked for below; one parameter is then changed on top of it.
    ASSERT_EQ(runOstrelHost("render master " + in + " " + out + " --preset 4 --set 0=-3 --state-out " + state), 0);
    std::ifstream f(state);
    std::stringstream text;
    text << f.rdbuf();
    // The slot is written even though nothing switched A/B in this run.
    EXPECT_NE(text.str().find("\"OstrelMusicCompareSlot\""), std::string::npos);
    EXPECT_NE(text.str().find("\"OstrelMusicParameters\""), std::string::npos);
    EXPECT_NE(text.str().find("\"CD\""), std::string::npos);
    // And it loads back.
    ASSERT_EQ(runOstrelHost("render master " + in + " " + out + " --state-in " + state), 0);
}
