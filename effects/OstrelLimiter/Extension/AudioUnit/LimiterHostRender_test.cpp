// End to end: ostrel-host renders a loud file through the limiter's extension with each factory
// preset.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostRender.h"
#include "TempDir.h"

using ostrel::testing::readSoundFile;
using ostrel::testing::runOstrelHost;
using ostrel::testing::writeLoudStereo;

constexpr int kRate = 48000;

// The ceiling of each factory preset (dB), in preset order.
constexpr float kPresetCeilings[10] = {-0.3f, -0.3f, -1.f, -0.1f, -0.5f,
                                       -0.3f, -1.f,  -1.f, -0.3f, -0.5f};

// The upper bound shows that the ceiling holds; the lower one, 3 dB beneath it, rules out silent
// or far too quiet output.
TEST(LimiterHostRender, EveryFactoryPresetRendersUnderItsCeiling)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string();
    ASSERT_TRUE(writeLoudStereo(in, kRate, kRate));
    for (int preset = 0; preset < 10; ++preset) {
        const std::string out = (dir / ("out" + std::to_string(preset) + ".wav")).string();
        ASSERT_EQ(runOstrelHost("render limiter " + in + " " + out + " --block 300 --preset " +
                                std::to_string(preset)),
                  0)
            << preset;
        SF_INFO info{};
        const std::vector<float> y = readSoundFile(out, &info);
        // The output must be as long as the input, so the limiter's latency may not lengthen or
        // shorten the file.
        ASSERT_EQ(info.frames, kRate) << preset;
        float peak = 0;
        for (float v : y) {
            // Must precede the peak update: std::max(peak, NaN) returns peak, so a NaN would
            // otherwise go unnoticed.
            ASSERT_TRUE(std::isfinite(v)) << preset;
            peak = std::max(peak, std::fabs(v));
        }
        // Converts decibels to linear amplitude: a -1 dB ceiling is about 0.891, and its lower
        // bound of -4 dB about 0.631.
        EXPECT_LE(peak, std::pow(10.f, kPresetCeilings[preset] / 20.f)) << preset;
        EXPECT_GT(peak, std::pow(10.f, (kPresetCeilings[preset] - 3.f) / 20.f)) << preset;
    }
    // Ten presets end at index 9, so 10 has to make the host exit with an error.
    EXPECT_NE(runOstrelHost("render limiter " + in + " " + (dir / "x.wav").string() +
                            " --preset 10"),
              0);
}
