// The peers when gRPC C++ or Cap'n Proto is not installed: there are none.

#include "peer_rpc.h"

namespace fingerprint_bench {

bool haveRpcPeers() {
    return false;
}

bool startRpcPeers(const std::vector<int>&, std::vector<RpcPeer>* peers) {
    peers->clear();
    return true;
}

bool connectRpcPeers(std::vector<RpcPeer>*) {
    return true;
}

void stopRpcPeers(std::vector<RpcPeer>*) {}

}  // namespace fingerprint_bench
