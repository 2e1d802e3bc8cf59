#pragma once

// Peer processes of a benchmark: forked while it has one thread, gone when it goes.

#include <sys/types.h>

#include <functional>
#include <vector>

namespace fingerprint_bench {

// Forks a child that keeps, of the descriptors in all, only those in own (so that each end sees
// its peer go), runs serve and exits; it is killed when the benchmark dies. -1 on failure.
pid_t forkPeer(const std::vector<int>& all, const std::vector<int>& own,
               const std::function<void()>& serve);

// Kills and reaps the peer; reports it if it had exited before.
void reapPeer(pid_t pid, const char* what);

}  // namespace fingerprint_bench
