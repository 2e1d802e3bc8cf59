#pragma once

// The transaction trace: with BINDER_HOST_TRACE set (to 1 for standard error, or to a file's
// path), one line per transaction sent or served and per connection closed by a fault.

#include <binder_host/binder_host.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace binder_host::trace {

bool enabled();
// When a traced transaction starts; the clock is read only while tracing is on.
inline std::chrono::steady_clock::time_point start() {
    return enabled() ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
}

struct Transaction {
    const char* direction;  // "send" or "serve"
    const std::string* descriptor;
    uint32_t code;
    uint32_t flags;
    size_t inBytes;
    size_t outBytes;
    std::chrono::steady_clock::duration took;
    int32_t status;
};
void write(const Transaction& transaction);
void writeClose(FrameError reason);

}  // namespace binder_host::trace
