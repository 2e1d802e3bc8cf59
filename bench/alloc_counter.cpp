#include "alloc_counter.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>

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

// The traced allocations of the current count: slots filled in the order of the count, each
// marked once its stack is in.
constexpr int kMaxTraced = 64;
constexpr int kTraceDepth = 32;
struct Traced {
    std::atomic<bool> ready{false};
    size_t size = 0;
    int depth = 0;
    void* frames[kTraceDepth];
};
int gTraceFirst = 0;
Traced gTraced[kMaxTraced];
// backtrace() may allocate (its unwinder is loaded on first use): what it allocates is counted,
// not traced.
thread_local bool tTracing = false;

inline void count(size_t size) {
    if (!gCounting.load(std::memory_order_relaxed)) return;
    const uint64_t n = gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (n >= static_cast<uint64_t>(gTraceFirst) || tTracing) return;
    tTracing = true;
    Traced& traced = gTraced[n];
    traced.size = size;
    traced.depth = backtrace(traced.frames, kTraceDepth);
    traced.ready.store(true, std::memory_order_release);
    tTracing = false;
}

void printTraced(uint64_t total) {
    const uint64_t kept = std::min<uint64_t>(total, static_cast<uint64_t>(gTraceFirst));
    for (uint64_t i = 0; i < kept; ++i) {
        Traced& traced = gTraced[i];
        if (!traced.ready.exchange(false, std::memory_order_acquire)) continue;
        std::fprintf(stderr, "allocation %llu of %llu in process %d, %zu bytes:\n",
                     static_cast<unsigned long long>(i + 1), static_cast<unsigned long long>(total),
                     static_cast<int>(getpid()), traced.size);
        std::fflush(stderr);
        backtrace_symbols_fd(traced.frames, traced.depth, STDERR_FILENO);
    }
}

}  // namespace

void startCountingAllocations() {
    gAllocations.store(0, std::memory_order_relaxed);
    gCounting.store(true, std::memory_order_seq_cst);
}

uint64_t stopCountingAllocations() {
    gCounting.store(false, std::memory_order_seq_cst);
    const uint64_t total = gAllocations.load(std::memory_order_relaxed);
    if (gTraceFirst > 0) printTraced(total);
    return total;
}

void traceAllocations(int first) {
    void* warm[1];
    backtrace(warm, 1);
    gTraceFirst = std::clamp(first, 0, kMaxTraced);
}

}  // namespace fingerprint_bench

extern "C" {

void* malloc(size_t size) noexcept {
    fingerprint_bench::count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept {
    fingerprint_bench::count(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) noexcept {
    fingerprint_bench::count(size);
    return __libc_realloc(pointer, size);
}

}  // extern "C"
