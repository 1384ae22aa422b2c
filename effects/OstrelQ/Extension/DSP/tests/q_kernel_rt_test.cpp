// The render path never allocates and never takes a lock: allocations are counted by the test
// allocator, lock calls made by code linked into this program by the lock counter
// (testing/LockCounter.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "QKernel.h"
#include "QBandDesign.h"
#include "QParams.h"
#include "QTestSignals.h"

namespace {
// Runs the kernel's processing under an allocation counter and a lock counter and requires both to
// stay at zero. A helper takes the counts around a callable, and a first test proves that the
// counters react at all. The main test then processes a second of audio for several setups, with
// parameter changes, ramps and tap copies made inside the measured part. Buffers and settings are
// prepared before the measurement, because their allocations are not the subject.
int lockCalls() { return int(ostrel::testing::threadLockCount()); }
}  // namespace

namespace {

using namespace ostrel::q;

// An atomic that is not lock-free may take a hidden lock inside the runtime library, so a platform
// where that happens has to fail at compile time.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

struct Counts {
    uint64_t allocations;
    int locks;
};

// The lock count keeps running for the thread, so the difference around f is what counts. The
// allocation scope opens before f and is read while still alive.
template <typename F>
Counts measure(F&& f) {
    ostrel::testing::ScopedAllocationCount allocations;
    const int locks = lockCalls();
    f();
    return {allocations.count(), lockCalls() - locks};
}

TEST(QKernelRealTime, LockCounterSeesLocks) {
    // A counter that is not hooked up would read 0 and let the other tests pass without proof, so
    // one known lock and one known allocation must each be seen.
    std::mutex m;
    const Counts c = measure([&] { std::lock_guard<std::mutex> g(m); });
    EXPECT_EQ(c.locks, 1);
    const Counts a = measure([] { std::vector<int> v(10); (void)v; });
    EXPECT_EQ(a.allocations, 1u);
}

// slice is the number of frames per process call and may exceed the 512 given to prepare. The
// flags switch on parts of the setup independently.
struct RtSetup {
    const char* what;
    int channels;
    int slice;
    bool placed, solo, outputStage, bypass, gliding, badInput;
};

class QKernelRealTime : public ::testing::TestWithParam<RtSetup> {};

TEST_P(QKernelRealTime, ProcessNeitherAllocatesNorLocks) {
    const RtSetup& s = GetParam();
    Kernel k;
    k.prepare(48000.0, 2, 512);
    const int types[8] = {kBell, kLowShelf, kHighShelf, kLowCut24, kHighCut12, kNotch, kTiltShelf, kAllPass};
    // Each band gets a different type, and b % 7 runs through slope indexes 0 to 6 before band 7
    // returns to 0.
    for (int b = 0; b < kBandCount; ++b) {
        k.setParameter(KMQBandAddress(b, KMQBandEnabled), 1.0f);
        k.setParameter(KMQBandAddress(b, KMQBandType), static_cast<float>(types[b]));
        k.setParameter(KMQBandAddress(b, KMQBandFreq), 100.0f * static_cast<float>(b + 1));
        k.setParameter(KMQBandAddress(b, KMQBandGain), 3.0f);
        k.setParameter(KMQBandAddress(b, KMQBandSlope), static_cast<float>(b % 7));
        if (s.placed)
            k.setParameter(KMQBandAddress(b, KMQBandPlacement), static_cast<float>(b % 5));
    }
    // The solo value counts from 1, so 4 selects the low cut in band index 3.
    if (s.solo) k.setParameter(KMQParamSoloBand, 4.0f);
    if (s.outputStage) {
        k.setParameter(KMQParamOutputPan, -40.0f);
        k.setParameter(KMQParamPanMode, 1.0f);
        k.setParameter(KMQParamPhaseInvert, 1.0f);
        k.setParameter(KMQParamAutoGain, 1.0f);
        k.setParameter(KMQParamQFollowsGain, 1.0f);
    }
    k.setBypass(s.bypass);

    auto l = qtest::sine(440.0, 0.5, 48000.0, 48000);
    auto r = qtest::sine(660.0, 0.5, 48000.0, 48000);
    if (s.badInput) {
        l[1000] = NAN;
        r[2000] = INFINITY;
    }
    std::vector<float> ol(l.size()), orr(r.size()), tapL(8192), tapR(8192);
    int step = 0;
    const Counts c = measure([&] {
        // Only whole slices run. With 333 frames that is 144 slices or 47952 frames, and the last
        // 48 outputs keep their initial zeros.
        for (size_t at = 0; at + static_cast<size_t>(s.slice) <= l.size(); at += static_cast<size_t>(s.slice)) {
            // The step has already been incremented in the body, so it reads 1, 5, 9 and so on:
            // step % 8 picks bands 1 and 5 in turn, and step % 9 moves the solo through different
            // bands and off.
            if (s.gliding && (step++ % 4) == 0) {
                // Changes arrive as render events: set on this thread between slices.
                k.setParameter(KMQBandAddress(step % 8, KMQBandFreq),
                               50.0f + 37.0f * static_cast<float>(step % 300));
                k.rampParameter(KMQBandAddress(step % 8, KMQBandGain),
                                static_cast<float>(step % 24) - 12.0f, 64);
                k.setParameter(KMQParamSoloBand, static_cast<float>(step % 9));
            }
            const float* in[2] = {l.data() + at, r.data() + at};
            float* out[2] = {ol.data() + at, orr.data() + at};
            k.process(in, out, s.channels, s.slice);
        }
        // The tap copies are inside the measurement too, once with both channels and once without
        // a right buffer.
        k.copyTap(false, tapL.data(), tapR.data(), tapL.size());
        k.copyTap(true, tapL.data(), nullptr, tapL.size());
        (void)k.tapWritePosition();
    });
    EXPECT_EQ(c.allocations, 0u) << s.what;
    EXPECT_EQ(c.locks, 0) << s.what;
    // Checked after the measurement, so a failure message may allocate. It also shows that the bad
    // input samples did not reach the output.
    for (size_t i = 0; i < ol.size(); ++i) ASSERT_TRUE(std::isfinite(ol[i]) && std::isfinite(orr[i])) << s.what;
}

INSTANTIATE_TEST_SUITE_P(
    Setups, QKernelRealTime,
    ::testing::Values(RtSetup{"stereo bands", 2, 256, false, false, false, false, false, false},
                      RtSetup{"stereo bands gliding", 2, 128, false, false, false, false, true, false},
                      RtSetup{"placed, solo, output stage, gliding", 2, 100, true, true, true, false, true, false},
                      RtSetup{"mono placed", 1, 512, true, false, true, false, true, false},
                      RtSetup{"slices beyond the maximum", 2, 4000, true, true, true, false, true, false},
                      RtSetup{"bypassed", 2, 512, false, false, false, true, true, false},
                      RtSetup{"non-finite input", 2, 333, true, true, true, false, false, true}));

}  // namespace
