/*
 * Starts helper processes whose life is tied to the benchmark's, and ends them with a kill and a
 * wait.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace fingerprint_bench {

pid_t forkPeer(const std::vector<int>& all, const std::vector<int>& own,
               const std::function<void()>& serve) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // However the benchmark ends, its peers go with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come, so the child checks
    // for a changed parent.
    if (getppid() != parent) _exit(1);
    for (int fd : all) {
        if (std::find(own.begin(), own.end(), fd) == own.end()) ::close(fd);
    }
    serve();
    // Skips the atexit handlers and stdio buffers copied from the parent.
    _exit(0);
}

void reapPeer(pid_t pid, const char* what) {
    if (pid <= 0) return;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "%s: the %s peer had exited early (status %d)\n",
                     program_invocation_short_name, what, status);
        return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace fingerprint_bench
