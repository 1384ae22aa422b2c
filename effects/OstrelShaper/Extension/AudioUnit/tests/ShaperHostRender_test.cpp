// End to end: ostrel-host renders a constant level through the shaper's extension with a host
// tempo, a transport and MIDI clock, and carries its state in and out.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "HostRender.h"
#include "PropertyList.h"
#include "TempDir.h"

namespace {

constexpr int kRate = 48000;
constexpr float kLevel = 0.5f;

void writeConstant(const std::string& path, int frames) {
    ASSERT_TRUE(ostrel::testing::writeSoundFile(path, std::vector<float>(size_t(frames), kLevel), 1, kRate));
}

// The gain applied to each frame.
std::vector<float> readGain(const std::string& path) {
    SF_INFO info{};
    std::vector<float> y = ostrel::testing::readSoundFile(path, &info);
    for (float& v : y) v /= kLevel;
    return y;
}

int run(const std::string& args) { return ostrel::testing::runOstrelHost(args); }

// Open (gain ~1) and shut (gain ~0) up to each half of a gate cycle of `cycle` frames that
// opens at frame 0, and the 2 ms edge right after each boundary. The table's interpolation
// starts a step one entry (cycle / 1024 frames) before its boundary.
void expectGate(const std::vector<float>& g, int cycle, int cycles, const char* what) {
    const int half = cycle / 2, tau = kRate * 2 / 1000, entry = cycle / 1024 + 2;
    for (int c = 0; c < cycles; ++c) {
        const int start = c * cycle, stop = start + half;
        EXPECT_GT(g[size_t(start + 7 * tau)], 0.999f) << what << " cycle " << c;
        EXPECT_GT(g[size_t(stop - entry)], 0.999f) << what << " cycle " << c;
        EXPECT_GT(g[size_t(stop + tau)], 0.25f) << what << " cycle " << c;
        EXPECT_LT(g[size_t(stop + tau)], 0.40f) << what << " cycle " << c;
        EXPECT_LT(g[size_t(stop + 7 * tau)], 1e-3f) << what << " cycle " << c;
        EXPECT_LT(g[size_t(start + cycle - entry)], 1e-5f) << what << " cycle " << c;
    }
}

}  // namespace

TEST(ShaperHostRender, GateFollowsTheHostTempoOnQuarterSeconds) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    writeConstant(in, 2 * kRate);
    ASSERT_EQ(run("render OstrelShaper " + in + " " + out +
                  " --block 256 --tempo 120 --playing --set curve=Gate --set span=1/4"),
              0);
    const std::vector<float> g = readGain(out);
    ASSERT_EQ(g.size(), size_t(2 * kRate));
    expectGate(g, kRate / 2, 3, "120 BPM");  // one beat: 0.5 s, shut from each 0.25 s on
}

TEST(ShaperHostRender, StoppedTransportKeepsCyclingAtTheTempo) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    writeConstant(in, 3 * kRate);
    ASSERT_EQ(run("render OstrelShaper " + in + " " + out +
                  " --block 480 --tempo 60 --set curve=Gate --set span=1/4"),
              0);
    expectGate(readGain(out), kRate, 2, "60 BPM stopped");
}

TEST(ShaperHostRender, MidiClockStartsOnBeatZeroAtItsOwnTempo) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    const std::string state = (dir / "state.json").string();
    writeConstant(in, 2 * kRate);
    // 125 BPM: a clock every 0.02 s (960 frames), a beat every 0.48 s.
    ASSERT_EQ(run("render OstrelShaper " + in + " " + out +
                  " --block 128 --tempo 125 --midi-clock --set trigger=\"MIDI Clock\""
                  " --set curve=Gate --set span=1/4 --state-out " +
                  state),
              0);
    const std::vector<float> g = readGain(out);
    ASSERT_EQ(g.size(), size_t(2 * kRate));
    expectGate(g, kRate * 60 / 125, 3, "MIDI clock");
    auto saved = ostrel::au::readPlistFile(state);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["OstrelMusicParameters"]["5"].toDouble(), 3.0);
    EXPECT_EQ((*saved)["OstrelMusicCurve"].array().size(), 6u);  // the Gate's two points
}

TEST(ShaperHostRender, MalformedCurveInAStateFileStillRenders) {
    ostrel::testing::TempDir dir;
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    const std::string bad = (dir / "bad.json").string(), saved = (dir / "saved.json").string();
    writeConstant(in, kRate / 10);
    std::string curve;
    for (int i = 0; i < 80; ++i)  // too many points, unsorted, out of range, a string among them
        curve += std::to_string(1.5 - i / 40.0) + "," +
                 (i == 3 ? "\"x\"" : std::to_string(i % 3 - 0.5)) + "," + std::to_string(i % 5) +
                 ",";
    curve += "0.5";
    std::ofstream(bad) << "{\"OstrelMusicParameters\": {\"8\": 0, \"0\": 100, \"1\": 0},"
                          " \"OstrelMusicCurve\": ["
                       << curve << "]}";
    ASSERT_EQ(run("render OstrelShaper " + in + " " + out + " --state-in " + bad + " --state-out " +
                  saved),
              0);
    for (float v : readGain(out)) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, -1e-6f);
        ASSERT_LE(v, 1.0f + 1e-6f);
    }
    auto state = ostrel::au::readPlistFile(saved);
    ASSERT_TRUE(state);
    const auto& points = (*state)["OstrelMusicCurve"].array();
    ASSERT_EQ(points.size(), 64u * 3);
    EXPECT_EQ(points[0].toDouble(), 0.0);
    for (size_t i = 3; i < points.size(); i += 3)
        EXPECT_LE(points[i - 3].toDouble(), points[i].toDouble());
}
