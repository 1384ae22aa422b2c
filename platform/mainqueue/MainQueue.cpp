/*
 * Work posted from any thread collects in a vector under a mutex; the draining thread swaps the
 * whole vector out and runs it with the lock released. One atomic pointer selects the queue that
 * mainQueue() hands out, and while it is null a default queue built on first use serves instead.
 */
#include "MainQueue.h"

#include <atomic>
#include <utility>

namespace ostrel::platform {

DrainableMainQueue::DrainableMainQueue() : mainThread_(std::this_thread::get_id()) {}

void DrainableMainQueue::async(Work work) {
    if (!work) return;
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
}

bool DrainableMainQueue::isMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

size_t DrainableMainQueue::drain() {
    size_t ran = 0;
    // Repeats until a pass finds nothing: if three items are queued and one posts a fourth, the
    // batches are 3 and 1 and the result is 4.
    for (;;) {
        std::vector<Work> batch;
        {
            std::lock_guard lock(mutex_);
            // Set before the work runs, so isMainThread() asked from inside an item already
            // answers for this thread.
            mainThread_ = std::this_thread::get_id();
            if (queue_.empty()) return ran;
            batch.swap(queue_);
        }
        // Run outside the lock: work may post more work.
        for (auto& w : batch) {
            w();
            ++ran;
        }
    }
}

size_t DrainableMainQueue::drainQueued() {
    std::vector<Work> batch;
    {
        std::lock_guard lock(mutex_);
        mainThread_ = std::this_thread::get_id();
        batch.swap(queue_);
    }
    for (auto& w : batch) w();
    return batch.size();
}

size_t DrainableMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

namespace {
DrainableMainQueue& defaultQueue() {
    static DrainableMainQueue q;
    return q;
}
std::atomic<MainQueue*> gQueue{nullptr};
}  // namespace

MainQueue& mainQueue() {
    MainQueue* q = gQueue.load(std::memory_order_acquire);
    return q ? *q : defaultQueue();
}

void setMainQueue(MainQueue* queue) { gQueue.store(queue, std::memory_order_release); }

size_t drainDefaultMainQueue() { return defaultQueue().drain(); }

ScopedDrainableMainQueue::ScopedDrainableMainQueue()
    : previous_(gQueue.load(std::memory_order_acquire)) {
    setMainQueue(&queue_);
}

ScopedDrainableMainQueue::~ScopedDrainableMainQueue() { setMainQueue(previous_); }

}  // namespace ostrel::platform
