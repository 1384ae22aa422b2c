// The process callback on JACK's real-time thread allocates nothing and takes no lock, the
// engine's push included. This program is linked with --wrap=KRRecorderPush, so every push
// passes through the wrapper below, and with the lock counter (testing/LockCounter.h), which
// sees every lock of our code and of the engine.
#include "AllocationCounter.h"
#include "JackTestSupport.h"
#include "KRMacInput.h"
#include "KRRecorder.h"
#include "LockCounter.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

thread_local bool t_seen = false;
thread_local uint64_t t_allocsAtLastPush = 0;
thread_local uint64_t t_locksAtLastPush = 0;

std::atomic<uint64_t> g_pushes{0};
std::atomic<uint64_t> g_allocations{0};  // between consecutive pushes on the callback's thread
std::atomic<uint64_t> g_locks{0};

}  // namespace

extern "C" {
void __real_KRRecorderPush(KRRecorder* engine, const float* const* channels, int32_t count,
                           int32_t frames);
void __wrap_KRRecorderPush(KRRecorder* engine, const float* const* channels, int32_t count,
                           int32_t frames) {
    const uint64_t allocs = ostrel::testing::threadAllocationCount();
    const uint64_t locks = ostrel::testing::threadLockCount();
    // Everything this thread did since the previous push: a whole cycle of libjack's thread, our
    // callback and the previous push. The first push only sets the mark.
    if (t_seen) {
        g_allocations.fetch_add(allocs - t_allocsAtLastPush, std::memory_order_relaxed);
        g_locks.fetch_add(locks - t_locksAtLastPush, std::memory_order_relaxed);
    }
    __real_KRRecorderPush(engine, channels, count, frames);
    t_seen = true;
    t_allocsAtLastPush = allocs;
    t_locksAtLastPush = locks;
    g_pushes.fetch_add(1, std::memory_order_relaxed);
}
}

namespace {

using namespace std::chrono_literals;
using ostrel::audio::testing::ToneOptions;
using ostrel::audio::testing::ToneProcess;
using ostrel::audio::testing::uniqueName;

TEST(MacInputRealtime, ProcessCallbackNeverAllocatesOrLocks) {
    OSTREL_REQUIRE_JACK();
    ToneProcess a(uniqueName("rt-a"), ToneOptions{.channels = 2});
    ToneProcess b(uniqueName("rt-b"), ToneOptions{.channels = 3});
    ASSERT_TRUE(a.running() && b.running());

    ostrel::testing::TempDir dir("ostrel-rt");
    KRRecorder* engine = KRRecorderCreate();
    KRRecorderSetParam(engine, KRParamThreshold, -80);  // a take runs during the measurement
    MacInput* in = KRMacInputCreate(engine);
    const char* uids[] = {a.name().c_str(), b.name().c_str()};
    double rate = 0;
    ASSERT_EQ(KRMacInputOpen(in, uids, 2, &rate, nullptr, 0), 5);
    KRTrackSpec tracks[2] = {{0, 2, "A"}, {2, 2, "B"}};
    ASSERT_EQ(KRRecorderConfigure(engine, rate, 5, tracks, 2, dir.path().c_str(), "test"), 0);
    ASSERT_EQ(KRMacInputStart(in), 0);

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (g_pushes.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    KRMacInputClose(in);
    ASSERT_GE(g_pushes.load(), 100u);
    EXPECT_EQ(g_allocations.load(), 0u);
    EXPECT_EQ(g_locks.load(), 0u);
    KRStatus status;
    KRRecorderReadStatus(engine, &status);
    EXPECT_EQ(status.state, 2) << "the measurement ran while a take recorded";

    KRMacInputDestroy(in);
    KRRecorderDestroy(engine);
}

// The wrappers themselves work: a lock and an allocation on this thread are seen.
TEST(MacInputRealtime, WrappersCountWhatTheyShould) {
    const uint64_t before = ostrel::testing::threadLockCount();
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    EXPECT_EQ(ostrel::testing::threadLockCount(), before + 1);
    std::mutex standard;  // the engine's and libstdc++'s locks go the same way
    standard.lock();
    standard.unlock();
    EXPECT_EQ(ostrel::testing::threadLockCount(), before + 2);
    ostrel::testing::ScopedAllocationCount count;
    void* p = ::operator new(16);  // a direct call: not a new-expression the compiler may drop
    ::operator delete(p);
    EXPECT_GE(count.count(), 1u);
}

}  // namespace
