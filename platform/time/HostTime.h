#pragma once
// Host time: the monotonic clock every real-time and user-interface component stamps events with.
// Ticks are nanoseconds (timebase 1/1). Any thread may call these; they never block or allocate.
#include <cstdint>

namespace ostrel::platform {

struct Timebase {
    uint32_t numer;  // seconds per tick = numer / denom * 1e-9
    uint32_t denom;
};

// Current host time in ticks (CLOCK_MONOTONIC, nanoseconds), or the test clock when one is set.
uint64_t hostTime();

// The timebase of hostTime(); always {1, 1} here.
Timebase hostTimebase();

// Converts host ticks to seconds and back.
double hostTicksToSeconds(uint64_t ticks);
uint64_t secondsToHostTicks(double seconds);

// Tests replace the clock with their own. `fn` is called with `context` from any thread that asks
// for the time; pass nullptr to restore the system clock. Not for production code.
using HostClockFn = uint64_t (*)(void* context);
void setHostClockForTesting(HostClockFn fn, void* context);

// A manual clock for tests: install() routes hostTime() to it until it is destroyed.
class ManualHostClock {
public:
    explicit ManualHostClock(uint64_t startTicks = 1'000'000'000ull);
    ~ManualHostClock();
    ManualHostClock(const ManualHostClock&) = delete;
    ManualHostClock& operator=(const ManualHostClock&) = delete;

    void install();
    void set(uint64_t ticks);
    void advance(uint64_t ticks);
    void advanceSeconds(double seconds);
    uint64_t now() const;

private:
    static uint64_t read(void* self);
    uint64_t ticks_;
    bool installed_ = false;
};

}  // namespace ostrel::platform
