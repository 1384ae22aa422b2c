#pragma once
// Counts the lock calls made by the calling thread, for tests that prove a real-time path never
// takes a lock. Linking ostrel_testing_locks routes pthread_mutex_lock, pthread_mutex_trylock,
// pthread_rwlock_rdlock, pthread_rwlock_wrlock and sem_wait through counting wrappers by the
// linker's --wrap: calls from code linked statically into the test program are seen (std::mutex
// included), calls made inside shared libraries are not.
#include <cstdint>

namespace ostrel::testing {

// Lock calls made by this thread since it started.
uint64_t threadLockCount();

// Counts the lock calls of the current thread while it lives.
class ScopedLockCount {
public:
    ScopedLockCount() : start_(threadLockCount()) {}
    uint64_t count() const { return threadLockCount() - start_; }

private:
    uint64_t start_;
};

}  // namespace ostrel::testing
