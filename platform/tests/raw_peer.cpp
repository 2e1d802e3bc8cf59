/*
 * Builds frame headers field by field and sends them over a Unix socket, with descriptors attached
 * when asked. openRawChannel puts the parts together: it makes a socket pair, sends the channel
 * opening with one end of it over the main connection, and hands the other end to the caller.
 */
#include "raw_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "fd_passing.h"

namespace raw_peer {

binder_host::wire::WireHeader header(uint32_t type, uint32_t code, uint32_t flags) {
    binder_host::wire::WireHeader made{};
    made.magic = binder_host::wire::kMagic;
    made.type = type;
    made.code = code;
    made.flags = flags;
    return made;
}

binder_host::wire::WireHeader rootCall(uint32_t dataSize, uint32_t dataPlace, uint64_t dataOffset) {
    binder_host::wire::WireHeader made =
            header(binder_host::wire::kTransaction, binder_host::wire::kRootTransaction);
    made.dataSize = dataSize;
    made.dataPlace = dataPlace;
    made.dataOffset = dataOffset;
    return made;
}

bool sendWithFds(int socket, const void* bytes, size_t size, const int* fds, size_t fdCount) {
    iovec iov{const_cast<void*>(bytes), size};
    // The elements are cmsghdr so that the buffer is aligned for one; the extra element makes up
    // for the division rounding down. On 64-bit Linux one descriptor needs 24 bytes, and 24 / 16 +
    // 1 gives 2 elements, 32 bytes.
    std::vector<cmsghdr> control(CMSG_SPACE(sizeof(int) * fdCount) / sizeof(cmsghdr) + 1);
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    if (fdCount > 0) binder_host::attachFds(&message, control.data(), fds, fdCount);
    return sendmsg(socket, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

int openRawChannel(int main) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    const binder_host::wire::WireHeader opening = binder_host::wire::channelOpening();
    const bool sent = sendWithFds(main, &opening, sizeof opening, &ends[1], 1);
    // A sent descriptor has its own reference in the message, so this copy is closed whether or
    // not the send worked.
    close(ends[1]);
    if (!sent) close(ends[0]);
    return sent ? ends[0] : -1;
}

}  // namespace raw_peer
