/*
 * Starts a peer as a forked copy of the benchmark and later ends it. The child keeps one end of a
 * new socket pair for usage requests, closes the descriptors that are not its own, serves, and
 * exits without returning to the caller. The parent gets the pid and the other end, which reapPeer
 * takes back.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "usage.h"

namespace fingerprint_bench {

PeerProcess forkPeer(const std::vector<int>& all, const std::vector<int>& own,
                     const std::function<void()>& serve) {
    int usage[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, usage) != 0) return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        ::close(usage[1]);
        if (pid < 0) {
            ::close(usage[0]);
            return {};
        }
        return {pid, usage[0]};
    }
    // However the benchmark ends, its peers go with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come.
    if (getppid() != parent) _exit(1);
    for (int fd : all) {
        if (std::find(own.begin(), own.end(), fd) == own.end()) ::close(fd);
    }
    ::close(usage[0]);
    startUsageReporter(usage[1]);
    serve();
    // _exit skips exit handlers and stdio buffers copied from the parent.
    _exit(0);
}

void reapPeer(PeerProcess* peer, const char* what) {
    if (peer->usageFd >= 0) ::close(peer->usageFd);
    peer->usageFd = -1;
    const pid_t pid = peer->pid;
    peer->pid = -1;
    if (pid <= 0) return;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "%s: the %s peer had exited early (status %d)\n",
                     program_invocation_short_name, what, status);
        // The pid is already reaped here and may be reused, so it must not be killed.
        return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace fingerprint_bench
