/*
 * Runs the call on a detached thread that owns the pipe's write end and the promise, while the
 * object keeps the read end and the future; if pipe2 fails, status_ has no future to wait on.
 */
#include "bounded_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace fpctl {

BoundedCall::BoundedCall(Call call) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        started_ = false;
        return;
    }
    readFd_ = fds[0];
    std::promise<binder_status_t> promise;
    status_ = promise.get_future();
    // Detached: a call that ran out of time may still be waiting when fpctl leaves by _exit.
    std::thread([call = std::move(call), writeFd = fds[1], promise = std::move(promise)]() mutable {
        const binder_status_t status = call(writeFd);
        ::close(writeFd);
        // Set after the close, so a reader may see the output end just before the status is ready.
        promise.set_value(status);
    }).detach();
}

BoundedCall::~BoundedCall() {
    if (readFd_ >= 0) ::close(readFd_);
}

bool BoundedCall::readSome(std::string* text) {
    char chunk[4096];
    const ssize_t n = ::read(readFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    text->append(chunk, static_cast<size_t>(n));
    return true;
}

}  // namespace fpctl
