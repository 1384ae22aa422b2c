// End to end: ostrel-host renders a loud file through the limiter's extension with each factory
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

// The ceiling of each factory preset (dB), in preset order.
constexpr float kPresetCeilings[10] = {-0.3f, -0.3f, -1.f, -0.1f, -0.5f,
                                       -0.3f, -1.f,  -1.f, -0.3f, -0.5f};

TEST(LimiterHostRender, EveryFactoryPresetRendersUnderItsCeiling)
{
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string();
    writeLoud(in, kRate);
    for (int preset = 0; preset < 10; ++preset) {
        const std::string out = (dir / ("out" + std::to_string(preset) + ".wav")).string();
        ASSERT_EQ(run("render limiter " + in + " " + out + " --block 300 --preset " +
                      std::to_string(preset)),
                  0)
            << preset;
        SF_INFO info{};
        const std::vector<float> y = readAll(out, &info);
        ASSERT_EQ(info.frames, kRate) << preset;
        float peak = 0;
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v)) << preset;
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_LE(peak, std::pow(10.f, kPresetCeilings[preset] / 20.f)) << preset;
        EXPECT_GT(peak, std::pow(10.f, (kPresetCeilings[preset] - 3.f) / 20.f)) << preset;
    }
    EXPECT_NE(run("render limiter " + in + " " + (dir / "x.wav").string() + " --preset 10"), 0);
}
