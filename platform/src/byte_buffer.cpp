// Parcel bytes and the copy that every large payload goes through.

#include "byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace binder_host {

namespace {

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

void copyToShared(void* to, const void* from, size_t n) {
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
}

void ByteBuffer::release() {
    ::operator delete(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

// Moves the bytes to a heap block of capacity (at least size_) bytes.
void ByteBuffer::reallocate(size_t capacity) {
    auto* block =
            static_cast<uint8_t*>(::operator new(std::max<size_t>(capacity, 1), std::nothrow));
    if (block == nullptr) throw std::bad_alloc();
    const size_t keep = std::min(size_, capacity);
    if (keep > 0) copyBytes(block, data_, keep);
    release();
    data_ = block;
    size_ = keep;
    capacity_ = capacity;
}

}  // namespace binder_host
