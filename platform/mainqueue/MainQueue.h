#pragma once
// The main queue: where change notices, observer hops and other "later, on the main thread" work
// runs. Code posts work with mainQueue().async(); the program decides who runs it.
//
// Implementations:
//  - DrainableMainQueue: keeps posted work until drain() runs it on the calling thread. Tests use
//    it to decide exactly when notices arrive; command-line programs (the offline host) drain it
//    at their own safe points. It is the process default.
//  - A Qt event loop implementation lives with the Qt glue and is installed by programs that have
//    an event loop.
//
// Never post from a real-time thread: async() allocates and locks.
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::platform {

class MainQueue {
public:
    using Work = std::function<void()>;
    virtual ~MainQueue() = default;

    // Queues `work` to run later on the main thread, after everything posted before it.
    // Any non-real-time thread may call this.
    virtual void async(Work work) = 0;

    // True when the calling thread is the one that runs this queue's work.
    virtual bool isMainThread() const = 0;
};

// Keeps posted work until drain(). The thread that constructs it counts as the main thread
// until another thread drains it (then the draining thread does).
class DrainableMainQueue final : public MainQueue {
public:
    DrainableMainQueue();

    void async(Work work) override;
    bool isMainThread() const override;

    // Runs the queued work in order on the calling thread, including work queued while draining,
    // until the queue is empty. Returns how many items ran. Work that throws is not caught.
    size_t drain();

    // Runs only the work queued when it is called; work posted meanwhile waits for the next
    // drain. Tests use it to stop between two steps that another thread chains.
    size_t drainQueued();

    // Number of items waiting.
    size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::vector<Work> queue_;
    std::thread::id mainThread_;
};

// The process's main queue. Starts as a process-wide DrainableMainQueue (drainDefaultMainQueue()
// runs it). setMainQueue() replaces it (a Qt program installs its event-loop queue at start-up);
// nullptr restores the default. The queue must outlive every use.
MainQueue& mainQueue();
void setMainQueue(MainQueue* queue);

// Runs the default queue's pending work on the calling thread (see DrainableMainQueue::drain).
// Does nothing useful when another queue is installed.
size_t drainDefaultMainQueue();

// Installs a fresh DrainableMainQueue as the main queue while it lives, restoring the previous
// one afterwards. For tests.
class ScopedDrainableMainQueue {
public:
    ScopedDrainableMainQueue();
    ~ScopedDrainableMainQueue();
    ScopedDrainableMainQueue(const ScopedDrainableMainQueue&) = delete;
    ScopedDrainableMainQueue& operator=(const ScopedDrainableMainQueue&) = delete;

    DrainableMainQueue& queue() { return queue_; }
    size_t drain() { return queue_.drain(); }
    size_t drainQueued() { return queue_.drainQueued(); }

private:
    DrainableMainQueue queue_;
    MainQueue* previous_;
};

}  // namespace ostrel::platform
