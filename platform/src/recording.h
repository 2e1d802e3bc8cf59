#pragma once

// Recording of transactions to a file (BINDER_HOST_RECORD=<path>) or to a descriptor
// (Recording_start), in the format of binder_host/recording.h. Off, each hook costs a relaxed
// load and the trace's check; the clock is read only while the trace or a recording is on.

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

// One transaction on its send or serve path: when it started, if the trace or a recording is
// on; while a recording is on, it counts as in flight, so that stopping a recording first lets
// the transactions it saw start be written (a callback still being served, say).
class Span {
  public:
    Span() : counted_(active()) {
        if (counted_ || trace::enabled()) started_ = std::chrono::steady_clock::now();
        if (counted_) enter();
    }
    ~Span() {
        if (counted_) leave();
    }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    std::chrono::steady_clock::time_point started() const { return started_; }

  private:
    static void enter();
    static void leave();

    const bool counted_;
    std::chrono::steady_clock::time_point started_{};
};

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
