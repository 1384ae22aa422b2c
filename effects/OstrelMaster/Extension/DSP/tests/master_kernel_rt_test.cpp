// The chain's render path never allocates and never takes a lock: allocations are counted by the
// test allocator, lock calls of code linked into this program by the lock counter
// (testing/LockCounter.h).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "MasterKernel.h"
#include "MasterTestSignals.h"

namespace {
int lockCalls() { return int(ostrel::testing::threadLockCount()); }
}  // namespace

namespace {

using ostrel::master::Kernel;
using namespace ostrel::master::testing;

TEST(MasterKernelRealTime, LockCounterSeesLocks) {
    std::mutex m;
    const int before = lockCalls();
    { std::lock_guard<std::mutex> g(m); }
    EXPECT_GT(lockCalls(), before);
}

TEST(MasterKernelRealTime, ProcessNeitherAllocatesNorLocks) {
    Kernel k;
    k.prepare(48000, 2, 1024);
    // Everything on and moving: own parameters, embedded kernels, mid/side modes, dither, monitor.
    const struct {
        uint32_t address;
        float value;
    } settings[] = {{0, 3},      {13, 1},     {103, 1},   {160, 4},   {161, 20},  {162, -2},
                    {164, 1},    {7, 1},      {8, 1},     {12, 0},    {110, -30}, {117, 150},
                    {1100, 1},   {1103, 6},   {2000, -30}, {2011, 5}, {3000, 6},  {3020, 2},
                    {3006, 1}};
    for (const auto& s : settings) k.setParameter(s.address, s.value);
    std::vector<float> l = noise(1024, 0.8f, 1), r = noise(1024, 0.8f, 2);
    float* ch[2] = {l.data(), r.data()};

    ostrel::testing::ScopedAllocationCount allocations;
    const int locks = lockCalls();
    for (int i = 0; i < 50; ++i) {
        // Changes from the render thread, as host automation arrives.
        k.setParameter(KMMasterParamInput, float(i % 6));
        k.rampParameter(KMMasterGlueAddress(KMCompressorParamThreshold), -20.f - float(i % 10),
                        256);
        k.setParameter(KMMasterParamMeterReset, float(i % 2));
        k.setParameter(KMMasterParamGlueStereoMode, float((i / 10) % 2));
        k.process(ch, ch, 2, 1024);
        k.process(ch, ch, 1, 77);
    }
    k.setBypass(true);
    k.process(ch, ch, 2, 1024);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(lockCalls() - locks, 0);
}

}  // namespace
