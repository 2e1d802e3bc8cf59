#pragma once

// The bytes of a parcel or a receive buffer: growth leaves new bytes as they are (every byte is
// written before it is read, so clearing them would be a wasted pass). A buffer may live in
// memory that one peer maps (makeShared), so that its bytes reach that peer without a copy.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace binder_host {

// Copies n bytes between buffers that do not overlap (either may be null when n is 0). The C
// library's copy, whatever the placement: a copy of its own for destinations a few bytes past the
// source modulo a page, where string copies once crawled, measured 21% slower at 512 KiB and 12%
// at 64 KiB (glibc 2.36 on x86-64, optimisations_bench).
void copyBytes(void* to, const void* from, size_t n);
// Copies n bytes into memory that another process reads next. From streamingThreshold() bytes
// on with streaming stores, which keep the lines out of this processor's cache, so the reader
// takes them from memory rather than from here; below it with a plain copy, whose lines the
// reader takes from the shared cache. Measured, the plain copy is as fast or faster at every
// frame's size (payload_bench, BM_SharedStreaming against BM_SharedPlain), so by default
// streaming stores are never used.
void copyToShared(void* to, const void* from, size_t n);
void setStreamingThreshold(size_t bytes);  // SIZE_MAX: never, 0: always
size_t streamingThreshold();

class ByteBuffer {
  public:
    // Bytes ahead of the data in a block on the heap, which the data never takes: a frame's
    // header is written there, so that header and data go to the socket from one place.
    static constexpr size_t kHeadroom = 64;

    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        ByteBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

    // Throw std::bad_alloc; bytes past the old size are left uninitialised. Inline, so that the
    // common case of a size within the block costs a comparison.
    void reserve(size_t capacity) {
        if (capacity > capacity_) reallocate(std::max(capacity, size_));
    }
    void resize(size_t size) {
        if (size > capacity_) reallocate(std::max(size, 2 * capacity_));
        size_ = size;
    }
    // resize() to a size known to be within capacity().
    void resizeInBlock(size_t size) { size_ = size; }
    // Moves the bytes into a new block of capacity bytes (at least size()) of a memfd sealed
    // against shrinking, growing and any later writable mapping, mapped here for writing: a
    // peer given sharedFd() can read the block but never change it. owner names the only peer
    // the block's bytes are for, since that peer can read them as long as it likes. False, the
    // buffer as it was, when no such memory can be made. Growth past the block moves the bytes
    // back to the heap.
    bool makeShared(size_t capacity, uint64_t owner);
    int sharedFd() const { return fd_; }  // -1: on the heap
    // The kHeadroom bytes before data() in a block on the heap, null for shared memory or no
    // block. Whoever owns the buffer may write them; no copy or move of the buffer keeps them.
    uint8_t* headroom() const { return fd_ < 0 && data_ != nullptr ? data_ - kHeadroom : nullptr; }
    uint64_t owner() const { return owner_; }

    void append(const uint8_t* bytes, size_t n);
    void assign(const uint8_t* bytes, size_t n);
    // Keeps the block for reuse.
    void clear() { size_ = 0; }
    void swap(ByteBuffer& other) noexcept;

  private:
    void release();
    void reallocate(size_t capacity);

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    int fd_ = -1;
    uint64_t owner_ = 0;
};

}  // namespace binder_host
