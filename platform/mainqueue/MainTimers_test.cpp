/*
 * The manual clock is checked through exact firing logs, while the threaded timers are checked
 * against real time with a scoped main queue drained by the test.
 */
#include "MainTimers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "MainQueue.h"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(ManualMainTimers, FiringsRunAtTheirOwnTimesEarliestFirst) {
    ManualMainTimers timers;
    std::string log;
    // Logs the time in rounded hundredths of a second, so 0.25 s reads as 25 despite
    // floating-point error.
    auto stamp = [&](const char* what) { log += std::string(what) + "@" + std::to_string(int(timers.now() * 100 + 0.5)) + " "; };
    timers.after(0.3, [&] { stamp("a"); });
    timers.after(0.1, [&] {
        stamp("b");
        timers.after(0.1, [&] { stamp("c"); });  // due at 0.2, inside the same advance
    });
    auto poll = timers.every(0.25, [&] { stamp("p"); });
    timers.advance(0.6);
    EXPECT_EQ(log, "b@10 c@20 p@25 a@30 p@50 ");
    EXPECT_DOUBLE_EQ(timers.now(), 0.6);
    // Small steps reach a firing due at their sum.
    log.clear();
    // The clock goes from 0.6 to 1.0: the second step passes 0.75, and the fourth reaches 1.0
    // within the tolerance.
    for (int i = 0; i < 4; ++i) timers.advance(0.1);
    EXPECT_EQ(log, "p@75 p@100 ");
}

TEST(ManualMainTimers, AnInvalidatedOrDestroyedTimerNeverFiresAgain) {
    ManualMainTimers timers;
    int fired = 0;
    std::unique_ptr<MainTimer> self;
    // The handle is declared beforehand so that the lambda can refer to it.
    self = timers.every(1, [&] {
        if (++fired == 2) self->invalidate();  // from inside its own firing
    });
    auto other = timers.every(1, [&] { fired += 100; });
    other.reset();
    // Ten firings would fit in this span; stopping at 2 shows the invalidation held, and a firing
    // of the destroyed timer would have added 100.
    timers.advance(10);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(timers.pending(), 0u);
}

TEST(ThreadMainTimers, FiringsArePostedToTheMainQueueWhenDue) {
    // Declared before the timers, so their thread is joined before this queue is uninstalled and
    // destroyed.
    ScopedDrainableMainQueue main;
    ThreadMainTimers timers;
    int once = 0, repeated = 0;
    const auto start = std::chrono::steady_clock::now();
    timers.after(0.05, [&] { ++once; });
    auto poll = timers.every(0.01, [&] { ++repeated; });
    // Bounds the loop, so missing firings fail the expectations below instead of hanging the test.
    const auto deadline = start + 5s;
    while ((once == 0 || repeated < 5) && std::chrono::steady_clock::now() < deadline) {
        main.drain();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(once, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_GE(repeated, 5);
    // Invalidated: a firing already posted does not run either.
    poll->invalidate();
    // Three intervals pass without a drain; whatever was posted before the invalidation is still
    // queued when the drain below runs.
    std::this_thread::sleep_for(30ms);
    const int seen = repeated;
    main.drain();
    EXPECT_EQ(repeated, seen);
}

}  // namespace
}  // namespace ostrel::platform
