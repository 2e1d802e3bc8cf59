// Soak: well-behaved clients call a service for a while beside clients that misbehave in every
// way the service must survive: peers that never read, read their replies late, flood one-way
// calls, send half frames or garbage, share sparse memory for the service to read or leave large
// frames short, and come and go by the hundred; and beside clients that send legitimate bursts of
// one-way calls past the service's one-way budget. Each well-behaved call must succeed, within a
// bound, with the right answer; one-way calls must arrive in order, every call of a burst among
// them; a slow reader is never cut off; when it is over the service's threads and descriptors
// must come back to where
// they were.
//
// usage: platform_soak [seconds]   (3 by default)

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame_format.h"
#include "test_binders.h"

using namespace testing_binders;
using Clock = std::chrono::steady_clock;
using binder_host::wire::WireHeader;

namespace {

constexpr auto kCallBound = std::chrono::seconds(1);

std::atomic<long> gCalls{0};
std::atomic<long> gFailures{0};
std::atomic<long> gSlowest{0};  // microseconds
std::atomic<long> gBursts{0};   // one-way bursts delivered whole and in order
std::atomic<long> gSlowReplies{0};
std::atomic<long> gPeakRssKb{0};

void fail(const char* what) {
    std::fprintf(stderr, "soak: %s\n", what);
    ++gFailures;
}

struct Service {
    State state;
    State onewayState;
    AIBinder* binder = newBinder(&state);
    AIBinder* onewayTarget = newBinder(&onewayState);
    // Room for the well-behaved beside a looper held by each kind of misbehaviour.
    binder_host::Context* context = binder_host::Context_new(8);

    ~Service() {
        binder_host::Context_delete(context);
        AIBinder_decStrong(onewayTarget);
        AIBinder_decStrong(binder);
    }
    // The raw end of a new connection; *served, when asked for, is the service's end, for the
    // caller to forget.
    int rawPeer(binder_host::Connection** served = nullptr) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
        binder_host::Connection* connection =
                binder_host::Context_connect(context, ends[0], binder);
        if (served != nullptr) {
            *served = connection;
        } else {
            binder_host::Connection_forget(connection);
        }
        return ends[1];
    }
    // A client context's remote binder for root.
    AIBinder* connect(binder_host::Context* client, AIBinder* root) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
        binder_host::Connection_forget(binder_host::Context_connect(context, ends[0], root));
        binder_host::Connection* end = binder_host::Context_connect(client, ends[1], nullptr);
        AIBinder* remote = binder_host::Connection_getRoot(end);
        binder_host::Connection_forget(end);
        if (remote == nullptr) fail("a well-behaved client could not connect");
        if (remote != nullptr) AIBinder_associateClass(remote, testClass());
        return remote;
    }
};

// Two-way calls, nested callbacks included, checked one by one.
void wellBehaved(Service& service, Clock::time_point until, int id) {
    binder_host::Context* context = binder_host::Context_new(2);
    AIBinder* remote = service.connect(context, service.binder);
    State callbackState;
    AIBinder* callback = newBinder(&callbackState);
    for (int i = 0; Clock::now() < until; ++i) {
        const auto started = Clock::now();
        int32_t answer = 0;
        const int32_t value = id * 1000000 + i % 1000000;
        const binder_status_t status = i % 8 == 0
                                               ? call(remote, kCallBack, value, &answer, callback)
                                               : call(remote, kAddOne, value, &answer);
        if (status != STATUS_OK || answer != value + 1) fail("a well-behaved call went wrong");
        const auto took =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        if (took > kCallBound) fail("a well-behaved call took longer than its bound");
        long slowest = gSlowest.load();
        while (took.count() > slowest && !gSlowest.compare_exchange_weak(slowest, took.count())) {
        }
        ++gCalls;
    }
    AIBinder_decStrong(callback);
    AIBinder_decStrong(remote);
    binder_host::Context_delete(context);
}

// One-way calls from one sender, whose order the target checks at the end.
void orderedOneway(Service& service, Clock::time_point until, int* sent) {
    binder_host::Context* context = binder_host::Context_new(1);
    AIBinder* remote = service.connect(context, service.onewayTarget);
    while (Clock::now() < until) {
        if (call(remote, kRecord, *sent, nullptr, nullptr, FLAG_ONEWAY) != STATUS_OK) {
            fail("a one-way call was refused");
            break;
        }
        ++*sent;
        if (*sent % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AIBinder_decStrong(remote);
    binder_host::Context_delete(context);
}

// Answered by the platform itself.
WireHeader pingOfRoot() {
    return raw_peer::header(binder_host::wire::kTransaction, binder_host::wire::kPingTransaction);
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Reads one reply of the channel; false once the channel has closed.
bool readReply(int channel) {
    WireHeader reply{};
    if (recv(channel, &reply, sizeof reply, MSG_WAITALL) != sizeof reply) return false;
    std::vector<uint8_t> rest(reply.dataSize +
                              reply.objectCount * sizeof(binder_host::wire::WireObject) +
                              reply.descriptorBytes);
    return reply.type == binder_host::wire::kReply &&
           (rest.empty() || recv(channel, rest.data(), rest.size(), MSG_WAITALL) ==
                                    static_cast<ssize_t>(rest.size()));
}

// Sealed memory of a binder buffer's size that nobody wrote, shared with a root call whose data
// is its last page: the service maps it all and faults in what it copies.
bool sparseRootCall(int channel) {
    const size_t size = binder_host::kBinderBufferBytes;
    constexpr uint32_t kPage = 4096;
    const int memory = memfd_create("soak-sparse", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory < 0 || ftruncate(memory, static_cast<off_t>(size)) != 0 ||
        fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0) {
        if (memory >= 0) close(memory);
        return false;
    }
    WireHeader header =
            raw_peer::header(binder_host::wire::kTransaction, binder_host::wire::kRootTransaction);
    header.dataSize = kPage;
    header.dataOffset = size - kPage;
    header.dataPlace = binder_host::wire::kSharedDataAttached;
    const bool sent = raw_peer::sendWithFds(channel, &header, sizeof header, &memory, 1);
    close(memory);
    return sent && readReply(channel);
}

// A legitimate burst of one-way calls, of a few KiB each, well past the service's one-way budget:
// the sender waits while the service works through them, and each arrives, in order.
void onewayBursts(Service& service, Clock::time_point until) {
    constexpr int kCalls = 3000;
    const std::vector<int8_t> payload(4096, 5);
    while (Clock::now() < until) {
        State state;
        AIBinder* target = newBinder(&state);
        binder_host::Context* context = binder_host::Context_new(1);
        AIBinder* remote = service.connect(context, target);
        for (int i = 0; remote != nullptr && i < kCalls; ++i) {
            AParcel* in = nullptr;
            AIBinder_prepareTransaction(remote, &in);
            AParcel_writeInt32(in, i);
            AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
            AParcel* out = nullptr;
            if (AIBinder_transact(remote, kRecord, &in, &out, FLAG_ONEWAY) != STATUS_OK) {
                fail("a call of a one-way burst was refused");
                break;
            }
        }
        if (remote != nullptr && !eventually([&] {
                std::lock_guard lock(state.mutex);
                return state.recorded.size() == kCalls;
            })) {
            fail("a one-way burst was not delivered whole");
        }
        {
            std::lock_guard lock(state.mutex);
            for (size_t i = 0; i < state.recorded.size(); ++i) {
                if (state.recorded[i] != static_cast<int32_t>(i)) {
                    fail("a one-way burst ran out of order");
                    break;
                }
            }
        }
        if (remote != nullptr && !AIBinder_isAlive(remote))
            fail("a one-way burst killed its binder");
        if (remote != nullptr) ++gBursts;
        AIBinder_decStrong(remote);
        binder_host::Context_delete(context);
        AIBinder_decStrong(target);
        // The service's end lets the target go as it closes; state must outlive it.
        if (!eventually([&] { return state.destroyed.load() == 1; })) {
            fail("a one-way burst's target stayed after its client went");
        }
    }
}

// Rounds of misbehaviour, each on fresh connections.
void misbehave(Service& service, Clock::time_point until, int kind) {
    std::vector<uint8_t> big(256 * 1024, 1);
    for (int round = 0; Clock::now() < until; ++round) {
        switch (kind) {
            case 0: {  // calls and never reads a reply, until cut off
                const int main = service.rawPeer();
                const int channel = openRawChannel(main);
                fcntl(channel, F_SETFL, O_NONBLOCK);
                const WireHeader ping = pingOfRoot();
                const auto stop = Clock::now() + std::chrono::milliseconds(2500);
                while (Clock::now() < stop &&
                       send(channel, &ping, sizeof ping, MSG_NOSIGNAL) != -1) {
                }
                close(channel);
                close(main);
                break;
            }
            case 1: {  // one-way floods of large calls to a binder that is often busy
                binder_host::Context* context = binder_host::Context_new(1);
                AIBinder* remote = service.connect(context, service.binder);
                for (int i = 0; remote != nullptr && i < 50 && Clock::now() < until; ++i) {
                    AParcel* in = nullptr;
                    AIBinder_prepareTransaction(remote, &in);
                    AParcel_writeInt32(in, i);
                    AParcel_writeByteArray(in, reinterpret_cast<int8_t*>(big.data()),
                                           static_cast<int32_t>(big.size()));
                    AParcel* out = nullptr;
                    AIBinder_transact(remote, kAddOne, &in, &out, FLAG_ONEWAY);
                }
                AIBinder_decStrong(remote);
                binder_host::Context_delete(context);
                break;
            }
            case 2: {  // half frames, garbage and idle connections by the hundred
                std::vector<int> peers;
                for (int i = 0; i < 100; ++i) {
                    const int peer = service.rawPeer();
                    WireHeader header = pingOfRoot();
                    header.dataSize = 512 * 1024;
                    if (i % 3 == 0) send(peer, &header, sizeof header, MSG_NOSIGNAL);
                    if (i % 3 == 1) send(peer, "garbage!garbage!", 16, MSG_NOSIGNAL);
                    peers.push_back(peer);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (int peer : peers) close(peer);
                break;
            }
            case 5: {  // sparse shared memory and frames of the largest size left short
                const int main = service.rawPeer();
                std::vector<int> channels;
                std::vector<uint8_t> data(binder_host::kBinderBufferBytes - 8, 0);
                for (int i = 0; i < 8; ++i) {
                    const int channel = openRawChannel(main);
                    channels.push_back(channel);
                    WireHeader header = pingOfRoot();
                    header.dataSize = static_cast<uint32_t>(binder_host::kBinderBufferBytes);
                    if (i % 2 == 0) {
                        // Data well within the process's buffer, which the others' calls share.
                        header.dataSize = 128 * 1024;
                        const int memory = memfd_create("soak", MFD_CLOEXEC | MFD_ALLOW_SEALING);
                        ftruncate(memory, binder_host::kBinderBufferBytes);
                        fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
                        header.dataPlace = binder_host::wire::kSharedDataAttached;
                        sendWithFds(channel, &header, sizeof header, &memory, 1);
                        close(memory);
                    } else {
                        fcntl(channel, F_SETFL, O_NONBLOCK);
                        send(channel, &header, sizeof header, MSG_NOSIGNAL);
                        send(channel, data.data(), data.size(), MSG_NOSIGNAL);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                for (int channel : channels) close(channel);
                close(main);
                break;
            }
            case 3: {  // pings on eight channels, and reads the replies only 1.5 s later
                binder_host::Connection* served = nullptr;
                const int main = service.rawPeer(&served);
                std::vector<int> channels;
                for (int i = 0; i < 8; ++i) channels.push_back(openRawChannel(main));
                const WireHeader ping = pingOfRoot();
                for (int call = 0; call < 4 && Clock::now() < until; ++call) {
                    for (int channel : channels) {
                        if (send(channel, &ping, sizeof ping, MSG_NOSIGNAL) != sizeof ping) {
                            fail("a slow reader's call was not taken");
                        }
                    }
                    // As long as a client stopped in a debugger may take; the replies wait in
                    // the sockets meanwhile.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    for (int channel : channels) {
                        if (!readReply(channel)) fail("a slow reader lost its reply");
                        ++gSlowReplies;
                    }
                }
                if (!binder_host::Connection_isOpen(served)) fail("a slow reader was cut off");
                binder_host::Connection_forget(served);
                for (int channel : channels) close(channel);
                close(main);
                break;
            }
            case 4: {  // shares sparse memory on channel after channel, and keeps them open
                const int main = service.rawPeer();
                std::vector<int> channels;
                for (int i = 0; i < 16 && Clock::now() < until; ++i) {
                    channels.push_back(openRawChannel(main));
                    if (!sparseRootCall(channels.back())) fail("a sparse memory call went wrong");
                    long peak = gPeakRssKb.load();
                    const long now = residentKb();
                    while (now > peak && !gPeakRssKb.compare_exchange_weak(peak, now)) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                for (int channel : channels) close(channel);
                close(main);
                break;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    {  // whatever the runtime starts once (a sanitizer's thread) is not the soak's
        Service warmUp;
        binder_host::Context* context = binder_host::Context_new(1);
        AIBinder_decStrong(warmUp.connect(context, warmUp.binder));
        binder_host::Context_delete(context);
    }
    const size_t fdsBefore = entriesOf("/proc/self/fd");
    const size_t threadsBefore = entriesOf("/proc/self/task");
    int sent = 0;
    {
        Service service;
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int id = 0; id < 4; ++id) {
            threads.emplace_back([&, id] { wellBehaved(service, until, id); });
        }
        threads.emplace_back([&] { orderedOneway(service, until, &sent); });
        threads.emplace_back([&] { onewayBursts(service, until); });
        for (int kind = 0; kind < 6; ++kind) {
            threads.emplace_back([&, kind] { misbehave(service, until, kind); });
        }
        for (auto& thread : threads) thread.join();
        service.onewayState.waitForRecorded(static_cast<size_t>(sent));
        for (int i = 0; i < sent; ++i) {
            if (service.onewayState.recorded[i] != i) {
                fail("one-way calls ran out of order");
                break;
            }
        }
    }
    if (!eventually([&] { return entriesOf("/proc/self/fd") <= fdsBefore; })) {
        std::fprintf(stderr, "soak: %zu descriptors before, %zu after\n", fdsBefore,
                     entriesOf("/proc/self/fd"));
        std::system("ls -l /proc/$PPID/fd >&2");
        fail("descriptors stayed open");
    }
    if (!eventually([] { return binder_host::peerPinnedBytes() == 0; })) {
        fail("peers' frames still pin memory");
    }
    if (!eventually([&] { return entriesOf("/proc/self/task") <= threadsBefore; })) {
        std::fprintf(stderr, "soak: %zu threads before, %zu after\n", threadsBefore,
                     entriesOf("/proc/self/task"));
        fail("threads stayed behind");
    }
    std::printf("soak: %ld well-behaved calls, %d ordered one-way calls, slowest call %ld us\n",
                gCalls.load(), sent, gSlowest.load());
    std::printf(
            "soak: %ld one-way bursts of 3000 calls whole, %ld replies read late, peak "
            "resident %ld MiB\n",
            gBursts.load(), gSlowReplies.load(), gPeakRssKb.load() / 1024);
    std::printf("%ld passed, %ld failed\n", gFailures == 0 ? 1L : 0L, gFailures == 0 ? 0L : 1L);
    return gFailures == 0 ? 0 : 1;
}
