#pragma once

// The bytes call's payload sizes, the same in every benchmark binary, and how a size reads in a
// benchmark's name (16B, 4KiB).

#include <cstddef>
#include <string>

namespace fingerprint_bench {

constexpr size_t kPayloadSizes[] = {16, 4 * 1024, 64 * 1024, 512 * 1024};

inline std::string sizeName(size_t bytes) {
    return bytes % 1024 == 0 ? std::to_string(bytes / 1024) + "KiB" : std::to_string(bytes) + "B";
}

}  // namespace fingerprint_bench
