/*
 * Posts numbered work from two threads at once and checks that it runs on the application's
 * thread, in each poster's order, and not before the event loop turns. The test's own thread is
 * the main thread here, so the tests pump the loop by hand. A second test checks that the queue in
 * force before an install is back after it.
 */
#include "QtMainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "QtTestApp.h"

namespace ostrel::platform {
namespace {

QCoreApplication& app() { return ostrel::testing::qtTestApp<QCoreApplication>(); }

// Gives up after 5 seconds, so lost work shows up as a failed size check and not as a hang.
void runEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(QtMainQueue, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
    app();
    ScopedQtMainQueue installed;
    EXPECT_EQ(&mainQueue(), &installed.queue());
    EXPECT_TRUE(mainQueue().isMainThread());

    constexpr int kPerThread = 500;
    // One vector for each poster, because the work of the two threads may interleave.
    std::vector<int> seenA, seenB;
    std::atomic<int> offMain{0};
    std::atomic<bool> workerThinksMain{true};
    auto post = [&](std::vector<int>& seen) {
        // Returning here leaves workerThinksMain true, which the check after the joins reports.
        if (mainQueue().isMainThread()) return;
        workerThinksMain = false;
        for (int i = 0; i < kPerThread; ++i)
            mainQueue().async([&seen, &offMain, i] {
                if (!mainQueue().isMainThread()) ++offMain;
                seen.push_back(i);
            });
    };
    std::thread a([&] { post(seenA); });
    std::thread b([&] { post(seenB); });
    a.join();
    b.join();
    EXPECT_FALSE(workerThinksMain);
    EXPECT_TRUE(seenA.empty());  // nothing runs before the event loop turns
    runEventsUntil([&] { return seenA.size() == kPerThread && seenB.size() == kPerThread; });
    ASSERT_EQ(seenA.size(), size_t(kPerThread));
    ASSERT_EQ(seenB.size(), size_t(kPerThread));
    for (int i = 0; i < kPerThread; ++i) {
        EXPECT_EQ(seenA[size_t(i)], i);
        EXPECT_EQ(seenB[size_t(i)], i);
    }
    EXPECT_EQ(offMain, 0);
}

TEST(QtMainQueue, UninstallingRestoresTheDefaultQueue) {
    app();
    MainQueue* before = &mainQueue();
    {
        ScopedQtMainQueue installed;
        EXPECT_NE(&mainQueue(), before);
    }
    EXPECT_EQ(&mainQueue(), before);
}

}  // namespace
}  // namespace ostrel::platform
