/*
 * These tests pin down when posted work runs, on which thread, and which queue mainQueue() returns
 * while a scoped one is installed.
 */
#include "MainQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using ostrel::platform::DrainableMainQueue;
using ostrel::platform::mainQueue;
using ostrel::platform::ScopedDrainableMainQueue;

TEST(DrainableMainQueue, RunsInOrderOnlyWhenDrainedIncludingWorkPostedWhileDraining) {
    DrainableMainQueue q;
    std::vector<int> order;
    q.async([&] { order.push_back(1); });
    q.async([&] {
        order.push_back(2);
        // Posted while the first batch of three runs, so it lands in a second batch, after 3. The
        // same drain() still picks it up and counts it, giving 4.
        q.async([&] { order.push_back(4); });
    });
    q.async([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(q.pending(), 3u);
    EXPECT_EQ(q.drain(), 4u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(q.drain(), 0u);
}

TEST(DrainableMainQueue, DrainQueuedLeavesWorkPostedWhileDrainingForLater) {
    DrainableMainQueue q;
    std::vector<int> order;
    q.async([&] {
        order.push_back(1);
        q.async([&] { order.push_back(3); });
    });
    q.async([&] { order.push_back(2); });
    // The nested post goes to the emptied queue rather than the batch being run, so two items run
    // and one stays pending.
    EXPECT_EQ(q.drainQueued(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(q.pending(), 1u);
    EXPECT_EQ(q.drainQueued(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DrainableMainQueue, WorkPostedFromOtherThreadsRunsOnTheDrainingThread) {
    DrainableMainQueue q;
    std::thread::id ranOn;
    bool mainInside = false;
    std::thread t([&] {
        // The test thread built the queue and nothing has drained it yet, so it still counts as
        // the main thread.
        EXPECT_FALSE(q.isMainThread());
        q.async([&] {
            ranOn = std::this_thread::get_id();
            mainInside = q.isMainThread();
        });
    });
    // Joining first guarantees that the item is queued before the drain and that its writes are
    // seen here.
    t.join();
    q.drain();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(mainInside);
}

TEST(MainQueue, ScopedQueueReplacesAndRestoresTheProcessQueue) {
    ostrel::platform::MainQueue* before = &mainQueue();
    {
        ScopedDrainableMainQueue scoped;
        EXPECT_EQ(&mainQueue(), &scoped.queue());
        int ran = 0;
        mainQueue().async([&] { ++ran; });
        EXPECT_EQ(scoped.drain(), 1u);
        EXPECT_EQ(ran, 1);
    }
    EXPECT_EQ(&mainQueue(), before);
}
