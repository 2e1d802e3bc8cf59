// gRPC C++ and Cap'n Proto RPC over a Unix socket, with the two calls fingerprint_bench makes
// (a small call with an int back, and a bytes call at the same payload sizes), each measured
// against the same raw socket floor in alternating hot blocks, as fingerprint_bench measures
// the binder call. Each server runs in a process of its own, forked before any thread exists.

#include <benchmark/benchmark.h>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_rpc.capnp.h"
#include "bench_rpc.grpc.pb.h"
#include "blocks.h"
#include "child_process.h"
#include "payloads.h"
#include "raw_echo.h"

namespace fingerprint_bench {
namespace {

// Both servers return this value and both clients compare the reply with it, so changing it here
// keeps the two ends in step.
constexpr int32_t kSmallAnswer = 32;
// It travels with each bytes request, but the handlers read only the data; it adds to the message
// and has no effect on the answer.
constexpr int32_t kCommand = 3;
// The raw floor carries the frames of the binder calls these stand for: getTokenLen's, and
// sendDataToHal's beyond its payload.
constexpr size_t kSmallRequestBytes = 188;
constexpr size_t kReplyBytes = 72;
// With a 4 KiB payload the raw ping sends 196 + 4096 = 4292 bytes and gets 72 back.
constexpr size_t kBytesRequestOverhead = 196;
constexpr auto kServerStartTimeout = std::chrono::seconds(10);

// Filled in by main before the forks, then read by each measurement and by the summary's heading.
BlockPlan gPlan;
// The parent's end of the raw socket pair. main sets it before run and closes that end only after
// run has returned.
int gRawFd = -1;

// ---- servers ----

class GrpcBench final : public bench_rpc::Bench::Service {
    grpc::Status Small(grpc::ServerContext*, const bench_rpc::Nothing*,
                       bench_rpc::Count* reply) override {
        reply->set_value(kSmallAnswer);
        return grpc::Status::OK;
    }
    grpc::Status Bytes(grpc::ServerContext*, const bench_rpc::Data* request,
                       bench_rpc::Count* reply) override {
        // The cast holds for the sizes in use: the largest payload is 512 KiB, far below the int32
        // limit.
        reply->set_value(static_cast<int32_t>(request->data().size()));
        return grpc::Status::OK;
    }
};

// Blocks for as long as the server runs. If the server cannot start, the function returns without
// reporting it, and the parent finds out when awaitListener gets no connection.
void serveGrpc(const std::string& path) {
    GrpcBench service;
    grpc::ServerBuilder builder;
    // A socket in a directory only this user can enter; nothing secret crosses it.
    builder.AddListeningPort("unix:" + path, grpc::InsecureServerCredentials());
    // The builder keeps a plain pointer to the service, so the service is declared before the
    // server and is destroyed after it.
    builder.RegisterService(&service);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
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
    // Waiting on a promise that never resolves is what runs the event loop, and the loop is what
    // accepts connections and dispatches calls.
    kj::NEVER_DONE.wait(server.getWaitScope());
}

// True once something accepts connections at path.
bool awaitListener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the terminating NUL needs a byte too: with a 108-byte sun_path,
    // a path of 107 characters is the longest that fits.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
        // another try. The server sees the successful probe as a connection that closes without
        // sending anything.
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

// ---- clients: one call each, true when the answer is right ----

class GrpcClient {
  public:
    explicit GrpcClient(const std::string& path) {
        grpc::ChannelArguments arguments;
        // -1 lifts the limit on this side only. The server keeps gRPC's default receive limit of 4
        // MiB, which the 512 KiB payload fits under; larger payloads would need that raised as
        // well.
        arguments.SetMaxReceiveMessageSize(-1);
        arguments.SetMaxSendMessageSize(-1);
        stub_ = bench_rpc::Bench::NewStub(grpc::CreateCustomChannel(
                "unix:" + path, grpc::InsecureChannelCredentials(), arguments));
    }
    bool small() {
        // A ClientContext serves a single call and cannot be reused, so building one is part of
        // each measured call.
        grpc::ClientContext context;
        bench_rpc::Nothing request;
        bench_rpc::Count reply;
        return stub_->Small(&context, request, &reply).ok() && reply.value() == kSmallAnswer;
    }
    bool bytes(const std::string& payload) {
        grpc::ClientContext context;
        bench_rpc::Data request;
        request.set_command(kCommand);
        // This copies the payload into the message, so the copy counts towards the call's time, as
        // it does with setData in the Cap'n Proto client.
        request.set_data(payload);
        bench_rpc::Count reply;
        return stub_->Bytes(&context, request, &reply).ok() &&
               reply.value() == static_cast<int32_t>(payload.size());
    }

  private:
    std::unique_ptr<bench_rpc::Bench::Stub> stub_;
};

// The client's event loop belongs to the thread that constructs it, so construction, calls and
// destruction must all stay on one thread.
class CapnpClient {
  public:
    explicit CapnpClient(const std::string& path)
        : address_("unix:" + path), client_(address_.c_str()), bench_(client_.getMain<Bench>()) {}
    bool small() {
        // wait runs the event loop on the calling thread until the response arrives, so the call
        // is synchronous like the gRPC one.
        return answer([&] { return bench_.smallRequest().send().wait(client_.getWaitScope()); },
                      kSmallAnswer);
    }
    bool bytes(const std::string& payload) {
        return answer(
                [&] {
                    auto request = bench_.bytesRequest();
                    request.setCommand(kCommand);
                    request.setData(kj::arrayPtr(
                            reinterpret_cast<const capnp::byte*>(payload.data()), payload.size()));
                    return request.send().wait(client_.getWaitScope());
                },
                static_cast<int32_t>(payload.size()));
    }

  private:
    template <typename Send>
    static bool answer(Send send, int32_t expected) {
        // Stays false unless the response arrives and its value matches.
        bool right = false;
        // A failed call throws; it ends the measurement like any wrong answer.
        KJ_IF_MAYBE (failure,
                     kj::runCatchingExceptions([&] { right = send().getValue() == expected; })) {
            return false;
        }
        return right;
    }

    // The order of these members matters: client_ is built from address_'s characters and bench_
    // from client_. Destruction runs in reverse, so the capability is released while its
    // connection and event loop still exist.
    std::string address_;
    capnp::EzRpcClient client_;
    Bench::Client bench_;
};

// ---- measuring ----

struct Case {
    std::string name;
    std::string payload;  // empty: the small call
};

template <typename Client>
void peerAgainstRaw(benchmark::State& state, Client* client, const Case* call) {
    // The name picks the call, not the empty payload; a case with any other name goes through
    // bytes.
    const bool small = call->name == "small";
    RawPing ping(gRawFd, small ? kSmallRequestBytes : kBytesRequestOverhead + call->payload.size(),
                 kReplyBytes);
    const Call peer = [&] { return small ? client->small() : client->bytes(call->payload); };
    const Call raw = [&] { return ping.once(); };
    // Registration fixes the count at one iteration, so the body runs once and the repetition
    // comes from the rounds and calls in gPlan.
    for (auto _ : state) {
        Comparison result;
        if (!compareInBlocks(gPlan, peer, raw, &result)) {
            // Returning right after the error leaves the loop early, and the Reporter then keeps
            // the run out of its summary.
            state.SkipWithError("a call failed or answered wrongly");
            return;
        }
        reportComparison(state, result);
    }
    state.counters["payload_B"] = static_cast<double>(call->payload.size());
}

std::vector<Case> makeCases() {
    std::vector<Case> cases{{"small", ""}};
    // With the small call first, this gives five cases: small, bytes_16B, bytes_4KiB, bytes_64KiB
    // and bytes_512KiB.
    for (size_t size : kPayloadSizes) {
        cases.push_back({"bytes_" + sizeName(size), std::string(size, 'Z')});
    }
    return cases;
}

// The benchmarks hold pointers to the client and to elements of cases, so both must outlive
// RunSpecifiedBenchmarks and the vector must not grow after this. A name comes out as
// grpc/bytes_4KiB/remote_vs_raw.
template <typename Client>
void registerPeer(const char* system, Client* client, const std::vector<Case>& cases) {
    for (const Case& call : cases) {
        const std::string name = std::string(system) + "/" + call.name + "/remote_vs_raw";
        benchmark::RegisterBenchmark(name.c_str(), peerAgainstRaw<Client>, client, &call)
                ->Iterations(1)
                ->UseRealTime();
    }
}

// Prints the usual console output as runs finish and keeps copies of the successful ones, so that
// printSummary can set them side by side at the end.
class Reporter : public benchmark::ConsoleReporter {
  public:
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) runs_.push_back(run);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printSummary() const {
        if (runs_.empty()) return;
        std::printf(
                "\nPeer RPC against raw in alternating hot blocks (%d rounds of %d calls): "
                "median [min-max over rounds]\n%-34s %-24s %-24s %-18s %-24s %-18s\n",
                gPlan.rounds, gPlan.calls, "call", "p50 us", "raw p50 us", "p50 ratio", "p99 us",
                "p99 ratio");
        // function_name is the registered name without the iteration and real-time suffixes that
        // the library appends.
        for (const Run& run : runs_) {
            std::printf("%-34s %-24s %-24s %-18s %-24s %-18s\n", run.run_name.function_name.c_str(),
                        spread(run, "remote_p50_us").c_str(), spread(run, "raw_p50_us").c_str(),
                        spread(run, "ratio_p50").c_str(), spread(run, "remote_p99_us").c_str(),
                        spread(run, "ratio_p99").c_str());
        }
    }

  private:
    // Joins three counters, the name itself and its _min and _max, into text such as 12.34
    // [11.90-13.05]. at throws if one is missing, so each name passed here must be a counter that
    // the measurement sets.
    static std::string spread(const Run& run, const std::string& name) {
        char text[80];
        std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", run.counters.at(name).value,
                      run.counters.at(name + "_min").value, run.counters.at(name + "_max").value);
        return text;
    }
    std::vector<Run> runs_;
};

int run(const std::string& grpcPath, const std::string& capnpPath) {
    // Each wait has its own ten-second deadline, so two slow servers can take up to twenty seconds
    // in all.
    if (!awaitListener(grpcPath) || !awaitListener(capnpPath)) {
        std::fprintf(stderr, "peer_rpc_bench: a server did not start\n");
        return 1;
    }
    const std::vector<Case> cases = makeCases();
    GrpcClient grpcClient(grpcPath);
    CapnpClient capnpClient(capnpPath);
    // One checked call to each server comes before any measuring. It also makes the gRPC channel
    // connect, which otherwise happens lazily inside the first measured call.
    if (!grpcClient.small() || !capnpClient.small()) {
        std::fprintf(stderr, "peer_rpc_bench: a server answers wrongly\n");
        return 1;
    }
    registerPeer("grpc", &grpcClient, cases);
    registerPeer("capnp", &capnpClient, cases);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printSummary();
    return 0;
}

}  // namespace
}  // namespace fingerprint_bench

int main(int argc, char** argv) {
    using namespace fingerprint_bench;
    if (!initializeBenchmark(&argc, argv, &gPlan)) return 2;

    char directory[] = "/tmp/peer_rpc_bench.XXXXXX";
    // mkdtemp writes the final name over the X characters, so directory has to be a writable
    // array. The paths below come to about 32 characters, well within what a socket address holds.
    if (mkdtemp(directory) == nullptr) {
        std::perror("peer_rpc_bench: a directory for the sockets");
        return 1;
    }
    const std::string grpcPath = std::string(directory) + "/grpc";
    const std::string capnpPath = std::string(directory) + "/capnp";
    int raw[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, raw) != 0) {
        std::perror("peer_rpc_bench: a socket pair");
        return 1;
    }
    gRawFd = raw[0];
    // Forked before any thread exists.
    const pid_t rawPid = forkPeer({raw[0], raw[1]}, {raw[1]}, [&] {
        serveRaw(raw[1]);
        ::close(raw[1]);
        // The child stays alive after serving until a signal ends it; the loop is there because
        // pause returns after a handled signal.
        for (;;) pause();
    });
    const pid_t grpcPid = forkPeer({raw[0], raw[1]}, {}, [&] { serveGrpc(grpcPath); });
    const pid_t capnpPid = forkPeer({raw[0], raw[1]}, {}, [&] { serveCapnp(capnpPath); });
    ::close(raw[1]);
    // The clients are locals of run, so their connections and the threads gRPC starts in this
    // process come after all the forks, and the clients are gone before the servers are reaped. If
    // any fork failed, nothing is measured and the result is 1.
    const int result = rawPid > 0 && grpcPid > 0 && capnpPid > 0 ? run(grpcPath, capnpPath) : 1;
    ::close(raw[0]);
    reapPeer(rawPid, "raw socket");
    reapPeer(grpcPid, "gRPC server");
    reapPeer(capnpPid, "Cap'n Proto server");
    ::unlink(grpcPath.c_str());
    ::unlink(capnpPath.c_str());
    ::rmdir(directory);
    return result;
}
