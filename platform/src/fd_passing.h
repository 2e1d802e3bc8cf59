#pragma once

// Descriptors travel as one SCM_RIGHTS block with the first byte of what is sent.

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace binder_host {

// control holds CMSG_SPACE(sizeof(int) * count) bytes, aligned for a cmsghdr.
inline void attachFds(msghdr* message, void* control, const int* fds, size_t count) {
    message->msg_control = control;
    message->msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* cmsg = CMSG_FIRSTHDR(message);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * count);
}

}  // namespace binder_host
