// The sliding minimum against the plain definition: the smallest of the last `window` values
// pushed since the last restart.
#include "SlidingMinimum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using ostrel::dsp::SlidingMinimum;

float bruteMinimum(const std::vector<float>& pushed, int window)
{
    const size_t from = pushed.size() > size_t(window) ? pushed.size() - size_t(window) : 0;
    return *std::min_element(pushed.begin() + long(from), pushed.end());
}

TEST(SlidingMinimum, EqualsTheMinimumOfTheLastWindowValuesAcrossRestarts)
{
    SlidingMinimum m;
    m.prepare(200);
    uint32_t seed = 3;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / 16777216.0f;
    };
    // Window 1, a prime, the capacity, and more than the capacity (held to it).
    for (const int window : {1, 2, 97, 200, 500}) {
        m.restart(window);
        const int w = std::min(window, 200);
        EXPECT_EQ(m.window(), w);
        std::vector<float> pushed;
        for (int i = 0; i < 5 * w + 3; ++i) {
            // Runs of falling and rising values as well as noise.
            const float v = i % 50 < 20 ? next() : float(i % 7) * 0.1f;
            pushed.push_back(v);
            ASSERT_EQ(m.push(v), bruteMinimum(pushed, w)) << "window " << w << ", value " << i;
        }
    }
}

TEST(SlidingMinimum, CopiesCarryOnAlikeAndCompareEqual)
{
    SlidingMinimum a, b;
    a.prepare(64);
    b.prepare(64);
    a.restart(10);
    b.restart(10);
    for (int i = 0; i < 23; ++i) a.push(float((i * 37) % 11));
    EXPECT_FALSE(b.sameAs(a));
    b.copyFrom(a);
    EXPECT_TRUE(b.sameAs(a));
    for (int i = 0; i < 40; ++i) {
        const float v = float((i * 13) % 17);
        ASSERT_EQ(a.push(v), b.push(v)) << i;
    }
    EXPECT_TRUE(b.sameAs(a));
}

}  // namespace
