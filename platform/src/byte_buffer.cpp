// Parcel bytes and the copy that every large payload goes through.

#include "byte_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace binder_host {

namespace {

// Measured (payload_bench, BM_SharedStreaming against BM_SharedPlain, processors halting and
// kept awake): a plain copy hands the bytes over as fast or faster at every size up to the
// largest frame's, 32 KiB to 1000 KiB, since the reader takes them from the shared cache.
std::atomic<size_t> gStreamingThreshold{SIZE_MAX};

#ifndef F_SEAL_FUTURE_WRITE
constexpr int F_SEAL_FUTURE_WRITE = 0x0010;
#endif

#if defined(__x86_64__)
struct Block {
    __m128i a, b, c, d;
};

Block load(const uint8_t* from) {
    const auto* at = reinterpret_cast<const __m128i*>(from);
    return {_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2),
            _mm_loadu_si128(at + 3)};
}

// Streaming stores, which bypass this processor's cache; to is 16-byte aligned.
void stream(uint8_t* to, const Block& block) {
    auto* at = reinterpret_cast<__m128i*>(to);
    _mm_stream_si128(at, block.a);
    _mm_stream_si128(at + 1, block.b);
    _mm_stream_si128(at + 2, block.c);
    _mm_stream_si128(at + 3, block.d);
}

#endif

}  // namespace

void copyBytes(void* to, const void* from, size_t n) {
    if (n > 0) std::memcpy(to, from, n);
}

void setStreamingThreshold(size_t bytes) {
    gStreamingThreshold.store(bytes, std::memory_order_relaxed);
}

size_t streamingThreshold() {
    return gStreamingThreshold.load(std::memory_order_relaxed);
}

void copyToShared(void* to, const void* from, size_t n) {
    if (n < streamingThreshold()) return copyBytes(to, from, n);
#if defined(__x86_64__)
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    const size_t head = std::min(n, (16 - reinterpret_cast<uintptr_t>(out) % 16) % 16);
    std::memcpy(out, in, head);
    size_t at = head;
    for (; at + sizeof(Block) <= n; at += sizeof(Block)) stream(out + at, load(in + at));
    std::memcpy(out + at, in + at, n - at);
    _mm_sfence();  // streaming stores are ordered by nothing else: the reader may look at once
#else
    if (n > 0) std::memcpy(to, from, n);
#endif
}

void ByteBuffer::append(const uint8_t* bytes, size_t n) {
    const size_t at = size_;
    resize(size_ + n);
    copyBytes(data_ + at, bytes, n);
}

void ByteBuffer::assign(const uint8_t* bytes, size_t n) {
    clear();
    append(bytes, n);
}

void ByteBuffer::swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(fd_, other.fd_);
    std::swap(owner_, other.owner_);
}

void ByteBuffer::release() {
    if (fd_ >= 0) {
        ::munmap(data_, capacity_);
        ::close(fd_);
    } else if (data_ != nullptr) {
        ::operator delete(data_ - kHeadroom);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    fd_ = -1;
    owner_ = 0;
}

bool ByteBuffer::makeShared(size_t capacity, uint64_t owner) {
    capacity = std::max(capacity, size_);
    const int fd = ::memfd_create("binder-data", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    void* base = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(capacity)) == 0) {
        base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // The seals go on once this side's writable mapping exists: no later one can be made.
    if (base == MAP_FAILED ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) !=
                0) {
        if (base != MAP_FAILED) ::munmap(base, capacity);
        ::close(fd);
        return false;
    }
    auto* block = static_cast<uint8_t*>(base);
    const size_t size = size_;
    if (size > 0) copyBytes(block, data_, size);
    release();
    data_ = block;
    size_ = size;
    capacity_ = capacity;
    fd_ = fd;
    owner_ = owner;
    return true;
}

// Moves the bytes to a heap block of capacity (at least size_) bytes.
void ByteBuffer::reallocate(size_t capacity) {
    auto* base = static_cast<uint8_t*>(::operator new(kHeadroom + capacity, std::nothrow));
    if (base == nullptr) throw std::bad_alloc();
    uint8_t* block = base + kHeadroom;
    const size_t keep = std::min(size_, capacity);
    if (keep > 0) copyBytes(block, data_, keep);
    release();
    data_ = block;
    size_ = keep;
    capacity_ = capacity;
}

}  // namespace binder_host
