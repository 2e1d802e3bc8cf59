#pragma once

// The processes the benchmark talks to: a binder service, raw socket echoes (one per client
// thread that may run), the shared-memory echo and the peer RPC servers, each forked from the
// benchmark before it has threads, each killed with it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "child_process.h"
#include "peer_rpc.h"
#include "raw_echo.h"

namespace fingerprint_bench {

// The most client threads a case runs: one raw echo and one service connection for each.
constexpr int kMaxClientThreads = 8;
// Loopers and channels allowed on either side; more than the client threads, as on a device.
constexpr uint32_t kThreadPoolSize = 16;

// What the service's control socket takes: one byte, answered by one byte (start) or by the
// count as a uint64_t (stop).
constexpr char kStartCounting = 's';
constexpr char kStopCounting = 'q';

struct Peers {
    std::vector<PeerProcess> raw;  // raw[0] answers the single-thread floor
    PeerProcess service;
    PeerProcess shared;     // the shared-memory echo
    PeerProcess lingering;  // a raw echo that stays on its processor after each reply, if asked
    int lingeringFd = -1;
    std::vector<RpcPeer> rpc;
    SharedRegion region;
    int sharedFd = -1;                  // wakeups to and from the shared-memory echo
    int rawFds[kMaxClientThreads];      // raw requests and replies, one echo process each
    int sessionFds[kMaxClientThreads];  // connections whose far end offers the session as root
    int callbackFd = -1;    // connection whose far end offers the one-way callback as its root
    int completionFd = -1;  // the service's callback writes the count of each finished batch here
    int controlFd = -1;     // counts the service's allocations on request

    Peers();
};

// Forks the peers; must run while the process has one thread. False (and nothing left running)
// on failure. With lingerUs, also a raw echo that stays that long on its processor after each
// reply.
bool startPeers(Peers* peers, int lingerUs);
// Kills and reaps the peers and closes the descriptors still held (set adopted ones to -1).
// Reports a peer that had exited before.
void stopPeers(Peers* peers);

// The service's allocations between the two calls; false when it does not answer.
bool startServiceCounting(const Peers& peers);
bool stopServiceCounting(const Peers& peers, uint64_t* allocations);

}  // namespace fingerprint_bench
