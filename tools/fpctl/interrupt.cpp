/*
 * Turns SIGINT into a byte in a non-blocking pipe: the handler writes it, waits poll the read end,
 * and takeInterrupt() drains it. catchInterrupts() has to run first, as both ends are -1 until
 * then.
 */
#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace fpctl {
namespace {

int pipeFds[2] = {-1, -1};

void onInterrupt(int) {
    const int saved = errno;
    // write() may change errno under the code the signal broke into.
    const char byte = 1;
    // A full pipe already says an interrupt is pending.
    [[maybe_unused]] ssize_t ignored = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

void catchInterrupts() {
    if (pipeFds[0] >= 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

int interruptFd() {
    return pipeFds[0];
}

bool takeInterrupt() {
    if (pipeFds[0] < 0) return false;
    bool any = false;
    char bytes[64];
    while (::read(pipeFds[0], bytes, sizeof bytes) > 0) any = true;
    return any;
}

}  // namespace fpctl
