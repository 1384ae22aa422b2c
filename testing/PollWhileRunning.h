#pragma once
// Test support for thread races (stress tests under ThreadSanitizer): one thread works, typically
// rendering, while the test's thread keeps poking at the same object.
#include <atomic>
#include <thread>

namespace ostrel::testing {

// Runs `work()` on a new thread and calls `poll(turn)` on the calling thread with turn 0, 1, ...:
// the work starts once the first call has returned, and the calls go on, yielding between them,
// for as long as it runs. So there is at least one call however the threads are scheduled (a
// loaded machine may let the work run to its end before the polling thread runs again).
// Returns once the work has ended and its thread is joined, with the number of poll calls.
template <class Work, class Poll>
int pollWhileRunning(Work&& work, Poll&& poll)
{
    std::atomic<bool> polled{false}, done{false};
    std::thread worker([&] {
        while (!polled.load(std::memory_order_acquire)) std::this_thread::yield();
        work();
        done.store(true, std::memory_order_release);
    });
    int turn = 0;
    do {
        poll(turn);
        ++turn;
        polled.store(true, std::memory_order_release);
        std::this_thread::yield();
    } while (!done.load(std::memory_order_acquire));
    worker.join();
    return turn;
}

}  // namespace ostrel::testing
