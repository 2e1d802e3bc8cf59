// Replaces the global operator new and delete of the program that links this in.

#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Additions and reads are relaxed: the total stays exact, but it orders no other memory between
// threads.
std::atomic<uint64_t> gCount{0};
// The initial-exec model reaches the variable at a fixed offset from the thread pointer, with no
// call into the runtime that could itself allocate inside operator new.
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tCount = 0;

void* allocate(size_t size) noexcept {
    gCount.fetch_add(1, std::memory_order_relaxed);
    ++tCount;
    // malloc(0) may return null, which operator new would turn into bad_alloc, so an empty request
    // takes one byte.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace allocation_counter {

uint64_t count() {
    return gCount.load(std::memory_order_relaxed);
}

uint64_t threadCount() {
    return tCount;
}

}  // namespace allocation_counter

void* operator new(size_t size) {
    if (void* block = allocate(size)) return block;
    throw std::bad_alloc();
}

void* operator new[](size_t size) {
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}
