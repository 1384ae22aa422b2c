/*
 * Both kinds of timer keep shared entries holding a due time, an interval and the work, and
 * repeatedly pick the entry with the earliest due time. The threaded one sleeps until that time
 * and posts the work to the main queue; the manual one runs it directly while advance() moves a
 * simulated clock. A repeating timer's handle shares its entry and cancels by setting a flag,
 * which the loops check before they choose an entry.
 */
#include "MainTimers.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "MainQueue.h"

namespace ostrel::platform {
namespace {

// The floor also keeps a repeating entry's interval above zero, since zero marks an entry that
// fires once and is then removed.
constexpr double kMinimumInterval_s = 0.001;

// Cancels its entry when invalidated or destroyed.
template <class Entry>
class EntryTimer final : public MainTimer {
public:
    explicit EntryTimer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~EntryTimer() override { invalidate(); }
    // Only the flag changes here, so no lock is needed and a firing may cancel itself. The entry
    // leaves the list on a later pass of run() or advance(), and sharing it keeps this valid even
    // if the timers object has gone.
    void invalidate() override { entry_->cancelled.store(true, std::memory_order_release); }

private:
    std::shared_ptr<Entry> entry_;
};

}  // namespace

// ---- ThreadMainTimers

struct ThreadMainTimers::Entry {
    std::chrono::steady_clock::time_point due;
    std::chrono::steady_clock::duration interval{0};  // 0: once
    Work work;
    std::atomic<bool> cancelled{false};
};

ThreadMainTimers::ThreadMainTimers() { thread_ = std::thread([this] { run(); }); }

ThreadMainTimers::~ThreadMainTimers() {
    {
        // Set under the mutex so the thread cannot test stop_, miss the change and then go to
        // sleep after the notification has passed.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ThreadMainTimers::schedule(std::shared_ptr<Entry> entry) {
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    wake_.notify_all();
}

void ThreadMainTimers::after(double seconds, Work work) {
    auto entry = std::make_shared<Entry>();
    entry->due = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(std::max(0.0, seconds)));
    entry->work = std::move(work);
    schedule(std::move(entry));
}

std::unique_ptr<MainTimer> ThreadMainTimers::every(double seconds, Work fire) {
    auto entry = std::make_shared<Entry>();
    entry->interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(kMinimumInterval_s, seconds)));
    entry->due = std::chrono::steady_clock::now() + entry->interval;
    entry->work = std::move(fire);
    // Passes a copy, because the returned handle needs the same entry to cancel it.
    schedule(entry);
    return std::make_unique<EntryTimer<Entry>>(std::move(entry));
}

void ThreadMainTimers::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        std::erase_if(entries_, [](const auto& e) { return e->cancelled.load(std::memory_order_acquire); });
        if (entries_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto next = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a->due < b->due; });
        const auto now = std::chrono::steady_clock::now();
        if ((*next)->due > now) {
            // The wait may end early because a new entry arrived, perhaps one due sooner, so the
            // loop starts over and picks the earliest again.
            wake_.wait_until(lock, (*next)->due);
            continue;
        }
        // Holds the entry on its own, as the erase below invalidates the iterator and the list may
        // change once the lock is released.
        std::shared_ptr<Entry> entry = *next;
        if (entry->interval.count() > 0) {
            // A late firing does not bunch up the ones after it.
            entry->due += entry->interval;
            // With a 10 ms interval, a firing due at 100 ms but handled at 135 ms would next be
            // due at 110 ms. That has passed, so it becomes 145 ms and the missed firings are
            // skipped.
            if (entry->due <= now) entry->due = now + entry->interval;
        } else {
            entries_.erase(next);
        }
        // The mutex is not held while calling into the queue, so other threads can schedule
        // meanwhile and no lock order arises between the two.
        lock.unlock();
        mainQueue().async([entry] {
            // Checked again at run time because the timer can be invalidated between the post and
            // the moment the queue gets to it.
            if (!entry->cancelled.load(std::memory_order_acquire)) entry->work();
        });
        lock.lock();
    }
}

// ---- ManualMainTimers

struct ManualMainTimers::Entry {
    double due = 0;
    double interval = 0;  // 0: once
    uint64_t order = 0;   // ties fire in the order they were scheduled
    Work work;
    std::atomic<bool> cancelled{false};
};

ManualMainTimers::~ManualMainTimers() = default;

void ManualMainTimers::after(double seconds, Work work) {
    auto entry = std::make_shared<Entry>();
    entry->due = now_ + std::max(0.0, seconds);
    entry->order = order_++;
    entry->work = std::move(work);
    entries_.push_back(std::move(entry));
}

std::unique_ptr<MainTimer> ManualMainTimers::every(double seconds, Work fire) {
    auto entry = std::make_shared<Entry>();
    entry->interval = std::max(kMinimumInterval_s, seconds);
    entry->due = now_ + entry->interval;
    entry->order = order_++;
    entry->work = std::move(fire);
    entries_.push_back(entry);
    return std::make_unique<EntryTimer<Entry>>(std::move(entry));
}

void ManualMainTimers::advance(double seconds) {
    const double target = now_ + std::max(0.0, seconds);
    for (;;) {
        std::erase_if(entries_, [](const auto& e) { return e->cancelled.load(std::memory_order_acquire); });
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a->due < b->due || (a->due == b->due && a->order < b->order);
        });
        // A small tolerance, so that ten steps of 0.1 s reach a firing due at 1.0 s.
        if (next == entries_.end() || (*next)->due > target + 1e-9) break;
        // Keeps the entry alive while its work runs, since that work may schedule more and
        // reallocate the list.
        std::shared_ptr<Entry> entry = *next;
        now_ = std::max(now_, entry->due);
        if (entry->interval > 0) {
            // Rearmed before the work runs, counting from the due time so that the period does not
            // drift with the size of the steps. The fresh order number puts it behind entries
            // already waiting for the same instant: two 1 s timers with orders 0 and 1 get 2 and
            // 3, and keep their turn.
            entry->due += entry->interval;
            entry->order = order_++;
        } else {
            entries_.erase(next);
        }
        entry->work();
    }
    now_ = target;
}

size_t ManualMainTimers::pending() const {
    return size_t(std::count_if(entries_.begin(), entries_.end(),
                                [](const auto& e) { return !e->cancelled.load(std::memory_order_acquire); }));
}

// ---- The process's timers

namespace {
std::atomic<MainTimers*> gTimers{nullptr};
}  // namespace

MainTimers& mainTimers() {
    if (MainTimers* t = gTimers.load(std::memory_order_acquire)) return *t;
    // Built only when a call finds nothing installed, so a program that installs its own timers
    // first does not start this thread. Initialisation of a local static is thread-safe.
    static ThreadMainTimers* process = new ThreadMainTimers;  // lives to the end of the process
    return *process;
}

void setMainTimers(MainTimers* timers) { gTimers.store(timers, std::memory_order_release); }

}  // namespace ostrel::platform
