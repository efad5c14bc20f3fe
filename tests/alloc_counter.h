// Counts heap allocations of the whole test binary (link alloc_counter.cpp into it).
#pragma once

#include <cstddef>

namespace hv::test {
std::size_t allocationCount();
}
