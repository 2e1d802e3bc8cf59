#pragma once

// Recording of transactions to a file (BINDER_HOST_RECORD=<path>) or to a descriptor
// (Recording_start), in the format of binder_host/recording.h. Off, each hook costs one relaxed
// load; the clock is read only while the trace or a recording is on.

#include <android/binder_ibinder.h>
#include <binder_host/recording.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "trace.h"

namespace binder_host::recording {

extern std::atomic<uint32_t> gActiveRecordings;

inline bool active() {
    return gActiveRecordings.load(std::memory_order_relaxed) != 0;
}

// When a traced or recorded transaction starts.
inline std::chrono::steady_clock::time_point start() {
    return trace::enabled() || active() ? std::chrono::steady_clock::now()
                                        : std::chrono::steady_clock::time_point{};
}

struct Event {
    Direction direction;
    const AIBinder* target;  // null for the root query
    const std::string* descriptor;
    uint32_t code;
    uint32_t flags;
    int32_t status;
    const AParcel* request;
    const AParcel* reply;  // null unless a two-way call was answered with STATUS_OK
    size_t fdCount;
    std::chrono::steady_clock::time_point started;
};
void write(const Event& event);
// A binder going away: a later binder at its address gets a handle of its own.
void forget(const AIBinder* binder);

}  // namespace binder_host::recording
