#include "AppActivation.h"

#include <gtest/gtest.h>

#include "MainQueue.h"

namespace ostrel::platform {
namespace {

TEST(AppActivation, ObserversHearEachPostOnTheMainQueueWhileSubscribed) {
    ScopedDrainableMainQueue main;
    AppActivation notices;
    int first = 0, second = 0;
    auto a = notices.addObserver([&] { ++first; });
    {
        auto b = notices.addObserver([&] { ++second; });
        notices.post();
        EXPECT_EQ(first + second, 0);  // not before the main queue runs
        main.drain();
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 1);
        notices.post();
    }
    // Gone before the queue ran: the second post reaches only the first observer.
    main.drain();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    a.cancel();
    notices.post();
    EXPECT_EQ(main.drain(), 0u);
    EXPECT_EQ(first, 2);
}

}  // namespace
}  // namespace ostrel::platform
