#pragma once

// Counts heap allocations (malloc, calloc, realloc, and operator new, which takes the same
// path) of the whole process while counting is on. Off, the hook costs one relaxed load, so
// it does not touch the timed cases or contend between their threads.

#include <cstdint>

namespace fingerprint_bench {

// Sets the count to zero and starts counting.
void startCountingAllocations();
// Stops counting and returns the allocations since the last start.
uint64_t stopCountingAllocations();
// From now on, also keeps the call stacks of the first `first` allocations of each count
// (at most 64) and prints them to stderr when it stops. Set before the peers are forked, so
// that the service's counts print theirs too.
void traceAllocations(int first);

}  // namespace fingerprint_bench
