#pragma once

// The two processes the benchmark talks to: a binder service and a raw socket echo, each forked
// from the benchmark before it has threads, each killed with it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace fingerprint_bench {

// The first bytes of every raw request: its whole length and how many bytes to answer (0: none),
// as a binder frame's header says how much follows.
struct RawHeader {
    uint32_t size;
    uint32_t replySize;
};

struct Peers {
    pid_t rawPid = -1;
    pid_t servicePid = -1;
    int rawFd = -1;         // raw requests and replies
    int sessionFd = -1;     // connection whose far end offers the session as its root
    int callbackFd = -1;    // connection whose far end offers the one-way callback as its root
    int completionFd = -1;  // the service's callback writes the count of each finished batch here
};

// Forks both peers; must run while the process has one thread. False (and nothing left running)
// on failure.
bool startPeers(Peers* peers);
// Kills and reaps both peers and closes the descriptors still held (set adopted ones to -1).
// Reports a peer that had exited before.
void stopPeers(Peers* peers);

// Whole transfers on a blocking descriptor; false when the peer is gone.
bool writeAll(int fd, const void* data, size_t size);
bool readAll(int fd, void* data, size_t size);

}  // namespace fingerprint_bench
