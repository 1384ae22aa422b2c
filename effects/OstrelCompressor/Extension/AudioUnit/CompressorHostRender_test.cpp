// End to end: ostrel-host renders a loud file through the compressor's extension with each factory
// preset.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

constexpr int kRate = 48000;

// Stereo noise over a 200 Hz tone, peaking near full scale.
void writeLoud(const std::string& path, int frames)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> buf(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const float tone = 0.45f * float(std::sin(2 * M_PI * 200 * i / kRate));
        buf[2 * i] = tone + u(rng);
        buf[2 * i + 1] = tone + u(rng);
    }
    sf_writef_float(f, buf.data(), frames);
    sf_close(f);
}

std::vector<float> readAll(const std::string& path, SF_INFO* info)
{
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return {};
    std::vector<float> all(size_t(info->frames) * info->channels);
    sf_readf_float(f, all.data(), info->frames);
    sf_close(f);
    return all;
}

int run(const std::string& args)
{
    std::string cmd = std::string(std::getenv("OSTREL_HOST")) + " " + args + " > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

}  // namespace

TEST(CompressorHostRender, EveryFactoryPresetRenders)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string();
    writeLoud(in, kRate);
    for (int preset = 0; preset < 9; ++preset) {
        const std::string out = (dir / ("out" + std::to_string(preset) + ".wav")).string();
        ASSERT_EQ(run("render compressor " + in + " " + out + " --block 300 --preset " +
                      std::to_string(preset)),
                  0)
            << preset;
        SF_INFO info{};
        const std::vector<float> y = readAll(out, &info);
        ASSERT_EQ(info.frames, kRate) << preset;
        double energy = 0;
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v)) << preset;
            energy += double(v) * v;
        }
        EXPECT_GT(energy, 0.0) << preset;
    }
    EXPECT_NE(run("render compressor " + in + " " + (dir / "x.wav").string() + " --preset 9"), 0);
}

TEST(CompressorHostRender, LimitingPresetHoldsTheLevelDown)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), plain = (dir / "plain.wav").string(),
                      limited = (dir / "limited.wav").string();
    writeLoud(in, kRate);
    ASSERT_EQ(run("render compressor " + in + " " + plain + " --set 6=0 --set 15=0"), 0);
    ASSERT_EQ(run("render compressor " + in + " " + limited + " --preset 8"), 0);
    SF_INFO a{}, b{};
    const std::vector<float> x = readAll(plain, &a), y = readAll(limited, &b);
    ASSERT_EQ(x.size(), y.size());
    // Mix 0 with the dry gain at 0 dB doubles the dry signal; "Limiting" squeezes the peaks.
    float px = 0, py = 0;
    for (size_t i = kRate; i < x.size(); ++i) px = std::max(px, std::fabs(x[i]));
    for (size_t i = kRate; i < y.size(); ++i) py = std::max(py, std::fabs(y[i]));
    EXPECT_GT(px, 1.5f);
    EXPECT_LT(py, px * 0.5f);
}
