// Every plug-in of the suite through ostrel-host. At the edge of the sample rates a bus takes: at
// the highest it prepares and renders (with its rate-sized lines and windows at their longest),
// just above it the host says why it cannot. Far above it (about 10 GHz) the dynamics units'
// prepare once overflowed their line sizes and ended the host with std::length_error.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "AUAudioUnit.h"
#include "HostRender.h"
#include "TempDir.h"

namespace {

struct PlugIn {
    const char* name;
    const char* longest;  // --set arguments that make its rate-sized state as long as it gets
};

const PlugIn kPlugIns[] = {
    {"OstrelQ", "--set 100=On --set 101=\"Low Cut 24\" --set 102=20"},
    {"OstrelCompressor", "--set lookahead=20 --set release=2500 --set hold=500 --set attack=250"},
    {"OstrelLimiter", "--set lookahead=5 --set output.oversampling=3 --set release=2500 --set attack=100"},
    {"OstrelMaster",
     "--set modules.glue.glueLookahead=20 --set modules.glue.glueHold=500 "
     "--set modules.limiter.limiterLookahead=5 --set modules.limiter.limiterOversampling=3"},
    {"OstrelShaper", "--tempo 30 --playing"},
    {"OstrelRecorder", ""},
    {"PXCorrelation", ""},
    {"Oscelot", "--tempo 30 --playing --midi-clock"},
};

constexpr int kHighest = int(ostrel::au::kAUMaximumSampleRate);

}  // namespace

TEST(HostRates, EveryPlugInRendersAtTheHighestRateAndSaysWhyItRefusesOneAbove) {
    ostrel::testing::TempDir dir;
    const std::string at = (dir / "at.wav").string(), above = (dir / "above.wav").string();
    const int frames = kHighest / 4;
    ASSERT_TRUE(ostrel::testing::writeLoudStereo(at, frames, kHighest));
    ASSERT_TRUE(ostrel::testing::writeLoudStereo(above, 4096, kHighest + 1));
    // The recorder plug-in writes its takes under the data folder.
    const std::string environment = "XDG_DATA_HOME=" + (dir / "data").string();
    for (const PlugIn& p : kPlugIns) {
        SCOPED_TRACE(p.name);
        const std::string out = (dir / (std::string(p.name) + ".wav")).string();
        auto run = ostrel::testing::runOstrelHostCapturing(
            std::string("render ") + p.name + " " + at + " " + out + " " + p.longest, environment);
        ASSERT_EQ(run.status, 0) << run.out;
        SF_INFO info{};
        const std::vector<float> rendered = ostrel::testing::readSoundFile(out, &info);
        EXPECT_EQ(info.samplerate, kHighest);
        ASSERT_EQ(info.frames, frames);
        size_t bad = 0;
        for (float v : rendered) bad += !std::isfinite(v);
        EXPECT_EQ(bad, 0u);

        const std::string refusedOut = (dir / (std::string(p.name) + "-above.wav")).string();
        run = ostrel::testing::runOstrelHostCapturing(
            std::string("render ") + p.name + " " + above + " " + refusedOut, environment);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find("the sample rate (768001 Hz) is outside 1000 to 768000 Hz"), std::string::npos)
            << run.out;
        EXPECT_FALSE(std::filesystem::exists(refusedOut));
    }
}

// What a host sees after each factory preset: every parameter inside the range its tree declares
// (a preset once set a value below its parameter's range, which the unit then took, so a host's
// typed values and the unit's disagreed).
TEST(HostPresets, EveryFactoryPresetOfEveryPlugInLiesWithinItsParametersRanges) {
    ostrel::testing::TempDir dir;
    const std::string environment = "XDG_DATA_HOME=" + (dir / "data").string();
    auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
        return out;
    };
    for (const PlugIn& p : kPlugIns) {
        SCOPED_TRACE(p.name);
        const auto presets =
            ostrel::testing::runOstrelHostCapturing(std::string("presets ") + p.name, environment);
        ASSERT_EQ(presets.status, 0) << presets.out;
        std::istringstream lines(presets.out);
        int checked = 0;
        for (std::string line; std::getline(lines, line);) {
            const auto preset = fields(line);
            if (preset.size() < 2 || preset[0].empty() || preset[0][0] == '-' ||
                !std::isdigit(preset[0][0]))
                continue;
            SCOPED_TRACE("preset " + preset[0] + " " + preset[1]);
            const auto params = ostrel::testing::runOstrelHostCapturing(
                std::string("params ") + p.name + " --preset " + preset[0], environment);
            ASSERT_EQ(params.status, 0) << params.out;
            std::istringstream rows(params.out);
            for (std::string row; std::getline(rows, row);) {
                const auto f = fields(row);
                if (f.size() < 6 || f[0].empty()) continue;  // a value list's line
                double lo = 0, hi = 0, value = 0;
                const size_t dots =
                    f[3].find("..");  // "%g..%g": a scan of "-24..24" would take "-24."
                ASSERT_NE(dots, std::string::npos) << row;
                ASSERT_EQ(std::sscanf(f[3].substr(0, dots).c_str(), "%lg", &lo), 1) << row;
                ASSERT_EQ(std::sscanf(f[3].substr(dots + 2).c_str(), "%lg", &hi), 1) << row;
                ASSERT_EQ(std::sscanf(f[5].c_str(), "= %lg", &value), 1) << row;
                EXPECT_TRUE(value >= lo && value <= hi)
                    << f[1] << " is " << value << ", outside " << f[3];
                ++checked;
            }
        }
        if (std::string(p.name) != "Oscelot") {
            EXPECT_GT(checked, 0) << "no factory preset was read";
        }
    }
}
