#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using ostrel::testing::ScopedAllocationCount;

TEST(AllocationCounter, CountsNewAndMallocOnTheCallingThreadOnly) {
    ScopedAllocationCount count;
    auto p = std::make_unique<int>(3);
    void* volatile m = std::malloc(16);  // volatile: the pair must not be elided
    std::free(m);
    EXPECT_EQ(count.count(), 2u);

    ScopedAllocationCount quiet;
    std::thread([] {
        for (int i = 0; i < 50; ++i) std::vector<int> v(100);  // another thread's allocations
    }).join();
    // Starting a thread allocates its state here; the other thread's fifty are not counted.
    EXPECT_LE(quiet.count(), 3u);
}
