// gRPC C++ and Cap'n Proto RPC servers and clients. The servers are forked before any thread
// exists; the clients are made after, since a gRPC channel starts threads.

#include "peer_rpc.h"

#include <capnp/ez-rpc.h>
#include <grpcpp/grpcpp.h>
#include <kj/async.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bench_rpc.capnp.h"
#include "bench_rpc.grpc.pb.h"

namespace fingerprint_bench {
namespace {

// Serves the same two calls over gRPC and Cap'n Proto on Unix sockets, one answering a constant
// and the other the length of its payload, and drives both through RpcClient. startRpcPeers forks
// a server per library, connectRpcPeers waits for each socket and makes the matching client, and
// stopRpcPeers undoes both; they belong in that order. The vector of peers carries the state
// between them. A call succeeds only if its answer has the expected value, so a wrong reply counts
// as a failure.
constexpr int32_t kSmallAnswer = 32;
// Sent with each bytes request; neither server here reads it.
constexpr int32_t kCommand = 3;
constexpr auto kServerStartTimeout = std::chrono::seconds(10);

// Holds no state, so gRPC may run its handlers on several threads at once.
class GrpcBench final : public bench_rpc::Bench::Service {
    grpc::Status Small(grpc::ServerContext*, const bench_rpc::Nothing*,
                       bench_rpc::Count* reply) override {
        reply->set_value(kSmallAnswer);
        return grpc::Status::OK;
    }
    grpc::Status Bytes(grpc::ServerContext*, const bench_rpc::Data* request,
                       bench_rpc::Count* reply) override {
        reply->set_value(static_cast<int32_t>(request->data().size()));
        return grpc::Status::OK;
    }
};

void serveGrpc(const std::string& path) {
    GrpcBench service;
    grpc::ServerBuilder builder;
    // A socket in a directory only this user can enter; nothing secret crosses it.
    builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
    // -1 lifts gRPC's default limit of 4 MiB on a received message.
    builder.SetMaxReceiveMessageSize(-1);
    builder.RegisterService(&service);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    // Blocks for the life of the process, as nothing here shuts the server down; a server that
    // could not start is null, and the function returns at once.
    if (server) server->Wait();
}

class CapnpBench final : public Bench::Server {
  protected:
    kj::Promise<void> small(SmallContext context) override {
        context.getResults().setValue(kSmallAnswer);
        return kj::READY_NOW;
    }
    kj::Promise<void> bytes(BytesContext context) override {
        context.getResults().setValue(static_cast<int32_t>(context.getParams().getData().size()));
        return kj::READY_NOW;
    }
};

void serveCapnp(const std::string& path) {
    const std::string address = "unix:" + path;
    capnp::EzRpcServer server(kj::heap<CapnpBench>(), address.c_str());
    // Waiting on a promise that never resolves keeps this thread's event loop turning, and the
    // handlers run on that loop.
    kj::NEVER_DONE.wait(server.getWaitScope());
}

// True once something accepts connections at path.
bool awaitListener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator must fit too: with Linux's 108 bytes, a path of 107 characters passes and one
    // of 108 is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A new socket for each attempt, since POSIX leaves a socket's state unspecified after a
        // failed connect.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected =
                connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class GrpcClient final : public RpcClient {
  public:
    explicit GrpcClient(const std::string& path) {
        grpc::ChannelArguments arguments;
        arguments.SetMaxReceiveMessageSize(-1);
        arguments.SetMaxSendMessageSize(-1);
        // The channel connects lazily, so a server that cannot be reached shows up in the first
        // call and not here.
        stub_ = bench_rpc::Bench::NewStub(grpc::CreateCustomChannel(
                "unix:" + path, grpc::InsecureChannelCredentials(), arguments));
    }
    bool small() override {
        // A ClientContext serves one call only and cannot be reused.
        grpc::ClientContext context;
        bench_rpc::Nothing request;
        bench_rpc::Count reply;
        return stub_->Small(&context, request, &reply).ok() && reply.value() == kSmallAnswer;
    }
    bool bytes(const std::string& payload) override {
        grpc::ClientContext context;
        bench_rpc::Data request;
        request.set_command(kCommand);
        request.set_data(payload);
        bench_rpc::Count reply;
        return stub_->Bytes(&context, request, &reply).ok() &&
               reply.value() == static_cast<int32_t>(payload.size());
    }

  private:
    std::unique_ptr<bench_rpc::Bench::Stub> stub_;
};

class CapnpClient final : public RpcClient {
  public:
    explicit CapnpClient(const std::string& path)
        : address_("unix:" + path), client_(address_.c_str()), bench_(client_.getMain<Bench>()) {}
    bool small() override {
        return answer([&] { return bench_.smallRequest().send().wait(client_.getWaitScope()); },
                      kSmallAnswer);
    }
    bool bytes(const std::string& payload) override {
        return answer(
                [&] {
                    auto request = bench_.bytesRequest();
                    request.setCommand(kCommand);
                    // Copies the payload into the request message, so that copy is part of what a
                    // call costs.
                    request.setData(kj::arrayPtr(
                            reinterpret_cast<const capnp::byte*>(payload.data()), payload.size()));
                    return request.send().wait(client_.getWaitScope());
                },
                static_cast<int32_t>(payload.size()));
    }

  private:
    template <typename Send>
    static bool answer(Send send, int32_t expected) {
        // Set inside the lambda because runCatchingExceptions hands back only the exception, if
        // there was one.
        bool right = false;
        // A failed call throws; it ends the measurement like any wrong answer.
        KJ_IF_MAYBE (failure,
                     kj::runCatchingExceptions([&] { right = send().getValue() == expected; })) {
            return false;
        }
        return right;
    }

    // The order matters: client_ is built from address_ and bench_ from client_, and destruction
    // runs the other way, releasing bench_ before its connection.
    std::string address_;
    capnp::EzRpcClient client_;
    Bench::Client bench_;
};

std::string gDirectory;

}  // namespace

bool haveRpcPeers() {
    return true;
}

bool startRpcPeers(const std::vector<int>& all, std::vector<RpcPeer>* peers) {
    // A writable array, because mkdtemp replaces the X's in place.
    char directory[] = "/tmp/fingerprint_bench.XXXXXX";
    if (mkdtemp(directory) == nullptr) return false;
    gDirectory = directory;
    peers->clear();
    peers->push_back({"grpc", {}, gDirectory + "/grpc", nullptr});
    peers->push_back({"capnp", {}, gDirectory + "/capnp", nullptr});
    // Taken only after both entries are in, since another push_back could reallocate the vector
    // and leave them dangling.
    RpcPeer& grpcPeer = (*peers)[0];
    RpcPeer& capnpPeer = (*peers)[1];
    grpcPeer.server = forkPeer(all, {}, [&] { serveGrpc(grpcPeer.socketPath); });
    capnpPeer.server = forkPeer(all, {}, [&] { serveCapnp(capnpPeer.socketPath); });
    return grpcPeer.server.pid > 0 && capnpPeer.server.pid > 0;
}

bool connectRpcPeers(std::vector<RpcPeer>* peers) {
    for (RpcPeer& peer : *peers) {
        if (!awaitListener(peer.socketPath)) {
            std::fprintf(stderr, "fingerprint_bench: the %s server did not start\n",
                         peer.name.c_str());
            return false;
        }
        // Any name but "grpc" gets the Cap'n Proto client, so a third peer needs a branch of its
        // own.
        if (peer.name == "grpc") {
            peer.client = std::make_unique<GrpcClient>(peer.socketPath);
        } else {
            peer.client = std::make_unique<CapnpClient>(peer.socketPath);
        }
        // One checked call before any measurement, which also makes gRPC's lazy connection.
        if (!peer.client->small()) {
            std::fprintf(stderr, "fingerprint_bench: the %s server answers wrongly\n",
                         peer.name.c_str());
            return false;
        }
    }
    return true;
}

void stopRpcPeers(std::vector<RpcPeer>* peers) {
    for (RpcPeer& peer : *peers) {
        // The client goes first, closing its connection before the server is reaped.
        peer.client.reset();
        reapPeer(&peer.server, peer.name.c_str());
        ::unlink(peer.socketPath.c_str());
    }
    peers->clear();
    // rmdir removes only an empty directory, so the sockets are unlinked before it.
    if (!gDirectory.empty()) ::rmdir(gDirectory.c_str());
    gDirectory.clear();
}

}  // namespace fingerprint_bench
