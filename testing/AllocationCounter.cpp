/*
 * Replaces the C allocation functions and the global new and delete operators, so that requests
 * through them are counted per thread while glibc still does the work. The operators call glibc's
 * entry points directly and not the malloc below, so one `new` counts once. Releases are not
 * counted and nothing resets the count, so a caller takes the difference between two readings on
 * the same thread.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

// glibc's own entry points, so the counting versions below can forward to them.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Each thread has its own, so no locking is needed; the constant initialiser means no code has to
// run before the first allocation.
thread_local uint64_t t_allocations = 0;

// A size of zero becomes one byte, because operator new must not return null.
void* countedAlloc(size_t size) {
    ++t_allocations;
    void* p = __libc_malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* countedAlignedAlloc(size_t size, std::align_val_t align) {
    ++t_allocations;
    void* p = __libc_memalign(size_t(align), size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace ostrel::testing {
uint64_t threadAllocationCount() { return t_allocations; }
}  // namespace ostrel::testing

extern "C" {
void* malloc(size_t size) {
    ++t_allocations;
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    ++t_allocations;
    return __libc_calloc(n, size);
}
// Counts one per call, even when the block grows in place.
void* realloc(void* p, size_t size) {
    ++t_allocations;
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(size_t size) { return countedAlloc(size); }
void* operator new[](size_t size) { return countedAlloc(size); }
// Cannot share countedAlloc, which throws: here failure is reported as null.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return __libc_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return __libc_malloc(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t a) { return countedAlignedAlloc(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return countedAlignedAlloc(size, a); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
// Memory from __libc_memalign goes back through the same __libc_free, so size and alignment can be
// ignored.
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
