#pragma once
// A serial work queue: one worker thread runs posted work in order, one item at a time. The
// stand-in for a serial dispatch queue (the take library's file work, peak overviews).
//
// Threads: async() and sync() from any thread except a real-time one (they allocate and lock).
// The worker runs at normal priority. Work that throws terminates the process, as it would on
// a dispatch queue.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ostrel::platform {

class SerialQueue {
public:
    using Work = std::function<void()>;

    // Starts the worker thread. `label` names the queue (and, cut to 15 bytes, the thread).
    explicit SerialQueue(std::string label);
    // Runs whatever is still queued, then ends the worker. Must not be called from the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues `work` to run on the worker after everything posted before it.
    void async(Work work);

    // Blocks until everything posted before the call has run. From the worker itself it returns
    // at once (waiting there could never end).
    void sync();

    // True on the worker thread.
    bool isCurrent() const;

    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // work arrived or stop asked
    std::condition_variable done_;  // an item finished
    std::deque<Work> queue_;
    uint64_t posted_ = 0;    // items ever queued
    uint64_t finished_ = 0;  // items ever run
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace ostrel::platform
