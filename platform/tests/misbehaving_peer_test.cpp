// Peers that misbehave (never read, flood one-way calls, open connections without end, send
// half a frame, hand over memory) cost the others no more than a bound, and what they cost the
// receiver comes back when they go or go quiet.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "context.h"
#include "frame_channel.h"
#include "frame_format.h"
#include "object_table.h"
#include "output_pump.h"
#include "test_binders.h"

using namespace testing_binders;
using binder_host::FrameError;
using binder_host::wire::WireHeader;
namespace wire = binder_host::wire;
using Clock = std::chrono::steady_clock;

namespace {

// What a well-behaved client may wait for one call while another misbehaves: far above a
// call's cost, far below any stall the misbehaviour could cause.
constexpr auto kWellBehavedBound = std::chrono::milliseconds(1000);

size_t heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A service context with one binder as every connection's root.
struct Service {
    State state;
    AIBinder* binder = newBinder(&state);
    binder_host::Context* context = binder_host::Context_new(4);

    ~Service() {
        binder_host::Context_delete(context);
        AIBinder_decStrong(binder);
    }
    // A raw peer's end of a new connection.
    int rawPeer() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        binder_host::Context_connect(context, ends[0], binder);
        return ends[1];
    }
};

// A well-behaved client of the service in a context of its own.
struct Client {
    binder_host::Context* context;
    binder_host::Connection* connection = nullptr;
    AIBinder* remote = nullptr;

    explicit Client(Service& service, uint32_t threads = 2)
        : context(binder_host::Context_new(threads)) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        binder_host::Context_connect(service.context, ends[0], service.binder);
        connection = binder_host::Context_connect(context, ends[1], nullptr);
        remote = binder_host::Connection_getRoot(connection);
    }
    ~Client() {
        AIBinder_decStrong(remote);
        binder_host::Context_delete(context);
    }
    // The longest a call took while busy() held; every call must succeed.
    Clock::duration longestCallWhile(const std::function<bool()>& busy) {
        Clock::duration longest{};
        int calls = 0;
        do {
            const auto started = Clock::now();
            int32_t answer = 0;
            EXPECT_EQ(call(remote, kAddOne, calls, &answer), STATUS_OK);
            EXPECT_EQ(answer, calls + 1);
            longest = std::max(longest, Clock::now() - started);
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (busy());
        return longest;
    }
};

}  // namespace

// A client that sends call after call and reads none of the replies: the service's send to it
// stalls, and after a deadline its connection is closed; meanwhile others are served.
TEST(MisbehavingPeers, AClientThatNeverReadsIsCutOff) {
    Service service;
    Client good(service);
    const uint64_t cutOff = binder_host::closedConnectionCount(FrameError::kSendFailed);
    const int main = service.rawPeer();
    const int channel = openRawChannel(main);
    fcntl(channel, F_SETFL, O_NONBLOCK);
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // A ping of the root: answered by the platform.
        const WireHeader ping = raw_peer::header(binder_host::wire::kTransaction,
                                                 binder_host::wire::kPingTransaction);
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until &&
               binder_host::closedConnectionCount(FrameError::kSendFailed) == cutOff) {
            if (send(channel, &ping, sizeof ping, MSG_NOSIGNAL) < 0 && errno != EAGAIN) break;
        }
        flooding = false;
    });
    const auto longest = good.longestCallWhile([&] { return flooding.load(); });
    flood.join();
    EXPECT_LT(longest, kWellBehavedBound);
    std::printf("never-reading client: longest well-behaved call %lld us\n",
                static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    EXPECT_EQ(binder_host::closedConnectionCount(FrameError::kSendFailed), cutOff + 1);
    close(channel);
    close(main);
}

// One-way calls to a binder whose handler is busy wait in the sender's socket once they fill
// half the buffer, not in the service's memory; two-way calls keep the other half, and every
// one-way call still runs, in order, once the handler is free.
TEST(MisbehavingPeers, AOnewayFloodWaitsInTheSendersSocket) {
    constexpr int kCalls = 200;
    constexpr size_t kPayload = 256 * 1024;
    Service service;
    Client good(service);
    Client flooder(service);
    const size_t heapBefore = heapBytes();
    ASSERT_EQ(call(flooder.remote, kBlock, 0, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    std::atomic<int> sent{0};
    std::thread flood([&] {
        const std::vector<int8_t> payload(kPayload, 7);
        for (int i = 0; i < kCalls; ++i) {
            AParcel* in = nullptr;
            AIBinder_prepareTransaction(flooder.remote, &in);
            AParcel_writeInt32(in, i);
            AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
            AParcel* out = nullptr;
            if (AIBinder_transact(flooder.remote, kRecord, &in, &out, FLAG_ONEWAY) == STATUS_OK) {
                ++sent;
            }
        }
    });
    size_t heapPeak = 0;
    const auto blockedUntil = Clock::now() + std::chrono::milliseconds(500);
    const auto longest = good.longestCallWhile([&] {
        heapPeak = std::max(heapPeak, heapBytes());
        return Clock::now() < blockedUntil;
    });
    {
        std::lock_guard lock(service.state.mutex);
        service.state.release = true;
    }
    service.state.changed.notify_all();
    flood.join();
    service.state.waitForRecorded(kCalls);
    EXPECT_EQ(sent, kCalls);
    EXPECT_LT(longest, kWellBehavedBound);
    std::printf("one-way flood: heap grew %zu KiB at most, longest well-behaved call %lld us\n",
                (heapPeak - std::min(heapPeak, heapBefore)) / 1024,
                static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    // Half the buffer queued and a frame or two on their way, far from the 50 MB sent.
    EXPECT_LT(heapPeak - std::min(heapPeak, heapBefore), 8u * 1024 * 1024);
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(service.state.recorded[i], i);
}

// Idle connections cost the service no threads, and headers that promise a large frame whose
// bytes never come cost it neither a thread nor the size they promise.
TEST(MisbehavingPeers, IdleConnectionsAndHalfFramesHoldNoThreadsAndLittleMemory) {
    constexpr int kConnections = 300;
    constexpr int kHalfFrames = 100;
    Service service;
    Client good(service);
    const size_t threadsBefore = entriesOf("/proc/self/task");
    const size_t heapBefore = heapBytes();
    std::vector<int> peers;
    for (int i = 0; i < kConnections; ++i) peers.push_back(service.rawPeer());
    for (int i = 0; i < kHalfFrames; ++i) {
        WireHeader header{};
        header.magic = binder_host::wire::kMagic;
        header.type = binder_host::wire::kTransaction;
        header.flags = FLAG_ONEWAY;
        header.dataSize = binder_host::kBinderBufferBytes / 2;
        const uint32_t firstWord = 0;
        ASSERT_EQ(send(peers[i], &header, sizeof header, MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof header));
        ASSERT_EQ(send(peers[i], &firstWord, sizeof firstWord, MSG_NOSIGNAL), 4);
    }
    const auto longest = good.longestCallWhile([] { return false; });
    EXPECT_LT(longest, kWellBehavedBound);
    EXPECT_LE(entriesOf("/proc/self/task"), threadsBefore + 4);
    std::printf(
            "idle connections and half frames: %zu threads more, heap grew %zu KiB, "
            "longest well-behaved call %lld us\n",
            entriesOf("/proc/self/task") - std::min(entriesOf("/proc/self/task"), threadsBefore),
            (heapBytes() - std::min(heapBytes(), heapBefore)) / 1024,
            static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    // What the half frames came with, and read-ahead, per connection: not the 50 MB promised.
    EXPECT_LT(heapBytes() - std::min(heapBytes(), heapBefore), 16u * 1024 * 1024);
    for (int peer : peers) close(peer);
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/task") <= threadsBefore + 4; }));
}

// Calls from many short-lived threads share the connection's channels instead of leaving one
// behind per thread.
TEST(MisbehavingPeers, ShortLivedThreadsLeaveNoChannelsBehind) {
    Service service;
    Client client(service);
    for (int round = 0; round < 100; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                int32_t answer = 0;
                EXPECT_EQ(call(client.remote, kAddOne, 1, &answer), STATUS_OK);
            });
        }
        for (auto& thread : threads) thread.join();
    }
    EXPECT_LE(binder_host::Connection_channelCount(client.connection), 2u);
}

namespace {

// What one peer makes the service hold: its frames in progress and its shared memory are
// bounded per peer, a peer past the bound waits instead of being cut off, and what large calls
// left behind comes back once the connections are idle.

constexpr size_t kMiB = 1024 * 1024;
// Channels of one attacking peer.
constexpr int kAttackChannels = 16;

// Shared memory this process maps, in bytes resident (the kernel's RssShmem).
size_t residentSharedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssShmem:", 0) == 0) return std::stoul(line.substr(9)) * 1024;
    }
    return 0;
}

// Mappings of this process whose file is the memfd named name.
size_t mappingsOf(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/memfd:" + name) != std::string::npos) ++count;
    }
    return count;
}

size_t allocatedBytes(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<size_t>(status.st_blocks) * 512 : 0;
}

// A sealed memfd of the largest size a frame's data may have, never written: sparse.
int sparseMemory(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, binder_host::kBinderBufferBytes) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return -1;
    }
    return fd;
}

// kAddOne with payload bytes behind its argument, which the service reads past.
binder_status_t callWithPayload(AIBinder* remote, size_t payload) {
    AIBinder_associateClass(remote, testClass());
    AParcel* in = nullptr;
    if (binder_status_t s = AIBinder_prepareTransaction(remote, &in); s != STATUS_OK) return s;
    AParcel_writeInt32(in, 1);
    const std::vector<int8_t> bytes(payload, 5);
    AParcel_writeByteArray(in, bytes.data(), static_cast<int32_t>(bytes.size()));
    AParcel* out = nullptr;
    const binder_status_t status = AIBinder_transact(remote, kAddOne, &in, &out, 0);
    AParcel_delete(out);
    return status;
}

}  // namespace

// Each of a peer's channels hands over a sparse memfd of the largest
// size and a call whose data lies in it. The service keeps the peer's memory mapped only within
// the peer's budget, reads the rest without faulting it in, and unmaps what it kept once idle.
TEST(MisbehavingPeers, SparseSharedMemoryIsNeitherFaultedInNorKept) {
    Service service;
    const int main = service.rawPeer();
    std::vector<int> channels;
    std::vector<int> memories;
    const size_t sharedBefore = residentSharedBytes();
    for (int i = 0; i < kAttackChannels; ++i) {
        channels.push_back(openRawChannel(main));
        memories.push_back(sparseMemory("sparse-attack"));
        ASSERT_GE(memories.back(), 0);
        const wire::WireHeader header = raw_peer::rootCall(
                static_cast<uint32_t>(binder_host::kBinderBufferBytes), wire::kSharedDataAttached);
        ASSERT_TRUE(sendWithFds(channels.back(), &header, sizeof header, &memories.back(), 1));
        ASSERT_TRUE(readRawReply(channels.back(), 5000)) << "channel " << i;
    }
    size_t faulted = 0;
    for (int memory : memories) faulted += allocatedBytes(memory);
    const size_t mapped = mappingsOf("sparse-attack");
    const size_t resident = residentSharedBytes() - std::min(residentSharedBytes(), sharedBefore);
    std::printf(
            "sparse shared memory on %d channels: %zu KiB faulted in (%zu KiB a channel), "
            "%zu mappings kept, %zu KiB more resident shared memory\n",
            kAttackChannels, faulted / 1024, faulted / 1024 / kAttackChannels, mapped,
            resident / 1024);
    EXPECT_LE(faulted, binder_host::kBinderBufferBytes);
    EXPECT_LE(mapped, 1u);
    EXPECT_LE(resident, binder_host::kBinderBufferBytes);
    EXPECT_TRUE(eventually([] { return mappingsOf("sparse-attack") == 0; }));
    for (int memory : memories) close(memory);
    for (int channel : channels) close(channel);
    close(main);
}

// The same with memory the peer wrote: the service holds no descriptor of it past the call, and
// its mapping only until it has gone unused a while, so the memory goes with the peer's own.
TEST(MisbehavingPeers, SharedMemoryIsNotHeldPastTheFrame) {
    Service service;
    const int main = service.rawPeer();
    const int channel = openRawChannel(main);
    int memory = sparseMemory("written-attack");
    ASSERT_GE(memory, 0);
    std::vector<uint8_t> bytes(binder_host::kBinderBufferBytes, 3);
    ASSERT_EQ(pwrite(memory, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const wire::WireHeader header =
            raw_peer::rootCall(static_cast<uint32_t>(bytes.size()), wire::kSharedDataAttached);
    ASSERT_TRUE(sendWithFds(channel, &header, sizeof header, &memory, 1));
    ASSERT_TRUE(readRawReply(channel, 5000));
    EXPECT_LE(mappingsOf("written-attack"), 1u);
    EXPECT_TRUE(eventually([] { return mappingsOf("written-attack") == 0; }));
    size_t held = 0;  // the service's descriptors of it: the test's own is the one it keeps
    for (int fd = 0; fd < 4096; ++fd) {
        char link[64];
        char target[256] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (readlink(link, target, sizeof target - 1) > 0 &&
            std::strstr(target, "memfd:written-attack") != nullptr) {
            ++held;
        }
    }
    EXPECT_EQ(held, 1u);
    close(memory);
    close(channel);
    close(main);
}

// Each of a peer's channels sends a call of the largest inline size
// and stops 8 bytes short. What the service holds for them stays within one peer's budget; the
// frames past it wait unread in their sockets, and once the peer sends the rest, slowly as it
// likes, every call is answered: the slow peer is never cut off.
TEST(MisbehavingPeers, FramesLeftShortPinAtMostThePeersBudget) {
    constexpr size_t kData = binder_host::kBinderBufferBytes;
    Service service;
    Client good(service);
    ASSERT_NE(good.remote, nullptr);
    std::vector<std::vector<uint8_t>> frames;  // made before the service's heap is measured
    for (int i = 0; i < kAttackChannels; ++i) {
        std::vector<uint8_t> frame(sizeof(wire::WireHeader) + kData, 0);
        const wire::WireHeader header = raw_peer::rootCall(kData, wire::kInlineData);
        std::memcpy(frame.data(), &header, sizeof header);
        frames.push_back(std::move(frame));
    }
    std::vector<int> channels;
    std::vector<size_t> sent(kAttackChannels, 0);
    const size_t heapBefore = heapBytes();
    const int main = service.rawPeer();
    for (int i = 0; i < kAttackChannels; ++i) {
        channels.push_back(openRawChannel(main));
        fcntl(channels.back(), F_SETFL, O_NONBLOCK);
    }
    // All but 8 bytes of each, as far as the service takes them.
    auto push = [&](size_t shortBy) {
        bool progress = false;
        for (int i = 0; i < kAttackChannels; ++i) {
            const size_t until = frames[i].size() - shortBy;
            while (sent[i] < until) {
                const ssize_t n = send(channels[i], frames[i].data() + sent[i], until - sent[i],
                                       MSG_NOSIGNAL);
                if (n <= 0) break;
                sent[i] += static_cast<size_t>(n);
                progress = true;
            }
        }
        return progress;
    };
    const auto settleUntil = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < settleUntil) {
        if (!push(8)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const size_t pinned = heapBytes() - std::min(heapBytes(), heapBefore);
    const size_t counted = binder_host::peerPinnedBytes();
    size_t whole = 0;
    for (int i = 0; i < kAttackChannels; ++i) whole += sent[i] + 8 == frames[i].size() ? 1 : 0;
    std::printf(
            "frames left 8 bytes short on %d channels: service heap grew %zu KiB (%zu KiB a "
            "channel), %zu KiB pinned by the platform's count; %zu of the frames were taken up "
            "to their last 8 bytes\n",
            kAttackChannels, pinned / 1024, pinned / 1024 / kAttackChannels, counted / 1024, whole);
    EXPECT_LE(counted, binder_host::kBinderBufferBytes);
    // One peer's budget, and what every socket reads ahead.
    EXPECT_LT(pinned, binder_host::kBinderBufferBytes + 2 * kMiB);
    int32_t answer = 0;
    EXPECT_EQ(call(good.remote, kAddOne, 1, &answer), STATUS_OK);
    EXPECT_EQ(answer, 2);

    // The peer finishes its frames: each is read and answered in turn.
    size_t answered = 0;
    std::vector<bool> done(kAttackChannels, false);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (answered < kAttackChannels && Clock::now() < until) {
        push(0);
        for (int i = 0; i < kAttackChannels; ++i) {
            if (done[i] || sent[i] < frames[i].size()) continue;
            fcntl(channels[i], F_SETFL, 0);
            if (readRawReply(channels[i], 0)) {
                done[i] = true;
                ++answered;
            }
            fcntl(channels[i], F_SETFL, O_NONBLOCK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(answered, size_t(kAttackChannels));
    for (int channel : channels) close(channel);
    close(main);
}

// A peer that goes while its frames wait for its budget: the sockets that waited are let go of
// with the connection, and what its frames pinned comes back.
TEST(MisbehavingPeers, APeerThatGoesWhileItsFramesWaitLeavesNothingPinned) {
    constexpr size_t kLarge = binder_host::kBinderBufferBytes;
    Service service;
    const int main = service.rawPeer();
    std::vector<int> channels;
    std::vector<uint8_t> frame(sizeof(wire::WireHeader) + kLarge, 0);
    const wire::WireHeader header = raw_peer::rootCall(kLarge, wire::kInlineData);
    std::memcpy(frame.data(), &header, sizeof header);
    for (int i = 0; i < 4; ++i) {  // the first pins the budget, the others wait
        channels.push_back(openRawChannel(main));
        fcntl(channels.back(), F_SETFL, O_NONBLOCK);
        ASSERT_GT(send(channels.back(), frame.data(), frame.size() - 8, MSG_NOSIGNAL), 0);
    }
    ASSERT_TRUE(eventually([] { return binder_host::peerPinnedBytes() >= kLarge; }));
    for (int channel : channels) close(channel);
    close(main);
    EXPECT_TRUE(eventually([] { return binder_host::peerPinnedBytes() == 0; }));
}

// The main socket waits for the budget too: a one-way call that finds the peer's budget taken
// by a frame on a channel is left unread, and so is everything behind it on the main socket (a
// channel opening here); once the channel's frame is finished, all of it is taken in order.
TEST(MisbehavingPeers, TheMainSocketWaitsForThePeersBudget) {
    constexpr size_t kLarge = binder_host::kBinderBufferBytes;
    Service service;
    const int main = service.rawPeer();
    const int first = openRawChannel(main);
    std::vector<uint8_t> frame(sizeof(wire::WireHeader) + kLarge, 0);
    const wire::WireHeader header = raw_peer::rootCall(kLarge, wire::kInlineData);
    std::memcpy(frame.data(), &header, sizeof header);
    ASSERT_EQ(send(first, frame.data(), frame.size() - 8, MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size() - 8));
    ASSERT_TRUE(eventually([] { return binder_host::peerPinnedBytes() >= kLarge; }));

    std::vector<uint8_t> oneway(sizeof(wire::WireHeader) + 64 * 1024, 0);
    wire::WireHeader onewayHeader = raw_peer::rootCall(64 * 1024, wire::kInlineData);
    onewayHeader.flags = FLAG_ONEWAY;
    std::memcpy(oneway.data(), &onewayHeader, sizeof onewayHeader);
    ASSERT_EQ(send(main, oneway.data(), oneway.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(oneway.size()));
    const int second = openRawChannel(main);
    const wire::WireHeader fetch = raw_peer::rootCall(0, wire::kInlineData);
    ASSERT_TRUE(sendWithFds(second, &fetch, sizeof fetch, nullptr, 0));
    EXPECT_FALSE(readRawReply(second, 300));  // its opening waits behind the one-way call
    EXPECT_LE(binder_host::peerPinnedBytes(), binder_host::kBinderBufferBytes);

    ASSERT_EQ(send(first, frame.data() + frame.size() - 8, 8, MSG_NOSIGNAL), 8);
    EXPECT_TRUE(readRawReply(first, 5000));
    EXPECT_TRUE(readRawReply(second, 5000));
    EXPECT_TRUE(eventually([] { return binder_host::peerPinnedBytes() == 0; }));
    close(second);
    close(first);
    close(main);
}

// Many connections that each made one large call, then went quiet: their shared memory, the
// read-ahead of their sockets and the service threads' kept buffers come back, and the process
// holds no more than a few MB above what the same connections held before their large calls.
TEST(MisbehavingPeers, LargeCallsLeaveNothingOnceIdle) {
    constexpr int kConnections = 64;  // 500 at scale
    constexpr size_t kPayload = 512 * 1024;
    constexpr size_t kBound = 4 * kMiB;
    Service service;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<Client>(service));
        ASSERT_NE(clients.back()->remote, nullptr);
        ASSERT_EQ(callWithPayload(clients.back()->remote, 16), STATUS_OK);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto held = [] { return heapBytes() + residentSharedBytes(); };
    const size_t before = held();
    for (auto& client : clients) ASSERT_EQ(callWithPayload(client->remote, kPayload), STATUS_OK);
    const size_t busy = held() - std::min(held(), before);
    const auto quiet = Clock::now();
    const bool returned = eventually([&] { return held() < before + kBound; });
    const auto took = Clock::now() - quiet;
    // Two looks later, all that was kept has gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * binder_host::kIdleMemoryMs));
    const size_t idle = held() - std::min(held(), before);
    std::printf(
            "%d connections after one %zu KiB call each: %zu KiB more held right after, "
            "under %zu KiB after %lld ms, %zu KiB once idle\n",
            kConnections, kPayload / 1024, busy / 1024, kBound / 1024,
            static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
            idle / 1024);
    EXPECT_TRUE(returned);
    EXPECT_LT(idle, kBound);
    // And the connections still serve large calls.
    EXPECT_EQ(callWithPayload(clients.front()->remote, kPayload), STATUS_OK);
}

// A well-behaved client whose threads all send large calls on the socket at once: their frames
// take turns at the budget, and none is refused for it or taken for a death.
TEST(MisbehavingPeers, ConcurrentLargeFramesTakeTurnsAtTheBudget) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 20;
    constexpr size_t kPayload = 600 * 1024;  // two at once are past the budget
    const size_t threshold = binder_host::sharedDataThreshold();
    binder_host::setSharedDataThreshold(SIZE_MAX);  // every frame on the socket
    Service service;
    Client client(service, kThreads);
    ASSERT_NE(client.remote, nullptr);
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                const binder_status_t status = callWithPayload(client.remote, kPayload);
                // Two transactions in flight are past the receiver's buffer, as on a device.
                (status == STATUS_OK                   ? answered
                 : status == STATUS_FAILED_TRANSACTION ? refused
                                                       : other)++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    binder_host::setSharedDataThreshold(threshold);
    std::printf("%d threads of large calls: %d answered, %d past the buffer\n", kThreads,
                answered.load(), refused.load());
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_TRUE(binder_host::Connection_isOpen(client.connection));
    EXPECT_EQ(binder_host::peerPinnedBytes(), 0u);
}

namespace {

// A binder whose one-way calls (index, milliseconds, payload) are recorded in order and take
// the time they ask for, and whose two-way call keeps the binder it is given.
struct SlowState {
    std::mutex mutex;
    std::vector<int32_t> recorded;
    AIBinder* kept = nullptr;

    size_t recordedCount() {
        std::lock_guard lock(mutex);
        return recorded.size();
    }
};

enum SlowCode : transaction_code_t { kSleepAndRecord = 1, kKeep = 2 };

const AIBinder_Class* slowClass() {
    static const AIBinder_Class* cls = AIBinder_Class_define(
            "test.platform.ISlow", [](void* state) { return state; }, [](void*) {},
            [](AIBinder* binder, transaction_code_t code, const AParcel* in,
               AParcel*) -> binder_status_t {
                auto* state = static_cast<SlowState*>(AIBinder_getUserData(binder));
                if (code == kKeep) {
                    AIBinder* kept = nullptr;
                    if (AParcel_readStrongBinder(in, &kept) != STATUS_OK) return STATUS_BAD_VALUE;
                    std::lock_guard lock(state->mutex);
                    state->kept = kept;
                    return STATUS_OK;
                }
                int32_t index = 0;
                int32_t sleepMs = 0;
                if (AParcel_readInt32(in, &index) != STATUS_OK ||
                    AParcel_readInt32(in, &sleepMs) != STATUS_OK) {
                    return STATUS_BAD_VALUE;
                }
                {
                    std::lock_guard lock(state->mutex);
                    state->recorded.push_back(index);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
                return STATUS_OK;
            });
    return cls;
}

// A one-way call of index that takes sleepMs to serve, with payload bytes beside.
binder_status_t sendOneway(AIBinder* binder, transaction_code_t code, int32_t index,
                           int32_t sleepMs, size_t payload) {
    AParcel* in = nullptr;
    if (binder_status_t s = AIBinder_prepareTransaction(binder, &in); s != STATUS_OK) return s;
    AParcel_writeInt32(in, index);
    AParcel_writeInt32(in, sleepMs);
    const std::vector<int8_t> bytes(payload, 1);
    AParcel_writeByteArray(in, bytes.data(), static_cast<int32_t>(bytes.size()));
    AParcel* out = nullptr;
    return AIBinder_transact(binder, code, &in, &out, FLAG_ONEWAY);
}

std::atomic<int> gDeaths{0};

}  // namespace

// A burst of one-way calls past the receiver's one-way budget, to a handler slow enough that
// the receiver takes nothing from the sender's socket for longer than a send may stall: the
// sender waits while the receiver works through its queue, and every call runs, in order, with
// the connection alive throughout.
TEST(MisbehavingPeers, AOnewayBurstPastTheBudgetIsNoDeath) {
    constexpr int kCalls = 300;
    constexpr int kSlowCalls = 80;  // drained while the socket is full: about 2.8 s
    constexpr int kSlowMs = 35;
    constexpr size_t kPayload = 4096;  // past half the buffer after about 128 calls
    SlowState state;
    AIBinder* slow = AIBinder_new(slowClass(), &state);
    binder_host::Context* service = binder_host::Context_new(4);
    binder_host::Context* client = binder_host::Context_new(2);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    binder_host::Context_connect(service, ends[0], slow);
    binder_host::Connection* connection = binder_host::Context_connect(client, ends[1], nullptr);
    AIBinder* remote = binder_host::Connection_getRoot(connection);
    ASSERT_NE(remote, nullptr);
    AIBinder_associateClass(remote, slowClass());
    AIBinder_DeathRecipient* recipient =
            AIBinder_DeathRecipient_new([](void*) { gDeaths.fetch_add(1); });
    const int deathsBefore = gDeaths.load();
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, nullptr), STATUS_OK);

    Clock::duration longestSend{};
    for (int i = 0; i < kCalls; ++i) {
        const auto started = Clock::now();
        ASSERT_EQ(sendOneway(remote, kSleepAndRecord, i, i < kSlowCalls ? kSlowMs : 1, kPayload),
                  STATUS_OK)
                << "call " << i;
        longestSend = std::max(longestSend, Clock::now() - started);
    }
    EXPECT_TRUE(eventually([&] { return state.recordedCount() == kCalls; }));
    std::printf(
            "one-way burst: longest send %lld ms\n",
            static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(longestSend).count()));
    {
        std::lock_guard lock(state.mutex);
        for (int i = 0; i < kCalls && i < static_cast<int>(state.recorded.size()); ++i) {
            EXPECT_EQ(state.recorded[i], i);
        }
    }
    EXPECT_TRUE(AIBinder_isAlive(remote));
    EXPECT_TRUE(binder_host::Connection_isOpen(connection));
    EXPECT_EQ(gDeaths.load(), deathsBefore);
    AIBinder_unlinkToDeath(remote, recipient, nullptr);
    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_decStrong(remote);
    binder_host::Context_delete(client);
    binder_host::Context_delete(service);
    AIBinder_decStrong(slow);
}

// A client that reads nothing for a while (stopped in a debugger: here a context whose pool has
// not started) while its service sends it one-way callbacks: past what its socket holds, a
// callback fails, and the connection stays; once the client reads again everything sent before
// arrives, in order, and later callbacks get through. Small callbacks go by the socket's one
// flat send, large ones by the queued send.
class PausedClient : public ::testing::TestWithParam<size_t> {};

INSTANTIATE_TEST_SUITE_P(CallbackSizes, PausedClient, ::testing::Values(16 * 1024, 64),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::to_string(info.param) + "B";
                         });

TEST_P(PausedClient, IsNotCutByCallbacks) {
    const size_t kPayload = GetParam();
    SlowState keeper;
    AIBinder* keeperBinder = AIBinder_new(slowClass(), &keeper);
    binder_host::Context* service = binder_host::Context_new(4);
    auto* paused = new binder_host::Context(2, false);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    binder_host::Connection* serviceEnd =
            binder_host::Context_connect(service, ends[0], keeperBinder);
    binder_host::Connection* clientEnd = binder_host::Context_connect(paused, ends[1], nullptr);
    AIBinder* remoteKeeper = binder_host::Connection_getRoot(clientEnd);
    ASSERT_NE(remoteKeeper, nullptr);
    AIBinder_associateClass(remoteKeeper, slowClass());
    SlowState callbackState;
    AIBinder* callback = AIBinder_new(slowClass(), &callbackState);
    {
        AParcel* in = nullptr;
        ASSERT_EQ(AIBinder_prepareTransaction(remoteKeeper, &in), STATUS_OK);
        AParcel_writeStrongBinder(in, callback);
        AParcel* out = nullptr;
        ASSERT_EQ(AIBinder_transact(remoteKeeper, kKeep, &in, &out, 0), STATUS_OK);
        AParcel_delete(out);
    }
    AIBinder* toClient = nullptr;
    {
        std::lock_guard lock(keeper.mutex);  // written on the service's binder thread
        toClient = keeper.kept;
    }
    ASSERT_NE(toClient, nullptr);
    AIBinder_associateClass(toClient, slowClass());

    int sent = 0;
    binder_status_t failed = STATUS_OK;
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::seconds(5)) {
        failed = sendOneway(toClient, kSleepAndRecord, sent, 0, kPayload);
        if (failed != STATUS_OK) break;
        ++sent;
    }
    const auto failedAfter = Clock::now() - started;
    std::printf(
            "paused client: %d callbacks taken, then %d after %lld ms\n", sent, failed,
            static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(failedAfter).count()));
    EXPECT_EQ(failed, STATUS_FAILED_TRANSACTION);
    EXPECT_TRUE(binder_host::Connection_isOpen(serviceEnd));
    EXPECT_TRUE(AIBinder_isAlive(toClient));

    paused->startPool();
    EXPECT_TRUE(eventually([&] { return callbackState.recordedCount() == size_t(sent); }));
    EXPECT_EQ(sendOneway(toClient, kSleepAndRecord, sent, 0, kPayload), STATUS_OK);
    EXPECT_TRUE(eventually([&] { return callbackState.recordedCount() == size_t(sent) + 1; }));
    {
        std::lock_guard lock(callbackState.mutex);
        for (size_t i = 0; i < callbackState.recorded.size(); ++i) {
            EXPECT_EQ(callbackState.recorded[i], static_cast<int32_t>(i));
        }
    }
    EXPECT_TRUE(binder_host::Connection_isOpen(clientEnd));
    AIBinder_decStrong(toClient);
    AIBinder_decStrong(remoteKeeper);
    delete paused;
    binder_host::Context_delete(service);
    AIBinder_decStrong(callback);
    AIBinder_decStrong(keeperBinder);
}

// Every binder thread of a service busy in long calls: a new client still gets the root binder
// and pings answered, by the thread that serves only the platform's own calls, and its first
// real call runs as soon as a thread is free.
TEST(MisbehavingPeers, ABusyServiceAnswersLookupsAndPings) {
    constexpr int kPool = 4;
    Service service;
    // Two clients, as one may hold all threads but one.
    Client busy(service, kPool - 1);
    Client other(service, 1);
    std::vector<std::thread> blocked;
    for (int i = 0; i < kPool; ++i) {
        AIBinder* remote = i == 0 ? other.remote : busy.remote;
        blocked.emplace_back([remote] { EXPECT_EQ(call(remote, kBlock, 0, nullptr), STATUS_OK); });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(service.state.mutex);
        return service.state.blocked == kPool;
    }));

    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    binder_host::Context_connect(service.context, ends[0], service.binder);
    binder_host::Context* late = binder_host::Context_new(1);
    binder_host::Connection* connection = binder_host::Context_connect(late, ends[1], nullptr);
    const auto started = Clock::now();
    AIBinder* remote = binder_host::Connection_getRoot(connection, std::chrono::seconds(2));
    const auto fetched = Clock::now() - started;
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(AIBinder_ping(remote), STATUS_OK);
    const auto pinged = Clock::now() - started;
    std::printf("busy service: root fetched in %lld us, pinged by %lld us\n",
                static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(fetched).count()),
                static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(pinged).count()));
    EXPECT_LT(pinged, kWellBehavedBound);

    // A real call waits for a thread, and gets one.
    auto answered = std::async(std::launch::async, [&] {
        int32_t answer = 0;
        return call(remote, kAddOne, 41, &answer) == STATUS_OK ? answer : -1;
    });
    {
        std::lock_guard lock(service.state.mutex);
        service.state.release = true;
    }
    service.state.changed.notify_all();
    for (auto& thread : blocked) thread.join();
    EXPECT_EQ(answered.get(), 42);
    AIBinder_decStrong(remote);
    binder_host::Context_delete(late);
}

namespace {

// A binder whose dump writes far more than a pipe holds, as a plain blocking writer does.
const AIBinder_Class* floodingDumpClass() {
    static const AIBinder_Class* cls = [] {
        AIBinder_Class* c = AIBinder_Class_define(
                "test.platform.IFloodingDump", [](void* state) { return state; }, [](void*) {},
                [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                    return STATUS_OK;
                });
        AIBinder_Class_setOnDump(
                c, [](AIBinder*, int fd, const char**, uint32_t) -> binder_status_t {
                    const std::vector<char> chunk(64 * 1024, 'x');
                    for (int i = 0; i < 16; ++i) {
                        for (size_t done = 0; done < chunk.size();) {
                            const ssize_t written =
                                    write(fd, chunk.data() + done, chunk.size() - done);
                            if (written < 0 && errno == EINTR) continue;
                            if (written <= 0) return STATUS_OK;
                            done += static_cast<size_t>(written);
                        }
                    }
                    return STATUS_OK;
                });
        return c;
    }();
    return cls;
}

}  // namespace

// Dumps into pipes that nobody reads, one per binder thread of the service: each ends once its
// output has waited the deadline, and the service's threads serve calls again.
TEST(MisbehavingPeers, ADumpToAFullPipeEndsAtTheDeadline) {
    constexpr int kPool = 4;
    constexpr auto kDeadline = std::chrono::milliseconds(200);
    binder_host::setOutputDeadline(kDeadline);
    AIBinder* flooding = AIBinder_new(floodingDumpClass(), nullptr);
    binder_host::Context* service = binder_host::Context_new(kPool);
    binder_host::Context* client = binder_host::Context_new(kPool);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    binder_host::Context_connect(service, ends[0], flooding);
    AIBinder* remote =
            binder_host::Connection_getRoot(binder_host::Context_connect(client, ends[1], nullptr));
    ASSERT_NE(remote, nullptr);
    AIBinder_associateClass(remote, floodingDumpClass());

    std::vector<std::array<int, 2>> pipes(kPool);
    std::vector<std::future<binder_status_t>> dumps;
    for (auto& p : pipes) {
        ASSERT_EQ(pipe2(p.data(), O_CLOEXEC), 0);
        dumps.push_back(std::async(std::launch::async, [&remote, fd = p[1]] {
            return AIBinder_dump(remote, fd, nullptr, 0);
        }));
    }
    const auto started = Clock::now();
    bool allEnded = true;
    for (auto& dump : dumps) {
        allEnded =
                dump.wait_until(started + 20 * kDeadline) == std::future_status::ready && allEnded;
    }
    const auto took = Clock::now() - started;
    EXPECT_TRUE(allEnded);
    std::printf("dumps into full pipes: all ended after %lld ms (deadline %lld ms)\n",
                static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                static_cast<long long>(kDeadline.count()));
    if (!allEnded) {  // let them end, so that the test fails instead of hanging
        for (auto& p : pipes) fcntl(p[0], F_SETFL, O_NONBLOCK);
        char sink[4096];
        while (std::any_of(dumps.begin(), dumps.end(), [](auto& d) {
            return d.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;
        })) {
            for (auto& p : pipes)
                while (read(p[0], sink, sizeof sink) > 0) {
                }
        }
    }
    for (auto& dump : dumps) EXPECT_EQ(dump.get(), STATUS_OK);
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(remote, &in), STATUS_OK);
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(remote, FIRST_CALL_TRANSACTION, &in, &out, 0), STATUS_OK);
    AParcel_delete(out);

    for (auto& p : pipes) {
        close(p[0]);
        close(p[1]);
    }
    AIBinder_decStrong(remote);
    binder_host::Context_delete(client);
    binder_host::Context_delete(service);
    AIBinder_decStrong(flooding);
    binder_host::setOutputDeadline(binder_host::kOutputDeadline);
}

// Releases whose numbers skip one wait for it, but only so far ahead and only so many: past
// either bound the peer has broken the protocol and is cut off, in time linear in what it sent.
TEST(MisbehavingPeers, ReleasesThatSkipANumberAreBounded) {
    struct Case {
        const char* what;
        uint64_t first;
        size_t count;
    };
    const Case cases[] = {
            {"far ahead", binder_host::kMaxOrderAhead + 1, 1},
            {"too many waiting", 2, binder_host::kMaxParkedReleases + 1},
    };
    Service service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = binder_host::closedConnectionCount(FrameError::kOrderTooFarAhead);
        const int peer = service.rawPeer();
        std::vector<WireHeader> releases(c.count);
        for (size_t i = 0; i < c.count; ++i) {
            releases[i].magic = binder_host::wire::kMagic;
            releases[i].type = binder_host::wire::kRelease;
            releases[i].code = 1;
            releases[i].target = 1;
            releases[i].order = c.first + i;
        }
        const auto started = Clock::now();
        const char* bytes = reinterpret_cast<const char*>(releases.data());
        for (size_t left = releases.size() * sizeof(WireHeader); left > 0;) {
            const ssize_t sent = send(peer, bytes, left, MSG_NOSIGNAL);
            if (sent <= 0) break;  // cut off
            bytes += sent;
            left -= static_cast<size_t>(sent);
        }
        EXPECT_TRUE(eventually([&] {
            return binder_host::closedConnectionCount(FrameError::kOrderTooFarAhead) == before + 1;
        }));
        std::printf("releases %s: cut off after %lld ms\n", c.what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   Clock::now() - started)
                                                   .count()));
        close(peer);
    }
}

// A client whose calls all take long holds at most all of the service's threads but one: another
// client's call is served at once meanwhile, and the first client's last call waits its turn.
TEST(MisbehavingPeers, AClientHoldsAllThreadsButOne) {
    constexpr int kPool = 4;  // Service's
    Service service;
    Client greedy(service, kPool);
    Client good(service);
    std::vector<std::thread> calls;
    for (int i = 0; i < kPool; ++i) {
        calls.emplace_back([&] { EXPECT_EQ(call(greedy.remote, kBlock, 0, nullptr), STATUS_OK); });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(service.state.mutex);
        return service.state.blocked == kPool - 1;
    }));
    auto served = std::async(std::launch::async,
                             [&] { return good.longestCallWhile([] { return false; }); });
    const bool inTime = served.wait_for(5 * kWellBehavedBound) == std::future_status::ready;
    EXPECT_TRUE(inTime);
    {
        std::lock_guard lock(service.state.mutex);
        EXPECT_EQ(service.state.blocked, kPool - 1);
        service.state.release = true;
    }
    service.state.changed.notify_all();
    for (auto& thread : calls) thread.join();
    const auto longest = served.get();
    EXPECT_LT(longest, kWellBehavedBound);
    std::printf("greedy client: %d of %d threads, another's call %lld us\n", kPool - 1, kPool,
                static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
}

// Both ends of one socket pair offered as two channels would cost the service two descriptors
// and the peer none: the second is refused, and the peer with it.
TEST(MisbehavingPeers, AChannelWhoseOtherEndTheServiceHoldsIsRefused) {
    Service service;
    const uint64_t before = binder_host::closedConnectionCount(FrameError::kBadChannel);
    const int main = service.rawPeer();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const WireHeader opening = binder_host::wire::channelOpening();
    ASSERT_TRUE(sendWithFds(main, &opening, sizeof opening, &ends[0], 1));
    ASSERT_TRUE(sendWithFds(main, &opening, sizeof opening, &ends[1], 1));
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(eventually([&] {
        return binder_host::closedConnectionCount(FrameError::kBadChannel) == before + 1;
    }));
    close(main);
}

// A channel's doorbell is optional: an opening without one, or with a fit one, serves calls; one
// whose doorbell could fault the service or is no memory at all is refused, and the peer with it.
TEST(MisbehavingPeers, AChannelsDoorbellIsOptionalAndAnUnfitOneIsRefused) {
    struct Case {
        const char* what;
        std::function<int()> doorbell;  // -1: none
        bool served;
    };
    const auto unsealed = [] {
        const int fd = memfd_create("unsealed", MFD_CLOEXEC);
        EXPECT_EQ(ftruncate(fd, binder_host::wire::kDoorbellBytes), 0);
        return fd;
    };
    const Case cases[] = {
            {"none", [] { return -1; }, true},
            {"a doorbell", [] { return binder_host::FrameChannel::makeDoorbell(); }, true},
            {"unsealed memory", unsealed, false},
            {"a pipe", testing_binders::pipeReadEnd, false},
    };
    Service service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = binder_host::closedConnectionCount(FrameError::kBadChannel);
        const int main = service.rawPeer();
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const int fds[2] = {ends[1], c.doorbell()};
        const WireHeader opening = binder_host::wire::channelOpening(fds[1] >= 0);
        ASSERT_TRUE(sendWithFds(main, &opening, sizeof opening, fds, fds[1] >= 0 ? 2 : 1));
        close(ends[1]);
        if (fds[1] >= 0) close(fds[1]);
        if (c.served) {
            const WireHeader call = raw_peer::rootCall(0, binder_host::wire::kInlineData);
            ASSERT_TRUE(sendWithFds(ends[0], &call, sizeof call, nullptr, 0));
            EXPECT_TRUE(readRawReply(ends[0], 5000));
        } else {
            EXPECT_TRUE(eventually([&] {
                return binder_host::closedConnectionCount(FrameError::kBadChannel) == before + 1;
            }));
        }
        close(ends[0]);
        close(main);
    }
}

// A connection a listener accepted is closed once it holds no references either way and carries
// no call for the idle timeout; one whose client keeps the service's binder stays for good.
TEST(MisbehavingPeers, IdleConnectionsThatHoldNothingAreClosed) {
    constexpr auto kIdle = std::chrono::milliseconds(100);
    struct Case {
        const char* what;
        bool keepsRoot;  // the client fetches the root and keeps it
        bool dropsRoot;  // it fetches the root, makes a call and lets the root go
    };
    const Case cases[] = {
            {"connects and sends nothing", false, false},
            {"keeps the service's binder", true, false},
            {"lets the service's binder go", false, true},
    };
    binder_host::setIdleConnectionTimeout(kIdle);
    Service service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t idleBefore = binder_host::closedConnectionCount(FrameError::kIdleClose);
        // Before anything the service could count its idle time from, so that a close is never
        // seen as early when this thread is slow to go on after its last call.
        const auto started = Clock::now();
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        binder_host::Connection* accepted =
                binder_host::Context_connect(service.context, ends[0], service.binder);
        ASSERT_TRUE(accepted->countAsPeer());  // as the registry's listener does
        binder_host::Context* client = binder_host::Context_new(1);
        binder_host::Connection* end = binder_host::Context_connect(client, ends[1], nullptr);
        AIBinder* root = nullptr;
        if (c.keepsRoot || c.dropsRoot) {
            root = binder_host::Connection_getRoot(end);
            ASSERT_NE(root, nullptr);
            int32_t answer = 0;
            EXPECT_EQ(call(root, kAddOne, 1, &answer), STATUS_OK);
        }
        if (c.dropsRoot) AIBinder_decStrong(std::exchange(root, nullptr));
        if (c.keepsRoot) {
            std::this_thread::sleep_for(10 * kIdle);
            EXPECT_TRUE(binder_host::Connection_isOpen(accepted));
            int32_t answer = 0;
            EXPECT_EQ(call(root, kAddOne, 2, &answer), STATUS_OK);
            EXPECT_EQ(answer, 3);
            EXPECT_EQ(binder_host::closedConnectionCount(FrameError::kIdleClose), idleBefore);
        } else {
            EXPECT_TRUE(eventually([&] { return !binder_host::Connection_isOpen(accepted); }));
            const auto closedAfter = Clock::now() - started;
            EXPECT_GE(closedAfter, kIdle);
            EXPECT_LT(closedAfter, 20 * kIdle);
            EXPECT_EQ(binder_host::Connection_closeReason(accepted), FrameError::kIdleClose);
            EXPECT_TRUE(eventually([&] { return !binder_host::Connection_isOpen(end); }));
            std::printf("idle connection that %s: closed after %lld ms (idle timeout %lld ms)\n",
                        c.what,
                        static_cast<long long>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(closedAfter)
                                        .count()),
                        static_cast<long long>(kIdle.count()));
        }
        if (root != nullptr) AIBinder_decStrong(root);
        binder_host::Context_delete(client);
    }
    binder_host::setIdleConnectionTimeout(binder_host::kIdleConnectionTimeout);
}

// A listener's connection whose peer holds nothing but still waits for a long call (it gave
// the binder back while calling it) is not idle until the call has been answered.
TEST(MisbehavingPeers, AConnectionCarryingACallIsNotIdle) {
    constexpr auto kIdle = std::chrono::milliseconds(100);
    binder_host::setIdleConnectionTimeout(kIdle);
    Service service;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    binder_host::Connection* accepted =
            binder_host::Context_connect(service.context, ends[0], service.binder);
    ASSERT_TRUE(accepted->countAsPeer());
    const int channel = openRawChannel(ends[1]);
    ASSERT_GE(channel, 0);
    auto readReply = [&](std::vector<uint8_t>* rest) {
        WireHeader reply{};
        if (recv(channel, &reply, sizeof reply, MSG_WAITALL) != sizeof reply) return reply;
        rest->resize(reply.dataSize + reply.objectCount * sizeof(binder_host::wire::WireObject) +
                     reply.descriptorBytes);
        if (!rest->empty()) recv(channel, rest->data(), rest->size(), MSG_WAITALL);
        return reply;
    };
    // The root's handle, from the root fetch's one object.
    const WireHeader fetch =
            raw_peer::header(binder_host::wire::kTransaction, binder_host::wire::kRootTransaction);
    ASSERT_EQ(send(channel, &fetch, sizeof fetch, MSG_NOSIGNAL), ssize_t(sizeof fetch));
    std::vector<uint8_t> rest;
    const WireHeader root = readReply(&rest);
    ASSERT_EQ(root.objectCount, 1u);
    binder_host::wire::WireObject object{};
    std::memcpy(&object, rest.data() + root.dataSize, sizeof object);

    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(service.binder, &in), STATUS_OK);
    std::vector<uint8_t> request(sizeof(WireHeader) + static_cast<size_t>(AParcel_getDataSize(in)));
    WireHeader header = raw_peer::header(binder_host::wire::kTransaction, kBlock);
    header.target = object.handle;
    header.dataSize = static_cast<uint32_t>(request.size() - sizeof header);
    std::memcpy(request.data(), &header, sizeof header);
    ASSERT_EQ(AParcel_marshal(in, request.data() + sizeof header, 0, header.dataSize), STATUS_OK);
    AParcel_delete(in);
    ASSERT_EQ(send(channel, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(service.state.mutex);
        return service.state.blocked == 1;
    }));
    WireHeader release = raw_peer::header(binder_host::wire::kRelease, 1);
    release.target = object.handle;
    ASSERT_EQ(send(ends[1], &release, sizeof release, MSG_NOSIGNAL), ssize_t(sizeof release));

    std::this_thread::sleep_for(10 * kIdle);
    EXPECT_TRUE(binder_host::Connection_isOpen(accepted));
    {
        std::lock_guard lock(service.state.mutex);
        service.state.release = true;
    }
    service.state.changed.notify_all();
    const WireHeader answered = readReply(&rest);
    EXPECT_EQ(answered.type, binder_host::wire::kReply);
    EXPECT_EQ(answered.status, STATUS_OK);
    // Answered, it holds nothing and carries nothing.
    EXPECT_TRUE(eventually([&] { return !binder_host::Connection_isOpen(accepted); }));
    EXPECT_EQ(binder_host::Connection_closeReason(accepted), FrameError::kIdleClose);
    close(channel);
    close(ends[1]);
    binder_host::setIdleConnectionTimeout(binder_host::kIdleConnectionTimeout);
}
