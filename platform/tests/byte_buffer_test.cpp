// The platform's copy at every placement its vector path takes, and byte buffers keeping their
// bytes as they grow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "byte_buffer.h"

using binder_host::ByteBuffer;
using binder_host::copyBytes;
using binder_host::copyToShared;

// Both copies, the plain one and the one into a peer's memory, with streaming stores (from the
// first 16-byte boundary on, plain bytes around them) and without.
TEST(CopyBytes, CopiesExactlyTheBytesAtEveryDistanceAndSize) {
    constexpr size_t kGuard = 64;
    const size_t saved = binder_host::streamingThreshold();
    for (size_t streaming : {size_t{0}, size_t{2048}, SIZE_MAX}) {
        binder_host::setStreamingThreshold(streaming);
        for (auto copy : {&copyBytes, &copyToShared}) {
            for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{63},
                                size_t{65}, size_t{2047}, size_t{2048}, size_t{2049},
                                size_t{4096 + 13}, size_t{64 * 1024}, size_t{64 * 1024 + 63}}) {
                for (size_t distance : {0, 1, 4, 12, 31, 32, 63, 64, 65, 2048}) {
                    std::vector<uint8_t> from(size + 4096);
                    for (size_t i = 0; i < from.size(); ++i)
                        from[i] = static_cast<uint8_t>(i * 7 + 3);
                    std::vector<uint8_t> to(size + 8192 + 2 * kGuard, 0xee);
                    // The destination lies distance bytes past the source modulo a page.
                    const auto source = reinterpret_cast<uintptr_t>(from.data());
                    const auto base = reinterpret_cast<uintptr_t>(to.data()) + kGuard;
                    const size_t shift = (source + distance - base) % 4096;
                    uint8_t* into = to.data() + kGuard + shift;
                    copy(into, from.data(), size);
                    EXPECT_TRUE(std::equal(from.begin(), from.begin() + size, into))
                            << size << " " << distance;
                    EXPECT_EQ(into[-1], 0xee) << size << " " << distance;
                    EXPECT_EQ(into[size], 0xee) << size << " " << distance;
                }
            }
        }
    }
    binder_host::setStreamingThreshold(saved);
}

TEST(ByteBufferTest, GrowingKeepsTheBytesAndClearingKeepsTheBlock) {
    ByteBuffer buffer;
    const std::vector<uint8_t> first = {1, 2, 3, 4, 5};
    buffer.append(first.data(), first.size());
    buffer.resize(100000);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), buffer.begin()));
    const size_t capacity = buffer.capacity();
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), capacity);
    buffer.assign(first.data(), 2);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), (std::vector<uint8_t>{1, 2}));
    ByteBuffer other;
    other.swap(buffer);
    EXPECT_EQ(other.size(), 2u);
    EXPECT_EQ(buffer.size(), 0u);
}
