/*
 * Checks that host ticks are nanoseconds that do not run backwards, and that an installed manual
 * clock supplies hostTime() until it goes out of scope.
 */
#include "HostTime.h"

#include <gtest/gtest.h>

using namespace ostrel::platform;

TEST(HostTime, IsMonotonicNanoseconds) {
    EXPECT_EQ(hostTimebase().numer, 1u);
    EXPECT_EQ(hostTimebase().denom, 1u);
    uint64_t a = hostTime();
    uint64_t b = hostTime();
    EXPECT_LE(a, b);
    EXPECT_DOUBLE_EQ(hostTicksToSeconds(1'500'000'000ull), 1.5);
    EXPECT_EQ(secondsToHostTicks(0.25), 250'000'000ull);
    EXPECT_EQ(secondsToHostTicks(-1.0), 0ull);
}

TEST(HostTime, ManualClockReplacesTheSystemClockUntilDestroyed) {
    {
        ManualHostClock clock(42);
        clock.install();
        EXPECT_EQ(hostTime(), 42u);
        // Half a second is 500'000'000 ticks, added to the starting 42.
        clock.advanceSeconds(0.5);
        EXPECT_EQ(hostTime(), 500'000'042u);
    }
    EXPECT_GT(hostTime(), 500'000'042u);  // back on CLOCK_MONOTONIC
}
