#pragma once
// Counts heap allocations made by the calling thread, for tests that prove a real-time path
// never allocates. Linking ostrel_testing_alloc replaces the global operator new/delete and
// malloc-family entry points with counting versions.
#include <cstdint>

namespace ostrel::testing {

// Allocations (operator new and malloc/calloc/realloc/aligned allocations) made by this thread
// since it started.
uint64_t threadAllocationCount();

// Counts the allocations of the current thread while it lives.
class ScopedAllocationCount {
public:
    ScopedAllocationCount() : start_(threadAllocationCount()) {}
    uint64_t count() const { return threadAllocationCount() - start_; }

private:
    uint64_t start_;
};

}  // namespace ostrel::testing
