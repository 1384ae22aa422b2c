/*
 * Supplies host time from CLOCK_MONOTONIC unless a test clock is published through an atomic
 * pointer. setHostClockForTesting fills a slot before its release store, so the acquire load in
 * hostTime() sees function and context complete. ManualHostClock plugs in through the same hook,
 * passing itself as the context.
 */
#include "HostTime.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace ostrel::platform {
namespace {

// Function and context travel together so a reader never pairs one clock with another's context.
struct TestClock {
    HostClockFn fn;
    void* context;
};
std::atomic<const TestClock*> g_testClock{nullptr};
// Static storage keeps a published pointer valid; successive installs alternate between slots 0
// and 1.
TestClock g_testClockStorage[2];
std::atomic<int> g_testClockSlot{0};

uint64_t systemTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

uint64_t hostTime() {
    if (const TestClock* c = g_testClock.load(std::memory_order_acquire)) return c->fn(c->context);
    return systemTicks();
}

Timebase hostTimebase() { return {1, 1}; }

// A double holds ticks exactly up to 2^53, about 104 days; larger counts are rounded.
double hostTicksToSeconds(uint64_t ticks) { return double(ticks) * 1e-9; }

uint64_t secondsToHostTicks(double seconds) {
    // Written as a negation so that NaN also gives 0, along with zero and negative values.
    if (!(seconds > 0.0)) return 0;
    return uint64_t(std::llround(seconds * 1e9));
}

void setHostClockForTesting(HostClockFn fn, void* context) {
    if (fn == nullptr) {
        g_testClock.store(nullptr, std::memory_order_release);
        return;
    }
    int slot = g_testClockSlot.fetch_add(1) & 1;
    g_testClockStorage[slot] = {fn, context};
    g_testClock.store(&g_testClockStorage[slot], std::memory_order_release);
}

ManualHostClock::ManualHostClock(uint64_t startTicks) : ticks_(startTicks) {}

ManualHostClock::~ManualHostClock() {
    // A clock that was never installed must not remove another one that is.
    if (installed_) setHostClockForTesting(nullptr, nullptr);
}

void ManualHostClock::install() {
    setHostClockForTesting(&ManualHostClock::read, this);
    installed_ = true;
}

// Other threads may be reading through hostTime(), so ticks_ is accessed atomically after
// construction.
void ManualHostClock::set(uint64_t ticks) { std::atomic_ref<uint64_t>(ticks_).store(ticks); }
void ManualHostClock::advance(uint64_t ticks) { std::atomic_ref<uint64_t>(ticks_).fetch_add(ticks); }
// Negative seconds convert to 0 ticks, so this never moves the clock back; set() can.
void ManualHostClock::advanceSeconds(double seconds) { advance(secondsToHostTicks(seconds)); }
uint64_t ManualHostClock::now() const {
    return std::atomic_ref<const uint64_t>(ticks_).load();
}
uint64_t ManualHostClock::read(void* self) { return static_cast<ManualHostClock*>(self)->now(); }

}  // namespace ostrel::platform
