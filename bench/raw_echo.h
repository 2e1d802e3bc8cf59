#pragma once

// The floor under a cross-process call: a ping-pong over an AF_UNIX stream socket with an echo
// process that answers as many bytes as each request asks for.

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

// Serves raw requests on fd until the other end closes it or sends nonsense.
void serveRaw(int fd);

// Whole transfers on a blocking descriptor; false when the peer is gone.
bool writeAll(int fd, const void* data, size_t size);
bool readAll(int fd, void* data, size_t size);

// One request of a call's frame size to a raw echo, and its reply.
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
