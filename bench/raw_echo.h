#pragma once

// The floors under a cross-process call: a ping-pong over an AF_UNIX stream socket with an echo
// process that answers as many bytes as each request asks for, and the same bytes through memory
// both processes map, with one copy a side each way and one socket wakeup each way. Every system
// call of either is counted (usage.h).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fingerprint_bench {

// The first bytes of every raw request: its whole length and how many bytes to answer (0: none),
// as a binder frame's header says how much follows.
struct RawHeader {
    uint32_t size;
    uint32_t replySize;
};

// Serves raw requests on fd until the other end closes it or sends nonsense. With lingerUs, the
// echo stays on its processor that long after each reply (running, no system call) before it
// reads again, so that the processor does not halt while the caller turns round.
void serveRaw(int fd, int lingerUs = 0);

// Whole transfers on a blocking descriptor; false when the peer is gone.
bool writeAll(int fd, const void* data, size_t size);
bool readAll(int fd, void* data, size_t size);

// One request of a call's frame size to a raw echo, and its reply.
// Memory mapped by both processes, made before the echo forks: a request area and a reply area.
struct SharedRegion {
    uint8_t* request = nullptr;
    uint8_t* reply = nullptr;
    size_t capacity = 0;
};
bool makeSharedRegion(SharedRegion* region);

// Serves shared-memory requests: a RawHeader on fd says the request is in region.request; the
// echo copies it out, copies its reply into region.reply and answers the reply's size on fd.
void serveShared(int fd, const SharedRegion& region);

// One request copied into the shared area, a wakeup, and the reply copied out after the answer.
class SharedPing {
  public:
    SharedPing(int fd, const SharedRegion& region, size_t requestBytes, size_t replyBytes);
    bool once();

  private:
    int fd_;
    SharedRegion region_;
    RawHeader header_;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> reply_;
};

class RawPing {
  public:
    RawPing(int fd, size_t requestBytes, size_t replyBytes);
    bool once();

  private:
    int fd_;
    std::vector<uint8_t> request_;
    std::vector<uint8_t> reply_;
};

}  // namespace fingerprint_bench
