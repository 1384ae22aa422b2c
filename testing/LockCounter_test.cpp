/*
 * Makes a known number of lock calls and compares it with what ScopedLockCount saw: through the C
 * functions, then the standard library, then from a second thread.
 */
#include "LockCounter.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

using ostrel::testing::ScopedLockCount;

TEST(LockCounter, CountsEachWrappedCallOnTheCallingThreadOnly) {
    ScopedLockCount count;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    ASSERT_EQ(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
    pthread_rwlock_t rw = PTHREAD_RWLOCK_INITIALIZER;
    pthread_rwlock_rdlock(&rw);
    pthread_rwlock_unlock(&rw);
    pthread_rwlock_wrlock(&rw);
    pthread_rwlock_unlock(&rw);
    sem_t s;
    sem_init(&s, 0, 1);
    sem_wait(&s);
    sem_destroy(&s);
    // Two mutex calls, two rwlock calls and sem_wait make 5; the unlocks, sem_init and sem_destroy
    // are not wrapped.
    EXPECT_EQ(count.count(), 5u);

    std::mutex standard;  // the standard library's locks go the same way
    { std::lock_guard<std::mutex> g(standard); }
    std::shared_mutex shared;
    { std::shared_lock<std::shared_mutex> g(shared); }
    // The same scope is still counting: 5 + 1 + 1.
    EXPECT_EQ(count.count(), 7u);

    ScopedLockCount quiet;
    std::thread([&] { std::lock_guard<std::mutex> g(standard); }).join();
    EXPECT_EQ(quiet.count(), 0u);  // the other thread's lock is its own
}
