// End to end: ostrel-host renders a loud file through the compressor's extension with each factory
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

// Also used as the input's length in frames, which makes it one second long.
constexpr int kRate = 48000;

TEST(CompressorHostRender, EveryFactoryPresetRenders)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string();
    ASSERT_TRUE(writeLoudStereo(in, kRate, kRate));
    // Nine presets, 0 to 8, as in the factory table; the last check asks for 9, one past the end,
    // and expects the host to fail.
    for (int preset = 0; preset < 9; ++preset) {
        const std::string out = (dir / ("out" + std::to_string(preset) + ".wav")).string();
        // 300 is no multiple of the kernel's 32-frame slice: nine full slices leave one of 12, so
        // short slices are rendered too.
        ASSERT_EQ(runOstrelHost("render compressor " + in + " " + out + " --block 300 --preset " +
                                std::to_string(preset)),
                  0)
            << preset;
        SF_INFO info{};
        const std::vector<float> y = readSoundFile(out, &info);
        ASSERT_EQ(info.frames, kRate) << preset;
        double energy = 0;
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v)) << preset;
            energy += double(v) * v;
        }
        // Finite samples alone would also describe a silent file; the energy rules that out.
        EXPECT_GT(energy, 0.0) << preset;
    }
    EXPECT_NE(runOstrelHost("render compressor " + in + " " + (dir / "x.wav").string() +
                            " --preset 9"),
              0);
}

TEST(CompressorHostRender, LimitingPresetHoldsTheLevelDown)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), plain = (dir / "plain.wav").string(),
                      limited = (dir / "limited.wav").string();
    ASSERT_TRUE(writeLoudStereo(in, kRate, kRate));
    // In the kernel, mix 0 gives a dry share of 1 and a dry gain of 0 dB adds another 1, hence
    // twice the input.
    ASSERT_EQ(runOstrelHost("render compressor " + in + " " + plain + " --set 6=0 --set 15=0"), 0);
    ASSERT_EQ(runOstrelHost("render compressor " + in + " " + limited + " --preset 8"), 0);
    SF_INFO a{}, b{};
    const std::vector<float> x = readSoundFile(plain, &a), y = readSoundFile(limited, &b);
    ASSERT_EQ(x.size(), y.size());
    // Mix 0 with the dry gain at 0 dB doubles the dry signal; "Limiting" squeezes the peaks.
    float px = 0, py = 0;
    // The channels are interleaved, so index 48000 is frame 24000: the first half second, in which
    // the gain settles, is left out.
    for (size_t i = kRate; i < x.size(); ++i) px = std::max(px, std::fabs(x[i]));
    for (size_t i = kRate; i < y.size(); ++i) py = std::max(py, std::fabs(y[i]));
    EXPECT_GT(px, 1.5f);
    // Half of px is the peak of the undoubled input, so the limited file has to stay below the
    // input itself.
    EXPECT_LT(py, px * 0.5f);
}
