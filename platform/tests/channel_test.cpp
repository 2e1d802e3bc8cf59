// A connection's channels: each calling thread gets a socket of its own, and everything a
// connection promises holds across them.

#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "frame_format.h"
#include "test_binders.h"

using namespace testing_binders;
using binder_host::ContextPair;
using binder_host::FrameError;

namespace {

void runThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
}

struct Served {
    ContextPair pair;
    State state;
    AIBinder* local;
    AIBinder* remote;

    explicit Served(uint32_t threads) : pair(threads), local(newBinder(&state)) {
        remote = pair.remoteOf(local);
    }
    ~Served() {
        AIBinder_decStrong(remote);
        AIBinder_decStrong(local);
    }
};

}  // namespace

// Every reply reaches the thread that asked, whether each thread has a channel of its own or,
// past the connection's bound, threads take turns on the channels there are.
TEST(Channels, EveryReplyReachesItsOwnCaller) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 2000;
    for (uint32_t bound : {8u, 2u}) {
        SCOPED_TRACE(bound);
        Served served(bound);
        ASSERT_NE(served.remote, nullptr);
        std::atomic<int> lost{0};
        runThreads(kThreads, [&](int t) {
            for (int i = 0; i < kCalls; ++i) {
                int32_t answer = 0;
                const int32_t value = t * kCalls + i;
                if (call(served.remote, kAddOne, value, &answer) != STATUS_OK ||
                    answer != value + 1) {
                    ++lost;
                }
            }
        });
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(served.state.transactions, kThreads * kCalls);
        const size_t channels = binder_host::Connection_channelCount(served.pair.clientEnd());
        EXPECT_GE(channels, 2u);
        EXPECT_LE(channels, bound);
    }
}

// Each thread's call is called back on its own channel and served by that thread, while the
// others wait on theirs.
TEST(Channels, NestedCallbacksOnSeveralChannelsAtOnce) {
    constexpr int kThreads = 4;
    Served served(kThreads);
    std::vector<State> clientStates(kThreads);
    std::atomic<int> wrong{0};
    runThreads(kThreads, [&](int t) {
        AIBinder* callback = newBinder(&clientStates[t]);
        for (int i = 0; i < 200; ++i) {
            int32_t answer = 0;
            if (call(served.remote, kCallBack, t * 1000 + i, &answer, callback) != STATUS_OK ||
                answer != t * 1000 + i + 1) {
                ++wrong;
            }
        }
        AIBinder_decStrong(callback);
    });
    EXPECT_EQ(wrong, 0);
    for (auto& state : clientStates) {
        EXPECT_EQ(state.transactions, 200);
        // The service gives the callbacks back on its own time: their state must outlive that.
        EXPECT_TRUE(eventually([&] { return state.destroyed == 1; }));
    }
}

// One-way calls from several threads, each with two-way calls between them on its channel, run
// in the order each thread sent them.
TEST(Channels, OnewayCallsKeepEachSendersOrder) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    Served served(kThreads);
    runThreads(kThreads, [&](int t) {
        for (int i = 0; i < kCalls; ++i) {
            call(served.remote, kRecord, t * kCalls + i, nullptr, nullptr, FLAG_ONEWAY);
            if (i % 10 == 0) {
                int32_t answer = 0;
                call(served.remote, kAddOne, i, &answer);
            }
        }
    });
    served.state.waitForRecorded(kThreads * kCalls);
    std::map<int, int> last;
    for (int32_t value : served.state.recorded) {
        const int sender = value / kCalls;
        if (last.count(sender) != 0) {
            EXPECT_LT(last[sender], value);
        }
        last[sender] = value;
    }
    EXPECT_EQ(last.size(), static_cast<size_t>(kThreads));
}

// One-way calls that many threads send at once go out together, in batches that the socket takes
// in parts while the service is busy; each is sent whole, once, and each sender's run in order.
TEST(Channels, OnewayCallsSentAtOnceFromManyThreadsAllRunInEachSendersOrder) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    constexpr size_t kPayloads[] = {0, 100, 100 * 1024};
    Served served(2);
    ASSERT_NE(served.remote, nullptr);
    ASSERT_EQ(call(served.remote, kBlock, 0, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(served.state.mutex);
        served.state.release = true;
        served.state.changed.notify_all();
    });
    runThreads(kThreads, [&](int t) {
        const std::vector<int8_t> payload(kPayloads[2], static_cast<int8_t>(t));
        for (int i = 0; i < kCalls; ++i) {
            AParcel* in = nullptr;
            ASSERT_EQ(AIBinder_prepareTransaction(served.remote, &in), STATUS_OK);
            AParcel_writeInt32(in, t * kCalls + i);
            const size_t bytes = kPayloads[(t + i) % 3];
            if (bytes > 0) {
                AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(bytes));
            }
            AParcel* out = nullptr;
            EXPECT_EQ(AIBinder_transact(served.remote, kRecord, &in, &out, FLAG_ONEWAY), STATUS_OK);
        }
    });
    release.join();
    served.state.waitForRecorded(kThreads * kCalls);
    std::lock_guard lock(served.state.mutex);
    std::map<int, int> last;
    size_t count = 0;
    for (int32_t value : served.state.recorded) {
        ++count;
        const int sender = value / kCalls;
        if (last.count(sender) != 0) {
            EXPECT_LT(last[sender], value);
        }
        last[sender] = value;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kCalls));
    EXPECT_EQ(last.size(), static_cast<size_t>(kThreads));
}

TEST(Channels, CodesOutsideTheInterfaceRangeNeverReachTheRemoteClass) {
    Served served(2);
    for (transaction_code_t code : {0u, 0x01000000u, 0xffffffffu}) {
        int32_t answer = 0;
        EXPECT_EQ(call(served.remote, code, 0, &answer), STATUS_UNKNOWN_TRANSACTION) << code;
    }
    EXPECT_EQ(served.state.transactions, 0);
}

namespace {

// Another client of served's service context, on a connection of its own.
struct SecondClient {
    explicit SecondClient(Served& served) : context(binder_host::Context_new(1)) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        binder_host::Context_connect(served.pair.service(), ends[0], served.local);
        remote = binder_host::Connection_getRoot(
                binder_host::Context_connect(context, ends[1], nullptr));
    }
    ~SecondClient() {
        if (remote != nullptr) AIBinder_decStrong(remote);
        binder_host::Context_delete(context);
    }
    binder_host::Context* context;
    AIBinder* remote = nullptr;
};

// A few calls, after which one of the pool's two threads stays with the caller's channel: the
// first call starts the pool's second thread, the next ones find it waiting.
void stayWithCaller(Served& served) {
    for (int32_t i = 0; i < 3; ++i) {
        int32_t answer = 0;
        EXPECT_EQ(call(served.remote, kAddOne, i, &answer), STATUS_OK);
    }
}

}  // namespace

// A thread staying with a quiet caller's channel comes back when the pool has nobody else left
// to serve: here one of the pool's two threads stays with the first client, the other blocks in
// a call of the second, and a third client still gets in.
TEST(Channels, ALingeringThreadComesBackWhenThePoolIsFull) {
    binder_host::setCallerLinger(std::chrono::seconds(30));
    {
        Served served(2);
        ASSERT_NE(served.remote, nullptr);
        stayWithCaller(served);
        SecondClient second(served);
        ASSERT_NE(second.remote, nullptr);
        std::thread blocked([&] {
            int32_t ignored = 0;
            EXPECT_EQ(call(second.remote, kBlock, 0, &ignored), STATUS_OK);
        });
        {
            std::unique_lock lock(served.state.mutex);
            served.state.changed.wait(lock, [&] { return served.state.blocked == 1; });
        }
        auto third = std::async(std::launch::async, [&] {
            SecondClient client(served);
            int32_t value = -1;
            if (client.remote == nullptr || call(client.remote, kAddOne, 41, &value) != STATUS_OK) {
                value = -1;
            }
            return value;
        });
        const bool answered = third.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(answered);
        {
            std::lock_guard lock(served.state.mutex);
            served.state.release = true;
            served.state.changed.notify_all();
        }
        blocked.join();
        EXPECT_EQ(third.get(), 42);
    }
    binder_host::setCallerLinger(std::chrono::milliseconds(250));
}

// A recall reaches only threads waiting for their caller's next call: one that is serving a call
// when the pool fills up finishes it undisturbed (a sleep in poll() that no signal cuts short),
// and comes back afterwards.
TEST(Channels, ARecallNeverInterruptsACallBeingServed) {
    binder_host::setCallerLinger(std::chrono::seconds(30));
    {
        Served served(2);
        ASSERT_NE(served.remote, nullptr);
        stayWithCaller(served);
        auto sleeper = std::async(std::launch::async, [&] {
            int32_t interrupted = -1;
            EXPECT_EQ(call(served.remote, kSleep, 300, &interrupted), STATUS_OK);
            return interrupted;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SecondClient second(served);  // fills the pool while the first thread sleeps
        ASSERT_NE(second.remote, nullptr);
        std::thread blocked([&] {
            int32_t ignored = 0;
            EXPECT_EQ(call(second.remote, kBlock, 0, &ignored), STATUS_OK);
        });
        EXPECT_EQ(sleeper.get(), 0);
        SecondClient third(served);  // served by the first thread, back from its caller
        int32_t value = -1;
        EXPECT_TRUE(third.remote != nullptr &&
                    call(third.remote, kAddOne, 41, &value) == STATUS_OK);
        EXPECT_EQ(value, 42);
        {
            std::lock_guard lock(served.state.mutex);
            served.state.release = true;
            served.state.changed.notify_all();
        }
        blocked.join();
    }
    binder_host::setCallerLinger(std::chrono::milliseconds(250));
}

// The service's thread that stays with a caller polls for the next call only briefly, and the
// caller for its reply: once the calls stop, neither side burns its processor while it waits.
TEST(Channels, AQuietCallerCostsNoProcessorTime) {
    binder_host::setCallerLinger(std::chrono::seconds(30));
    {
        Served served(2);
        ASSERT_NE(served.remote, nullptr);
        for (int32_t i = 0; i < 200; ++i) {
            int32_t answer = 0;
            EXPECT_EQ(call(served.remote, kAddOne, i, &answer), STATUS_OK);
        }
        const auto cpu = [] {
            timespec now{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
        };
        const auto before = cpu();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // A thread that kept polling would have burnt all of it.
        EXPECT_LT(cpu() - before, std::chrono::milliseconds(50));
        int32_t answer = 0;
        EXPECT_EQ(call(served.remote, kAddOne, 1, &answer), STATUS_OK);
        EXPECT_EQ(answer, 2);
    }
    binder_host::setCallerLinger(std::chrono::milliseconds(250));
}

TEST(Channels, ThreadsAndDescriptorsComeBackWhenThePeerGoes) {
    { Served warmUp(1); }  // whatever the runtime starts once (a sanitizer's thread) is counted
    const size_t fds = entriesOf("/proc/self/fd");
    const size_t threads = entriesOf("/proc/self/task");
    {
        Served served(8);
        runThreads(8, [&](int) {
            int32_t answer = 0;
            for (int i = 0; i < 100; ++i) call(served.remote, kAddOne, i, &answer);
        });
        EXPECT_GT(entriesOf("/proc/self/fd"), fds);
        served.pair.killService();
        int32_t answer = 0;
        EXPECT_EQ(call(served.remote, kAddOne, 1, &answer), STATUS_DEAD_OBJECT);
    }
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/fd") <= fds; }));
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/task") <= threads; }));
}

// ---- a raw peer ----

namespace {

using binder_host::wire::WireHeader;

// The test plays the service: it takes the channels the client opens and answers on them.
class RawPeer {
  public:
    RawPeer() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        main_ = ends[1];
        context_ = binder_host::Context_new(4);
        connection_ = binder_host::Context_connect(context_, ends[0], nullptr);
    }
    ~RawPeer() {
        for (int channel : channels_) close(channel);
        close(main_);
        binder_host::Context_delete(context_);
    }
    binder_host::Connection* connection() const { return connection_; }

    // The next channel the client opens, once its first frame has come.
    int takeChannel() {
        WireHeader header{};
        iovec iov{&header, sizeof header};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(main_, &message, MSG_WAITALL) != sizeof header ||
            header.type != binder_host::wire::kOpenChannel) {
            return -1;
        }
        int channel;
        std::memcpy(&channel, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof channel);
        channels_.push_back(channel);
        WireHeader request{};
        if (recv(channel, &request, sizeof request, MSG_WAITALL) != sizeof request) return -1;
        std::vector<uint8_t> rest(request.dataSize);
        if (!rest.empty()) recv(channel, rest.data(), rest.size(), MSG_WAITALL);
        return channel;
    }
    void kill(int channel) {
        channels_.erase(std::find(channels_.begin(), channels_.end(), channel));
        close(channel);
    }

  private:
    int main_ = -1;
    std::vector<int> channels_;
    binder_host::Context* context_;
    binder_host::Connection* connection_;
};

}  // namespace

// Whatever goes wrong on one channel ends the whole connection: every waiting call returns
// STATUS_DEAD_OBJECT and the reason is named.
TEST(Channels, OneChannelFailingEndsTheConnection) {
    const struct {
        const char* name;
        FrameError reason;
        bool garbage;
    } cases[] = {
            {"channel closed mid-call", FrameError::kPeerClosed, false},
            {"garbage on a channel", FrameError::kBadMagic, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer;
        const uint64_t before = binder_host::closedConnectionCount(c.reason);
        auto first = std::async(std::launch::async,
                                [&] { return binder_host::Connection_getRoot(peer.connection()); });
        const int firstChannel = peer.takeChannel();
        auto second = std::async(std::launch::async, [&] {
            return binder_host::Connection_getRoot(peer.connection());
        });
        const int secondChannel = peer.takeChannel();
        ASSERT_GE(firstChannel, 0);
        ASSERT_GE(secondChannel, 0);
        if (c.garbage) {
            const char junk[64] = "not a frame";
            ASSERT_EQ(write(secondChannel, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
        } else {
            peer.kill(secondChannel);
        }
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(second.get(), nullptr);
        EXPECT_FALSE(binder_host::Connection_isOpen(peer.connection()));
        EXPECT_EQ(binder_host::Connection_closeReason(peer.connection()), c.reason);
        EXPECT_EQ(binder_host::closedConnectionCount(c.reason), before + 1);
    }
}

TEST(Channels, APeerThatDoesNotAnswerInTimeIsClosed) {
    RawPeer peer;
    auto root = std::async(std::launch::async, [&] {
        return binder_host::Connection_getRoot(peer.connection(), std::chrono::milliseconds(50));
    });
    ASSERT_GE(peer.takeChannel(), 0);
    EXPECT_EQ(root.get(), nullptr);
    EXPECT_EQ(binder_host::Connection_closeReason(peer.connection()), FrameError::kTimedOut);
}

// One-way calls the receiver has read still run when their sender goes right after, as on a
// device: none is dropped with the connection.
TEST(Channels, OnewayCallsOfASenderThatGoesAllRun) {
    constexpr int kCalls = 500;
    State state;
    AIBinder* local = newBinder(&state);
    binder_host::Context* service = binder_host::Context_new(2);
    binder_host::Context* client = binder_host::Context_new(1);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    binder_host::Context_connect(service, ends[0], local);
    AIBinder* remote =
            binder_host::Connection_getRoot(binder_host::Context_connect(client, ends[1], nullptr));
    ASSERT_EQ(call(remote, kBlock, 0, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(call(remote, kRecord, i, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    }
    AIBinder_decStrong(remote);
    binder_host::Context_delete(client);
    {
        std::lock_guard lock(state.mutex);
        state.release = true;
    }
    state.changed.notify_all();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(state.mutex);
        return state.recorded.size() == kCalls;
    }));
    binder_host::Context_delete(service);
    AIBinder_decStrong(local);
}

// A one-way handler that ran quickly and then blocks holds up only its own binder's queue: the
// main socket is taken back from its turn, so another binder's one-way calls and a release on
// the same connection are served meanwhile, and the blocked binder's later calls still run
// after it, in order.
TEST(Channels, AOnewayCallThatBlocksHoldsUpOnlyItsOwnBinder) {
    constexpr int kQuick = 50;
    Served served(4);
    ASSERT_NE(served.remote, nullptr);
    State otherState;
    AIBinder* otherLocal = newBinder(&otherState);
    AIBinder* other = served.pair.remoteOf(otherLocal);
    ASSERT_NE(other, nullptr);
    AIBinder_decStrong(otherLocal);  // the client's reference is all that keeps it
    // Calls that run quickly: the looper then runs the next turn's with the socket held.
    for (int i = 0; i < kQuick; ++i) {
        ASSERT_EQ(call(served.remote, kRecord, i, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    }
    served.state.waitForRecorded(kQuick);
    ASSERT_EQ(call(served.remote, kBlock, 0, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    {
        std::unique_lock lock(served.state.mutex);
        served.state.changed.wait(lock, [&] { return served.state.blocked == 1; });
    }
    ASSERT_EQ(call(served.remote, kRecord, kQuick, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    ASSERT_EQ(call(other, kRecord, 7, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(otherState.mutex);
        return otherState.recorded.size() == 1;
    }));
    AIBinder_decStrong(other);
    EXPECT_TRUE(eventually([&] { return otherState.destroyed == 1; }));
    {
        std::lock_guard lock(served.state.mutex);
        EXPECT_EQ(served.state.recorded.size(), static_cast<size_t>(kQuick));  // behind the block
        served.state.release = true;
    }
    served.state.changed.notify_all();
    served.state.waitForRecorded(kQuick + 1);
    std::lock_guard lock(served.state.mutex);
    EXPECT_EQ(served.state.recorded.back(), kQuick);
}
