#pragma once

// System calls of whole processes over some work, counted by strace -c -f attached to each (all
// their threads) in an untimed pass of its own: a tracer slows every system call, so nothing
// timed runs under it. Behaviour that depends on timing (a wait that times out, a read that finds
// nothing yet) can differ under the tracer; the floors' own counts (usage.h) check the method.

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fingerprint_bench {

struct SyscallCount {
    double total = 0;
    std::vector<std::pair<std::string, double>> byName;  // most frequent first
};

// Whether strace is there to count with.
bool canCountSystemCalls();

// Runs work with every pid traced and counts what each made, in pids' order; this process, if
// traced, goes last.
bool countSystemCalls(const std::vector<pid_t>& pids, const std::function<bool()>& work,
                      std::vector<SyscallCount>* counts);

// System calls per call of each pid over calls calls of call: a pass with the calls less a pass
// without them, which takes away what attaching and detaching the tracer cost.
bool countPerCall(const std::vector<pid_t>& pids, const std::function<bool()>& call, int calls,
                  std::vector<SyscallCount>* perCall);

// "3.00 (ppoll 1.00, recvmsg 1.00, sendmsg 1.00)" per call.
std::string describe(const SyscallCount& count);

}  // namespace fingerprint_bench
