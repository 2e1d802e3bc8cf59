#pragma once

// A peer that speaks raw frames to a connection, as the platform tests and the frame fuzzer do:
// the frame layout is the platform's own (frame_format.h), written by hand.

#include <cstddef>
#include <cstdint>

#include "frame_format.h"

namespace raw_peer {

// A header of type with the magic, the rest zero.
binder_host::wire::WireHeader header(uint32_t type, uint32_t code = 0, uint32_t flags = 0);
// A two-way call to the connection's root, its dataSize bytes of data in dataPlace (at dataOffset
// of the memory that comes with it, for shared data).
binder_host::wire::WireHeader rootCall(uint32_t dataSize, uint32_t dataPlace,
                                       uint64_t dataOffset = 0);

// Sends bytes in one message with fds attached, as a peer may; false if not all were taken.
bool sendWithFds(int socket, const void* bytes, size_t size, const int* fds, size_t fdCount);

// Opens a channel on a connection whose other end the caller speaks raw, as a platform client
// would; returns the caller's end of it, or -1.
int openRawChannel(int main);

}  // namespace raw_peer
