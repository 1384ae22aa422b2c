// Real threads against each other, for ThreadSanitizer and for the invariants a torn transfer
// would break: a render thread pushing (through the engine, and through the Audio Unit's render
// block), an interface thread reading snapshots and meters, and a thread changing the
// configuration. Identical channels give ll = rr = lr in every band of every snapshot; inverted
// ones lr = -ll. A snapshot mixed from two publications, or a frame whose left and right came
// from different writes, breaks that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "AmbritEngine.h"
#include "PXCorrelationExtensionFactory.h"
#include "MainQueue.h"
#include "PXCorrelationExtensionAudioUnit.h"
#include "UnitRenderHost.h"

namespace {

using namespace ostrel::ambrit;
using namespace std::chrono_literals;
namespace au = ostrel::au;

// Applies to each reading loop; the engine test runs its loop once per sign, so it takes about
// twice this.
constexpr auto kRunTime = 1500ms;

// Repeatable noise in [-0.5, 0.5): 24 random bits, centred on zero, divided by 2^24. The meter
// bound of 0.5 in the Audio Unit test rests on this range.
std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 24);
    }
    return v;
}

// Checks one snapshot; returns false (with a test failure) on the first broken invariant.
bool consistent(const AmbritSnapshot& s, float sign) {
    // The count is checked first because it bounds the array reads below, which go up to
    // edges[bands].
    if (s.bands < 1 || s.bands > kAmbritMaxBands) {
        ADD_FAILURE() << "bands " << s.bands;
        return false;
    }
    for (int i = 0; i < s.bands; ++i) {
        // Equality is exact because both channels hold the same samples apart from the sign, and
        // changing a sign loses no precision. Writing the edge test as !(a < b) also rejects NaN
        // edges, and a NaN in ll or rr fails its comparison as well.
        if (!(s.edges[i] < s.edges[i + 1]) || s.ll[i] != s.rr[i] || s.lr[i] != sign * s.ll[i]) {
            ADD_FAILURE() << "band " << i << " of " << s.bands << ": ll " << s.ll[i] << " rr "
                          << s.rr[i] << " lr " << s.lr[i];
            return false;
        }
    }
    // The sums over the whole signal must keep the same relation as the bands.
    if (s.brr != s.bll || s.blr != sign * s.bll) {
        ADD_FAILURE() << "broadband " << s.bll << " " << s.brr << " " << s.blr;
        return false;
    }
    return true;
}

// Carries the checks from one snapshot to the next. Its fields are plain, so a single thread must
// make all the calls.
struct Reader {
    int64_t snapshots = 0;
    int32_t lastLayout = 0;
    uint64_t lastHops = 0;
    bool ok = true;
    void check(const AmbritSnapshot& s, float sign) {
        ++snapshots;
        // Once ok is false, consistent is no longer called, so a broken run reports its first bad
        // snapshot and not thousands.
        ok = ok && consistent(s, sign);
        EXPECT_GE(s.layout, lastLayout);
        // Hops may only be compared within one layout: a snapshot with a higher layout number may
        // carry a lower count, but the layout number itself must never go back.
        if (s.layout == lastLayout) {
            EXPECT_GE(s.hops, lastHops);
        }
        lastLayout = s.layout;
        lastHops = s.hops;
    }
};

// Calls change with a rising k until stop is set. The 7 ms pause allows at most about 215 changes
// in a run of 1.5 s.
void configurer(std::atomic<bool>& stop, const std::function<void(int)>& change) {
    for (int k = 0; !stop.load(); ++k) {
        change(k);
        std::this_thread::sleep_for(7ms);
    }
}

TEST(AmbritEngineStress, PushReadAndReconfigureOnRealThreads) {
    for (const float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign);
        AmbritEngine engine;
        engine.start(48000);
        AmbritSnapshot snap{};
        engine.read(&snap);  // open the intake

        std::atomic<bool> stop{false};
        const std::vector<float> left = noise(1 << 16, 7);
        std::vector<float> right(left.size());
        // With sign 1 the channels are identical, with -1 inverted; the reader is given the same
        // sign to test lr against.
        for (size_t i = 0; i < left.size(); ++i) right[i] = sign * left[i];
        std::atomic<int64_t> pushed{0};

        std::thread render([&] {
            size_t at = 0;
            for (int k = 0; !stop.load(std::memory_order_relaxed); ++k) {
                // Lengths run from 32 to 511 and vary from push to push: 32, 129, 226 and so on.
                const int32_t n = 32 + (k * 97) % 480;
                // Starts over before a push would read past the end of the noise.
                if (at + size_t(n) > left.size()) at = 0;
                engine.push(left.data() + at, right.data() + at, n);
                at += size_t(n);
                pushed += n;
                if (k % 4 == 0) std::this_thread::sleep_for(1ms);
            }
        });
        std::thread config([&] {
            configurer(stop, [&](int k) {
                AmbritConfig c;
                // Gives 4 to 256 bands. As 37 and 253 share no factor, no count repeats within 253
                // changes.
                c.bands = 4 + (k * 37) % 253;
                c.spacing = k % 4;
                c.lo = 20.0f + float(k % 5) * 30.0f;
                // The upper limit is at least 8000 and the lower at most 140, so the range is
                // never empty or reversed.
                c.hi = 8000.0f + float(k % 3) * 6000.0f;
                c.width = 0.5f + float(k % 4) * 0.5f;
                c.tauSeconds = (k % 2) ? 0.05f : 1.0f;
                engine.configure(c);
            });
        });

        Reader reader;
        const auto end = std::chrono::steady_clock::now() + kRunTime;
        while (std::chrono::steady_clock::now() < end && reader.ok) {
            if (engine.read(&snap)) reader.check(snap, sign);
            std::this_thread::sleep_for(500us);
        }
        // Both threads use the engine and these locals by reference, so they are joined before the
        // engine stops and the scope ends.
        stop = true;
        render.join();
        config.join();
        engine.stop();
        EXPECT_TRUE(reader.ok);
        // Guards against passing with hardly anything checked, since the loop skips reads that
        // return false.
        EXPECT_GT(reader.snapshots, 20);
        EXPECT_GT(pushed.load(), 0);
    }
}

TEST(PXCorrelationAudioUnitStress, RenderBlockAgainstInterfaceAndParameterChanges) {
    ostrel::platform::ScopedDrainableMainQueue mainQueue;
    PXCorrelationExtensionFactory factory;
    auto unit = std::static_pointer_cast<PXCorrelationExtensionAudioUnit>(
        factory.createAudioUnit(PXCorrelationExtensionAudioUnit::kComponent, nullptr));
    ASSERT_TRUE(unit);
    ASSERT_TRUE((*unit->inputBusses())[0].setFormat(au::AUAudioFormat::standard(48000, 2)));
    ASSERT_TRUE((*unit->outputBusses())[0].setFormat(au::AUAudioFormat::standard(48000, 2)));
    ASSERT_TRUE(unit->setMaximumFramesToRender(512));
    // A plain double shared by reference: the musical context block must run only on the thread
    // that advances it, the render thread below.
    double beat = 0;
    unit->setMusicalContextBlock(
        [&beat](double* tempo, double* num, int64_t* den, double* b, int64_t*, double* downbeat) {
            *tempo = 120, *num = 4, *den = 4, *b = beat, *downbeat = 0;
            return true;
        });
    ASSERT_TRUE(unit->allocateRenderResources());
    mainQueue.drain();

    const std::vector<float> signal = noise(1 << 15, 11);
    std::atomic<bool> stop{false};
    std::thread render([&] {
        ostrel::testing::UnitRenderHost host(2, 512);
        host.inputAt = ostrel::testing::UnitRenderHost::InputAt::SampleTime;
        // The channel argument is ignored, so left and right are identical. That is why the reader
        // expects sign 1 and the side meter zero.
        host.signal = [&signal](uint32_t, int64_t frame) { return signal[size_t(frame) % signal.size()]; };
        for (int k = 0; !stop.load(std::memory_order_relaxed); ++k) {
            // Between 64 and 511 frames, within the maximum of 512 set above.
            const uint32_t n = 64 + uint32_t(k * 53) % 448;
            ASSERT_EQ(host.render(*unit, n), au::noErr);  // the sample time runs on
            // At 120 beats a minute and 48000 frames a second, one beat is 24000 frames; 480
            // frames advance it by 0.02.
            beat += n / 24000.0;
            if (k % 4 == 0) std::this_thread::sleep_for(1ms);
        }
    });
    std::thread config([&] {
        auto tree = unit->parameterTree();
        configurer(stop, [&](int k) {
            tree->parameterWithAddress(kParamBanks)->setValue(float(4 + (k * 29) % 253));
            tree->parameterWithAddress(kParamSpacing)->setValue(float(k % 4));
            tree->parameterWithAddress(kParamTime)->setValue(float(2 + k % 100));
            tree->parameterWithAddress(kParamHold)->setValue(float(k % 5));  // a view option
        });
    });

    Reader reader;
    AmbritSnapshot snap{};
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < end && reader.ok) {
        if (unit->readSnapshot(&snap)) reader.check(snap, 1.0f);
        float peak[2], rms[2];
        unit->readInputMeterPeak(peak, rms);
        // The channels are read one after the other, so only bounds hold between them.
        for (int c = 0; c < 2; ++c) {
            EXPECT_GE(peak[c], 0.0f);
            EXPECT_LE(peak[c], 0.5f);
        }
        unit->readMidSideMeterPeak(peak, rms);
        EXPECT_EQ(peak[1], 0.0f);  // identical channels have no side
        // The tempo is compared only when source is 1; other values are passed over.
        const QelBeatTransport t = qel_beat_read_slot(&unit->beatShared()->host);
        if (t.source == 1) {
            EXPECT_EQ(t.tempo, 120.0);
        }
        std::this_thread::sleep_for(500us);
    }
    // Rendering must have ended before the render resources are released, so both joins come
    // first.
    stop = true;
    render.join();
    config.join();
    unit->deallocateRenderResources();
    EXPECT_TRUE(reader.ok);
    EXPECT_GT(reader.snapshots, 20);
}

}  // namespace
