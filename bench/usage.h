#pragma once

// What a call costs besides its time: CPU (user and kernel) and scheduler events of each process
// of a side, read around a block of calls. The calling process reads its own; a peer process
// answers over a usage channel (a thread of its own that waits on it), so no figure needs a
// tracer. The floors' system calls are counted in their own wrappers (readAll, writeAll and the
// echoes' reads), exactly.

#include <sys/types.h>

#include <cstdint>
#include <map>

namespace fingerprint_bench {

// Cumulative since the process started.
struct Usage {
    double userUs = 0;
    double systemUs = 0;
    double voluntarySwitches = 0;    // a thread blocked: each is a later wakeup
    double involuntarySwitches = 0;  // a thread was preempted
    double wrappedCalls = 0;         // system calls made through the floors' wrappers
    // By thread id, so that a thread that came or went between two readings counts for nothing.
    std::map<int, double> threadRuntimeUs;
    std::map<int, double> threadMigrations;  // moves to another processor
    std::map<int, int> threadCpu;            // the processor each thread last ran on
    // Per processor, the times its idle states other than polling were entered (a halt: the
    // processor stops until an interrupt) and the microseconds spent in them.
    std::map<int, double> halts;
    std::map<int, double> haltedUs;
};

// Over a block: the later figures less the earlier, per call.
struct UsagePerCall {
    double userUs = 0;
    double systemUs = 0;
    double voluntarySwitches = 0;
    double involuntarySwitches = 0;
    double migrations = 0;
    double wrappedCalls = 0;
    double threadsRan = 0;  // threads that ran a tenth of the block's CPU or more
    int busiestCpu = -1;    // where the thread that ran most in the block last ran
    double halts = 0;       // of the processor the busiest thread ended on
    double haltedUs = 0;
    double allHalts = 0;  // of every processor: the machine's other work included

    UsagePerCall& operator+=(const UsagePerCall& other);
};
UsagePerCall perCall(const Usage& before, const Usage& after, double calls);

// This process's usage.
bool ownUsage(Usage* usage);

// In a peer process: answers each byte on fd with its usage, from a thread of its own, until fd
// closes. The thread adds one wakeup per request, one per block.
void startUsageReporter(int fd);
// The usage of the peer pid whose usage channel is fd.
bool peerUsage(int fd, pid_t pid, Usage* usage);

// The system calls made through the floors' wrappers in this process so far.
uint64_t wrappedCalls();
void countWrappedCall();

}  // namespace fingerprint_bench
