// Remote binders across a pair of contexts joined by a socketpair.

#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_binders.h"

using namespace testing_binders;
using binder_host::ContextPair;

namespace {

// Each test gets a fresh pair. As a base class, RemotePair lends the tests its members by name,
// and its destructor releases the binders even when an ASSERT ends a test early.
class RemoteTest : public ::testing::Test, protected RemotePair {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can use remote without a
    // null check.
    void SetUp() override { ASSERT_NE(remote, nullptr); }
};

}  // namespace

TEST_F(RemoteTest, RemoteBinderLooksRemote) {
    EXPECT_TRUE(AIBinder_isRemote(remote));
    // The user data stays with the owner: the remote has none, although the State lives in this
    // same process.
    EXPECT_EQ(AIBinder_getUserData(remote), nullptr);
    // Tried before testClass, so the refusal comes from the differing descriptor and not from a
    // class this test set earlier.
    EXPECT_FALSE(AIBinder_associateClass(remote, otherClass()));
    EXPECT_TRUE(AIBinder_associateClass(remote, testClass()));
    EXPECT_EQ(AIBinder_getClass(remote), testClass());
    EXPECT_TRUE(AIBinder_isAlive(remote));
    EXPECT_EQ(AIBinder_ping(remote), STATUS_OK);
}

TEST_F(RemoteTest, TwoWayCallsAreAnsweredByTheOwner) {
    int32_t answer = 0;
    EXPECT_EQ(call(remote, kAddOne, 1, &answer), STATUS_OK);
    EXPECT_EQ(answer, 2);
    // Code 77 ends in the handler's default branch; its status comes back as the transaction's
    // status.
    EXPECT_EQ(call(remote, 77, 0, &answer), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(call(remote, kWhoCalls, 0, &answer), STATUS_OK);
    // Both contexts live in this process, so the calling uid is the test's own.
    EXPECT_EQ(answer, static_cast<int32_t>(getuid()));
}

TEST_F(RemoteTest, TokenIsCheckedByTheReceiver) {
    AIBinder_associateClass(remote, testClass());
    // A parcel made this way lacks the interface token that AIBinder_prepareTransaction writes
    // first.
    AParcel* in = AParcel_create();
    AParcel_writeInt32(in, 1);
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(remote, kAddOne, &in, &out, 0), STATUS_BAD_TYPE);
    // The transaction consumes the parcel even when it fails, so there is nothing to delete.
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    // The handler counts before it looks at the code, so 0 means the call was refused before
    // reaching it.
    EXPECT_EQ(state.transactions, 0);
}

TEST_F(RemoteTest, SameHandleGivesSameBinderWhileReferenced) {
    AIBinder* again = pair.remoteOf(local);
    EXPECT_EQ(again, remote);
    // remoteOf gave a further reference to the same object, which has to be dropped apart from the
    // fixture's.
    AIBinder_decStrong(again);
}

TEST_F(RemoteTest, OwnerKeepsBinderWhilePeerHoldsIt) {
    // exchange leaves null behind, so the fixture's destructor doesn't release the binder a second
    // time. From here on only the client's remote keeps it alive.
    AIBinder_decStrong(std::exchange(local, nullptr));
    EXPECT_EQ(state.destroyed, 0);
    int32_t answer = 0;
    EXPECT_EQ(call(remote, kAddOne, 5, &answer), STATUS_OK);
    AIBinder_decStrong(std::exchange(remote, nullptr));
    // The release has to travel to the owner's context, so the destruction comes some time later.
    EXPECT_TRUE(eventually([&] { return state.destroyed == 1; }));
}

// A binder sent to the service and echoed must come back as the very pointer that was sent: the
// client's own as the local object, not as a remote to itself, and the service's as the remote
// already held.
TEST_F(RemoteTest, BindersComeHomeAsThemselves) {
    State clientState;
    AIBinder* clientLocal = newBinder(&clientState);
    AIBinder_associateClass(remote, testClass());
    struct Case {
        const char* name;
        AIBinder* sent;
    };
    for (const Case& c : {Case{"client's own binder", clientLocal}, Case{"the service's", remote},
                          Case{"null", nullptr}}) {
        SCOPED_TRACE(c.name);
        AParcel* in = nullptr;
        ASSERT_EQ(AIBinder_prepareTransaction(remote, &in), STATUS_OK);
        AParcel_writeStrongBinder(in, c.sent);
        AParcel* out = nullptr;
        ASSERT_EQ(AIBinder_transact(remote, kEchoBinder, &in, &out, 0), STATUS_OK);
        AIBinder* back = nullptr;
        EXPECT_EQ(AParcel_readStrongBinder(out, &back), STATUS_OK);
        EXPECT_EQ(back, c.sent);
        // Reading gave a reference of its own for each binder; in the null case there is nothing
        // to release.
        AIBinder_decStrong(back);
        AParcel_delete(out);
    }
    AIBinder_decStrong(clientLocal);
    // The service side's reference goes away later. Waiting for it also keeps clientState, a
    // local, in place until the destroy hook has counted.
    EXPECT_TRUE(eventually([&] { return clientState.destroyed == 1; }));
}

TEST(RemoteNesting, ServiceCallsBackIntoItsWaitingCaller) {
    // Runs with a single thread and with four, so the nested call is also tried with no thread to
    // spare.
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        ContextPair pair(threads);
        State serviceState, clientState;
        AIBinder* service = newBinder(&serviceState);
        AIBinder* remote = pair.remoteOf(service);
        AIBinder* callback = newBinder(&clientState);
        int32_t answer = 0;
        // The 10 travels to the service, from there to callback as kAddOne, and returns as 11
        // through both calls.
        EXPECT_EQ(call(remote, kCallBack, 10, &answer, callback), STATUS_OK);
        EXPECT_EQ(answer, 11);
        // The callback ran on the waiting thread itself, not on a thread of the client context.
        EXPECT_EQ(clientState.transactions, 1);
        AIBinder_decStrong(callback);
        AIBinder_decStrong(remote);
        AIBinder_decStrong(service);
    }
}

// One thread sends 0 to 299 without waiting for any of them to run. Comparing the whole list
// catches a lost, doubled or swapped call alike.
TEST_F(RemoteTest, OnewayCallsToOneBinderRunInOrder) {
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(call(remote, kRecord, i, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    }
    // Once all 300 values are in, no sent call is left to change the list, so it is read below
    // without the mutex.
    state.waitForRecorded(kCalls);
    std::vector<int32_t> expected(kCalls);
    for (int i = 0; i < kCalls; ++i) expected[i] = i;
    EXPECT_EQ(state.recorded, expected);
}

TEST_F(RemoteTest, OnewayCallSurvivesTheSendersReleaseRightAfter) {
    // Without this the fixture's reference would keep the remote alive, and dropping proxy in the
    // loop would release nothing.
    AIBinder_decStrong(std::exchange(remote, nullptr));
    constexpr int kCalls = 200;
    for (int i = 0; i < kCalls; ++i) {
        AIBinder* proxy = pair.remoteOf(local);
        ASSERT_EQ(call(proxy, kRecord, i, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
        AIBinder_decStrong(proxy);  // the release follows the call on the wire
    }
    state.waitForRecorded(kCalls);
    // Checks only that no call was lost; the order is the previous test's concern.
    EXPECT_EQ(state.recorded.size(), static_cast<size_t>(kCalls));
}

TEST_F(RemoteTest, ManyThreadsCallConcurrently) {
    std::vector<std::thread> threads;
    // The threads only count their successes, and the one check comes after the joins.
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                int32_t answer = 0;
                // Thread t uses the values from t * 1000 to t * 1000 + 199, which no other thread
                // uses, so an answer handed to the wrong caller shows: thread 3 at i = 5 sends
                // 3005 and accepts only 3006.
                if (call(remote, kAddOne, t * 1000 + i, &answer) == STATUS_OK &&
                    answer == t * 1000 + i + 1) {
                    good++;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, 8 * 200);
}

TEST_F(RemoteTest, ALongCallDoesNotHoldUpOthersOnTheSameConnection) {
    // Runs on a thread of its own, since the call doesn't return until release is set.
    auto blocked = std::async(std::launch::async, [&] {
        int32_t answer = 0;
        return call(remote, kBlock, 0, &answer);
    });
    {
        std::unique_lock lock(state.mutex);
        // Makes sure the first call is inside the handler before the second is sent; otherwise the
        // second might simply be served first.
        state.changed.wait(lock, [&] { return state.blocked == 1; });
    }
    int32_t answer = 0;
    // EXPECT and not ASSERT: returning here would skip the release below, and the future's
    // destructor would wait for the blocked call without end.
    EXPECT_EQ(call(remote, kAddOne, 1, &answer), STATUS_OK);  // served beside the blocked one
    EXPECT_EQ(answer, 2);
    {
        std::lock_guard lock(state.mutex);
        // Set under the mutex, so the handler can't miss the change between checking release and
        // going to sleep.
        state.release = true;
        state.changed.notify_all();
    }
    EXPECT_EQ(blocked.get(), STATUS_OK);
}

TEST_F(RemoteTest, TransactionsLargerThanTheBufferFail) {
    AIBinder_associateClass(remote, testClass());
    struct Case {
        size_t bytes;
        binder_flags_t flags;
    };
    // The one-way array is just over half the buffer, so its refusal shows that one-way calls may
    // not use the whole of it.
    for (const Case& c : {Case{binder_host::kBinderBufferBytes + 4, 0},
                          Case{binder_host::kBinderBufferBytes / 2 + 4, FLAG_ONEWAY}}) {
        AParcel* in = nullptr;
        ASSERT_EQ(AIBinder_prepareTransaction(remote, &in), STATUS_OK);
        std::vector<int8_t> blob(c.bytes);
        AParcel_writeByteArray(in, blob.data(), static_cast<int32_t>(blob.size()));
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(remote, kRecord, &in, &out, c.flags),
                  STATUS_FAILED_TRANSACTION);
        EXPECT_EQ(in, nullptr);
    }
    int32_t answer = 0;
    EXPECT_EQ(call(remote, kAddOne, 1, &answer), STATUS_OK);  // the connection lives on
}

// The service writes into the test's pipe through the descriptor it receives with the call. The
// text is far smaller than a pipe's buffer, so the dump can finish before anyone reads.
TEST_F(RemoteTest, DumpPassesTheDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char* args[] = {"-a", "--verbose"};
    EXPECT_EQ(AIBinder_dump(remote, fds[1], args, 2), STATUS_OK);
    close(fds[1]);
    char text[64] = {};
    // onDump writes no terminator; the zeroed array, read one byte short of its size, supplies it.
    ASSERT_GT(read(fds[0], text, sizeof text - 1), 0);
    close(fds[0]);
    EXPECT_STREQ(text, "dump -a --verbose");
}

namespace {
// The cookie is the counter itself, so it must outlive the link. It is atomic because notices
// arrive on another thread.
struct DeathCount {
    std::atomic<int> died{0};
    static void onDied(void* cookie) { static_cast<DeathCount*>(cookie)->died++; }
};
}  // namespace

// The connection closes while a call sits in the handler. The waiting caller must get an error
// instead of hanging, the recipient must hear of it once, and the service must let go of what the
// peer held.
TEST_F(RemoteTest, PeerGoneMidCallGivesDeadObjectAndOneDeathNotice) {
    DeathCount deaths;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(DeathCount::onDied);
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, &deaths), STATUS_OK);
    auto pending = std::async(std::launch::async, [&] {
        int32_t answer = 0;
        return call(remote, kBlock, 0, &answer);
    });
    {
        std::unique_lock lock(state.mutex);
        // Closing earlier could hit the call before it was served, which would test something
        // else.
        state.changed.wait(lock, [&] { return state.blocked == 1; });
    }
    binder_host::Connection_close(pair.serviceEnd());  // the service process goes away
    EXPECT_EQ(pending.get(), STATUS_DEAD_OBJECT);
    {
        std::lock_guard lock(state.mutex);
        // The caller has its error already, but the handler is still waiting on the service's
        // side; this lets its thread go.
        state.release = true;
        state.changed.notify_all();
    }
    EXPECT_TRUE(eventually([&] { return deaths.died == 1; }));
    EXPECT_FALSE(AIBinder_isAlive(remote));
    int32_t answer = 0;
    EXPECT_EQ(call(remote, kAddOne, 1, &answer), STATUS_DEAD_OBJECT);
    // Linking to a binder already dead fails at once and brings no further notice, so the count
    // stays at 1.
    EXPECT_EQ(AIBinder_linkToDeath(remote, recipient, &deaths), STATUS_DEAD_OBJECT);
    EXPECT_EQ(deaths.died, 1);
    // The service's references from the dead peer are released.
    AIBinder_decStrong(std::exchange(local, nullptr));
    EXPECT_TRUE(eventually([&] { return state.destroyed == 1; }));
    AIBinder_DeathRecipient_delete(recipient);
}

// A recipient deleted while its notice is being delivered goes only once the notice returns,
// so the notice never reads a freed recipient and its cookie outlives it.
TEST_F(RemoteTest, DeletingARecipientWaitsForItsNoticeUnderWay) {
    // The test steers the notice through these: entered says it has begun, leave lets it go on,
    // and returned is set as its last step.
    struct Notice {
        std::promise<void> entered;
        std::promise<void> leave;
        std::atomic<bool> returned{false};
    } notice;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void* cookie) {
        auto* n = static_cast<Notice*>(cookie);
        n->entered.set_value();
        n->leave.get_future().wait();
        n->returned = true;
    });
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, &notice), STATUS_OK);
    // Runs apart from the test's thread, which must stay free to set leave in case the notice
    // holds up the kill.
    auto killed = std::async(std::launch::async, [&] { pair.killService(); });
    notice.entered.get_future().wait();
    auto deleted = std::async(std::launch::async, [&] {
        AIBinder_DeathRecipient_delete(recipient);
        // Read right after the delete returns, so it is true only if the delete waited for the
        // notice.
        return notice.returned.load();
    });
    // A delete that didn't wait would be done within these 50 ms. Still pending, it is waiting for
    // the notice.
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Must come before both get calls, which would otherwise wait for a notice that can't finish.
    notice.leave.set_value();
    EXPECT_TRUE(deleted.get());
    killed.get();
}

// Every link ends once, however it ends, and its unlinked hook runs after any notice of it:
// there the cookie is freed.
namespace {
// Collects what the hooks report, from whichever thread they run on. take empties the list, so
// each check sees only the events since the one before.
struct Events {
    std::mutex mutex;
    std::vector<std::string> seen;

    void add(std::string event) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(event));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};
// Allocated for one link and freed by that link's unlinked hook, so the test must not touch it
// after the link has ended.
struct Cookie {
    Events* events;
    const char* name;
};
}  // namespace

// Ends links in four ways: by hand, with the last reference to the remote, by deleting the
// recipient, and by the peer's death. Only the last gives a "died" event, but each gives one
// "unlinked".
TEST_F(RemoteTest, EveryLinkEndsOnceWithItsUnlinkedHook) {
    Events events;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add(std::string("died ") + c->name);
    });
    AIBinder_DeathRecipient_setOnUnlinked(recipient, [](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add(std::string("unlinked ") + c->name);
        delete c;
    });

    auto* byHand = new Cookie{&events, "by hand"};
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, byHand), STATUS_OK);
    ASSERT_EQ(AIBinder_unlinkToDeath(remote, recipient, byHand), STATUS_OK);
    // Checked without waiting: the hook has run by the time the unlink returns.
    EXPECT_EQ(events.take(), std::vector<std::string>{"unlinked by hand"});

    {
        // A second pair, so that its remote can go while the fixture's stays linked and alive for
        // the steps below.
        RemotePair other;
        ASSERT_NE(other.remote, nullptr);
        ASSERT_EQ(AIBinder_linkToDeath(other.remote, recipient, new Cookie{&events, "gone"}),
                  STATUS_OK);
        AIBinder_decStrong(std::exchange(other.remote, nullptr));  // the remote binder goes
        EXPECT_EQ(events.take(), std::vector<std::string>{"unlinked gone"});
    }

    // Two links of one recipient to one binder, told apart only by their cookies.
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, new Cookie{&events, "dead"}), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, new Cookie{&events, "second"}), STATUS_OK);
    // A recipient of its own, so that deleting it leaves the two links above in place.
    AIBinder_DeathRecipient* late = AIBinder_DeathRecipient_new(
            [](void* cookie) { static_cast<Cookie*>(cookie)->events->add("died late"); });
    AIBinder_DeathRecipient_setOnUnlinked(late, [](void* cookie) {
        auto* c = static_cast<Cookie*>(cookie);
        c->events->add("unlinked late");
        delete c;
    });
    ASSERT_EQ(AIBinder_linkToDeath(remote, late, new Cookie{&events, "late"}), STATUS_OK);
    AIBinder_DeathRecipient_delete(late);  // ends its link without a notice
    EXPECT_EQ(events.take(), std::vector<std::string>{"unlinked late"});
    // Unlinking must name the cookie too: null matches neither of the two links still there.
    ASSERT_EQ(AIBinder_unlinkToDeath(remote, recipient, nullptr), STATUS_NAME_NOT_FOUND);

    pair.killService();
    std::vector<std::string> seen;
    EXPECT_TRUE(eventually([&] {
        // The events may arrive over several polls, and take removes them, so they are gathered
        // here. Two links with a notice and an unlinked hook each make 4.
        for (std::string& event : events.take()) seen.push_back(std::move(event));
        return seen.size() == 4;
    }));
    // The links end in the order they were made, each one's hook following its own notice before
    // the next begins.
    EXPECT_EQ(seen, (std::vector<std::string>{"died dead", "unlinked dead", "died second",
                                              "unlinked second"}));
    AIBinder_DeathRecipient_delete(recipient);
    // Both links have ended already, so deleting the recipient must not run their hooks again.
    EXPECT_TRUE(events.take().empty());
}

// Here no call is under way when the service goes, so the client has to notice the death while
// idle.
TEST_F(RemoteTest, KilledServiceContextIsSeenDead) {
    DeathCount deaths;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(DeathCount::onDied);
    ASSERT_EQ(AIBinder_linkToDeath(remote, recipient, &deaths), STATUS_OK);
    pair.killService();
    EXPECT_TRUE(eventually([&] { return deaths.died == 1; }));
    int32_t answer = 0;
    EXPECT_EQ(call(remote, kAddOne, 1, &answer), STATUS_DEAD_OBJECT);
    AIBinder_DeathRecipient_delete(recipient);
}

TEST(MalformedFrames, CloseOnlyTheirConnection) {
    binder_host::Context* context = binder_host::Context_new(2);
    State state;
    AIBinder* local = newBinder(&state);
    const std::vector<std::vector<uint8_t>> garbage = {
            std::vector<uint8_t>(64, 0xff),        // bad magic
            {0x44, 0x4e, 0x42, 0x48, 9, 0, 0, 0},  // truncated, then the peer leaves
    };
    // Each piece of garbage gets a connection of its own in the same context, so one failure can't
    // hide the other.
    for (const auto& bytes : garbage) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        binder_host::Connection* victim = binder_host::Context_connect(context, fds[0], local);
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Ends the stream while keeping the socket open. Without it the reader could go on waiting
        // for the rest of the truncated frame.
        shutdown(fds[1], SHUT_WR);
        EXPECT_TRUE(eventually([&] { return !binder_host::Connection_isOpen(victim); }));
        close(fds[1]);
    }
    // A healthy connection of the same context still works.
    binder_host::Context* peer = binder_host::Context_new(1);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    binder_host::Context_connect(context, fds[0], local);
    // This side offers no root of its own; it only fetches the one the other side connected with.
    binder_host::Connection* good = binder_host::Context_connect(peer, fds[1], nullptr);
    AIBinder* remote = binder_host::Connection_getRoot(good);
    int32_t answer = 0;
    EXPECT_EQ(call(remote, kAddOne, 1, &answer), STATUS_OK);
    EXPECT_EQ(answer, 2);
    AIBinder_decStrong(remote);
    binder_host::Context_delete(peer);
    binder_host::Context_delete(context);
    AIBinder_decStrong(local);
    // Checked without waiting: with both contexts deleted, the reference just dropped was the last
    // one.
    EXPECT_EQ(state.destroyed, 1);
}

namespace {
// Counts "." and ".." and the listing's own descriptor as well. They add the same to every count,
// so only the comparison of two counts means anything.
size_t openDescriptors() {
    size_t count = 0;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (readdir(listing) != nullptr) ++count;
        closedir(listing);
    }
    return count;
}

}  // namespace

TEST(MalformedFrames, DescriptorsThePeerSentAreClosedWithTheConnection) {
    binder_host::Context* context = binder_host::Context_new(2);
    // Taken once the context exists, so that descriptors it opened for itself don't look like
    // leaks.
    const size_t before = openDescriptors();
    for (const auto& bytes : {std::vector<uint8_t>(64, 0xff), std::vector<uint8_t>(8, 0)}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        binder_host::Connection* victim = binder_host::Context_connect(context, fds[0], nullptr);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // Three descriptors of which two are the same: the receiver still gets three separate
        // ones, and each has to be closed.
        const int sent[] = {pipeFds[0], pipeFds[1], pipeFds[0]};
        ASSERT_TRUE(sendWithFds(fds[1], bytes.data(), bytes.size(), sent, 3));
        // The sent copies live on without these, so whatever stays open beyond the baseline came
        // through the connection.
        close(pipeFds[0]);
        close(pipeFds[1]);
        shutdown(fds[1], SHUT_WR);
        EXPECT_TRUE(eventually([&] { return !binder_host::Connection_isOpen(victim); }));
        close(fds[1]);
        // The last use of victim, after its state has been polled.
        binder_host::Connection_forget(victim);
    }
    // The received descriptors may be closed a little after the connection reports itself closed,
    // hence the polling.
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; }));
    binder_host::Context_delete(context);
}
