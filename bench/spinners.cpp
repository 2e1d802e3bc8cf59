#include "spinners.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace fingerprint_bench {
namespace {

// No pause instruction: on a virtual machine a pause loop may exit to the host, which then
// deschedules the processor it was meant to keep running.
[[noreturn]] void spin(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    const sched_param lowest{};
    sched_setscheduler(0, SCHED_IDLE, &lowest);
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
}

bool waitFor(pid_t pid, int options, bool (*reached)(int status)) {
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, options);
        if (got < 0 && errno == EINTR) continue;
        if (got != pid) return false;
        if (reached(status)) return true;
    }
}

}  // namespace

bool Spinners::start() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        // Stopped until the benchmark wants processors awake.
        raise(SIGSTOP);
        for (size_t i = 1; i < cpus.size(); ++i) std::thread(spin, cpus[i]).detach();
        spin(cpus[0]);
    }
    pid_ = pid;
    count_ = static_cast<int>(cpus.size());
    if (!waitFor(pid_, WUNTRACED, [](int status) { return WIFSTOPPED(status); })) {
        stop();
        return false;
    }
    return true;
}

bool Spinners::setAwake(bool awake) {
    if (pid_ <= 0) return !awake;
    if (awake == awake_) return true;
    if (awake) {
        if (kill(pid_, SIGCONT) != 0 ||
            !waitFor(pid_, WCONTINUED, [](int status) { return WIFCONTINUED(status); })) {
            return false;
        }
        // The spinners' threads exist from the first start on; give them a moment to spread.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (kill(pid_, SIGSTOP) != 0 ||
               !waitFor(pid_, WUNTRACED, [](int status) { return WIFSTOPPED(status); })) {
        return false;
    }
    awake_ = awake;
    return true;
}

void Spinners::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    awake_ = false;
}

}  // namespace fingerprint_bench
