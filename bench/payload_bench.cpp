// payload_bench: what a payload costs on the platform's own paths. Large requests to a service
// in another process over the socket and through shared memory beside the raw socket ping-pong
// of the same size, the platform's copy against the C library's at every placement that
// matters, and the heap allocations of a small call on either side.
//
// Run with --benchmark_enable_random_interleaving=true so that the variants alternate in hot
// blocks within one run; --awake keeps idle processors from halting (a lowest-priority spinner
// on each), so that a wakeup's cost and the copies' can be told apart.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <benchmark/benchmark.h>
#include <binder_host/binder_host.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "byte_buffer.h"
#include "small_call.h"
#include "spinners.h"

namespace {

// Besides the small call: byte array -> its length, as a dispatcher takes it.
constexpr transaction_code_t kBytes = bench_small_call::kSmall + 1;

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    if (code == bench_small_call::kSmall)
        return bench_small_call::onTransact(binder, code, in, out);
    std::vector<int8_t> bytes;
    binder_status_t status =
            AParcel_readByteArray(in, &bytes, [](void* vector, int32_t length, int8_t** at) {
                auto* into = static_cast<std::vector<int8_t>*>(vector);
                into->resize(static_cast<size_t>(std::max(length, 0)));
                *at = into->data();
                return length >= 0;
            });
    if (status != STATUS_OK) return status;
    return AParcel_writeInt32(out, static_cast<int32_t>(bytes.size()));
}

const AIBinder_Class* benchClass() {
    static const AIBinder_Class* cls = AIBinder_Class_define(
            "payload.bench", [](void* args) { return args; }, [](void*) {}, onTransact);
    return cls;
}

struct Peers {
    pid_t service = -1;
    pid_t raw = -1;
    AIBinder* remote = nullptr;
    int rawFd = -1;
} gPeers;

// The service's allocations per small call, counted in its process and sent back on request.
[[noreturn]] void serve(int fd) {
    AIBinder* root = AIBinder_new(benchClass(), nullptr);
    binder_host::Context* context = binder_host::Context_new(4);
    binder_host::Context_connect(context, fd, root);
    for (;;) pause();
}

// Answers each request (its length, then its bytes) with four bytes.
[[noreturn]] void echo(int fd) {
    std::vector<uint8_t> buffer(2 << 20);
    for (;;) {
        uint32_t size = 0;
        if (recv(fd, &size, sizeof size, MSG_WAITALL) != sizeof size || size > buffer.size()) {
            _exit(0);
        }
        if (size > 0 && recv(fd, buffer.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size)) {
            _exit(0);
        }
        if (send(fd, &size, sizeof size, MSG_NOSIGNAL) != sizeof size) _exit(0);
    }
}

bool startPeers() {
    int service[2];
    int raw[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, service) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, raw) != 0) {
        return false;
    }
    if ((gPeers.service = fork()) == 0) {
        close(service[1]);
        serve(service[0]);
    }
    close(service[0]);
    if ((gPeers.raw = fork()) == 0) {
        close(raw[1]);
        echo(raw[0]);
    }
    close(raw[0]);
    gPeers.rawFd = raw[1];
    binder_host::Connection* connection =
            binder_host::Context_connect(binder_host::processContext(), service[1], nullptr);
    gPeers.remote = connection != nullptr ? binder_host::Connection_getRoot(connection) : nullptr;
    return gPeers.remote != nullptr && AIBinder_associateClass(gPeers.remote, benchClass());
}

void stopPeers() {
    for (pid_t pid : {gPeers.service, gPeers.raw}) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

bool callBytes(const std::vector<int8_t>& payload) {
    AParcel* in = nullptr;
    AIBinder_prepareTransaction(gPeers.remote, &in);
    AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
    AParcel* out = nullptr;
    const binder_status_t status = AIBinder_transact(gPeers.remote, kBytes, &in, &out, 0);
    AParcel_delete(out);
    return status == STATUS_OK;
}

bool callSmall() {
    return bench_small_call::callSmall(gPeers.remote);
}

// The payload of a bytes call, in the parcel as the dispatcher finds it.
std::vector<int8_t> payloadOf(benchmark::State& state) {
    return std::vector<int8_t>(static_cast<size_t>(state.range(0)), 7);
}

void BM_Socket(benchmark::State& state) {
    const std::vector<int8_t> payload = payloadOf(state);
    binder_host::setSharedDataThreshold(SIZE_MAX);
    for (auto _ : state) {
        if (!callBytes(payload)) state.SkipWithError("call failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Through shared memory, the sender's copy into it with streaming stores from streaming bytes
// on; the client's heap allocations per call beside.
void sharedCalls(benchmark::State& state, size_t streaming) {
    const std::vector<int8_t> payload = payloadOf(state);
    binder_host::setSharedDataThreshold(0);
    const size_t saved = binder_host::streamingThreshold();
    binder_host::setStreamingThreshold(streaming);
    for (int i = 0; i < 3; ++i) callBytes(payload);  // the memory for this size settles first
    const uint64_t before = allocation_counter::count();
    for (auto _ : state) {
        if (!callBytes(payload)) state.SkipWithError("call failed");
    }
    state.counters["allocs/call"] =
            benchmark::Counter(static_cast<double>(allocation_counter::count() - before) /
                               static_cast<double>(state.iterations()));
    binder_host::setStreamingThreshold(saved);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Shared(benchmark::State& state) {
    sharedCalls(state, binder_host::streamingThreshold());
}

void BM_SharedStreaming(benchmark::State& state) {
    sharedCalls(state, 0);
}

void BM_SharedPlain(benchmark::State& state) {
    sharedCalls(state, SIZE_MAX);
}

// The floor: the same bytes one way over a socket, four bytes back.
void BM_RawSocket(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> request(sizeof size + size, 7);
    std::memcpy(request.data(), &size, sizeof size);
    for (auto _ : state) {
        uint32_t answer = 0;
        if (send(gPeers.rawFd, request.data(), request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(request.size()) ||
            recv(gPeers.rawFd, &answer, sizeof answer, MSG_WAITALL) != sizeof answer) {
            state.SkipWithError("raw peer gone");
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SmallCall(benchmark::State& state) {
    for (int i = 0; i < 100; ++i) callSmall();  // caches and channels settle first
    const uint64_t before = allocation_counter::count();
    for (auto _ : state) {
        if (!callSmall()) state.SkipWithError("call failed");
    }
    state.counters["allocs/call"] =
            benchmark::Counter(static_cast<double>(allocation_counter::count() - before) /
                               static_cast<double>(state.iterations()));
}

// 64 KiB copied with the destination state.range(0) bytes past the source modulo a page.
template <bool kPlatform>
void BM_Copy(benchmark::State& state) {
    constexpr size_t kSize = 64 * 1024;
    std::vector<uint8_t> from(kSize + 8192, 1);
    std::vector<uint8_t> to(kSize + 8192, 2);
    const auto page = [](std::vector<uint8_t>& bytes) {
        const auto at = reinterpret_cast<uintptr_t>(bytes.data());
        return bytes.data() + ((4096 - at % 4096) % 4096);
    };
    uint8_t* source = page(from);
    uint8_t* destination = page(to) + state.range(0);
    for (auto _ : state) {
        if (kPlatform) {
            binder_host::copyBytes(destination, source, kSize);
        } else {
            std::memcpy(destination, source, kSize);
        }
        benchmark::DoNotOptimize(destination);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t kib : {4, 16, 32, 64, 128, 256, 512, 1000}) b->Arg(kib * 1024);
    b->Repetitions(10)->ReportAggregatesOnly(true)->MinTime(0.05);
}

void distances(benchmark::internal::Benchmark* b) {
    for (int distance : {0, 4, 12, 31, 64, 2048}) b->Arg(distance);
    b->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.02);
}

}  // namespace

BENCHMARK(BM_Socket)->Apply(sizes);
BENCHMARK(BM_Shared)->Apply(sizes);
BENCHMARK(BM_SharedStreaming)->Apply(sizes);
BENCHMARK(BM_SharedPlain)->Apply(sizes);
BENCHMARK(BM_RawSocket)->Apply(sizes);
BENCHMARK(BM_SmallCall)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_Copy<false>)->Name("BM_CopyMemcpy")->Apply(distances);
BENCHMARK(BM_Copy<true>)->Name("BM_CopyPlatform")->Apply(distances);

int main(int argc, char** argv) {
    bool awake = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--awake") continue;
        awake = true;
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        break;
    }
    // The spinners and the peers fork before this process has any thread.
    fingerprint_bench::Spinners spinners;
    if (awake && (!spinners.start() || !spinners.setAwake(true))) return 1;
    if (!startPeers()) {
        stopPeers();
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopPeers();
    spinners.stop();
    return 0;
}
