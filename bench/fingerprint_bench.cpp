// Side by side in one run, per operation: a direct virtual call on the implementation, a proxy
// over the implementation's local binder, a proxy over a binder in another process, and the
// floor under the last: a raw ping-pong between two processes over a Unix stream socket that
// carries as many bytes each way as the binder frames of that call. Remote and raw are measured
// in alternating hot blocks; allocations per call are counted on both sides; client threads
// scale through one proxy, through a connection each, and over raw socket pairs.

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <benchmark/benchmark.h>
#include <binder_host/binder_host.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "bench_objects.h"
#include "blocks.h"
#include "payloads.h"
#include "peers.h"
#include "raw_echo.h"

namespace fingerprint_bench {
namespace {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::common::OperationReason;
using Run = benchmark::BenchmarkReporter::Run;
using Bytes = std::vector<uint8_t>;

// The transport's frame: a fixed header, the parcel's data, one table entry per binder field.
constexpr size_t kFrameHeaderBytes = 64;
constexpr size_t kFrameObjectBytes = 24;

constexpr int64_t kOperationId = 0x0123456789abcdef;
constexpr int32_t kHalCommand = 3;
constexpr int32_t kVerified = 0;
// Divides evenly into nothing else here, but onewayBatch() checks the service's count against it
// and reportRates() turns batch times into calls with it.
constexpr int kOnewayBatch = 256;
constexpr int kBatchTimeoutMs = 10000;
// Enough calls that an allocation made only now and then shows as a fraction: 2500 allocations
// over 1000 calls are reported as 2.50.
constexpr int kCountedCalls = 1000;
// Calls made before counting starts, so that buffers set up by the first calls stay out of the
// average.
constexpr int kCountWarmup = 100;

const Bytes kChallenge(32, 0x11);
const Bytes kSignature(72, 0x22);
const OperationContext kContext{7, OperationReason::BIOMETRIC_PROMPT, false, true};

// The part of a benchmark's name after the slash. Registration and summary both use these
// constants, so a renamed path is still found.
constexpr const char* kDirect = "direct";
constexpr const char* kLocal = "local_proxy";
constexpr const char* kBlocks = "remote_vs_raw";
constexpr const char* kAllocations = "allocations";
constexpr const char* kOneway = "onUserVerificationResult_oneway";

// Gives for example "getTokenLen/direct". The summary looks up finished runs by exactly this
// string.
std::string nameOf(const std::string& operation, const char* path) {
    return operation + "/" + path;
}

// One way of reaching the implementation.
struct Path {
    // Both members are reached in the same way, so a benchmark that is given a Path needs no other
    // knowledge of where the implementation lives.
    std::shared_ptr<fp::ISession> session;
    std::shared_ptr<fp::IFidoAuthenticationCallback> callback;
};
Path gDirect;
Path gLocal;
Path gRemote;  // the proxy shared by client threads; its connection is also thread 0's own
// Indexed by client thread. Entry 0 is the same proxy as gRemote.session, so both references have
// to be dropped before that connection's proxy goes away.
std::shared_ptr<fp::ISession> gOwnConnection[kMaxClientThreads];
Peers gPeers;
BlockPlan gPlan;

// Bytes on the wire per direction, header included. The raw side sends messages of these sizes, so
// an error here would skew every remote-to-raw ratio.
struct Frames {
    size_t request;
    size_t reply;  // 0: one-way
};

// One operation described twice: call performs it, while writeArguments and writeResult rebuild
// its parcels to learn their size. A change to the arguments in call must be repeated in the
// writers, or the raw side carries a different number of bytes.
struct TwoWay {
    std::string name;
    ndk::ScopedAStatus (*call)(fp::ISession& session, const Bytes& payload);
    // What the proxy writes after the interface token.
    binder_status_t (*writeArguments)(AParcel* request, const Bytes& payload);
    // What the stub writes after an OK status header, and how many binder fields that holds.
    binder_status_t (*writeResult)(AParcel* reply, const Bytes& payload);
    // Needed because the table entries of binder fields are not part of the parcel's data size.
    size_t resultBinders;
    Bytes payload;  // the bytes operation's argument
    // Zero until registerAll() fills it in, which happens before any benchmark runs.
    Frames frames{};
};

ndk::ScopedAStatus callGetTokenLen(fp::ISession& session, const Bytes&) {
    int32_t length = 0;
    ndk::ScopedAStatus status = session.getTokenLen(&length);
    // Marks the out value as used, so the compiler cannot drop the work of producing it.
    benchmark::DoNotOptimize(length);
    return status;
}

ndk::ScopedAStatus callAuthenticate(fp::ISession& session, const Bytes&) {
    // A new empty pointer for each call, so no signal from an earlier call is released within a
    // later one.
    std::shared_ptr<ICancellationSignal> signal;
    return session.authenticateWithContext(kOperationId, kContext, &signal);
}

ndk::ScopedAStatus callSendData(fp::ISession& session, const Bytes& payload) {
    int32_t result = 0;
    ndk::ScopedAStatus status = session.sendDataToHal(kHalCommand, payload, &result);
    benchmark::DoNotOptimize(result);
    return status;
}

binder_status_t writeByteArray(AParcel* parcel, const Bytes& bytes) {
    // The NDK call takes signed bytes, hence the cast; the contents are passed on unchanged.
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size()));
}

binder_status_t writeNothing(AParcel*, const Bytes&) {
    return STATUS_OK;
}

// Follows the parameter order of authenticateWithContext. A parcelable argument is preceded by a
// presence mark, here 1, and the first write that fails ends the chain and is returned.
binder_status_t writeAuthenticateArguments(AParcel* request, const Bytes&) {
    binder_status_t status = AParcel_writeInt64(request, kOperationId);
    if (status == STATUS_OK) status = AParcel_writeInt32(request, 1);  // present
    if (status == STATUS_OK) status = kContext.writeToParcel(request);
    return status;
}

// The command goes before the data, as in the call itself. The payload comes in as a parameter, so
// one writer serves all payload sizes.
binder_status_t writeSendDataArguments(AParcel* request, const Bytes& payload) {
    const binder_status_t status = AParcel_writeInt32(request, kHalCommand);
    return status == STATUS_OK ? writeByteArray(request, payload) : status;
}

// Stable addresses: the registered benchmarks point at their case.
std::deque<TwoWay> makeTwoWays() {
    std::deque<TwoWay> cases;
    // Must stay the first case: registerAll() and printScaling() take the front of the list as the
    // small operation for the thread runs.
    cases.push_back(
            {"getTokenLen",
             callGetTokenLen,
             writeNothing,
             [](AParcel* reply, const Bytes&) { return AParcel_writeInt32(reply, kTokenLen); },
             0,
             {}});
    cases.push_back({"authenticateWithContext",
                     callAuthenticate,
                     writeAuthenticateArguments,
                     [](AParcel* reply, const Bytes&) {
                         // A null binder is still a binder field of the reply, which is why
                         // resultBinders is 1 for this case.
                         return ICancellationSignal::writeToParcel(reply, nullptr);
                     },
                     1,
                     {}});
    for (size_t size : kPayloadSizes) {
        // One case per payload size, with the size in its name, so each gets its own rows. The
        // stub's answer is four bytes whatever the payload, so only the request grows.
        cases.push_back({"sendDataToHal_" + sizeName(size), callSendData, writeSendDataArguments,
                         [](AParcel* reply, const Bytes& payload) {
                             return AParcel_writeInt32(reply, static_cast<int32_t>(payload.size()));
                         },
                         0, Bytes(size, 0x5a)});
    }
    return cases;
}
// Filled once by run(), before registerAll() takes the address of each element. Adding or removing
// cases after that could leave registered benchmarks with pointers to the wrong place.
std::deque<TwoWay> gTwoWays;

// The result code is the only argument that varies; it tells the receiver whether the batch ends
// here.
ndk::ScopedAStatus sendResult(fp::IFidoAuthenticationCallback& callback, int32_t result) {
    return callback.onUserVerificationResult(result, kOperationId, kChallenge, kSignature);
}

// Writes kVerified even though the last call of a batch carries kEndOfBatch. Both are an int32, so
// one size fits every call of the batch.
binder_status_t writeResultArguments(AParcel* request, const Bytes&) {
    binder_status_t status = AParcel_writeInt32(request, kVerified);
    if (status == STATUS_OK) status = AParcel_writeInt64(request, kOperationId);
    if (status == STATUS_OK) status = writeByteArray(request, kChallenge);
    if (status == STATUS_OK) status = writeByteArray(request, kSignature);
    return status;
}

// ---- frame sizes: the parcels built as proxy and stub build them ----

size_t requestFrameBytes(AIBinder* target,
                         binder_status_t (*writeArguments)(AParcel*, const Bytes&),
                         const Bytes& payload) {
    AParcel* request = nullptr;
    // Preparing the transaction writes the interface token for the target, so the size covers it
    // as well. The parcel is only measured and never sent; its owner deletes it on return.
    if (AIBinder_prepareTransaction(target, &request) != STATUS_OK) return 0;
    const ndk::ScopedAParcel owner(request);
    if (writeArguments(request, payload) != STATUS_OK) return 0;
    // At least 64 on success, so 0 is free to mean failure. No table entries are added, because
    // the requests measured here carry no binder.
    return kFrameHeaderBytes + static_cast<size_t>(AParcel_getDataSize(request));
}

size_t replyFrameBytes(const TwoWay& op) {
    const ndk::ScopedAParcel reply(AParcel_create());
    // The temporary status lives until the end of the whole condition, so the pointer from get()
    // is valid while the header is written.
    if (AParcel_writeStatusHeader(reply.get(), ndk::ScopedAStatus::ok().get()) != STATUS_OK ||
        op.writeResult(reply.get(), op.payload) != STATUS_OK) {
        return 0;
    }
    // With 40 bytes of data and one binder field the frame would be 64 + 40 + 24 = 128 bytes.
    return kFrameHeaderBytes + static_cast<size_t>(AParcel_getDataSize(reply.get())) +
           op.resultBinders * kFrameObjectBytes;
}

// ---- measuring ----

void inProcess(benchmark::State& state, const TwoWay* op, const Path* path) {
    // The library picks the number of iterations and times the whole loop, so this gives a mean
    // and no percentiles. The same body serves the direct and the local path; only the session
    // behind the pointer differs.
    for (auto _ : state) {
        if (!op->call(*path->session, op->payload).isOk()) {
            state.SkipWithError("the call failed");
            // SkipWithError() does not leave a range-based loop by itself, so the break is
            // required.
            break;
        }
    }
    state.counters["payload_B"] = static_cast<double>(op->payload.size());
}

// Keeps the figures of each round, which the counters cannot hold, until printBlocks() lists them.
// The key is the benchmark's name, so a repeated run replaces the earlier entry.
std::map<std::string, Comparison> gComparisons;

// Passes the remote call as a and the raw exchange as b, the order that reportComparison() assumes
// in its counter names. The library's own time for this benchmark spans both sides with their
// warm-ups, so only the counters are of use.
void remoteAgainstRaw(benchmark::State& state, const TwoWay* op) {
    RawPing ping(gPeers.rawFds[0], op->frames.request, op->frames.reply);
    // Shared by both callables: whichever side fails leaves its text here for SkipWithError().
    std::string error;
    const Call remote = [&] {
        const ndk::ScopedAStatus status = op->call(*gRemote.session, op->payload);
        if (!status.isOk()) error = status.getDescription();
        return status.isOk();
    };
    const Call raw = [&] {
        if (ping.once()) return true;
        error = "the raw socket peer is gone";
        return false;
    };
    // One iteration is a whole comparison. With the default plan that is 10 rounds x 2 sides x
    // 2200 calls, or 44000 calls.
    for (auto _ : state) {
        Comparison result;
        if (!compareInBlocks(gPlan, remote, raw, &result)) {
            state.SkipWithError(error.c_str());
            return;
        }
        reportComparison(state, result);
        gComparisons[nameOf(op->name, kBlocks)] = result;
    }
    state.counters["payload_B"] = static_cast<double>(op->payload.size());
    state.counters["request_B"] = static_cast<double>(op->frames.request);
    state.counters["reply_B"] = static_cast<double>(op->frames.reply);
}

// Used both to warm a path up and as the counted stretch, so the two run the same code.
bool callRepeatedly(const TwoWay& op, const Path& path, int calls) {
    for (int i = 0; i < calls; ++i) {
        if (!op.call(*path.session, op.payload).isOk()) return false;
    }
    return true;
}

// Allocations per call made by the whole process while kCountedCalls calls of op run on path.
bool countAllocations(const TwoWay& op, const Path& path, double* perCall) {
    startCountingAllocations();
    // The outcome is kept until counting has stopped; returning early on a failed call would leave
    // the counter on.
    const bool called = callRepeatedly(op, path, kCountedCalls);
    *perCall = static_cast<double>(stopCountingAllocations()) / kCountedCalls;
    return called;
}

// Each path is warmed up right before it is counted. The && chain fixes the order and stops at the
// first failure, and the service starts counting only after the remote warm-up, so its total
// covers the same 1000 calls as the client's.
void allocationsPerCall(benchmark::State& state, const TwoWay* op) {
    for (auto _ : state) {
        double direct = 0;
        double local = 0;
        double client = 0;
        uint64_t service = 0;
        // The client's count is this process's, the service's is counted over the same calls.
        const bool counted =
                callRepeatedly(*op, gDirect, kCountWarmup) &&
                countAllocations(*op, gDirect, &direct) &&
                callRepeatedly(*op, gLocal, kCountWarmup) &&
                countAllocations(*op, gLocal, &local) &&
                callRepeatedly(*op, gRemote, kCountWarmup) && startServiceCounting(gPeers) &&
                countAllocations(*op, gRemote, &client) && stopServiceCounting(gPeers, &service);
        if (!counted) {
            state.SkipWithError("a call failed or the service did not report its count");
            return;
        }
        state.counters["direct_allocs"] = direct;
        state.counters["local_proxy_allocs"] = local;
        state.counters["remote_client_allocs"] = client;
        // The service reports a total, while countAllocations() has already divided the other
        // three.
        state.counters["remote_service_allocs"] = static_cast<double>(service) / kCountedCalls;
    }
}

// Sends kVerified only, so the in-process callback never takes its end-of-batch branch. The call
// runs to its end on this thread, so no report has to be awaited.
void onewayInProcess(benchmark::State& state, const Path* path) {
    for (auto _ : state) {
        if (!sendResult(*path->callback, kVerified).isOk()) {
            state.SkipWithError("the call failed");
            break;
        }
    }
    // From this the library derives items_per_second, which printOneway() reads as calls per
    // second.
    state.SetItemsProcessed(state.iterations());
}

// The count of calls the service received in the batch it reports finished; 0 if it is gone or
// reports nothing in time.
uint64_t awaitBatch() {
    pollfd ready{gPeers.completionFd, POLLIN, 0};
    int count;
    // An interrupted poll starts over with the full timeout, so a signal is not mistaken for a
    // silent service.
    do {
        count = poll(&ready, 1, kBatchTimeoutMs);
    } while (count < 0 && errno == EINTR);
    uint64_t received = 0;
    // poll also returns 1 when the other end has closed. The read then fails for lack of data,
    // which gives 0 like a timeout.
    if (count != 1 || !readAll(gPeers.completionFd, &received, sizeof received)) return 0;
    return received;
}

// A batch of one-way calls, until the service has run its last: one-way calls to one binder run
// in the order sent, so the last one's report covers the whole batch.
bool onewayBatch() {
    for (int i = 1; i <= kOnewayBatch; ++i) {
        if (!sendResult(*gRemote.callback, i == kOnewayBatch ? kEndOfBatch : kVerified).isOk()) {
            return false;
        }
    }
    // Comparing with the full 256, and not just with nonzero, also catches a call that never
    // arrived or was left over from an earlier batch.
    return awaitBatch() == kOnewayBatch;
}

// The raw equivalent: a stream of requests of the same size, the last one answered.
class RawBatch {
  public:
    // Both frames are built once, so sending a batch costs writes and no assembly. They differ in
    // the header's second value, the size of the answer wanted: none for request_, eight bytes for
    // last_. frameBytes must leave room for a RawHeader.
    explicit RawBatch(size_t frameBytes) : request_(frameBytes), last_(frameBytes) {
        const RawHeader header{static_cast<uint32_t>(frameBytes), 0};
        const RawHeader lastHeader{static_cast<uint32_t>(frameBytes), sizeof(uint64_t)};
        std::memcpy(request_.data(), &header, sizeof header);
        std::memcpy(last_.data(), &lastHeader, sizeof lastHeader);
    }
    bool once() {
        const int fd = gPeers.rawFds[0];
        // Sends 255 frames; the closing one below makes it 256, as many as onewayBatch() sends.
        for (int i = 1; i < kOnewayBatch; ++i) {
            if (!writeAll(fd, request_.data(), request_.size())) return false;
        }
        // The value is not looked at. Its arrival shows that the peer has got through the stream,
        // and it is as long as the service's report on the remote side.
        uint64_t ack = 0;
        return writeAll(fd, last_.data(), last_.size()) && readAll(fd, &ack, sizeof ack);
    }

  private:
    Bytes request_;
    Bytes last_;
};

// Rates in calls/s from the batch times of each side.
void reportRates(benchmark::State& state, const Comparison& result) {
    // A batch that takes 512 us gives 256 * 1e6 / 512 = 500000 calls/s.
    const auto rate = [](double batchUs) { return kOnewayBatch * 1e6 / batchUs; };
    state.counters["remote_calls_per_s"] = rate(result.aP50.median);
    // The slowest batch time gives the lowest rate, so min and max change places.
    state.counters["remote_calls_per_s_min"] = rate(result.aP50.max);
    state.counters["remote_calls_per_s_max"] = rate(result.aP50.min);
    state.counters["raw_calls_per_s"] = rate(result.bP50.median);
    state.counters["raw_calls_per_s_min"] = rate(result.bP50.max);
    state.counters["raw_calls_per_s_max"] = rate(result.bP50.min);
    // remote rate / raw rate, per round.
    state.counters["rate_ratio"] = 1 / result.ratioP50.median;
    state.counters["rate_ratio_min"] = 1 / result.ratioP50.max;
    state.counters["rate_ratio_max"] = 1 / result.ratioP50.min;
}

// Batches in blocks: a fortieth as many as single calls, so a block lasts about as long.
void onewayAgainstRaw(benchmark::State& state, size_t frameBytes) {
    RawBatch raw(frameBytes);
    // A copy, because gPlan still applies to the benchmarks of single calls.
    BlockPlan plan = gPlan;
    // The default 2000 calls become 50 batches and the 200 warm-up calls become 5. The lower
    // bounds keep a block from shrinking to almost nothing when small flag values are given.
    plan.calls = std::max(10, plan.calls / 40);
    plan.warmup = std::max(2, plan.warmup / 40);
    for (auto _ : state) {
        Comparison result;
        if (!compareInBlocks(
                    plan, onewayBatch, [&] { return raw.once(); }, &result)) {
            state.SkipWithError("a one-way batch failed");
            return;
        }
        gComparisons[nameOf(kOneway, kBlocks)] = result;
        reportRates(state, result);
    }
    state.counters["request_B"] = static_cast<double>(frameBytes);
}

// Decides what the client threads share: a proxy and its connection, only the service process, or
// just the machine and the raw peer side.
enum class Scaling { kSharedProxy, kConnectionPerThread, kRawPairs };

// Calls/s over all client threads: through one proxy, through a connection each, or over a raw
// socket pair each.
void scaling(benchmark::State& state, const TwoWay* op, Scaling mode) {
    // Picks this thread's own connection and socket pair, so no two threads mix their messages on
    // one stream. Both arrays need an entry for the highest count in kThreadCounts.
    const int thread = state.thread_index();
    fp::ISession& session =
            mode == Scaling::kSharedProxy ? *gRemote.session : *gOwnConnection[thread];
    RawPing ping(gPeers.rawFds[thread], op->frames.request, op->frames.reply);
    for (auto _ : state) {
        const bool ok =
                mode == Scaling::kRawPairs ? ping.once() : op->call(session, op->payload).isOk();
        if (!ok) {
            state.SkipWithError("a call failed");
            break;
        }
    }
    // iterations() counts this thread's calls alone; the library adds up the items of all threads
    // before it forms the rate.
    state.SetItemsProcessed(state.iterations());
}

// ---- setup ----

// The root that the far end of *fd offers, over a new connection of this process's context
// (which takes the descriptor).
ndk::SpAIBinder connectRoot(int* fd) {
    // exchange leaves -1 in the caller's field, so a descriptor that now belongs to the connection
    // is not closed a second time through it. A failed connection yields a null binder, which
    // setUpPaths() detects after fromBinder().
    binder_host::Connection* connection = binder_host::Context_connect(
            binder_host::processContext(), std::exchange(*fd, -1), nullptr);
    return ndk::SpAIBinder(connection == nullptr ? nullptr
                                                 : binder_host::Connection_getRoot(connection));
}

// Checks values and not only statuses: the token length must match and each payload's size must
// come back. This also sends every payload size once over the path, so one that cannot be carried
// is found before the measurements.
bool answersRightly(fp::ISession& session) {
    int32_t length = 0;
    if (!session.getTokenLen(&length).isOk() || length != kTokenLen) return false;
    for (const TwoWay& op : gTwoWays) {
        int32_t received = 0;
        // Cases without a payload have no size to compare.
        if (op.payload.empty()) continue;
        if (!session.sendDataToHal(kHalCommand, op.payload, &received).isOk() ||
            received != static_cast<int32_t>(op.payload.size())) {
            return false;
        }
    }
    return true;
}

// Fills the three paths and the connection of each client thread. It needs the peers running and
// gTwoWays filled, since the final check goes through its payloads. On failure it prints the
// reason and returns false, and nothing gets registered.
bool setUpPaths() {
    ABinderProcess_setThreadPoolMaxThreadCount(kThreadPoolSize);
    const auto session = makeSession();
    // With -1 the in-process callback counts but reports to nobody.
    const auto callback = makeCallback(-1);
    gDirect = {session, callback};
    // The proxies are made by hand because fromBinder() on a local binder returns the
    // implementation itself, and the local path would then be the direct one again.
    gLocal = {ndk::SharedRefBase::make<fp::BpSession>(session->asBinder()),
              ndk::SharedRefBase::make<fp::BpFidoAuthenticationCallback>(callback->asBinder())};
    for (int i = 0; i < kMaxClientThreads; ++i) {
        gOwnConnection[i] = fp::ISession::fromBinder(connectRoot(&gPeers.sessionFds[i]));
        // Besides a failed connection, this rules out a session that resolved to an object of this
        // process, whose figures would not be remote ones.
        if (!gOwnConnection[i] || !gOwnConnection[i]->isRemote()) {
            std::fprintf(stderr, "fingerprint_bench: no remote session from the service\n");
            return false;
        }
    }
    // Reuses connection 0 instead of opening another, while the callback gets a connection of its
    // own.
    gRemote = {gOwnConnection[0],
               fp::IFidoAuthenticationCallback::fromBinder(connectRoot(&gPeers.callbackFd))};
    if (!gRemote.callback) {
        std::fprintf(stderr, "fingerprint_bench: no remote callback from the service\n");
        return false;
    }
    // Each path reaches a working implementation before anything is timed.
    for (const Path* path : {&gDirect, &gLocal, &gRemote}) {
        if (!answersRightly(*path->session)) {
            std::fprintf(stderr, "fingerprint_bench: a session path answers wrongly\n");
            return false;
        }
    }
    return true;
}

struct ScalingPath {
    const char* name;
    Scaling mode;
};
// printScaling() divides the first entry's rate by the second's, so the shared proxy and the
// connection per thread must keep these places.
constexpr ScalingPath kScalingPaths[] = {{"threads_shared_proxy", Scaling::kSharedProxy},
                                         {"threads_connection_each", Scaling::kConnectionPerThread},
                                         {"threads_raw_pair_each", Scaling::kRawPairs}};
// The count 1 has to stay: it is the base for the efficiency figures of all the others.
constexpr int kThreadCounts[] = {1, 2, 4, 8};

// Works out the frame sizes and registers each benchmark with pointers to globals, which stay
// valid until the runs are over. It has to follow setUpPaths(), as the request sizes are taken
// from parcels prepared for the remote binders.
bool registerAll() {
    std::printf("Frame bytes (request/reply), header and binder table included:\n");
    // A borrowed pointer: the smart pointer from asBinder() is gone after this line, and the proxy
    // in gRemote keeps the binder alive.
    AIBinder* session = gRemote.session->asBinder().get();
    for (TwoWay& op : gTwoWays) {
        // Set before the benchmarks are registered, since remoteAgainstRaw() and scaling() size
        // their raw messages from it.
        op.frames = {requestFrameBytes(session, op.writeArguments, op.payload),
                     replyFrameBytes(op)};
        if (op.frames.request == 0 || op.frames.reply == 0) return false;
        std::printf("  %-32s %zu/%zu\n", op.name.c_str(), op.frames.request, op.frames.reply);
        benchmark::RegisterBenchmark(nameOf(op.name, kDirect).c_str(), inProcess, &op, &gDirect)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kLocal).c_str(), inProcess, &op, &gLocal)
                ->UseRealTime();
        // A single iteration, as the function does its own repeating; otherwise the library could
        // run the whole comparison again to fill its minimum time.
        benchmark::RegisterBenchmark(nameOf(op.name, kBlocks).c_str(), remoteAgainstRaw, &op)
                ->Iterations(1)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kAllocations).c_str(), allocationsPerCall, &op)
                ->Iterations(1)
                ->UseRealTime();
    }

    // The empty payload is a placeholder, as writeResultArguments() takes its bytes from the
    // constants.
    const size_t onewayBytes =
            requestFrameBytes(gRemote.callback->asBinder().get(), writeResultArguments, {});
    if (onewayBytes == 0) return false;
    std::printf("  %-32s %zu/-\n", kOneway, onewayBytes);
    benchmark::RegisterBenchmark(nameOf(kOneway, kDirect).c_str(), onewayInProcess, &gDirect)
            ->UseRealTime();
    benchmark::RegisterBenchmark(nameOf(kOneway, kLocal).c_str(), onewayInProcess, &gLocal)
            ->UseRealTime();
    benchmark::RegisterBenchmark(nameOf(kOneway, kBlocks).c_str(), onewayAgainstRaw, onewayBytes)
            ->Iterations(1)
            ->UseRealTime();

    const TwoWay* small = &gTwoWays.front();
    for (const ScalingPath& path : kScalingPaths) {
        auto* run = benchmark::RegisterBenchmark(nameOf(small->name, path.name).c_str(), scaling,
                                                 small, path.mode);
        // Each count adds one variant to the same benchmark, so three paths with four counts make
        // twelve runs. They share a name and differ in their thread number.
        for (int count : kThreadCounts) run->Threads(count);
        run->UseRealTime();
    }
    return true;
}

// ---- summary ----

// Prints as the console reporter does and keeps each run for the summary.
class Reporter : public benchmark::ConsoleReporter {
  public:
    // Color codes are used only on a terminal, so redirected output stays plain text.
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Leaves out aggregate rows, such as the mean over repetitions, and runs ended by an
            // error, so the summary sees only measured runs. With repetitions the last one wins.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // function_name is the name as registered, without the parts that the library
                // appends for iterations or real time; this is what makes lookups with nameOf()
                // match.
                runs_[{run.run_name.function_name, run.threads}] = run;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    bool empty() const { return runs_.empty(); }
    // Whether a run of some operation on this path (the part after '/') is kept.
    bool ranPath(const std::string& path) const {
        // The slash belongs to the suffix, so a path whose name merely ends in the same letters
        // does not match.
        const std::string suffix = "/" + path;
        for (const auto& [key, run] : runs_) {
            const std::string& name = key.first;
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    }
    // Returns null for a benchmark that was filtered out or failed, so callers have to test it.
    // The pointer refers to the stored run and is good while the reporter lives.
    const Run* find(const std::string& name, int64_t threads = 1) const {
        const auto it = runs_.find({name, threads});
        return it == runs_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::pair<std::string, int64_t>, Run> runs_;
};

double meanNs(const Run& run) {
    // The accumulated time is in seconds over all iterations: 0.5 s for 1000000 iterations gives
    // 500 ns.
    return run.real_accumulated_time * 1e9 / run.iterations;
}
// A counter that was never set reads as 0, so callers check first that the run exists.
double counter(const Run& run, const std::string& name) {
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0 : it->second.value;
}
double itemsPerSecond(const Run& run) {
    return counter(run, "items_per_second");
}

// "median [min-max]"
std::string spread(const Run& run, const std::string& name, const char* format = "%.2f") {
    char text[96];
    // The format is used three times, so it must take exactly one double: "%.2f" becomes "%.2f
    // [%.2f-%.2f]" and prints, say, "12.34 [11.90-13.02]". The run must carry the counter along
    // with its _min and _max.
    const std::string full = std::string(format) + " [" + format + "-" + format + "]";
    std::snprintf(text, sizeof text, full.c_str(), counter(run, name), counter(run, name + "_min"),
                  counter(run, name + "_max"));
    return text;
}

void printBlocks() {
    if (gComparisons.empty()) return;
    std::printf("\nBlocks (%d calls each, after %d untimed), p50/p99 us per round:\n", gPlan.calls,
                gPlan.warmup);
    for (const auto& [name, comparison] : gComparisons) {
        std::printf("  %s\n", name.c_str());
        // Even rounds began with the remote side and odd ones with the raw side, so a pattern that
        // alternates from row to row points to an effect of the order.
        for (size_t i = 0; i < comparison.rounds.size(); ++i) {
            const Round& round = comparison.rounds[i];
            std::printf("    %2zu  remote %9.2f/%-9.2f raw %9.2f/%-9.2f ratio %.2f/%.2f\n", i,
                        round.a.p50, round.a.p99, round.b.p50, round.b.p99,
                        round.a.p50 / round.b.p50, round.a.p99 / round.b.p99);
        }
    }
}

void printRemoteAgainstRaw(const Reporter& reporter) {
    if (!reporter.ranPath(kBlocks)) return;
    std::printf(
            "\nRemote against raw in alternating hot blocks (%d rounds): median of the block "
            "figures [min-max over rounds]; ratios taken per round.\n",
            gPlan.rounds);
    std::printf("%-26s %-26s %-26s %-20s %-26s %-26s %-20s\n", "operation", "remote p50 us",
                "raw p50 us", "p50 ratio", "remote p99 us", "raw p99 us", "p99 ratio");
    for (const TwoWay& op : gTwoWays) {
        const Run* run = reporter.find(nameOf(op.name, kBlocks));
        // A name filter can leave out single operations, so each row is tested by itself even
        // though the path as a whole ran.
        if (run == nullptr) continue;
        std::printf("%-26s %-26s %-26s %-20s %-26s %-26s %-20s\n", op.name.c_str(),
                    spread(*run, "remote_p50_us").c_str(), spread(*run, "raw_p50_us").c_str(),
                    spread(*run, "ratio_p50").c_str(), spread(*run, "remote_p99_us").c_str(),
                    spread(*run, "raw_p99_us").c_str(), spread(*run, "ratio_p99").c_str());
    }
}

void printInProcess(const Reporter& reporter) {
    if (!reporter.ranPath(kDirect) || !reporter.ranPath(kLocal)) return;
    std::printf("\nIn process, mean per call:\n%-26s %12s %12s %14s\n", "operation", "direct ns",
                "local ns", "local/direct");
    for (const TwoWay& op : gTwoWays) {
        const Run* direct = reporter.find(nameOf(op.name, kDirect));
        const Run* local = reporter.find(nameOf(op.name, kLocal));
        // A row needs both figures, as its last column is their quotient: 50 ns local against 2 ns
        // direct prints 25.0x.
        if (direct == nullptr || local == nullptr) continue;
        std::printf("%-26s %12.1f %12.1f %13.1fx\n", op.name.c_str(), meanNs(*direct),
                    meanNs(*local), meanNs(*local) / meanNs(*direct));
    }
}

void printAllocations(const Reporter& reporter) {
    if (!reporter.ranPath(kAllocations)) return;
    std::printf("\nHeap allocations per call (steady state, %d calls):\n", kCountedCalls);
    std::printf("%-26s %8s %12s %14s %15s\n", "operation", "direct", "local proxy", "remote client",
                "remote service");
    for (const TwoWay& op : gTwoWays) {
        const Run* run = reporter.find(nameOf(op.name, kAllocations));
        if (run == nullptr) continue;
        std::printf("%-26s %8.2f %12.2f %14.2f %15.2f\n", op.name.c_str(),
                    counter(*run, "direct_allocs"), counter(*run, "local_proxy_allocs"),
                    counter(*run, "remote_client_allocs"), counter(*run, "remote_service_allocs"));
    }
}

void printOneway(const Reporter& reporter) {
    // Looks for the full names, since ranPath() would also be satisfied by the two-way operations
    // that share these path names.
    if (reporter.find(nameOf(kOneway, kDirect)) == nullptr &&
        reporter.find(nameOf(kOneway, kLocal)) == nullptr &&
        reporter.find(nameOf(kOneway, kBlocks)) == nullptr) {
        return;
    }
    std::printf("\n%s, calls/s:", kOneway);
    for (const char* path : {kDirect, kLocal}) {
        const Run* run = reporter.find(nameOf(kOneway, path));
        if (run != nullptr) std::printf("  %s %.0f", path, itemsPerSecond(*run));
    }
    const Run* blocks = reporter.find(nameOf(kOneway, kBlocks));
    if (blocks != nullptr) {
        std::printf(
                "\n  in alternating blocks of %d-call batches: remote %s  raw %s  remote/raw %s",
                kOnewayBatch, spread(*blocks, "remote_calls_per_s", "%.0f").c_str(),
                spread(*blocks, "raw_calls_per_s", "%.0f").c_str(),
                spread(*blocks, "rate_ratio").c_str());
    }
    std::printf("\n");
}

void printScaling(const Reporter& reporter) {
    const auto ran = [&](const ScalingPath& path) { return reporter.ranPath(path.name); };
    // With none of the three paths run, not even the heading is printed; with some of them, the
    // missing cells show a dash.
    if (std::none_of(std::begin(kScalingPaths), std::end(kScalingPaths), ran)) return;
    std::printf(
            "\n%s with client threads: calls/s over all threads (efficiency: against N x the "
            "1-thread figure of the same path)\n",
            gTwoWays.front().name.c_str());
    std::printf("%-8s", "threads");
    for (const ScalingPath& path : kScalingPaths) std::printf(" %-30s", path.name);
    std::printf(" %s\n", "shared/connection each");
    for (int count : kThreadCounts) {
        std::printf("%-8d", count);
        // Starts at zero, so a cell without a run stays 0 and the quotient at the end of the row
        // is left out.
        double rates[std::size(kScalingPaths)] = {};
        for (size_t i = 0; i < std::size(kScalingPaths); ++i) {
            const std::string name = nameOf(gTwoWays.front().name, kScalingPaths[i].name);
            const Run* run = reporter.find(name, count);
            const Run* single = reporter.find(name, 1);
            if (run == nullptr || single == nullptr) {
                std::printf(" %-30s", "-");
                continue;
            }
            rates[i] = itemsPerSecond(*run);
            char cell[64];
            // Efficiency is the rate over count times the single-thread rate: 100000 calls/s with
            // one thread and 300000 with four give 0.75, and 1.00 would be perfect scaling.
            std::snprintf(cell, sizeof cell, "%9.0f (%.2f)", rates[i],
                          rates[i] / (count * itemsPerSecond(*single)));
            std::printf(" %-30s", cell);
        }
        // Below 1 the shared proxy is the slower way: 150000 against 300000 calls/s prints 0.50.
        if (rates[0] > 0 && rates[1] > 0) std::printf(" %.2f", rates[0] / rates[1]);
        std::printf("\n");
    }
}

// Each part checks for itself whether its benchmarks ran, so a filtered run prints only the tables
// it has figures for.
void printSummary(const Reporter& reporter) {
    printBlocks();
    printRemoteAgainstRaw(reporter);
    printInProcess(reporter);
    printAllocations(reporter);
    printOneway(reporter);
    printScaling(reporter);
}

// The cases come first because both the path check and the registration go through them. Returns 1
// if the setup fails; a benchmark that fails later shows in its own report and does not change the
// result.
int run() {
    gTwoWays = makeTwoWays();
    if (!setUpPaths() || !registerAll()) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Nothing is kept when the filter matches no benchmark or every run failed, and the summary is
    // then left out.
    if (!reporter.empty()) printSummary(reporter);
    return 0;
}

}  // namespace
}  // namespace fingerprint_bench

int main(int argc, char** argv) {
    using namespace fingerprint_bench;
    // Done before the fork, so a bad flag ends the program with no peers to stop, and the peers
    // inherit the ignored SIGPIPE.
    if (!initializeBenchmark(&argc, argv, &gPlan)) return 2;
    // Before any thread exists: the peers are forked.
    if (!startPeers(&gPeers)) {
        std::perror("fingerprint_bench: starting the peer processes");
        return 1;
    }
    const int result = run();
    // The proxies are released while the peers still run, and before the globals are destroyed at
    // exit. gOwnConnection holds a second reference to the remote session, so it is cleared as
    // well.
    gDirect = gLocal = gRemote = {};
    for (auto& session : gOwnConnection) session.reset();
    stopPeers(&gPeers);
    return result;
}
