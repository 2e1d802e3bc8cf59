// Peers that misbehave (never read, flood one-way calls, open connections without end, send
// half a frame) cost the others no more than a bound, and what they cost the receiver comes back
// when they go.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "frame_format.h"
#include "test_binders.h"

using namespace testing_binders;
using binder_host::FrameError;
using binder_host::wire::WireHeader;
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
    binder_host::Context* context = binder_host::Context_new(2);
    binder_host::Connection* connection = nullptr;
    AIBinder* remote = nullptr;

    explicit Client(Service& service) {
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
        WireHeader ping{};
        ping.magic = binder_host::wire::kMagic;
        ping.type = binder_host::wire::kTransaction;
        ping.code = 0x5f504e47;  // a ping of the root: answered by the platform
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
