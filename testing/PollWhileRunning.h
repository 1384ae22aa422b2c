#pragma once
// Test support for thread races (stress tests under ThreadSanitizer): one thread works, typically
// rendering, while the test's thread keeps poking at the same object.
#include <atomic>
#include <thread>

namespace ostrel::testing {

// Runs `work()` on a new thread and calls `poll(turn)` on the calling thread with turn 0, 1, ...
// for as long as the work runs (no call at all when it ends first), yielding between calls.
// Returns once the work has ended and its thread is joined, with the number of poll calls.
template <class Work, class Poll>
int pollWhileRunning(Work&& work, Poll&& poll)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done.store(true, std::memory_order_release);
    });
    int turn = 0;
    while (!done.load(std::memory_order_acquire)) {
        poll(turn);
        ++turn;
        std::this_thread::yield();
    }
    worker.join();
    return turn;
}

}  // namespace ostrel::testing
