#pragma once
// Timers of the main thread: work that runs once after a delay (the main queue's "after") and
// repeating timers (the main run loop's), both firing on the main thread.
//
//     auto poll = timers.every(0.25, [weak] { ... });   // fires until `poll` is gone
//     timers.after(0.3, [weak] { ... });
//
// Implementations:
//  - ThreadMainTimers: a timer thread that posts each firing to the process's main queue when it
//    is due; what runs it is the queue's business (a Qt event loop, or drain() in a tool).
//    mainTimers() is one of these unless a program installs another.
//  - ManualMainTimers: a clock that moves only when a test advances it; firings run on the
//    advancing thread, in time order.
//
// Threads: make and cancel timers on the main thread. Never from a real-time thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::platform {

// A repeating timer; destroying it invalidates it.
class MainTimer {
public:
    virtual ~MainTimer() = default;
    // Stops it for good: no firing starts after this returns. May be called from its own firing.
    virtual void invalidate() = 0;
};

class MainTimers {
public:
    using Work = std::function<void()>;
    virtual ~MainTimers() = default;

    // Runs `work` once on the main thread `seconds` from now (0 or less: at the next turn).
    virtual void after(double seconds, Work work) = 0;

    // Fires `fire` on the main thread every `seconds` (at least 1 ms) until the timer is
    // invalidated or destroyed. The first firing is one interval from now.
    [[nodiscard]] virtual std::unique_ptr<MainTimer> every(double seconds, Work fire) = 0;
};

// Posts due work to mainQueue() from a thread of its own.
class ThreadMainTimers final : public MainTimers {
public:
    ThreadMainTimers();
    // Ends the thread; work not yet due is dropped.
    ~ThreadMainTimers() override;
    ThreadMainTimers(const ThreadMainTimers&) = delete;
    ThreadMainTimers& operator=(const ThreadMainTimers&) = delete;

    void after(double seconds, Work work) override;
    std::unique_ptr<MainTimer> every(double seconds, Work fire) override;

private:
    struct Entry;
    void schedule(std::shared_ptr<Entry> entry);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<Entry>> entries_;  // guarded by mutex_
    bool stop_ = false;
    std::thread thread_;
};

// A test clock. Time starts at 0 and moves only in advance().
class ManualMainTimers final : public MainTimers {
public:
    ManualMainTimers() = default;
    ~ManualMainTimers() override;

    void after(double seconds, Work work) override;
    std::unique_ptr<MainTimer> every(double seconds, Work fire) override;

    // Moves the clock `seconds` ahead, running every firing that falls due on the way (those
    // scheduled by firings too) at its own time, earliest first, on the calling thread.
    void advance(double seconds);
    // Seconds since the start.
    double now() const { return now_; }
    // Timers and pending work not yet cancelled.
    size_t pending() const;

private:
    struct Entry;
    double now_ = 0;
    uint64_t order_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// The process's timers: a ThreadMainTimers made on first use (never destroyed) unless
// setMainTimers() installed others; nullptr restores it. Installed timers must outlive every use.
MainTimers& mainTimers();
void setMainTimers(MainTimers* timers);

}  // namespace ostrel::platform
