// Replaces the global operator new to count allocations; kept in its own file so the compiler
// never sees the replacement and its callers together.
#include "tests/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread: what the frame's own thread allocates, not a worker running beside it (the
// music being synthesised in the background).
thread_local std::size_t t_count = 0;
}  // namespace

namespace hv::test {
std::size_t allocationCount() {
    return t_count;
}
}  // namespace hv::test

void* operator new(std::size_t n) {
    ++t_count;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
