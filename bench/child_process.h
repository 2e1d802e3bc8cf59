#pragma once

// Peer processes of a benchmark: forked while it has one thread, gone when it goes.

#include <sys/types.h>

#include <functional>
#include <vector>

namespace fingerprint_bench {

struct PeerProcess {
    pid_t pid = -1;
    int usageFd = -1;  // answers usage requests (usage.h)
};

// Forks a child that keeps, of the descriptors in all, only those in own (so that each end sees
// its peer go), answers usage requests, runs serve and exits; it is killed when the benchmark
// dies. A pid of -1 on failure.
PeerProcess forkPeer(const std::vector<int>& all, const std::vector<int>& own,
                     const std::function<void()>& serve);

// Kills and reaps the peer, closes its usage channel; reports it if it had exited before.
void reapPeer(PeerProcess* peer, const char* what);

}  // namespace fingerprint_bench
