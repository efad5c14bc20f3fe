// Counts heap allocations made by the calling thread (link alloc_counter.cpp into the test).
#pragma once

#include <cstddef>

namespace hv::test {
std::size_t allocationCount();
}
