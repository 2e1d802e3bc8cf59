#pragma once

// Counts the heap allocations made through operator new (the platform's and the standard
// library's), process-wide and per thread, for tests and benchmarks that measure them.

#include <cstdint>

namespace allocation_counter {

uint64_t count();        // by every thread so far
uint64_t threadCount();  // by the calling thread so far

}  // namespace allocation_counter
