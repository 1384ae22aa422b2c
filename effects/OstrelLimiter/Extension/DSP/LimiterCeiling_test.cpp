// The ceiling on music-like material, for every style, ISP setting and oversampling factor: the
// gain does the limiting (the clamps to the ceiling hardly ever act), the sample peak stays at
// the ceiling, and with ISP the true peak (libebur128, the reference) stays within 0.1 dB of it.
// A plain double-precision model of the signal path checks the kernel sample by sample.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "LimiterKernel.h"
#include "LimiterModel.h"
#include "LimiterTestMusic.h"

namespace {

using ostrel::limiter::Kernel;
using ostrel::limiter::testing::LimiterModel;
using ostrel::limiter::testing::ModelSettings;
using ostrel::limiter::testing::Stereo;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr float kCeilingDb = -1.f;
constexpr double kSeconds = 4.0;

const Stereo& fixture() {
    static const Stereo s = ostrel::limiter::testing::music(kRate, kSeconds);
    return s;
}

const char* const kStyleNames[8] = {"Transparent", "Punchy",   "Aggressive", "Safe",
                                    "Dynamic",     "Balanced", "Loud",       "Glue"};

double truePeakDb(const Stereo& s) {
    ebur128_state* st = ebur128_init(2, unsigned(kRate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(2 * s.l.size());
    for (size_t i = 0; i < s.l.size(); ++i) {
        interleaved[2 * i] = s.l[i];
        interleaved[2 * i + 1] = s.r[i];
    }
    ebur128_add_frames_float(st, interleaved.data(), s.l.size());
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return 20.0 * std::log10(peak);
}

float samplePeak(const Stereo& s) {
    float p = 0.f;
    for (size_t i = 0; i < s.l.size(); ++i) p = std::max({p, std::fabs(s.l[i]), std::fabs(s.r[i])});
    return p;
}

struct Row {
    int style;
    bool isp;
    int oversampling;  // parameter index: 0 off, 1 2x, 2 4x, 3 8x
    float driveDb;
};

std::string rowName(const Row& r) {
    static const char* const factors[4] = {"1x", "2x", "4x", "8x"};
    return std::string(kStyleNames[r.style]) + "_" + factors[r.oversampling] +
           (r.isp ? "_Isp" : "_NoIsp") + "_" + std::to_string(int(r.driveDb)) + "dB";
}

ModelSettings settingsFor(const Row& r, bool guarded) {
    ModelSettings s;
    s.style = r.style;
    s.gainDb = r.driveDb;
    s.ceilingDb = kCeilingDb;
    s.isp = r.isp;
    s.oversampling = r.oversampling;
    s.guarded = guarded;
    return s;
}

Stereo runKernel(const Row& r, uint64_t& clamped, int& latency) {
    Kernel k;
    k.setParameter(KMLimiterParamStyle, float(r.style));
    k.setParameter(KMLimiterParamGain, r.driveDb);
    k.setParameter(KMLimiterParamCeiling, kCeilingDb);
    k.setParameter(KMLimiterParamIsp, r.isp ? 1.f : 0.f);
    k.setParameter(KMLimiterParamOversampling, float(r.oversampling));
    k.setAnalysisMeters(false);
    k.prepare(kRate, 2, kBlock);
    latency = k.latencySamples();
    Stereo s = fixture();
    for (size_t off = 0; off < s.l.size(); off += kBlock) {
        const int n = int(std::min<size_t>(kBlock, s.l.size() - off));
        float* io[2] = {s.l.data() + off, s.r.data() + off};
        k.process(io, io, 2, n);
    }
    clamped = k.clampedSamples();
    return s;
}

Stereo runModel(LimiterModel& m) {
    const Stereo& in = fixture();
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    for (size_t i = 0; i < in.l.size(); ++i) {
        double l, r;
        m.process(in.l[i], in.r[i], l, r);
        out.l[i] = float(l);
        out.r[i] = float(r);
    }
    return out;
}

// Largest difference between two renders, and how many samples differ by more than `tolerance`.
struct Difference {
    double largest = 0.0;
    size_t over = 0;
};

Difference compare(const Stereo& a, const Stereo& b, double tolerance, size_t frames) {
    Difference d;
    for (size_t i = 0; i < frames; ++i)
        for (double e : {std::fabs(double(a.l[i]) - b.l[i]), std::fabs(double(a.r[i]) - b.r[i])}) {
            d.largest = std::max(d.largest, e);
            if (e > tolerance) ++d.over;
        }
    return d;
}

class LimiterCeiling : public ::testing::TestWithParam<Row> {};

TEST_P(LimiterCeiling, HoldsOnMusic) {
    const Row row = GetParam();
    uint64_t clamped = 0;
    int latency = 0;
    const Stereo out = runKernel(row, clamped, latency);

    LimiterModel guarded(kRate, settingsFor(row, true));
    const Stereo model = runModel(guarded);
    LimiterModel plain(kRate, settingsFor(row, false));
    const Stereo part = runModel(plain);
    EXPECT_EQ(guarded.latency(), latency);

    const float ceiling = std::pow(10.f, kCeilingDb / 20.f);
    const double tp = truePeakDb(out);
    const double partTp = truePeakDb(part);
    const double perSecond = double(clamped) / kSeconds;
    std::printf(
        "%-28s clamped %7.1f/s (design as written: %7.1f/s)  true peak %+6.2f dB over "
        "(as written %+6.2f)\n",
        rowName(row).c_str(), perSecond,
        double(plain.clampHits() + plain.outputClampHits()) / kSeconds, tp - kCeilingDb,
        partTp - kCeilingDb);

    EXPECT_LE(samplePeak(out), ceiling);
    EXPECT_LE(perSecond, 5.0);
    if (row.isp) {
        EXPECT_LE(tp, kCeilingDb + 0.1);
    }

    // The kernel is the model, to float rounding.
    const Difference d = compare(out, model, 1e-3, out.l.size());
    EXPECT_LE(d.over, out.l.size() / 10000) << "largest " << d.largest;
    // Where the detector is the one first written (no true peaks, no oversampling), the model as
    // first written is the same until the guard first acts; the instant attack of the Safe style
    // meets its peaks in time by itself, so there the guard changes nothing.
    if (row.oversampling == 0 && !row.isp) {
        const size_t before = row.style == 3 || guarded.firstGuarded() < 0
                                  ? out.l.size()
                                  : size_t(guarded.firstGuarded());
        const Difference early = compare(out, part, 1e-3, before);
        EXPECT_EQ(early.over, 0u) << "largest " << early.largest << " over " << before << " frames";
    }
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (int style = 0; style < 8; ++style)
        for (bool isp : {false, true})
            for (int os = 0; os < 4; ++os)
                for (float drive : {6.f, 12.f}) rows.push_back({style, isp, os, drive});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, LimiterCeiling, ::testing::ValuesIn(allRows()),
                         [](const ::testing::TestParamInfo<Row>& p) { return rowName(p.param); });

}  // namespace
