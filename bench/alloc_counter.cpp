#include "alloc_counter.h"

#include <atomic>
#include <cstddef>

// glibc's own entry points, which its malloc and free forward to: defining malloc here replaces
// it for every library of the process, operator new in libstdc++ included.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace fingerprint_bench {
namespace {

std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAllocations{0};

inline void count() {
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

void startCountingAllocations() {
    gAllocations.store(0, std::memory_order_relaxed);
    gCounting.store(true, std::memory_order_seq_cst);
}

uint64_t stopCountingAllocations() {
    gCounting.store(false, std::memory_order_seq_cst);
    return gAllocations.load(std::memory_order_relaxed);
}

}  // namespace fingerprint_bench

extern "C" {

void* malloc(size_t size) noexcept {
    fingerprint_bench::count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    fingerprint_bench::count();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
    fingerprint_bench::count();
    return __libc_realloc(pointer, size);
}

}  // extern "C"
