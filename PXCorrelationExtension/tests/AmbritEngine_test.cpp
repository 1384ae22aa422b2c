// The analysis engine stepped by hand (startManual/pump) under a manual host clock: band layouts,
// hops, the intake's pause and resume, the ring's limits, correlation sums, and no allocation on
// the render and worker paths.
#include "AmbritEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocationCounter.h"
#include "HostTime.h"

namespace {

using ostrel::ambrit::AmbritConfig;
using ostrel::ambrit::AmbritEngine;
using ostrel::ambrit::AmbritSnapshot;
using ostrel::platform::ManualHostClock;
using std::chrono::microseconds;

// An engine stepped by hand whose intake is open (read once at the current clock).
struct Rig {
    ManualHostClock clock;
    AmbritEngine engine;
    AmbritSnapshot snap{};

    explicit Rig(double rate, const AmbritConfig& config = {}) {
        clock.install();
        engine.configure(config);
        engine.startManual(rate);
        engine.read(&snap);
        drain();
    }
    // Runs worker loops until one finds no audio.
    void drain() {
        while (engine.pump().count() == 0) {
        }
    }
    void feed(const std::vector<float>& left, const std::vector<float>* right) {
        for (size_t at = 0; at < left.size(); at += 512) {
            const int32_t n = int32_t(std::min<size_t>(512, left.size() - at));
            engine.push(left.data() + at, right ? right->data() + at : nullptr, n);
            drain();
        }
    }
    AmbritSnapshot latest() {
        AmbritSnapshot s{};
        EXPECT_TRUE(engine.read(&s));
        return s;
    }
};

std::vector<float> sine(double hz, double rate, int frames, float amplitude = 0.5f) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(i)] = amplitude * float(std::sin(2 * M_PI * hz * i / rate));
    return v;
}

AmbritConfig layout(int spacing, float lo, float hi, int bands = 16) {
    AmbritConfig c;
    c.spacing = spacing;
    c.lo = lo;
    c.hi = hi;
    c.bands = bands;
    return c;
}

TEST(AmbritEngine, BandEdgesFollowTheLayout) {
    struct Case {
        const char* name;
        double rate;
        AmbritConfig config;
        int bands;
        float first, last;  // edges[0], edges[bands]
    };
    const double r2 = std::sqrt(2.0), r6 = std::pow(2.0, 1.0 / 6);
    const Case cases[] = {
        // Centres 31.25 Hz .. 16 kHz; the last edge (22.6 kHz) is cut to 0.46 x 48 kHz.
        {"octave 48k", 48000, layout(2, 20, 20000), 10, float(31.25 / r2), 22080},
        {"octave 44.1k", 44100, layout(2, 20, 20000), 10, float(31.25 / r2), 20286},
        {"third octave 48k", 48000, layout(3, 20, 20000), 29,
         float(1000 * std::pow(2.0, -16.0 / 3) / r6), float(16000 * r6)},
        {"log 16", 48000, layout(0, 20, 20000), 16, 20, 20000},
        {"linear 16", 48000, layout(1, 20, 20000), 16, 20, 20000},
        {"log, low = high", 48000, layout(0, 1000, 1000), 16, 1000, 1050},
        {"octave, low = high", 48000, layout(2, 1000, 1000), 1, float(1000 / r2), float(1000 * r2)},
        {"bands clamped to 256", 48000, layout(0, 20, 20000, 999), 256, 20, 20000},
        {"low below 5 Hz", 48000, layout(1, 1, 100, 4), 4, 5, 100},
        {"high above the ceiling", 96000, layout(0, 20, 60000, 8), 8, 20, 44160},
        {"rate at most 1 kHz: 20 kHz ceiling", 1000, layout(0, 20, 30000, 8), 8, 20, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.rate, c.config);
        const AmbritSnapshot s = rig.latest();
        ASSERT_EQ(s.bands, c.bands);
        EXPECT_NEAR(s.edges[0], c.first, c.first * 1e-5);
        EXPECT_NEAR(s.edges[c.bands], c.last, c.last * 1e-5);
        for (int i = 0; i < s.bands; ++i) EXPECT_LT(s.edges[i], s.edges[i + 1]) << i;
    }
}

TEST(AmbritEngine, LogAndLinearEdgesAreEvenlySpaced) {
    Rig log(48000, layout(0, 20, 20000));
    Rig lin(48000, layout(1, 20, 20000));
    const AmbritSnapshot a = log.latest(), b = lin.latest();
    for (int i = 0; i <= 16; ++i) {
        EXPECT_NEAR(a.edges[i], 20 * std::pow(1000.0, i / 16.0), 1e-3 * a.edges[i]) << i;
        EXPECT_NEAR(b.edges[i], 20 + 1248.75 * i, 1e-2) << i;
    }
}

TEST(AmbritEngine, HopLengthFollowsTheRate) {
    const std::pair<double, int> cases[] = {{44100, 147},   {48000, 160}, {192000, 640},
                                            {384000, 1024}, {8000, 27},   {4000, 16}};
    for (auto [rate, hop] : cases) {
        SCOPED_TRACE(rate);
        AmbritConfig c = layout(0, 20, 1000, 4);
        Rig rig(rate, c);
        std::vector<float> x(size_t(3 * hop - 1), 0.1f);
        rig.feed(x, nullptr);
        AmbritSnapshot s = rig.latest();
        EXPECT_EQ(s.hops, 2u);  // one frame short of the third hop
        rig.feed(std::vector<float>(1, 0.1f), nullptr);
        s = rig.latest();
        EXPECT_EQ(s.hops, 3u);
        EXPECT_NEAR(s.seconds, 3.0 * hop / rate, 1e-6);
        EXPECT_FLOAT_EQ(s.sampleRate, float(rate));
    }
}

TEST(AmbritEngine, IntakePausesWithoutReadsAndResumesWithAFreshAnalysis) {
    ManualHostClock clock;
    clock.install();
    AmbritEngine e;
    e.startManual(48000);
    const std::vector<float> x(480, 0.25f);

    // Never read: nothing is stored, the worker idles at 20 ms.
    e.push(x.data(), x.data(), 480);
    EXPECT_TRUE(e.paused());
    e.pump();  // the first rebuild
    EXPECT_EQ(e.pump(), microseconds(20000));

    AmbritSnapshot s{};
    e.read(&s);  // opens the intake
    EXPECT_FALSE(e.paused());
    e.pump();
    ASSERT_TRUE(e.read(&s));
    const int32_t layout = s.layout;

    // Reads every 0.4 s keep it open.
    for (int i = 0; i < 3; ++i) {
        clock.advanceSeconds(0.4);
        e.push(x.data(), x.data(), 480);
        EXPECT_EQ(e.pump(), microseconds(0)) << i;  // audio arrived
        e.read(&s);
    }
    EXPECT_FALSE(e.paused());
    EXPECT_EQ(s.layout, layout);
    EXPECT_EQ(s.hops, 9u);  // 3 x 480 frames at 160 per hop

    // A gap above 0.5 s stops the intake at the next block.
    clock.advanceSeconds(0.6);
    e.push(x.data(), x.data(), 480);
    EXPECT_TRUE(e.paused());
    EXPECT_NE(e.pump(), microseconds(0));

    // The read after the gap resets the analysis.
    e.read(&s);
    e.pump();
    ASSERT_TRUE(e.read(&s));
    EXPECT_EQ(s.layout, layout + 1);
    EXPECT_EQ(s.hops, 0u);
    EXPECT_EQ(s.seconds, 0.0f);
}

TEST(AmbritEngine, AReadStampedAfterTheBlocksClockKeepsTheIntakeOpen) {
    // The interface may stamp its read between the render thread's clock reading and its check;
    // such a read is fresh, not 584 years old.
    ManualHostClock clock(10'000'000'000ull);
    clock.install();
    AmbritEngine e;
    e.startManual(48000);
    AmbritSnapshot s{};
    e.read(&s);
    e.pump();
    clock.set(9'900'000'000ull);
    const std::vector<float> x(64, 0.1f);
    e.push(x.data(), nullptr, 64);
    EXPECT_FALSE(e.paused());
    EXPECT_EQ(e.pump(), microseconds(0));  // the block was stored
}

TEST(AmbritEngine, IdleSleepsLengthenAfterSixtyEmptyLoops) {
    Rig rig(48000);
    const std::vector<float> x(16, 0.1f);
    rig.engine.push(x.data(), nullptr, 16);
    ASSERT_EQ(rig.engine.pump(), microseconds(0));
    for (int i = 0; i < 60; ++i) ASSERT_EQ(rig.engine.pump(), microseconds(1500)) << i;
    EXPECT_EQ(rig.engine.pump(), microseconds(20000));
    for (int i = 0; i < 2000; ++i) rig.engine.pump();  // the counter stops, the sleep stays
    EXPECT_EQ(rig.engine.pump(), microseconds(20000));
}

TEST(AmbritEngine, RingTakesExactlyItsCapacityAndDropsWholeBlocks) {
    Rig rig(48000);
    AmbritEngine& e = rig.engine;
    const std::vector<float> big(AmbritEngine::kRingFrames, 0.1f);
    e.push(big.data(), big.data(), int32_t(big.size()));
    EXPECT_EQ(e.droppedBlocks(), 0u);
    e.push(big.data(), big.data(), 1);
    EXPECT_EQ(e.droppedBlocks(), 1u);

    ASSERT_EQ(e.pump(), microseconds(0));  // the worker takes one chunk
    e.push(big.data(), big.data(), int32_t(AmbritEngine::kChunkFrames) + 1);  // one frame too many
    EXPECT_EQ(e.droppedBlocks(), 2u);
    e.push(big.data(), big.data(), int32_t(AmbritEngine::kChunkFrames));
    EXPECT_EQ(e.droppedBlocks(), 2u);

    // A refused or empty block changes nothing.
    e.push(nullptr, big.data(), 16);
    e.push(big.data(), big.data(), 0);
    e.push(big.data(), big.data(), -5);
    EXPECT_EQ(e.droppedBlocks(), 2u);
}

TEST(AmbritEngine, CorrelationSumsInTheSinesBand) {
    // 16 log bands from 20 Hz to 20 kHz; a sine at the centre of band 8 (~632 Hz) passes both
    // stages at unit gain, so its band power approaches A^2 / 2.
    const double rate = 48000;
    const double centre = 20 * std::pow(1000.0, 8.5 / 16);
    const float a = 0.5f;
    const std::vector<float> l = sine(centre, rate, 48000 * 2, a);
    std::vector<float> inverted(l.size()), silence(l.size(), 0.0f);
    for (size_t i = 0; i < l.size(); ++i) inverted[i] = -l[i];

    AmbritConfig fast = layout(0, 20, 20000);
    fast.tauSeconds = 0.1f;
    struct Case {
        const char* name;
        const std::vector<float>* right;  // null: mono
        int source;
        float sign;  // expected lr / ll
    };
    const Case cases[] = {
        {"identical", &l, 0, 1},
        {"right null", nullptr, 0, 1},
        {"inverted", &inverted, 0, -1},
        {"mid/side input, no side", &silence, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AmbritConfig cfg = fast;
        cfg.source = c.source;
        Rig rig(rate, cfg);
        rig.feed(l, c.right);
        const AmbritSnapshot s = rig.latest();
        ASSERT_EQ(s.bands, 16);
        EXPECT_EQ(s.ll[8], s.rr[8]);
        EXPECT_EQ(s.lr[8], c.sign * s.ll[8]);
        EXPECT_NEAR(s.ll[8], a * a / 2, 0.03 * a * a / 2);
        // Far bands see little of it; the broadband sums hold the whole signal.
        EXPECT_LT(s.ll[4], 0.01f * s.ll[8]);
        EXPECT_LT(s.ll[12], 0.01f * s.ll[8]);
        EXPECT_NEAR(s.bll, a * a / 2, 0.01);
        EXPECT_EQ(s.blr, c.sign * s.bll);
    }
}

TEST(AmbritEngine, UncorrelatedChannelsGiveSmallCrossSums) {
    Rig rig(48000, layout(0, 20, 20000));
    const double centre = 20 * std::pow(1000.0, 8.5 / 16);
    const std::vector<float> l = sine(centre, 48000, 96000);
    std::vector<float> r(l.size());
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = 0.5f * float(std::cos(2 * M_PI * centre * double(i) / 48000));
    rig.feed(l, &r);
    const AmbritSnapshot s = rig.latest();
    EXPECT_LT(std::fabs(s.lr[8]), 0.05f * std::sqrt(s.ll[8] * s.rr[8]));  // quadrature
}

TEST(AmbritEngine, TimeConstantAloneKeepsTheAnalysis) {
    Rig rig(48000);
    rig.feed(sine(1000, 48000, 4800), nullptr);
    const AmbritSnapshot before = rig.latest();
    AmbritConfig c;
    c.tauSeconds = 3.0f;
    rig.engine.configure(c);
    rig.drain();
    const AmbritSnapshot after = rig.latest();
    EXPECT_EQ(after.tauSeconds, 3.0f);
    EXPECT_EQ(after.layout, before.layout);
    EXPECT_EQ(after.hops, before.hops);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after.ll[i], before.ll[i]) << i;

    // Anything else rebuilds.
    c.bands = 32;
    rig.engine.configure(c);
    rig.drain();
    const AmbritSnapshot rebuilt = rig.latest();
    EXPECT_EQ(rebuilt.layout, before.layout + 1);
    EXPECT_EQ(rebuilt.hops, 0u);
    EXPECT_EQ(rebuilt.bands, 32);
}

TEST(AmbritEngine, TimeConstantAndWidthAreClamped) {
    struct Case {
        float tau, expected;
    };
    for (Case c : {Case{0.0001f, 0.005f}, Case{1000, 60}, Case{NAN, 0.005f}}) {
        AmbritConfig cfg;
        cfg.tauSeconds = c.tau;
        Rig rig(48000, cfg);
        EXPECT_FLOAT_EQ(rig.latest().tauSeconds, c.expected) << c.tau;
    }
}

TEST(AmbritEngine, SilenceAndBadSamplesKeepPowersAtZero) {
    Rig rig(48000);
    std::vector<float> x(4800, 0.0f);
    x[100] = NAN;
    x[200] = INFINITY;
    rig.feed(x, nullptr);
    const AmbritSnapshot s = rig.latest();
    EXPECT_EQ(s.hops, 30u);
    EXPECT_NEAR(s.seconds, 0.1f, 1e-6);
    for (int i = 0; i < s.bands; ++i) {
        EXPECT_EQ(s.ll[i], 0.0f) << i;
        EXPECT_EQ(s.lr[i], 0.0f) << i;
    }
    EXPECT_EQ(s.bll, 0.0f);
}

TEST(AmbritEngine, ReadReturnsOnlyNewSnapshots) {
    Rig rig(48000);
    AmbritSnapshot s{};
    EXPECT_TRUE(rig.engine.read(&s));  // the first layout's
    EXPECT_FALSE(rig.engine.read(&s));
    rig.feed(std::vector<float>(160, 0.1f), nullptr);
    EXPECT_TRUE(rig.engine.read(&s));
    EXPECT_FALSE(rig.engine.read(&s));
    EXPECT_FALSE(rig.engine.read(nullptr));
}

TEST(AmbritEngine, RenderAndWorkerPathsDoNotAllocate) {
    Rig rig(48000, layout(0, 20, 20000, 256));
    const std::vector<float> x = sine(440, 48000, 4096);
    ostrel::testing::ScopedAllocationCount count;
    for (int i = 0; i < 8; ++i) {
        rig.engine.push(x.data(), x.data(), 512);
        rig.drain();
    }
    AmbritSnapshot s{};
    rig.engine.read(&s);
    // A new layout reuses the filter storage.
    AmbritConfig c = layout(3, 30, 15000);
    rig.engine.configure(c);
    rig.drain();
    EXPECT_EQ(count.count(), 0u);
}

// A snapshot of the old rate that nobody read before a restart is not handed out after it: the
// first reading after a change of rate comes from the new rate.
TEST(AmbritEngine, ARestartForgetsAnUnreadSnapshot) {
    ManualHostClock clock;
    clock.install();
    AmbritEngine e;
    e.startManual(48000);
    e.pump();  // publishes the 48 kHz layout; not read
    e.startManual(96000);
    AmbritSnapshot s{};
    EXPECT_FALSE(e.read(&s)) << "handed out the " << s.sampleRate << " Hz snapshot";
    e.pump();
    ASSERT_TRUE(e.read(&s));
    EXPECT_EQ(s.sampleRate, 96000.0f);
}

TEST(AmbritEngine, StartAndStopAWorker) {
    AmbritEngine e;
    EXPECT_FALSE(e.running());
    e.start(48000);
    EXPECT_TRUE(e.running());
    e.start(96000);  // restarts
    EXPECT_TRUE(e.running());
    AmbritSnapshot s{};
    for (int i = 0; i < 500 && !e.read(&s); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(s.sampleRate, 96000.0f);
    e.stop();
    EXPECT_FALSE(e.running());
    e.stop();
}

}  // namespace
