// Every figure from one run. Each call across processes is one rotation of alternating hot
// blocks: the project's proxy on a binder in another process, a raw socket ping-pong and a
// shared-memory ping-pong carrying as many bytes as the call's binder frames, and the peer RPC
// systems where they are built in; each rotation runs with processors left to halt and kept
// awake, round by round, with CPU, wakeups, halts and system calls per call on each side. In
// process, the direct call against the local proxy in the same blocks; one-way calls against a
// raw stream; allocations per call on both sides; client threads through one proxy, through a
// connection each and over raw socket pairs.

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <benchmark/benchmark.h>
#include <binder_host/binder_host.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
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
#include "spinners.h"
#include "syscall_count.h"
#include "usage.h"

namespace fingerprint_bench {
namespace {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::common::OperationReason;
using Run = benchmark::BenchmarkReporter::Run;
using Bytes = std::vector<uint8_t>;

// The transport's frame: a fixed header, the parcel's data, one table entry per binder field.
constexpr size_t kFrameHeaderBytes = 64;
// Only replyFrameBytes adds these entries, one for each of the case's resultBinders; the requests
// measured here are sized without any.
constexpr size_t kFrameObjectBytes = 24;

constexpr int64_t kOperationId = 0x0123456789abcdef;
constexpr int32_t kHalCommand = 3;
constexpr int32_t kVerified = 0;
// Also the divisor that brings a batch's time, usage and system calls down to one call.
constexpr int kOnewayBatch = 256;
// Bounds the wait for a batch's report, so a service that has stopped answering fails the
// benchmark instead of hanging it.
constexpr int kBatchTimeoutMs = 10000;
constexpr int kCountedCalls = 1000;
// Calls made on a path before its count starts, so that what is allocated once, on first use, is
// not spread over the counted calls.
constexpr int kCountWarmup = 100;

const Bytes kChallenge(32, 0x11);
const Bytes kSignature(72, 0x22);
const OperationContext kContext{7, OperationReason::BIOMETRIC_PROMPT, false, true};

constexpr const char* kDirect = "direct";
constexpr const char* kLocal = "local_proxy";
constexpr const char* kAcross = "across_processes";
constexpr const char* kInProcessPath = "in_process";
constexpr const char* kAllocations = "allocations";
constexpr const char* kOneway = "onUserVerificationResult_oneway";

// Makes the name under which a benchmark is registered, its measurements are kept and its run is
// looked up for the summary. All three have to agree, or a table silently lacks its rows.
std::string nameOf(const std::string& operation, const char* path) {
    return operation + "/" + path;
}

// One way of reaching the implementation.
struct Path {
    std::shared_ptr<fp::ISession> session;
    std::shared_ptr<fp::IFidoAuthenticationCallback> callback;
};
// Holds the implementation objects themselves, so a call through it is a plain virtual call.
Path gDirect;
// Proxies made over the binders of the objects in gDirect, so the difference between the two is
// the proxy's own cost.
Path gLocal;
Path gRemote;  // the proxy shared by client threads; its connection is also thread 0's own
std::shared_ptr<fp::ISession> gOwnConnection[kMaxClientThreads];
Peers gPeers;
// Starts with the defaults of BlockPlan and is changed by the command line before anything is
// measured.
BlockPlan gPlan;

// Bytes of one call each way, headers included. The raw and shared-memory floors send exactly
// these sizes, so they move as much as the project's call does.
struct Frames {
    size_t request;
    size_t reply;  // 0: one-way
};

// One operation, described twice: call performs it, while the two writers rebuild its parcels only
// to learn their size. A change to an operation's arguments or result has to be made in both, or
// the floors carry the wrong number of bytes.
struct TwoWay {
    std::string name;
    ndk::ScopedAStatus (*call)(fp::ISession& session, const Bytes& payload);
    // What the proxy writes after the interface token.
    binder_status_t (*writeArguments)(AParcel* request, const Bytes& payload);
    // What the stub writes after an OK status header, and how many binder fields that holds.
    binder_status_t (*writeResult)(AParcel* reply, const Bytes& payload);
    size_t resultBinders;
    Bytes payload;  // the bytes operation's argument
    // Zero until registerAll computes it; the cross-process and scaling benchmarks build their
    // pings from it.
    Frames frames{};
};

// DoNotOptimize keeps the result in use, so that the compiler cannot drop the work of fetching it.
ndk::ScopedAStatus callGetTokenLen(fp::ISession& session, const Bytes&) {
    int32_t length = 0;
    ndk::ScopedAStatus status = session.getTokenLen(&length);
    benchmark::DoNotOptimize(length);
    return status;
}

// The session leaves signal empty, so no binder has to be created or released for a call.
ndk::ScopedAStatus callAuthenticate(fp::ISession& session, const Bytes&) {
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
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size()));
}

binder_status_t writeNothing(AParcel*, const Bytes&) {
    return STATUS_OK;
}

// Has to write the fields in the order and form the proxy does: the id, a marker that the
// parcelable is there, then its contents. The first error ends the writing and is returned.
binder_status_t writeAuthenticateArguments(AParcel* request, const Bytes&) {
    binder_status_t status = AParcel_writeInt64(request, kOperationId);
    if (status == STATUS_OK) status = AParcel_writeInt32(request, 1);  // present
    if (status == STATUS_OK) status = kContext.writeToParcel(request);
    return status;
}

// The command comes first and the array, with its length, after it, in the order of the arguments
// of sendDataToHal.
binder_status_t writeSendDataArguments(AParcel* request, const Bytes& payload) {
    const binder_status_t status = AParcel_writeInt32(request, kHalCommand);
    return status == STATUS_OK ? writeByteArray(request, payload) : status;
}

// Stable addresses: the registered benchmarks point at their case.
std::deque<TwoWay> makeTwoWays() {
    std::deque<TwoWay> cases;
    cases.push_back(
            {"getTokenLen",
             callGetTokenLen,
             writeNothing,
             [](AParcel* reply, const Bytes&) { return AParcel_writeInt32(reply, kTokenLen); },
             0,
             {}});
    // The returned signal is null, yet its field is still counted as one binder in the reply
    // frame.
    cases.push_back({"authenticateWithContext",
                     callAuthenticate,
                     writeAuthenticateArguments,
                     [](AParcel* reply, const Bytes&) {
                         return ICancellationSignal::writeToParcel(reply, nullptr);
                     },
                     1,
                     {}});
    // One case per size, named after it. The payload serves as the argument, and the reply carries
    // only its length, so the request grows with the size and the reply does not.
    for (size_t size : kPayloadSizes) {
        cases.push_back({"sendDataToHal_" + sizeName(size), callSendData, writeSendDataArguments,
                         [](AParcel* reply, const Bytes& payload) {
                             return AParcel_writeInt32(reply, static_cast<int32_t>(payload.size()));
                         },
                         0, Bytes(size, 0x5a)});
    }
    return cases;
}
// Assigned once, in run, before registerAll hands out pointers to its elements. It must not be
// assigned again after that.
std::deque<TwoWay> gTwoWays;

// The result is the one argument that varies. It has a fixed width, so the call that closes a
// batch is as large as the others.
ndk::ScopedAStatus sendResult(fp::IFidoAuthenticationCallback& callback, int32_t result) {
    return callback.onUserVerificationResult(result, kOperationId, kChallenge, kSignature);
}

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
    // The prepared parcel already holds the interface token, so its data size covers everything
    // the proxy would send. It is never transacted, only measured, and owner frees it on every
    // return. A real frame has at least its 64 header bytes, so 0 can stand for failure.
    AParcel* request = nullptr;
    if (AIBinder_prepareTransaction(target, &request) != STATUS_OK) return 0;
    const ndk::ScopedAParcel owner(request);
    if (writeArguments(request, payload) != STATUS_OK) return 0;
    return kFrameHeaderBytes + static_cast<size_t>(AParcel_getDataSize(request));
}

// Writes an OK status and then the result, as the stub does. For authenticateWithContext the sum
// is 64 bytes, the parcel's data and 1 * 24 for its binder field; the other cases add no table. As
// with requests, 0 means that writing failed.
size_t replyFrameBytes(const TwoWay& op) {
    const ndk::ScopedAParcel reply(AParcel_create());
    if (AParcel_writeStatusHeader(reply.get(), ndk::ScopedAStatus::ok().get()) != STATUS_OK ||
        op.writeResult(reply.get(), op.payload) != STATUS_OK) {
        return 0;
    }
    return kFrameHeaderBytes + static_cast<size_t>(AParcel_getDataSize(reply.get())) +
           op.resultBinders * kFrameObjectBytes;
}

// ---- modes and sides ----

// Which modes each rotation runs in: processors left to halt when idle, kept awake, or both.
struct Modes {
    // At least one of the two must stay true: each value that parseOwnFlags sets keeps one, and
    // reportMeasured takes the first rotation without checking that there is one.
    bool halting = true;
    bool awake = true;
};
Modes gModes;
Spinners gSpinners;
bool gCountSyscalls = true;
int gLingerUs = 0;  // a raw floor that stays on its processor this long after each reply; 0: none

// Where the benchmark and its peers run: where the scheduler puts them, all on one processor, or
// the benchmark on one and every peer on another. For telling wakeups across processors from
// switches on one.
enum class Placement { kFree, kSame, kApart };
Placement gPlacement = Placement::kFree;

// Pins every thread of pid to cpu; threads made later inherit it from their maker.
bool pinProcess(pid_t pid, int cpu) {
    // sched_setaffinity acts on one thread, so each entry under the process's task directory is
    // pinned by itself. Threads that already run would otherwise stay where they were.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        // Leaves out the entries "." and "..", which are not thread ids.
        if (entry->d_name[0] == '.') continue;
        // The call stands before && ok, so one failure does not keep the remaining threads from
        // being pinned.
        ok = sched_setaffinity(std::atoi(entry->d_name), sizeof one, &one) == 0 && ok;
    }
    closedir(dir);
    return ok;
}

// Has to run after the peers are started and the connections made, so that the threads existing by
// then are found; later ones inherit their maker's processor.
bool place() {
    if (gPlacement == Placement::kFree) return true;
    cpu_set_t allowed;
    // Two processors are asked for even when all processes are to share one, so either placement
    // fails on a machine that allows only one.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        return false;
    int cpus[2] = {-1, -1};
    // Takes the first two processors this process may use, which need not be 0 and 1: if 2, 3 and
    // 5 are allowed, the benchmark gets 2 and its peers get 2 or 3.
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) cpus[found++] = cpu;
    }
    const int peerCpu = gPlacement == Placement::kSame ? cpus[0] : cpus[1];
    std::vector<pid_t> peers = {gPeers.service.pid, gPeers.shared.pid};
    for (const PeerProcess& raw : gPeers.raw) peers.push_back(raw.pid);
    for (const RpcPeer& rpc : gPeers.rpc) peers.push_back(rpc.server.pid);
    // The lingering peer is optional; without it there is no process to pin.
    if (gPeers.lingering.pid > 0) peers.push_back(gPeers.lingering.pid);
    bool ok = pinProcess(getpid(), cpus[0]);
    // As in pinProcess, the call comes first, so every peer is tried even after a failure.
    for (pid_t pid : peers) ok = pinProcess(pid, peerCpu) && ok;
    std::printf("Placement: the benchmark on processor %d, its peers on %d\n", cpus[0], peerCpu);
    return ok;
}

const char* modeName(bool awake) {
    return awake ? "awake" : "halting";
}

// One rotation per mode, their rounds interleaved (the first mode alternates), so that both
// modes meet the same drift of the machine.
struct ModeRotations {
    // The two vectors run in parallel: modes[m] says how the processors were kept while
    // rotations[m] ran.
    std::vector<bool> modes;  // awake or not, one per rotation
    std::vector<Rotation> rotations;
};

// Builds a fresh rotation of the same sides for each mode and steps them through the rounds
// together. Both get the same round number and so run their sides in the same order. On failure
// error says why, and result holds an incomplete measurement.
bool runInModes(const BlockPlan& plan, const std::vector<Side>& sides, ModeRotations* result,
                std::string* error) {
    result->modes.clear();
    result->rotations.clear();
    if (gModes.halting) result->modes.push_back(false);
    if (gModes.awake) result->modes.push_back(true);
    for (size_t m = 0; m < result->modes.size(); ++m) result->rotations.emplace_back(plan, sides);
    bool ok = true;
    for (int round = 0; round < plan.rounds && ok; ++round) {
        const size_t count = result->modes.size();
        for (size_t k = 0; k < count && ok; ++k) {
            // Even rounds run halting and then awake, odd rounds awake and then halting. With a
            // single mode the index is 0 either way.
            const size_t m = round % 2 == 0 ? k : count - 1 - k;
            // The switch must have succeeded before the round starts, or its figures would be
            // filed under the wrong mode.
            if (!gSpinners.setAwake(result->modes[m])) {
                *error = "the spinners did not change state";
                ok = false;
            } else if (!result->rotations[m].round(round)) {
                *error = result->rotations[m].error();
                ok = false;
            }
        }
    }
    // Reached after a failure too, so what follows, such as countSyscalls, finds the processors
    // free to halt.
    gSpinners.setAwake(false);
    return ok;
}

// Captures the peer by reference, so the PeerProcess must stay at its address while the side is in
// use. The callers pass elements of gPeers, whose list of RPC peers is filled before any benchmark
// runs.
ReadUsage usageWith(const PeerProcess& server) {
    return [&server](Usage* client, Usage* serving) {
        // Either reading failing makes the whole reading fail, and the rotation then leaves this
        // block out of the usage figures.
        return ownUsage(client) && peerUsage(server.usageFd, server.pid, serving);
    };
}

// What a rotation measured, kept for the summary.
struct Measured {
    // The indexes below refer to the order in which the sides were pushed, which is the same in
    // every rotation. SIZE_MAX says that a floor was not part of the measurement, and the tables
    // then leave its ratios out.
    std::string what;  // a line saying what was measured
    ModeRotations modes;
    std::vector<pid_t> servers;                // per side
    std::vector<SyscallCount> clientSyscalls;  // per side; empty when not counted
    std::vector<SyscallCount> serverSyscalls;
    size_t project = 0;  // the side the others are compared with
    size_t raw = SIZE_MAX;
    size_t shm = SIZE_MAX;
    bool inProcess = false;
    bool oneway = false;
};
// The map finds a measurement by name but would print them alphabetically; gMeasuredOrder keeps
// the order in which they were first measured.
std::map<std::string, Measured> gMeasured;
std::vector<std::string> gMeasuredOrder;

// Untimed, processors halting: the system calls of each side's two processes per call.
void countSyscalls(const std::vector<Side>& sides, const std::vector<pid_t>& servers, int calls,
                   Measured* measured) {
    // Returning here leaves both vectors empty, which is how reportMeasured and printSyscalls know
    // that nothing was counted.
    if (!gCountSyscalls || !canCountSystemCalls()) return;
    // Sized before counting, so that a side whose count fails keeps an empty entry and those after
    // it stay at their own index.
    measured->clientSyscalls.assign(sides.size(), {});
    measured->serverSyscalls.assign(sides.size(), {});
    for (size_t i = 0; i < sides.size(); ++i) {
        std::vector<SyscallCount> counts;
        // calls is given in single calls, while a side's call may make many: 40 * 256 calls of a
        // one-way side are 40 batches. At least one unit is run.
        const int units = std::max(1, calls / sides[i].callsPerUnit);
        // The server's pid is passed first, so counts[0] is the server's and counts[1] the
        // client's.
        if (!countPerCall({servers[i], getpid()}, sides[i].call, units, &counts)) {
            std::fprintf(stderr, "fingerprint_bench: strace did not count %s\n",
                         sides[i].name.c_str());
            continue;
        }
        // Brings figures for one unit down to one call: 512 system calls for a batch of 256 become
        // 2.
        for (SyscallCount* count : {&counts[0], &counts[1]}) {
            count->total /= sides[i].callsPerUnit;
            for (auto& entry : count->byName) entry.second /= sides[i].callsPerUnit;
        }
        measured->serverSyscalls[i] = counts[0];
        measured->clientSyscalls[i] = counts[1];
    }
}

// Spreads as counters: name, name_min, name_max.
void reportSpread(benchmark::State& state, const std::string& name, const Spread& spread) {
    state.counters[name] = spread.median;
    state.counters[name + "_min"] = spread.min;
    state.counters[name + "_max"] = spread.max;
}

// Turns the measurement into counters named side, mode and figure, as in raw_awake_p50_us, with
// _min and _max beside the spreads. A side gets no ratio to itself, nor to a floor that was not
// measured.
void reportMeasured(benchmark::State& state, const Measured& measured) {
    for (size_t m = 0; m < measured.modes.modes.size(); ++m) {
        const Rotation& rotation = measured.modes.rotations[m];
        const std::string mode = modeName(measured.modes.modes[m]);
        for (size_t i = 0; i < rotation.size(); ++i) {
            const std::string prefix = rotation.side(i).name + "_" + mode + "_";
            reportSpread(state, prefix + "p50_us", rotation.p50(i));
            reportSpread(state, prefix + "p99_us", rotation.p99(i));
            if (i != measured.project) {
                reportSpread(state, prefix + "over_project_p50",
                             rotation.ratioP50(i, measured.project));
            }
            if (measured.raw != SIZE_MAX && i != measured.raw) {
                reportSpread(state, prefix + "over_raw_p50", rotation.ratioP50(i, measured.raw));
                reportSpread(state, prefix + "over_raw_p99", rotation.ratioP99(i, measured.raw));
            }
            if (measured.shm != SIZE_MAX && i != measured.shm) {
                reportSpread(state, prefix + "over_shm_p50", rotation.ratioP50(i, measured.shm));
            }
            // Without a usage reading these counters are left out, so that zeros are not taken for
            // a measured cost. The latencies above have been reported by then.
            if (!rotation.measuredUsage(i)) continue;
            const UsagePerCall client = rotation.client(i);
            const UsagePerCall server = rotation.server(i);
            state.counters[prefix + "client_user_us"] = client.userUs;
            state.counters[prefix + "client_sys_us"] = client.systemUs;
            state.counters[prefix + "server_user_us"] = server.userUs;
            state.counters[prefix + "server_sys_us"] = server.systemUs;
            state.counters[prefix + "client_wakeups"] = client.voluntarySwitches;
            state.counters[prefix + "server_wakeups"] = server.voluntarySwitches;
            state.counters[prefix + "same_cpu"] = rotation.sameCpu(i);
            state.counters[prefix + "client_halts"] = client.halts;
            state.counters[prefix + "server_halts"] = server.halts;
        }
    }
    // These names carry no mode, because the system calls are counted once, in a separate pass.
    // All rotations have the same sides, so the first can supply the names.
    for (size_t i = 0; i < measured.clientSyscalls.size(); ++i) {
        const std::string& name = measured.modes.rotations.front().side(i).name;
        state.counters[name + "_client_syscalls"] = measured.clientSyscalls[i].total;
        state.counters[name + "_server_syscalls"] = measured.serverSyscalls[i].total;
    }
}

// The rotation as the benchmark's one iteration; false (and the benchmark skipped) on a failure.
bool measureInModes(benchmark::State& state, const BlockPlan& plan, const std::vector<Side>& sides,
                    Measured* measured) {
    // The benchmarks using this are registered with one iteration, and the library's time for it
    // covers whole rotations. The figures that matter are those in measured.
    for (auto _ : state) {
        std::string error;
        if (!runInModes(plan, sides, &measured->modes, &error)) {
            // Callers return at once on false, so a failed rotation is neither reported as
            // counters nor kept for the summary.
            state.SkipWithError(error.c_str());
            return false;
        }
    }
    return true;
}

// A benchmark that runs again under the same name replaces its earlier measurement but keeps its
// place in the order.
void keep(const std::string& name, Measured measured) {
    if (gMeasured.count(name) == 0) gMeasuredOrder.push_back(name);
    gMeasured[name] = std::move(measured);
}

// ---- two-way calls across processes: the project, its floors and the peers ----

// Large payloads take fewer calls a block, so that a block lasts about as long.
int callsFor(size_t payload) {
    // With the default 2000 calls, a payload from 256 KiB up gets 250 calls and one from 32 KiB up
    // 1000. For smaller ones 0 tells Rotation to use the plan's number.
    if (payload >= 256 * 1024) return std::max(20, gPlan.calls / 8);
    if (payload >= 32 * 1024) return std::max(20, gPlan.calls / 2);
    return 0;
}

// The peer call standing for op: the small call for getTokenLen, the bytes call for
// sendDataToHal; none for the others.
enum class PeerCall { kNone, kSmall, kBytes };
PeerCall peerCallFor(const TwoWay& op) {
    // Compares with the literal name given in makeTwoWays, so renaming that case would drop its
    // comparison with the RPC peers without an error.
    if (op.name == "getTokenLen") return PeerCall::kSmall;
    if (!op.payload.empty()) return PeerCall::kBytes;
    return PeerCall::kNone;
}

// Lines up every way of making this call between processes as sides of one rotation, measures
// them, then counts their system calls in a pass of its own. The sides hold pointers and
// references to locals of this function, so they must not outlive it.
void crossProcess(benchmark::State& state, const TwoWay* op) {
    RawPing ping(gPeers.rawFds[0], op->frames.request, op->frames.reply);
    SharedPing shared(gPeers.sharedFd, gPeers.region, op->frames.request, op->frames.reply);
    // The RPC clients take a string, so the conversion is made once here and stays out of the
    // timed calls.
    const std::string peerPayload(op->payload.begin(), op->payload.end());
    const int calls = callsFor(op->payload.size());
    std::vector<Side> sides;
    std::vector<pid_t> servers;
    // The project must stay the first side, since Measured::project is 0 by default. servers gets
    // one entry for each side, in the same order, because countSyscalls pairs them by index.
    sides.push_back({"project", [op] { return op->call(*gRemote.session, op->payload).isOk(); }, 1,
                     calls, usageWith(gPeers.service)});
    servers.push_back(gPeers.service.pid);
    sides.push_back({"raw", [&] { return ping.once(); }, 1, calls, usageWith(gPeers.raw[0])});
    servers.push_back(gPeers.raw[0].pid);
    sides.push_back({"shm", [&] { return shared.once(); }, 1, calls, usageWith(gPeers.shared)});
    servers.push_back(gPeers.shared.pid);
    // Declared outside the condition because the side's lambda refers to it until the measurement
    // is over. It is used only when the lingering peer was started.
    RawPing lingering(gPeers.lingeringFd, op->frames.request, op->frames.reply);
    if (gPeers.lingering.pid > 0) {
        sides.push_back({"raw_linger", [&] { return lingering.once(); }, 1, calls,
                         usageWith(gPeers.lingering)});
        servers.push_back(gPeers.lingering.pid);
    }
    const PeerCall peerCall = peerCallFor(*op);
    if (peerCall != PeerCall::kNone) {
        for (RpcPeer& peer : gPeers.rpc) {
            // Copies of these two pointers are captured instead of the loop's variables, which are
            // gone when the side runs. The client belongs to gPeers, the payload to this function.
            RpcClient* client = peer.client.get();
            const std::string* payload = &peerPayload;
            sides.push_back({peer.name,
                             peerCall == PeerCall::kSmall
                                     ? Call([client] { return client->small(); })
                                     : Call([client, payload] { return client->bytes(*payload); }),
                             1, calls, usageWith(peer.server)});
            servers.push_back(peer.server.pid);
        }
    }
    Measured measured;
    char what[160];
    std::snprintf(what, sizeof what, "%s across processes, frames %zu/%zu B, %d calls a block",
                  op->name.c_str(), op->frames.request, op->frames.reply,
                  calls > 0 ? calls : gPlan.calls);
    measured.what = what;
    // These are the positions at which raw and shm were pushed above. A new side has to go after
    // them, as the optional ones do, or the ratios are taken against the wrong one.
    measured.raw = 1;
    measured.shm = 2;
    measured.servers = servers;
    if (!measureInModes(state, gPlan, sides, &measured)) return;
    // Large payloads are counted over fewer calls, 200 instead of 1000.
    countSyscalls(sides, servers, op->payload.size() >= 32 * 1024 ? 200 : 1000, &measured);
    reportMeasured(state, measured);
    state.counters["payload_B"] = static_cast<double>(op->payload.size());
    state.counters["request_B"] = static_cast<double>(op->frames.request);
    state.counters["reply_B"] = static_cast<double>(op->frames.reply);
    keep(nameOf(op->name, kAcross), std::move(measured));
}

// ---- in process: the direct call against the local proxy ----

constexpr int kInProcessUnit = 100;  // calls per timed sample

// Direct against local proxy, each timed kInProcessUnit calls at a time; CPU of this process.
std::vector<Side> inProcessSides(Call direct, Call local, int units) {
    // Both ends are this one process, so its usage is booked as the client's, and the server's is
    // zero before and after each block.
    const ReadUsage own = [](Usage* client, Usage* server) {
        *server = {};
        return ownUsage(client);
    };
    // A sample covers 100 calls, so two clock reads are shared among them instead of being added
    // to each. The price is that the percentiles describe averages over 100 calls, and a single
    // slow call shows only as a hundredth of its delay.
    return {{kDirect, std::move(direct), kInProcessUnit, units, own},
            {kLocal, std::move(local), kInProcessUnit, units, own}};
}

void inProcess(benchmark::State& state, const TwoWay* op) {
    // Makes the unit for one path: 100 calls that stop at the first failure. It keeps pointers to
    // the path and the operation, both of which are globals that outlast the rotation.
    const auto repeat = [op](const Path* path) {
        return [op, path] {
            for (int i = 0; i < kInProcessUnit; ++i) {
                if (!op->call(*path->session, op->payload).isOk()) return false;
            }
            return true;
        };
    };
    // A block of about 20,000 calls, fewer above 4 KiB.
    const size_t scale = std::max<size_t>(1, op->payload.size() / 4096);
    // Up to 4 KiB a block has 200 units of 100 calls. At 16 KiB the scale is 4, which leaves 50
    // units or 5000 calls; beyond 40 KiB the minimum of 20 units holds. These numbers replace the
    // plan's calls, so --blocks_calls affects these blocks only through the scaling of their
    // warm-up.
    const int units = std::max(20, static_cast<int>(200 / scale));
    const std::vector<Side> sides = inProcessSides(repeat(&gDirect), repeat(&gLocal), units);
    Measured measured;
    measured.what = op->name + " in process, " + std::to_string(units * kInProcessUnit) +
                    " calls a block, timed " + std::to_string(kInProcessUnit) + " at a time";
    measured.inProcess = true;
    if (!measureInModes(state, gPlan, sides, &measured)) return;
    reportMeasured(state, measured);
    state.counters["payload_B"] = static_cast<double>(op->payload.size());
    keep(nameOf(op->name, kInProcessPath), std::move(measured));
}

// ---- one-way calls ----

// The count of calls the service received in the batch it reports finished; 0 if it is gone or
// reports nothing in time.
uint64_t awaitBatch() {
    // Waits on the descriptor to which the service writes its count when it receives the call that
    // closes a batch.
    pollfd ready{gPeers.completionFd, POLLIN, 0};
    int count;
    do {
        // A signal may interrupt the wait, which then starts again with the full timeout.
        count = poll(&ready, 1, kBatchTimeoutMs);
    } while (count < 0 && errno == EINTR);
    uint64_t received = 0;
    // poll also returns 1 when the other end has closed, and then readAll fails. Either way the
    // result is 0, which no complete batch can report.
    if (count != 1 || !readAll(gPeers.completionFd, &received, sizeof received)) return 0;
    return received;
}

// A batch of one-way calls, until the service has run its last: one-way calls to one binder run
// in the order sent, so the last one's report covers the whole batch.
bool onewayBatch() {
    // Counting from 1 makes the last call number 256, and that one carries kEndOfBatch and is
    // itself counted.
    for (int i = 1; i <= kOnewayBatch; ++i) {
        if (!sendResult(*gRemote.callback, i == kOnewayBatch ? kEndOfBatch : kVerified).isOk()) {
            return false;
        }
    }
    // Asking for the exact number catches lost calls and also strays: the service counts since the
    // previous batch, so a single call sent on this callback outside a batch would make the next
    // one fail.
    return awaitBatch() == kOnewayBatch;
}

// The raw equivalent: a stream of requests of the same size, the last one answered.
class RawBatch {
  public:
    // Builds both requests beforehand, so that once only writes and reads. frameBytes must have
    // room for a RawHeader, which is copied to its front; the rest stays zero.
    explicit RawBatch(size_t frameBytes) : request_(frameBytes), last_(frameBytes) {
        // The second field is the size of the answer wanted: none for an ordinary request, eight
        // bytes for the last.
        const RawHeader header{static_cast<uint32_t>(frameBytes), 0};
        const RawHeader lastHeader{static_cast<uint32_t>(frameBytes), sizeof(uint64_t)};
        std::memcpy(request_.data(), &header, sizeof header);
        std::memcpy(last_.data(), &lastHeader, sizeof lastHeader);
    }
    bool once() {
        const int fd = gPeers.rawFds[0];
        // Sends 255 requests without waiting; the closing one below makes 256, as many as
        // onewayBatch sends.
        for (int i = 1; i < kOnewayBatch; ++i) {
            if (!writeAll(fd, request_.data(), request_.size())) return false;
        }
        uint64_t ack = 0;
        // The value of ack does not matter, only its arrival. The peer reads the stream in order,
        // so an answer to the last request means that those before it have been read.
        return writeAll(fd, last_.data(), last_.size()) && readAll(fd, &ack, sizeof ack);
    }

  private:
    Bytes request_;
    Bytes last_;
};

// Batches in blocks: a fortieth as many as single calls, so a block lasts about as long. A
// sample is a batch's time over its calls.
void onewayAcross(benchmark::State& state, size_t frameBytes) {
    RawBatch raw(frameBytes);
    BlockPlan plan = gPlan;
    // The default plan of 2000 calls after 200 becomes 50 batches after 5. The minimums keep short
    // plans from reaching zero.
    plan.calls = std::max(10, plan.calls / 40);
    plan.warmup = std::max(2, plan.warmup / 40);
    const std::vector<Side> sides = {
            {"project", onewayBatch, kOnewayBatch, 0, usageWith(gPeers.service)},
            {"raw", [&] { return raw.once(); }, kOnewayBatch, 0, usageWith(gPeers.raw[0])}};
    Measured measured;
    measured.what = std::string(kOneway) + " across processes, batches of " +
                    std::to_string(kOnewayBatch) + " (the last answered), " +
                    std::to_string(plan.calls) + " batches a block; " + std::to_string(frameBytes) +
                    " B a frame";
    measured.raw = 1;
    measured.oneway = true;
    measured.servers = {gPeers.service.pid, gPeers.raw[0].pid};
    if (!measureInModes(state, plan, sides, &measured)) return;
    // The number is in single calls, so this asks for 40 batches of each side.
    countSyscalls(sides, measured.servers, 40 * kOnewayBatch, &measured);
    reportMeasured(state, measured);
    state.counters["request_B"] = static_cast<double>(frameBytes);
    keep(nameOf(kOneway, kAcross), std::move(measured));
}

void onewayInProcess(benchmark::State& state) {
    // Sends kVerified throughout, so the local callback only counts: no batch is closed and no
    // report is written.
    const auto repeat = [](const Path* path) {
        return [path] {
            for (int i = 0; i < kInProcessUnit; ++i) {
                if (!sendResult(*path->callback, kVerified).isOk()) return false;
            }
            return true;
        };
    };
    // 200 units of 100 make 20,000 calls a block, as for the small two-way calls.
    const std::vector<Side> sides = inProcessSides(repeat(&gDirect), repeat(&gLocal), 200);
    Measured measured;
    measured.what = std::string(kOneway) + " in process";
    measured.inProcess = true;
    measured.oneway = true;
    if (!measureInModes(state, gPlan, sides, &measured)) return;
    reportMeasured(state, measured);
    keep(nameOf(kOneway, kInProcessPath), std::move(measured));
}

// ---- allocations ----

bool callRepeatedly(const TwoWay& op, const Path& path, int calls) {
    // Serves both to warm a path and to make the counted calls, so the two phases run the same
    // code.
    for (int i = 0; i < calls; ++i) {
        if (!op.call(*path.session, op.payload).isOk()) return false;
    }
    return true;
}

// Allocations per call made by the whole process while repeat(kCountedCalls) makes the calls.
template <class Repeat>
bool countAllocations(Repeat repeat, double* perCall) {
    // Counting is stopped even when a call failed, so that it is not left on for the benchmarks
    // that follow. The quotient is meaningful only if this returns true, as the divisor assumes
    // that all the calls were made.
    startCountingAllocations();
    const bool called = repeat(kCountedCalls);
    *perCall = static_cast<double>(stopCountingAllocations()) / kCountedCalls;
    return called;
}

// Reports all four figures or none: a partly failed count is marked as an error, and the summary
// then has no row for it.
void reportAllocations(benchmark::State& state, bool counted, double direct, double local,
                       double client, double service) {
    if (!counted) {
        state.SkipWithError("a call failed or the service did not report its count");
        return;
    }
    state.counters["direct_allocs"] = direct;
    state.counters["local_proxy_allocs"] = local;
    state.counters["remote_client_allocs"] = client;
    state.counters["remote_service_allocs"] = service;
}

void allocationsPerCall(benchmark::State& state, const TwoWay* op) {
    for (auto _ : state) {
        double direct = 0;
        double local = 0;
        double client = 0;
        uint64_t service = 0;
        // on(path) yields a function that takes a number of calls, which fits both the warm-up and
        // countAllocations. The chain below stops at the first failure, and each path is warmed
        // directly before its own count. The service starts counting only after the remote
        // warm-up, so both ends leave those calls out.
        const auto on = [op](const Path& path) {
            return [op, &path](int calls) { return callRepeatedly(*op, path, calls); };
        };
        // The client's count is this process's, the service's is counted over the same calls.
        const bool counted = on(gDirect)(kCountWarmup) && countAllocations(on(gDirect), &direct) &&
                             on(gLocal)(kCountWarmup) && countAllocations(on(gLocal), &local) &&
                             on(gRemote)(kCountWarmup) && startServiceCounting(gPeers) &&
                             countAllocations(on(gRemote), &client) &&
                             stopServiceCounting(gPeers, &service);
        reportAllocations(state, counted, direct, local, client,
                          static_cast<double>(service) / kCountedCalls);
    }
}

// One-way calls the same way; the remote ones in whole batches, so that the service has run
// every call counted before it reports its count.
bool onewayRepeatedly(const Path& path, int calls) {
    // Meant for the paths within this process. On the remote callback it would leave calls that no
    // batch accounts for, and the next onewayBatch would see too many.
    for (int i = 0; i < calls; ++i) {
        if (!sendResult(*path.callback, kVerified).isOk()) return false;
    }
    return true;
}

// Rounds up to whole batches: (1000 + 255) / 256 = 4, which is 1024 calls.
constexpr int kCountedBatches = (kCountedCalls + kOnewayBatch - 1) / kOnewayBatch;

bool onewayBatches(int count) {
    for (int i = 0; i < count; ++i) {
        if (!onewayBatch()) return false;
    }
    return true;
}

// The client's and the service's allocations over kCountedBatches batches.
bool countRemoteOnewayAllocations(uint64_t* client, uint64_t* service) {
    // The service is switched to counting before this process starts its own count, so that
    // exchange is not among the client's allocations.
    if (!startServiceCounting(gPeers)) return false;
    startCountingAllocations();
    const bool called = onewayBatches(kCountedBatches);
    *client = stopCountingAllocations();
    // The service is stopped before called is looked at, so it does not go on counting after a
    // failed batch.
    return stopServiceCounting(gPeers, service) && called;
}

void onewayAllocationsPerCall(benchmark::State& state) {
    for (auto _ : state) {
        double direct = 0;
        double local = 0;
        uint64_t client = 0;
        uint64_t service = 0;
        const auto on = [](const Path& path) {
            return [&path](int calls) { return onewayRepeatedly(path, calls); };
        };
        const bool counted = on(gDirect)(kCountWarmup) && countAllocations(on(gDirect), &direct) &&
                             on(gLocal)(kCountWarmup) && countAllocations(on(gLocal), &local) &&
                             onewayBatches(kCountedBatches) &&
                             countRemoteOnewayAllocations(&client, &service);
        // The remote calls are 4 * 256 = 1024, not the 1000 of the local paths, and need a divisor
        // of their own.
        constexpr double kRemoteCalls = kCountedBatches * kOnewayBatch;
        reportAllocations(state, counted, direct, local, static_cast<double>(client) / kRemoteCalls,
                          static_cast<double>(service) / kRemoteCalls);
    }
}

enum class Scaling { kSharedProxy, kConnectionPerThread, kRawPairs };

// Calls/s over all client threads: through one proxy, through a connection each, or over a raw
// socket pair each.
void scaling(benchmark::State& state, const TwoWay* op, Scaling mode) {
    // Each client thread runs this function at the same time. Its index picks a connection and a
    // socket pair that no other thread uses, so the thread counts must not exceed
    // kMaxClientThreads.
    const int thread = state.thread_index();
    fp::ISession& session =
            mode == Scaling::kSharedProxy ? *gRemote.session : *gOwnConnection[thread];
    // Made for every mode, before the loop, so that building it is not timed.
    RawPing ping(gPeers.rawFds[thread], op->frames.request, op->frames.reply);
    for (auto _ : state) {
        const bool ok =
                mode == Scaling::kRawPairs ? ping.once() : op->call(session, op->payload).isOk();
        if (!ok) {
            state.SkipWithError("a call failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    // Each thread reports its own iterations; the library adds them up and derives the
    // items_per_second that the summary reads.
    state.SetItemsProcessed(state.iterations());
}

// ---- setup ----

// The root that the far end of *fd offers, over a new connection of this process's context
// (which takes the descriptor).
ndk::SpAIBinder connectRoot(int* fd) {
    // The exchange leaves -1 in *fd, so gPeers no longer names a descriptor that the connection
    // has taken over.
    binder_host::Connection* connection = binder_host::Context_connect(
            binder_host::processContext(), std::exchange(*fd, -1), nullptr);
    // A failed connection gives an empty binder; setUpPaths finds that out when no interface comes
    // of it.
    return ndk::SpAIBinder(connection == nullptr ? nullptr
                                                 : binder_host::Connection_getRoot(connection));
}

// Checks the answers themselves, not just the status, so that a path that succeeds without
// carrying the data is not timed.
bool answersRightly(fp::ISession& session) {
    int32_t length = 0;
    if (!session.getTokenLen(&length).isOk() || length != kTokenLen) return false;
    for (const TwoWay& op : gTwoWays) {
        int32_t received = 0;
        // Cases without a payload have no byte count to compare.
        if (op.payload.empty()) continue;
        if (!session.sendDataToHal(kHalCommand, op.payload, &received).isOk() ||
            received != static_cast<int32_t>(op.payload.size())) {
            return false;
        }
    }
    return true;
}

// Builds the three paths, then tries each session. It runs after the peers were forked, so the
// objects and connections made here belong to this process alone.
bool setUpPaths() {
    ABinderProcess_setThreadPoolMaxThreadCount(kThreadPoolSize);
    const auto session = makeSession();
    // -1 means that no report is written at the end of a batch; only the service's callback needs
    // one.
    const auto callback = makeCallback(-1);
    gDirect = {session, callback};
    // The proxies are constructed directly because fromBinder on a binder of this process would
    // return the object itself, and the local proxy would turn into a second direct path.
    gLocal = {ndk::SharedRefBase::make<fp::BpSession>(session->asBinder()),
              ndk::SharedRefBase::make<fp::BpFidoAuthenticationCallback>(callback->asBinder())};
    for (int i = 0; i < kMaxClientThreads; ++i) {
        // One connection per client thread. Each descriptor is used up by this, so it cannot be
        // done a second time.
        gOwnConnection[i] = fp::ISession::fromBinder(connectRoot(&gPeers.sessionFds[i]));
        // A session that is not remote would mean timing a call inside this process under the name
        // of a remote one.
        if (!gOwnConnection[i] || !gOwnConnection[i]->isRemote()) {
            std::fprintf(stderr, "fingerprint_bench: no remote session from the service\n");
            return false;
        }
    }
    // Shares the first connection instead of opening another; the callback comes over a connection
    // of its own.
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
    // The order of the entries matters: printScaling divides the rate of the first by that of the
    // second for its last column. The name becomes the part after the slash.
    const char* name;
    Scaling mode;
};
constexpr ScalingPath kScalingPaths[] = {{"threads_shared_proxy", Scaling::kSharedProxy},
                                         {"threads_connection_each", Scaling::kConnectionPerThread},
                                         {"threads_raw_pair_each", Scaling::kRawPairs}};
// 1 has to stay in the list, since the efficiency of every other row is measured against it. The
// largest must not exceed kMaxClientThreads.
constexpr int kThreadCounts[] = {1, 2, 4, 8};

// Needs the remote paths, because the frame sizes are taken from parcels prepared for their
// binders. It returns false if a frame cannot be built, and then no benchmark runs.
bool registerAll() {
    std::printf("Frame bytes (request/reply), header and binder table included:\n");
    AIBinder* session = gRemote.session->asBinder().get();
    for (TwoWay& op : gTwoWays) {
        // Filled in before registration, as the benchmarks receive only a pointer to the case and
        // read its frames when they run.
        op.frames = {requestFrameBytes(session, op.writeArguments, op.payload),
                     replyFrameBytes(op)};
        if (op.frames.request == 0 || op.frames.reply == 0) return false;
        std::printf("  %-32s %zu/%zu\n", op.name.c_str(), op.frames.request, op.frames.reply);
        // One iteration, because the function runs its own rounds and blocks; the library must not
        // repeat it to reach a minimum time.
        benchmark::RegisterBenchmark(nameOf(op.name, kInProcessPath).c_str(), inProcess, &op)
                ->Iterations(1)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kAcross).c_str(), crossProcess, &op)
                ->Iterations(1)
                ->UseRealTime();
        benchmark::RegisterBenchmark(nameOf(op.name, kAllocations).c_str(), allocationsPerCall, &op)
                ->Iterations(1)
                ->UseRealTime();
    }

    // The arguments are constants, so the payload is empty and ignored. One size is enough, since
    // every call of a batch has it.
    const size_t onewayBytes =
            requestFrameBytes(gRemote.callback->asBinder().get(), writeResultArguments, {});
    if (onewayBytes == 0) return false;
    std::printf("  %-32s %zu/-\n", kOneway, onewayBytes);
    benchmark::RegisterBenchmark(nameOf(kOneway, kInProcessPath).c_str(), onewayInProcess)
            ->Iterations(1)
            ->UseRealTime();
    benchmark::RegisterBenchmark(nameOf(kOneway, kAcross).c_str(), onewayAcross, onewayBytes)
            ->Iterations(1)
            ->UseRealTime();
    benchmark::RegisterBenchmark(nameOf(kOneway, kAllocations).c_str(), onewayAllocationsPerCall)
            ->Iterations(1)
            ->UseRealTime();

    // The first case of makeTwoWays, getTokenLen; printScaling looks its runs up by the same
    // front().
    const TwoWay* small = &gTwoWays.front();
    for (const ScalingPath& path : kScalingPaths) {
        auto* run = benchmark::RegisterBenchmark(nameOf(small->name, path.name).c_str(), scaling,
                                                 small, path.mode);
        for (int count : kThreadCounts) run->Threads(count);
        // Client threads spend much of a call waiting, so the rate has to be based on elapsed
        // time, not on CPU time.
        run->UseRealTime();
    }
    return true;
}

// ---- summary ----

// Prints as the console reporter does and keeps each run for the summary.
class Reporter : public benchmark::ConsoleReporter {
  public:
    Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Leaves out aggregates and skipped benchmarks, so find returns null for them and the
            // tables print no figures of a failed run.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Keyed by the bare name, since the full one also carries suffixes for iterations,
                // real time and threads. If a benchmark is repeated, its last run stays.
                runs_[{run.run_name.function_name, run.threads}] = run;
            }
        }
        // The counters are many; the summary prints them as tables, the JSON output keeps them.
        std::vector<Run> shown = runs;
        for (Run& run : shown) run.counters.clear();
        ConsoleReporter::ReportRuns(shown);
    }

    bool empty() const { return runs_.empty(); }
    // Whether a run of some operation on this path (the part after '/') is kept.
    bool ranPath(const std::string& path) const {
        const std::string suffix = "/" + path;
        for (const auto& [key, run] : runs_) {
            const std::string& name = key.first;
            // The length is checked first because the subtraction would wrap around for a name
            // shorter than the suffix.
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        }
        return false;
    }
    // Null when the benchmark was filtered out or failed. The pointer stays valid as long as the
    // reporter, because map entries do not move.
    const Run* find(const std::string& name, int64_t threads = 1) const {
        const auto it = runs_.find({name, threads});
        return it == runs_.end() ? nullptr : &it->second;
    }

  private:
    std::map<std::pair<std::string, int64_t>, Run> runs_;
};

// A missing counter reads as 0, and the printers take that for no figure.
double counter(const Run& run, const std::string& name) {
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0 : it->second.value;
}
double itemsPerSecond(const Run& run) {
    return counter(run, "items_per_second");
}

// "median [min-max]", scaled.
std::string spread(const Spread& spread, double scale = 1, const char* format = "%.2f") {
    // format is used three times and must convert exactly one double: "%.2f" gives text such as
    // "12.34 [11.90-15.02]".
    char text[96];
    const std::string full = std::string(format) + " [" + format + "-" + format + "]";
    std::snprintf(text, sizeof text, full.c_str(), spread.median * scale, spread.min * scale,
                  spread.max * scale);
    return text;
}

// A rate from per-call times: the fastest block gives the highest rate.
std::string rateSpread(const Spread& perCallUs) {
    // 2 us per call is 1e6 / 2 = 500,000 calls a second, printed as 500 thousand. The ends of the
    // range change places, since the longest time is the lowest rate.
    return spread({1e6 / perCallUs.median, 1e6 / perCallUs.max, 1e6 / perCallUs.min}, 1e-3, "%.0f");
}
// Turns a ratio of times into one of rates, exchanging the ends of the range: 2 [1.6-2.5] becomes
// 0.5 [0.4-0.625].
Spread inverse(const Spread& ratio) {
    return {1 / ratio.median, 1 / ratio.max, 1 / ratio.min};
}

// Chooses one of three layouts by the kind of measurement. The column widths of a heading and of
// its rows are written out separately and have to be changed together.
void printLatency(const Measured& measured) {
    const bool rows = !measured.modes.rotations.empty();
    if (!rows) return;
    if (measured.inProcess) {
        std::printf("%-8s %-12s %-26s %-26s %-22s\n", "mode", "side", "mean ns, median of blocks",
                    "p99 of samples, ns", "local / direct");
    } else if (measured.oneway) {
        std::printf("%-8s %-12s %-26s %-26s %-22s\n", "mode", "side", "k calls/s", "us per call",
                    "rate / raw's");
    } else {
        std::printf("%-8s %-10s %-24s %-24s %-20s %-20s %-20s %-20s\n", "mode", "side", "p50 us",
                    "p99 us", "p50 / raw", "p99 / raw", "p50 / shm", "p50 / project");
    }
    for (size_t m = 0; m < measured.modes.rotations.size(); ++m) {
        const Rotation& rotation = measured.modes.rotations[m];
        const char* mode = modeName(measured.modes.modes[m]);
        for (size_t i = 0; i < rotation.size(); ++i) {
            const std::string& name = rotation.side(i).name;
            if (measured.inProcess) {
                // Times are kept in microseconds, so 1e3 brings them to nanoseconds.
                std::printf("%-8s %-12s %-26s %-26s %-22s\n", mode, name.c_str(),
                            spread(rotation.p50(i), 1e3, "%.1f").c_str(),
                            spread(rotation.p99(i), 1e3, "%.1f").c_str(),
                            i == 0 ? "" : spread(rotation.ratioP50(i, 0)).c_str());
            } else if (measured.oneway) {
                std::printf("%-8s %-12s %-26s %-26s %-22s\n", mode, name.c_str(),
                            rateSpread(rotation.p50(i)).c_str(),
                            spread(rotation.p50(i), 1, "%.3f").c_str(),
                            i == measured.raw
                                    ? ""
                                    : spread(inverse(rotation.ratioP50(i, measured.raw))).c_str());
            } else {
                // Empty for a floor that was not measured and for a side against itself, which
                // leaves the column blank.
                const auto ratio = [&](size_t to, bool p99) {
                    if (to == SIZE_MAX || to == i) return std::string();
                    return spread(p99 ? rotation.ratioP99(i, to) : rotation.ratioP50(i, to));
                };
                std::printf("%-8s %-10s %-24s %-24s %-20s %-20s %-20s %-20s\n", mode, name.c_str(),
                            spread(rotation.p50(i), 1, "%.1f").c_str(),
                            spread(rotation.p99(i), 1, "%.1f").c_str(),
                            ratio(measured.raw, false).c_str(), ratio(measured.raw, true).c_str(),
                            ratio(measured.shm, false).c_str(),
                            ratio(measured.project, false).c_str());
            }
        }
    }
}

void printCost(const Measured& measured) {
    if (measured.modes.rotations.empty() || measured.inProcess) return;
    std::printf(
            "CPU us per call (user+kernel), client | server; wakeups (voluntary switches), "
            "migrations and threads that ran, client | server, per call; the share of blocks "
            "whose busiest client and server threads ended on one processor; halts per call of "
            "the processor each ended on, client | server, and of all processors:\n");
    std::printf("%-8s %-10s %-24s %-24s %-10s %-12s %-16s %-16s %-10s %-9s %-24s %s\n", "mode",
                "side", "client user+kernel", "server user+kernel", "total", "total / raw",
                "wakeups", "migrations", "threads", "same cpu", "halts (us halted)", "all halts");
    for (size_t m = 0; m < measured.modes.rotations.size(); ++m) {
        const Rotation& rotation = measured.modes.rotations[m];
        const char* mode = modeName(measured.modes.modes[m]);
        // The CPU time of a call on both ends together, in user and kernel mode.
        const auto total = [&](size_t i) {
            const UsagePerCall c = rotation.client(i);
            const UsagePerCall s = rotation.server(i);
            return c.userUs + c.systemUs + s.userUs + s.systemUs;
        };
        for (size_t i = 0; i < rotation.size(); ++i) {
            // Such a side has no row at all, because zeros would look like a call that costs
            // nothing.
            if (!rotation.measuredUsage(i)) continue;
            const UsagePerCall c = rotation.client(i);
            const UsagePerCall s = rotation.server(i);
            char cells[4][64];
            std::snprintf(cells[0], sizeof cells[0], "%.2f+%.2f", c.userUs, c.systemUs);
            std::snprintf(cells[1], sizeof cells[1], "%.2f+%.2f", s.userUs, s.systemUs);
            std::snprintf(cells[2], sizeof cells[2], "%.2f | %.2f", c.voluntarySwitches,
                          s.voluntarySwitches);
            std::snprintf(cells[3], sizeof cells[3], "%.3f | %.3f", c.migrations, s.migrations);
            char ratio[32] = "";
            // If raw has no usage figures its total is 0, and the ratio stays blank instead of
            // dividing by it.
            if (measured.raw != SIZE_MAX && total(measured.raw) > 0) {
                std::snprintf(ratio, sizeof ratio, "%.2f", total(i) / total(measured.raw));
            }
            char threads[32];
            std::snprintf(threads, sizeof threads, "%.1f | %.1f", c.threadsRan, s.threadsRan);
            char halts[64];
            std::snprintf(halts, sizeof halts, "%.2f (%.1f) | %.2f (%.1f)", c.halts, c.haltedUs,
                          s.halts, s.haltedUs);
            std::printf(
                    "%-8s %-10s %-24s %-24s %-10.2f %-12s %-16s %-16s %-10s %-9.2f %-24s %.2f\n",
                    mode, rotation.side(i).name.c_str(), cells[0], cells[1], total(i), ratio,
                    cells[2], cells[3], threads, rotation.sameCpu(i), halts, c.allHalts);
        }
    }
}

void printSyscalls(const Measured& measured) {
    if (measured.modes.rotations.empty() || measured.inProcess) return;
    // The counts in brackets come from the first rotation: the halting one if that mode ran,
    // otherwise the awake one.
    const Rotation& rotation = measured.modes.rotations.front();
    std::printf("System calls per call, client | server");
    if (measured.clientSyscalls.empty()) {
        std::printf(" (strace not found: only the floors' own counts)");
    } else {
        std::printf(" (strace -c -f, an untimed pass, processors halting)");
    }
    std::printf("; the floors' own counts from the timed blocks in brackets:\n");
    for (size_t i = 0; i < rotation.size(); ++i) {
        std::printf("  %-10s", rotation.side(i).name.c_str());
        if (!measured.clientSyscalls.empty()) {
            std::printf(" %s | %s", describe(measured.clientSyscalls[i]).c_str(),
                        describe(measured.serverSyscalls[i]).c_str());
        }
        // Only the two floors' rows show the counts that come with the usage reading.
        if (i == measured.raw || i == measured.shm) {
            std::printf("  [%.2f | %.2f]", rotation.client(i).wrappedCalls,
                        rotation.server(i).wrappedCalls);
        }
        std::printf("\n");
    }
}

void printMeasured() {
    for (const std::string& name : gMeasuredOrder) {
        const Measured& measured = gMeasured[name];
        std::printf(
                "\n== %s; %d rounds, each a block of every side in every mode; median "
                "[min-max over rounds], ratios per round ==\n",
                measured.what.c_str(), gPlan.rounds);
        printLatency(measured);
        printCost(measured);
        printSyscalls(measured);
    }
}
void printAllocations(const Reporter& reporter) {
    // When a filter has left these benchmarks out, there is no empty table.
    if (!reporter.ranPath(kAllocations)) return;
    std::printf("\nHeap allocations per call (steady state, %d calls):\n", kCountedCalls);
    std::printf("%-32s %8s %12s %14s %15s\n", "operation", "direct", "local proxy", "remote client",
                "remote service");
    std::vector<std::string> names;
    for (const TwoWay& op : gTwoWays) names.push_back(op.name);
    names.push_back(kOneway);
    for (const std::string& name : names) {
        const Run* run = reporter.find(nameOf(name, kAllocations));
        if (run == nullptr) continue;
        // Three decimals: one allocation in the counted calls shows.
        std::printf("%-32s %8.3f %12.3f %14.3f %15.3f\n", name.c_str(),
                    counter(*run, "direct_allocs"), counter(*run, "local_proxy_allocs"),
                    counter(*run, "remote_client_allocs"), counter(*run, "remote_service_allocs"));
    }
}

void printScaling(const Reporter& reporter) {
    // The table appears if at least one of the three paths ran; cells of the others show a dash.
    const auto ran = [&](const ScalingPath& path) { return reporter.ranPath(path.name); };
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
        double rates[std::size(kScalingPaths)] = {};
        for (size_t i = 0; i < std::size(kScalingPaths); ++i) {
            const std::string name = nameOf(gTwoWays.front().name, kScalingPaths[i].name);
            const Run* run = reporter.find(name, count);
            // Without the run on one thread there is no efficiency, so the cell shows a dash even
            // though the rate itself is known.
            const Run* single = reporter.find(name, 1);
            if (run == nullptr || single == nullptr) {
                std::printf(" %-30s", "-");
                continue;
            }
            rates[i] = itemsPerSecond(*run);
            char cell[64];
            // With 20,000 calls/s on one thread and 60,000 on four, the efficiency is 60,000 / (4
            // * 20,000) = 0.75.
            std::snprintf(cell, sizeof cell, "%9.0f (%.2f)", rates[i],
                          rates[i] / (count * itemsPerSecond(*single)));
            std::printf(" %-30s", cell);
        }
        // A cell without a run leaves its rate at 0, and the ratio is then omitted.
        if (rates[0] > 0 && rates[1] > 0) std::printf(" %.2f", rates[0] / rates[1]);
        std::printf("\n");
    }
}

void printSummary(const Reporter& reporter) {
    printMeasured();
    printAllocations(reporter);
    printScaling(reporter);
}

// The order is fixed: the cases must exist before setUpPaths tests the paths with them, the
// connections before registerAll builds frames on them, and place comes once these threads are
// there to be pinned. Stopping the peers is left to main, so every return here is followed by the
// same cleanup.
int run() {
    gTwoWays = makeTwoWays();
    if (!setUpPaths() || !connectRpcPeers(&gPeers.rpc) || !registerAll()) return 1;
    if (!place()) {
        std::fprintf(stderr, "fingerprint_bench: could not place the processes\n");
        return 1;
    }
    std::printf("Modes:%s%s (%d spinners); peers: %s; system calls counted: %s\n",
                gModes.halting ? " halting" : "", gModes.awake ? " awake" : "", gSpinners.count(),
                haveRpcPeers() ? "gRPC C++, Cap'n Proto" : "none built in",
                gCountSyscalls && canCountSystemCalls() ? "strace" : "the floors' own only");
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Nothing is kept when no benchmark ran or all of them failed, and then there is no summary.
    if (!reporter.empty()) printSummary(reporter);
    return 0;
}

// The N of a flag "<name>N", 0 to max; false, said on stderr, for anything else.
bool parseCount(const std::string& flag, const std::string& name, long max, int* value) {
    // The caller has already checked that flag starts with name, so what follows is the number.
    char* end = nullptr;
    const long parsed = std::strtol(flag.c_str() + name.size(), &end, 10);
    // Rejects a missing number, trailing characters and values out of range. strtol returns the
    // largest long on overflow, which is above every max used here.
    if (end == flag.c_str() + name.size() || *end != '\0' || parsed < 0 || parsed > max) {
        std::fprintf(stderr, "fingerprint_bench: %sN, 0 to %ld\n", name.c_str(), max);
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

// This binary's own flags, taken out of argv: --idle=halt|awake|both (both),
// --count_syscalls=0|1 (1), --placement=free|same|apart (free), --raw_linger_us=N (0: a raw
// floor whose echo stays N us on its processor after each reply, beside the others) and
// --trace_allocations=N (0: the call stacks of the first N allocations each count finds).
bool parseOwnFlags(int* argc, char** argv) {
    static const std::string kLingerFlag = "--raw_linger_us=";
    static const std::string kTraceFlag = "--trace_allocations=";
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--idle=halt") {
            // The first member is halting, the second awake; each of the three settings leaves at
            // least one of them on.
            gModes = {true, false};
        } else if (flag == "--idle=awake") {
            gModes = {false, true};
        } else if (flag == "--idle=both") {
            gModes = {true, true};
        } else if (flag == "--placement=free" || flag == "--placement=same" ||
                   flag == "--placement=apart") {
            gPlacement = flag == "--placement=same"    ? Placement::kSame
                         : flag == "--placement=apart" ? Placement::kApart
                                                       : Placement::kFree;
        } else if (flag.rfind(kLingerFlag, 0) == 0) {
            if (!parseCount(flag, kLingerFlag, 1000000, &gLingerUs)) return false;
        } else if (flag.rfind(kTraceFlag, 0) == 0) {
            int first = 0;
            if (!parseCount(flag, kTraceFlag, 64, &first)) return false;
            // Takes effect while the flags are read, which main does before it forks the peers, so
            // they inherit the setting.
            traceAllocations(first);
        } else if (flag == "--count_syscalls=0" || flag == "--count_syscalls=1") {
            // Only 0 and 1 get this far, so looking at the last character is enough.
            gCountSyscalls = flag.back() == '1';
        } else if (flag.rfind("--idle", 0) == 0 || flag.rfind("--count_syscalls", 0) == 0) {
            std::fprintf(stderr,
                         "fingerprint_bench: --idle=halt|awake|both, --count_syscalls=0|1\n");
            return false;
        } else {
            // Everything else stays in argv for initializeBenchmark, which refuses what it does
            // not know. A misspelled --placement is reported there.
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return true;
}

}  // namespace
}  // namespace fingerprint_bench

// Exits with 2 for bad flags and with 1 when setting up fails. The peers are started after the
// flags have been read because they are copies of this process and take over its settings, among
// them the ignored SIGPIPE.
int main(int argc, char** argv) {
    using namespace fingerprint_bench;
    // The binary's own flags have to be taken out first, as initializeBenchmark rejects whatever
    // remains.
    if (!parseOwnFlags(&argc, argv) || !initializeBenchmark(&argc, argv, &gPlan)) return 2;
    // Before any thread exists: the peers and the spinners are forked.
    if (!startPeers(&gPeers, gLingerUs)) {
        std::perror("fingerprint_bench: starting the peer processes");
        return 1;
    }
    // The spinners are started only if the awake mode will run.
    if (gModes.awake && !gSpinners.start()) {
        std::perror("fingerprint_bench: starting the spinners");
        stopPeers(&gPeers);
        return 1;
    }
    const int result = run();
    // The proxies are released while their peers still run, so that letting go of the remote
    // objects does not meet a dead process.
    gDirect = gLocal = gRemote = {};
    // The first connection is held by gRemote as well, so only both steps together release it.
    for (auto& session : gOwnConnection) session.reset();
    gSpinners.stop();
    stopPeers(&gPeers);
    return result;
}
