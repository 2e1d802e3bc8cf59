#pragma once

// The peers: gRPC C++ and Cap'n Proto RPC over a Unix socket, each server in a process of its
// own, with a small call (an int back) and a bytes call (a command and bytes, their count back),
// the two calls of the project they stand beside. Built in only when both are installed
// (bench/install-peers); otherwise there are none.

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace fingerprint_bench {

// A client of one peer system, connected to its server.
class RpcClient {
  public:
    // Cap'n Proto's client may throw from its destructor.
    virtual ~RpcClient() noexcept(false) = default;
    // True when the call went through and answered rightly.
    virtual bool small() = 0;
    virtual bool bytes(const std::string& payload) = 0;
};

struct RpcPeer {
    std::string name;  // grpc, capnp
    PeerProcess server;
    std::string socketPath;
    std::unique_ptr<RpcClient> client;  // made by connectRpcPeers
};

// Whether the peers are built in.
bool haveRpcPeers();

// Forks the servers (keeping none of all's descriptors); must run while the process has one
// thread. Nothing and true when the peers are not built in.
bool startRpcPeers(const std::vector<int>& all, std::vector<RpcPeer>* peers);
// Connects a client to each server once it listens, and checks one call; clients make threads.
bool connectRpcPeers(std::vector<RpcPeer>* peers);
void stopRpcPeers(std::vector<RpcPeer>* peers);

}  // namespace fingerprint_bench
