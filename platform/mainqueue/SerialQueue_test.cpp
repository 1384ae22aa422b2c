/*
 * Each test posts work to a real worker thread and then uses sync() or the destructor as the point
 * after which plain variables can be read. Together they cover order, thread identity, posting
 * from the worker, shutdown and many posters at once.
 */
#include "SerialQueue.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

TEST(SerialQueue, RunsWorkInPostingOrderOnOneOtherThread) {
    SerialQueue queue("org.ostrel.test.serial");
    std::vector<int> order;  // touched only by the worker until sync() returns
    std::thread::id worker;
    bool sameThread = true;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            // The first item records the worker's id and the later ones compare with it.
            if (i == 0) worker = std::this_thread::get_id();
            sameThread = sameThread && std::this_thread::get_id() == worker && queue.isCurrent();
            order.push_back(i);
        });
    }
    queue.sync();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(sameThread);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, WorkPostedFromTheWorkerRunsAfterTheCurrentItemAndSyncThereDoesNotWait) {
    SerialQueue queue("inner");
    // Destroyed before the queue, which is declared earlier, so all work must have finished by the
    // end of the test; the two sync() calls below see to that.
    std::vector<int> order;
    queue.async([&] {
        queue.async([&] { order.push_back(2); });
        queue.sync();  // would deadlock if it waited on the worker
        order.push_back(1);
    });
    queue.sync();  // covers only the outer item
    queue.sync();  // the inner one was posted before this call
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, DestructionRunsWhatIsStillQueued) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("drain");
        // The sleep holds the worker so that the ten items after it are likely still waiting when
        // the queue is destroyed. All of them count: 1 + 10 = 11.
        queue.async([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); ++ran; });
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 11);
}

TEST(SerialQueue, ItemsNeverOverlapWhenManyThreadsPost) {
    SerialQueue queue("many");
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int total = 0;  // worker only
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                queue.async([&] {
                    // fetch_add returns the previous value, so anything but 0 means another item
                    // was still inside.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    ++total;
                    inside.fetch_sub(1);
                });
            }
        });
    }
    // Once the posters have ended, all 4 × 250 items are queued, and the sync() that follows waits
    // for the full 1000.
    for (auto& p : posters) p.join();
    queue.sync();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(total, 1000);
}

}  // namespace
}  // namespace ostrel::platform
