// Side by side in one run, per operation: a direct virtual call on the implementation, a proxy
// over the implementation's local binder, a proxy over a binder in another process, and the
// floor under the last: a raw ping-pong between two processes over a Unix stream socket that
// carries as many bytes each way as the binder frames of that call.

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <benchmark/benchmark.h>
#include <binder_host/binder_host.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_objects.h"
#include "peers.h"

namespace fingerprint_bench {
namespace {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::common::OperationReason;
using Clock = std::chrono::steady_clock;
using Run = benchmark::BenchmarkReporter::Run;

// The transport's frame: a fixed header, the parcel's data, one table entry per binder field.
constexpr size_t kFrameHeaderBytes = 64;
constexpr size_t kFrameObjectBytes = 24;

constexpr int64_t kOperationId = 0x0123456789abcdef;
constexpr int32_t kHalCommand = 3;
constexpr int32_t kVerified = 0;
constexpr int kOnewayBatch = 256;
constexpr int kBatchTimeoutMs = 10000;
constexpr size_t kMaxSamples = size_t{1} << 22;

const std::vector<uint8_t> kHalData(64 * 1024, 0x5a);
const std::vector<uint8_t> kChallenge(32, 0x11);
const std::vector<uint8_t> kSignature(72, 0x22);
const OperationContext kContext{7, OperationReason::BIOMETRIC_PROMPT, false, true};

// One way of reaching the implementation.
struct Path {
    std::shared_ptr<fp::ISession> session;
    std::shared_ptr<fp::IFidoAuthenticationCallback> callback;
};
Path gDirect;
Path gLocal;
Path gRemote;
Peers gPeers;

using ArgumentWriter = binder_status_t (*)(AParcel* request);
using ResultWriter = binder_status_t (*)(AParcel* reply);

struct TwoWay {
    const char* name;
    ndk::ScopedAStatus (*call)(fp::ISession& session);
    // What the proxy writes after the interface token.
    ArgumentWriter writeArguments;
    // What the stub writes after an OK status header, and how many binder fields that holds.
    ResultWriter writeResult;
    size_t resultBinders;
};

const TwoWay kTwoWay[] = {
        {"getTokenLen",
         [](fp::ISession& session) {
             int32_t length = 0;
             ndk::ScopedAStatus status = session.getTokenLen(&length);
             benchmark::DoNotOptimize(length);
             return status;
         },
         [](AParcel*) -> binder_status_t { return STATUS_OK; },
         [](AParcel* reply) { return AParcel_writeInt32(reply, kTokenLen); }, 0},
        {"authenticateWithContext",
         [](fp::ISession& session) {
             std::shared_ptr<ICancellationSignal> signal;
             return session.authenticateWithContext(kOperationId, kContext, &signal);
         },
         [](AParcel* request) {
             binder_status_t status = AParcel_writeInt64(request, kOperationId);
             if (status == STATUS_OK) status = AParcel_writeInt32(request, 1);  // present
             if (status == STATUS_OK) status = kContext.writeToParcel(request);
             return status;
         },
         [](AParcel* reply) { return ICancellationSignal::writeToParcel(reply, nullptr); }, 1},
        {"sendDataToHal",
         [](fp::ISession& session) {
             int32_t result = 0;
             ndk::ScopedAStatus status = session.sendDataToHal(kHalCommand, kHalData, &result);
             benchmark::DoNotOptimize(result);
             return status;
         },
         [](AParcel* request) {
             binder_status_t status = AParcel_writeInt32(request, kHalCommand);
             if (status != STATUS_OK) return status;
             return AParcel_writeByteArray(request,
                                           reinterpret_cast<const int8_t*>(kHalData.data()),
                                           static_cast<int32_t>(kHalData.size()));
         },
         [](AParcel* reply) {
             return AParcel_writeInt32(reply, static_cast<int32_t>(kHalData.size()));
         },
         0},
};

ndk::ScopedAStatus sendResult(fp::IFidoAuthenticationCallback& callback, int32_t result) {
    return callback.onUserVerificationResult(result, kOperationId, kChallenge, kSignature);
}

binder_status_t writeResultArguments(AParcel* request) {
    binder_status_t status = AParcel_writeInt32(request, kVerified);
    if (status == STATUS_OK) status = AParcel_writeInt64(request, kOperationId);
    for (const auto* bytes : {&kChallenge, &kSignature}) {
        if (status != STATUS_OK) break;
        status = AParcel_writeByteArray(request, reinterpret_cast<const int8_t*>(bytes->data()),
                                        static_cast<int32_t>(bytes->size()));
    }
    return status;
}

// ---- frame sizes: the parcels built as proxy and stub build them ----

size_t requestFrameBytes(AIBinder* target, ArgumentWriter writeArguments) {
    AParcel* request = nullptr;
    if (AIBinder_prepareTransaction(target, &request) != STATUS_OK) return 0;
    const ndk::ScopedAParcel owner(request);
    if (writeArguments(request) != STATUS_OK) return 0;
    return kFrameHeaderBytes + static_cast<size_t>(AParcel_getDataSize(request));
}

size_t replyFrameBytes(ResultWriter writeResult, size_t binders) {
    const ndk::ScopedAParcel reply(AParcel_create());
    if (AParcel_writeStatusHeader(reply.get(), ndk::ScopedAStatus::ok().get()) != STATUS_OK ||
        writeResult(reply.get()) != STATUS_OK) {
        return 0;
    }
    return kFrameHeaderBytes + static_cast<size_t>(AParcel_getDataSize(reply.get())) +
           binders * kFrameObjectBytes;
}

struct Frames {
    size_t request;
    size_t reply;  // 0: one-way
};

// ---- measuring ----

// Per-call latencies for percentiles (Google Benchmark reports means only).
class Latencies {
  public:
    explicit Latencies(const benchmark::State& state) {
        samples_.reserve(std::min(static_cast<size_t>(state.max_iterations), kMaxSamples));
    }
    void add(Clock::time_point start) { samples_.push_back(Clock::now() - start); }
    void report(benchmark::State& state,
                benchmark::Counter::Flags flags = benchmark::Counter::kDefaults,
                const std::string& prefix = "") {
        if (samples_.empty()) return;
        state.counters[prefix + "p50_us"] = benchmark::Counter(percentile(0.50), flags);
        state.counters[prefix + "p99_us"] = benchmark::Counter(percentile(0.99), flags);
    }

  private:
    double percentile(double q) {
        const auto at = samples_.begin() + static_cast<ptrdiff_t>(q * (samples_.size() - 1));
        std::nth_element(samples_.begin(), at, samples_.end());
        return std::chrono::duration<double, std::micro>(*at).count();
    }
    std::vector<Clock::duration> samples_;
};

void inProcess(benchmark::State& state, const TwoWay& op, const Path* path) {
    for (auto _ : state) {
        if (!op.call(*path->session).isOk()) {
            state.SkipWithError("the call failed");
            break;
        }
    }
}

void crossProcess(benchmark::State& state, const TwoWay& op, benchmark::Counter::Flags flags) {
    Latencies latencies(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        const ndk::ScopedAStatus status = op.call(*gRemote.session);
        latencies.add(start);
        if (!status.isOk()) {
            state.SkipWithError(status.getDescription().c_str());
            break;
        }
    }
    latencies.report(state, flags);
    state.SetItemsProcessed(state.iterations());
}

// One request of the call's frame size to the raw peer, and its reply.
class RawPing {
  public:
    explicit RawPing(Frames frames) : request_(frames.request), reply_(frames.reply) {
        const RawHeader header{static_cast<uint32_t>(frames.request),
                               static_cast<uint32_t>(frames.reply)};
        std::memcpy(request_.data(), &header, sizeof header);
    }
    bool once() {
        return writeAll(gPeers.rawFd, request_.data(), request_.size()) &&
               readAll(gPeers.rawFd, reply_.data(), reply_.size());
    }

  private:
    std::vector<uint8_t> request_;
    std::vector<uint8_t> reply_;
};

void rawPingPong(benchmark::State& state, Frames frames) {
    RawPing ping(frames);
    Latencies latencies(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!ping.once()) {
            state.SkipWithError("the raw socket peer is gone");
            break;
        }
        latencies.add(start);
    }
    latencies.report(state);
    state.counters["request_B"] = static_cast<double>(frames.request);
    state.counters["reply_B"] = static_cast<double>(frames.reply);
}

// Remote calls and raw ping-pongs alternate, so both meet the same machine (on a shared one its
// speed drifts between runs): the ratio of their percentiles is the comparison that counts.
void remoteAgainstRaw(benchmark::State& state, const TwoWay& op, Frames frames) {
    RawPing ping(frames);
    Latencies remote(state);
    Latencies raw(state);
    for (auto _ : state) {
        auto start = Clock::now();
        const ndk::ScopedAStatus status = op.call(*gRemote.session);
        remote.add(start);
        start = Clock::now();
        const bool pinged = ping.once();
        raw.add(start);
        if (!status.isOk() || !pinged) {
            state.SkipWithError(!pinged ? "the raw socket peer is gone"
                                        : status.getDescription().c_str());
            break;
        }
    }
    remote.report(state, benchmark::Counter::kDefaults, "remote_");
    raw.report(state, benchmark::Counter::kDefaults, "raw_");
}

void onewayInProcess(benchmark::State& state, const Path* path) {
    for (auto _ : state) {
        if (!sendResult(*path->callback, kVerified).isOk()) {
            state.SkipWithError("the call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The count of calls the service received in the batch it reports finished; 0 if it is gone or
// reports nothing in time.
uint64_t awaitBatch() {
    pollfd ready{gPeers.completionFd, POLLIN, 0};
    int count;
    do {
        count = poll(&ready, 1, kBatchTimeoutMs);
    } while (count < 0 && errno == EINTR);
    uint64_t received = 0;
    if (count != 1 || !readAll(gPeers.completionFd, &received, sizeof received)) return 0;
    return received;
}

// One iteration is a batch, timed until the service has run its last call: one-way calls to
// one binder run in the order sent, so the last one's report covers the whole batch.
void onewayCrossProcess(benchmark::State& state) {
    for (auto _ : state) {
        bool sent = true;
        for (int i = 1; i <= kOnewayBatch && sent; ++i) {
            sent = sendResult(*gRemote.callback, i == kOnewayBatch ? kEndOfBatch : kVerified)
                           .isOk();
        }
        if (!sent) {
            state.SkipWithError("a one-way call failed");
            break;
        }
        if (awaitBatch() != kOnewayBatch) {
            state.SkipWithError("the service did not report the whole batch");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kOnewayBatch);
}

void onewayRaw(benchmark::State& state, size_t frameBytes) {
    std::vector<uint8_t> request(frameBytes);
    std::vector<uint8_t> last(frameBytes);
    uint64_t ack = 0;
    const RawHeader header{static_cast<uint32_t>(frameBytes), 0};
    const RawHeader lastHeader{static_cast<uint32_t>(frameBytes), sizeof ack};
    std::memcpy(request.data(), &header, sizeof header);
    std::memcpy(last.data(), &lastHeader, sizeof lastHeader);
    for (auto _ : state) {
        bool sent = true;
        for (int i = 1; i < kOnewayBatch && sent; ++i) {
            sent = writeAll(gPeers.rawFd, request.data(), request.size());
        }
        if (!sent || !writeAll(gPeers.rawFd, last.data(), last.size()) ||
            !readAll(gPeers.rawFd, &ack, sizeof ack)) {
            state.SkipWithError("the raw socket peer is gone");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kOnewayBatch);
    state.counters["request_B"] = static_cast<double>(frameBytes);
}

// ---- setup ----

// The root that the far end of *fd offers, over a new connection of this process's context
// (which takes the descriptor).
ndk::SpAIBinder connectRoot(int* fd) {
    binder_host::Connection* connection = binder_host::Context_connect(
            binder_host::processContext(), std::exchange(*fd, -1), nullptr);
    return ndk::SpAIBinder(connection == nullptr ? nullptr
                                                 : binder_host::Connection_getRoot(connection));
}

bool setUpPaths() {
    const auto session = makeSession();
    const auto callback = makeCallback(-1);
    gDirect = {session, callback};
    gLocal = {ndk::SharedRefBase::make<fp::BpSession>(session->asBinder()),
              ndk::SharedRefBase::make<fp::BpFidoAuthenticationCallback>(callback->asBinder())};
    gRemote = {fp::ISession::fromBinder(connectRoot(&gPeers.sessionFd)),
               fp::IFidoAuthenticationCallback::fromBinder(connectRoot(&gPeers.callbackFd))};
    if (!gRemote.session || !gRemote.callback || !gRemote.session->isRemote()) {
        std::fprintf(stderr, "fingerprint_bench: no remote session or callback from the service\n");
        return false;
    }
    // Each path reaches a working implementation before anything is timed.
    for (const Path* path : {&gDirect, &gLocal, &gRemote}) {
        int32_t length = 0;
        int32_t received = 0;
        if (!path->session->getTokenLen(&length).isOk() || length != kTokenLen ||
            !path->session->sendDataToHal(kHalCommand, kHalData, &received).isOk() ||
            received != static_cast<int32_t>(kHalData.size())) {
            std::fprintf(stderr, "fingerprint_bench: a session path answers wrongly\n");
            return false;
        }
    }
    return true;
}

const char* const kPaths[] = {"direct", "local_proxy", "remote_proxy", "raw_socket"};
constexpr const char* kAlternating = "remote_vs_raw";

std::string nameOf(const std::string& operation, const char* path) {
    return operation + "/" + path;
}

constexpr const char* kOneway = "onUserVerificationResult_oneway";
constexpr const char* kThreads = "remote_proxy_threads";
constexpr int kThreadCounts[] = {1, 2, 4, 8};

bool registerAll() {
    std::printf("Frame bytes (request/reply), header and binder table included:\n");
    AIBinder* session = gRemote.session->asBinder().get();
    for (const TwoWay& op : kTwoWay) {
        const Frames frames{requestFrameBytes(session, op.writeArguments),
                            replyFrameBytes(op.writeResult, op.resultBinders)};
        if (frames.request == 0 || frames.reply == 0) return false;
        std::printf("  %-32s %zu/%zu\n", op.name, frames.request, frames.reply);
        benchmark::RegisterBenchmark(nameOf(op.name, kPaths[0]).c_str(), inProcess, op, &gDirect)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kPaths[1]).c_str(), inProcess, op, &gLocal)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kPaths[2]).c_str(), crossProcess, op,
                                     benchmark::Counter::kDefaults)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kPaths[3]).c_str(), rawPingPong, frames)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kAlternating).c_str(), remoteAgainstRaw, op,
                                     frames)
                ->UseRealTime();
    }

    const size_t onewayBytes =
            requestFrameBytes(gRemote.callback->asBinder().get(), writeResultArguments);
    if (onewayBytes == 0) return false;
    std::printf("  %-32s %zu/-\n", kOneway, onewayBytes);
    benchmark::RegisterBenchmark(nameOf(kOneway, kPaths[0]).c_str(), onewayInProcess, &gDirect)
            ->UseRealTime();
    benchmark::RegisterBenchmark(nameOf(kOneway, kPaths[1]).c_str(), onewayInProcess, &gLocal)
            ->UseRealTime();
    benchmark::RegisterBenchmark(nameOf(kOneway, kPaths[2]).c_str(), onewayCrossProcess)
            ->UseRealTime();
    benchmark::RegisterBenchmark(nameOf(kOneway, kPaths[3]).c_str(), onewayRaw, onewayBytes)
            ->UseRealTime();

    auto* threads =
            benchmark::RegisterBenchmark(nameOf(kTwoWay[0].name, kThreads).c_str(), crossProcess,
                                         kTwoWay[0], benchmark::Counter::kAvgThreads);
    for (int count : kThreadCounts) threads->Threads(count);
    threads->UseRealTime();
    return true;
}

// ---- summary ----

// Prints as the console reporter does and keeps each run for the summary.
class Reporter : public benchmark::ConsoleReporter {
  public:
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                runs_[{run.run_name.function_name, run.threads}] = run;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool empty() const { return runs_.empty(); }
    const Run* find(const std::string& name, int64_t threads = 1) const {
        const auto it = runs_.find({name, threads});
        return it == runs_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::pair<std::string, int64_t>, Run> runs_;
};

double meanNs(const Run& run) {
    return run.real_accumulated_time * 1e9 / run.iterations;
}
double counter(const Run& run, const char* name) {
    return run.counters.at(name).value;
}
double itemsPerSecond(const Run& run) {
    return run.counters.count("items_per_second") ? counter(run, "items_per_second") : 0;
}
const char* verdict(double ratio, double target) {
    return ratio <= target ? "ok" : "MISS";
}

void printSummary(const Reporter& reporter) {
    std::printf(
            "\nRatios. Targets: remote p50 <= 1.10x raw, remote p99 <= 1.25x raw (percentiles of "
            "the alternating run), local proxy <= 15x direct (means).\n");
    std::printf("%-24s %10s %10s %18s %18s %12s %12s %14s\n", "operation", "direct ns", "local ns",
                "remote p50/p99 us", "raw p50/p99 us", "p50 ratio", "p99 ratio", "local/direct");
    for (const TwoWay& op : kTwoWay) {
        const Run* direct = reporter.find(nameOf(op.name, kPaths[0]));
        const Run* local = reporter.find(nameOf(op.name, kPaths[1]));
        const Run* remote = reporter.find(nameOf(op.name, kPaths[2]));
        const Run* raw = reporter.find(nameOf(op.name, kPaths[3]));
        const Run* alternating = reporter.find(nameOf(op.name, kAlternating));
        if (direct == nullptr || local == nullptr || remote == nullptr || raw == nullptr) continue;
        // The alternating run's percentiles when it ran: both sides under the same conditions.
        const double remote50 =
                alternating ? counter(*alternating, "remote_p50_us") : counter(*remote, "p50_us");
        const double remote99 =
                alternating ? counter(*alternating, "remote_p99_us") : counter(*remote, "p99_us");
        const double raw50 =
                alternating ? counter(*alternating, "raw_p50_us") : counter(*raw, "p50_us");
        const double raw99 =
                alternating ? counter(*alternating, "raw_p99_us") : counter(*raw, "p99_us");
        const double p50 = remote50 / raw50;
        const double p99 = remote99 / raw99;
        const double localRatio = meanNs(*local) / meanNs(*direct);
        std::printf(
                "%-24s %10.1f %10.1f %8.2f/%-9.2f %8.2f/%-9.2f %7.2fx %-4s %7.2fx %-4s %8.1fx %s\n",
                op.name, meanNs(*direct), meanNs(*local), remote50, remote99, raw50, raw99, p50,
                verdict(p50, 1.10), p99, verdict(p99, 1.25), localRatio, verdict(localRatio, 15));
    }

    std::printf("\n%s, calls/s:", kOneway);
    for (const char* path : kPaths) {
        const Run* run = reporter.find(nameOf(kOneway, path));
        if (run == nullptr) {
            std::printf("  %s -", path);
        } else {
            std::printf("  %s %.0f", path, itemsPerSecond(*run));
        }
    }
    const Run* onewayRemote = reporter.find(nameOf(kOneway, kPaths[2]));
    const Run* onewayRawRun = reporter.find(nameOf(kOneway, kPaths[3]));
    if (onewayRemote != nullptr && onewayRawRun != nullptr && itemsPerSecond(*onewayRemote) > 0) {
        std::printf("  (raw/remote %.2fx)",
                    itemsPerSecond(*onewayRawRun) / itemsPerSecond(*onewayRemote));
    }

    std::printf("\n\n%s threads against one service: calls/s, per-thread p50/p99 us\n",
                kTwoWay[0].name);
    for (int count : kThreadCounts) {
        const Run* run = reporter.find(nameOf(kTwoWay[0].name, kThreads), count);
        if (run == nullptr) continue;
        std::printf("  %d: %10.0f  %.2f/%.2f\n", count, itemsPerSecond(*run),
                    counter(*run, "p50_us"), counter(*run, "p99_us"));
    }
}

int run() {
    if (!setUpPaths() || !registerAll()) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.empty()) printSummary(reporter);
    return 0;
}

}  // namespace
}  // namespace fingerprint_bench

int main(int argc, char** argv) {
    using namespace fingerprint_bench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    signal(SIGPIPE, SIG_IGN);  // a raw peer that died shows as a failed write
    // Before any thread exists: the peers are forked.
    if (!startPeers(&gPeers)) {
        std::perror("fingerprint_bench: starting the peer processes");
        return 1;
    }
    const int result = run();
    gDirect = gLocal = gRemote = {};
    stopPeers(&gPeers);
    return result;
}
