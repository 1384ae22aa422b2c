/*
 * Each wrapper adds one to a counter of the calling thread, then forwards to the real function and
 * returns its result unchanged.
 */
#include "LockCounter.h"

#include <pthread.h>
#include <semaphore.h>

namespace {
// One counter per thread needs no atomic or lock, as each thread touches just its own.
thread_local uint64_t t_locks = 0;
}  // namespace

namespace ostrel::testing {
uint64_t threadLockCount() { return t_locks; }
}  // namespace ostrel::testing

// The linker sends every call of the wrapped functions here (--wrap=NAME) and __real_NAME to the
// function itself.
extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t*);
int __real_pthread_mutex_trylock(pthread_mutex_t*);
int __real_pthread_rwlock_rdlock(pthread_rwlock_t*);
int __real_pthread_rwlock_wrlock(pthread_rwlock_t*);
int __real_sem_wait(sem_t*);

int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
    ++t_locks;
    return __real_pthread_mutex_lock(m);
}
// A try that fails counts too: the counter goes up before the outcome is known.
int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) {
    ++t_locks;
    return __real_pthread_mutex_trylock(m);
}
int __wrap_pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    ++t_locks;
    return __real_pthread_rwlock_rdlock(l);
}
int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    ++t_locks;
    return __real_pthread_rwlock_wrlock(l);
}
int __wrap_sem_wait(sem_t* s) {
    ++t_locks;
    return __real_sem_wait(s);
}
}
