#pragma once

// A connection between two contexts: the main socket, the channels either side opened for its
// calling threads, the binders they carry, and one-way calls queued per binder.
//
// A two-way call travels on a channel that the calling thread leases for the call (its own
// while it runs, so threads never queue behind each other's replies), or, when the thread is
// serving a call from the peer, on the channel that call came from: the peer's thread waits on
// it and serves the nested call itself. One-way calls, releases and channel openings travel on
// the main socket, read by the context's loopers, so one-way calls to one binder keep the order
// they were sent in. Any socket closing or failing a frame check ends the whole connection.

#include <android/binder_ibinder.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "binder_internal.h"
#include "brief_wait.h"
#include "frame_channel.h"
#include "mutex.h"
#include "object_table.h"
#include "strong_ref.h"

namespace binder_host {

class PeerMemory;
class Poller;

// A connection a service's listener accepted is closed once it has held no references either
// way and carried no call for this long: a client that holds nothing of the service costs it
// nothing on a device, where the driver keeps no state for it.
constexpr std::chrono::milliseconds kIdleConnectionTimeout{60000};
// Tests shorten it.
void setIdleConnectionTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds idleConnectionTimeout();
// How long a send waits for a peer that takes nothing (kSendStallMs); the frame fuzzer, whose
// peers stop reading at will, shortens it.
void setSendStall(std::chrono::milliseconds stall);
int sendStallMs();

enum class ChannelKind {
    kMain,  // the connection's first socket: read by loopers
    kOwn,   // opened by this side, leased to its calling threads: read by the lessee
    kPeer,  // opened by the peer for its calling threads: read by loopers
};

// The main socket and the peer's channels are armed in the context's poller for one event at a
// time; the looper that takes the event holds the channel, and a reference to its connection,
// until it arms the channel again or lets it go.
struct Channel {
    enum class ArmState { kIdle, kArmed, kHeld };

    Channel(Connection* connection, ChannelKind kind, int fd)
        : connection(connection), kind(kind), socket(fd, kind != ChannelKind::kMain) {}

    Connection* const connection;
    const ChannelKind kind;
    FrameChannel socket;
    std::atomic<bool> leased{false};  // own channels
    BriefWait replyWait;              // its reader's, for replies to the calls it sends

    Mutex armMutex;
    ArmState armState GUARDED_BY(armMutex) = ArmState::kIdle;
    bool registered GUARDED_BY(armMutex) = false;
    std::shared_ptr<Connection> hold GUARDED_BY(armMutex);

    // Runs f on an armed channel, which no reader holds, so that f may touch the reader's
    // state: a looper that takes its event meanwhile waits for the lock. False for a channel held
    // or idle, which is left alone.
    template <class F>
    bool whileUnread(F f) EXCLUDES(armMutex) {
        MutexLock lock(armMutex);
        if (armState != ArmState::kArmed) return false;
        f();
        return true;
    }
};

// The part of a context's binder buffer that a received transaction holds until it is served,
// as a device's transactions in flight share one buffer per process.
class BufferShare {
  public:
    BufferShare() = default;
    BufferShare(std::atomic<size_t>* pool, size_t bytes) : pool_(pool), bytes_(bytes) {}
    BufferShare(BufferShare&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), bytes_(other.bytes_) {}
    BufferShare& operator=(BufferShare&& other) noexcept;
    BufferShare(const BufferShare&) = delete;
    BufferShare& operator=(const BufferShare&) = delete;
    ~BufferShare() { reset(); }
    void reset();

  private:
    std::atomic<size_t>* pool_ = nullptr;
    size_t bytes_ = 0;
};

// A frame read and resolved: its binders are references of this side, a transaction's target
// is taken when the frame is read (so a release that follows cannot take it away first). It is
// let go of with no lock held, as releasing a remote binder sends on its connection.
struct ReceivedFrame {
    RawFrame raw;
    StrongRef target;
    BufferShare buffer;
    bool overBuffer = false;  // a two-way call that the receiver's buffer had no room for

    const wire::WireHeader& header() const { return raw.header; }
    bool isOneway() const { return (raw.header.flags & FLAG_ONEWAY) != 0; }
};

struct Connection : std::enable_shared_from_this<Connection> {
  public:
    Connection(Poller* poller, int fd, CallerIdentity peer);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends a transaction to the peer's binder handle and, for a two-way call, waits for its
    // reply; timeoutMs < 0 waits as long as it takes.
    binder_status_t transact(uint64_t handle, const std::string& descriptor,
                             transaction_code_t code, AParcel* in, AParcel** reply,
                             binder_flags_t flags, const int* fds, size_t fdCount,
                             int timeoutMs = -1);
    // transact() for a one-way call without binders or descriptors, untraced. Inline: only its
    // own source calls it, on the remote path of AIBinder_transact.
    inline binder_status_t sendOnewayData(uint64_t handle, transaction_code_t code,
                                          const AParcel* in, binder_flags_t flags);
    void sendRelease(uint64_t handle, uint32_t count, uint64_t order);
    // Serves what arrived on channel, which the calling looper holds.
    void serveReady(Channel& channel);
    // Serves what the context's reserve handed off, or what waited for the peer's share of
    // loopers: a two-way call on channel, which it holds (what comes on the channel, when no
    // frame was read yet), or (channel null) a one-way call ready to run.
    void serveHandedOff(Channel* channel, ReceivedFrame frame);
    void close(FrameError reason) EXCLUDES(mutex_);
    // After close(): reads what is left on the main socket, runs its one-way calls and lets go
    // of the connection's binders. Once, by whoever holds the main socket (the context, once
    // its loopers are gone, for one still armed).
    void finishClosing() EXCLUDES(mutex_);

    // Counts a connection a listener accepted among its peer's, and has it closed once idle
    // (kIdleConnectionTimeout); false when the peer has its most already.
    bool countAsPeer() EXCLUDES(mutex_);
    bool closesWhenIdle() const { return closesWhenIdle_.load(std::memory_order_relaxed); }
    // Closes the connection if it has been idle for the timeout (kIdleClose); whether it is
    // still open and watched.
    bool closeIfIdle(std::chrono::steady_clock::time_point now) EXCLUDES(mutex_);
    bool isOpen() EXCLUDES(mutex_);
    FrameError closeReason() EXCLUDES(mutex_);
    size_t ownChannelCount() EXCLUDES(mutex_);
    void markForgotten() EXCLUDES(mutex_);
    bool isForgottenAndClosed() EXCLUDES(mutex_);
    // The sockets the context's loopers read.
    std::vector<Channel*> servedChannels() EXCLUDES(mutex_);
    // The context's watchdog, on the turn of one-way calls that it saw running with the main
    // socket held at its last look (heldTurn()): if the same turn still runs, the socket goes
    // back to the poller, so that what comes behind a call that blocks is read meanwhile.
    uint64_t heldTurn() const { return heldTurn_.load(std::memory_order_acquire); }
    void takeBackHeld(uint64_t turn) EXCLUDES(mutex_);
    // A forked child drops its copies of the sockets without touching the parent's.
    void abandonInChild() NO_THREAD_SAFETY_ANALYSIS;
    // Gives back the memory its sockets kept for reuse and have not used since the last call,
    // on those with no reader at the moment.
    void releaseIdleMemory() EXCLUDES(mutex_);

    Poller* const poller;
    // Never reused in the process: also names the memory parcels write for this peer alone
    // (AParcel::destination).
    const uint64_t id;
    const CallerIdentity peer;
    // Who the peer is for its share of this side's threads: its process, or, for another
    // context of this process (tests), the connection itself.
    const uint64_t budgetKey;
    // What the peer's frames being received pin, shared with its other connections; outlives
    // the sockets, which are held to it.
    const std::shared_ptr<PeerMemory> memory;
    ObjectTable objects;

  private:
    class Lease;
    // A binder's queue exists while a looper runs its one-way calls; the rest wait in it. A
    // vector taken from the front: a deque would allocate a block every two frames.
    struct OnewayQueue {
        std::vector<ReceivedFrame> pending;
        size_t next = 0;  // the first of pending not yet taken
        bool empty() const { return next == pending.size(); }
        void push(ReceivedFrame frame);
        ReceivedFrame take();
    };

    // The peer takes no frame past what one peer may pin there, objects included.
    static bool fitsPeer(const AParcel& in, bool oneway) {
        return in.data.size() <= (oneway ? kBinderBufferBytes / 2 : kBinderBufferBytes) &&
               in.data.size() + in.objects.size() * (sizeof(wire::WireObject) + kMaxDescriptor) <=
                       kPeerPinnedBytes;
    }
    Channel* leaseChannel() EXCLUDES(mutex_);
    Channel* leaseCached();
    Channel* openOwnChannel() EXCLUDES(mutex_);
    void returnChannel(Channel* channel) EXCLUDES(mutex_);
    Channel* nestedChannel() const;

    FrameError readFrame(Channel& channel, ReceivedFrame* frame, int timeoutMs);
    FrameError readPeerCall(Channel& channel, ReceivedFrame* frame);
    binder_status_t awaitReply(Channel& channel, AParcel** reply, int timeoutMs);
    binder_status_t sendOneway(OutgoingFrame& out);
    // What a one-way call returns for how its send went; startMs bounded the send's start.
    binder_status_t onewaySent(SendResult sent, int startMs);
    binder_status_t dispatch(ReceivedFrame& frame, AParcel* reply, Channel* channel);
    void serveTwoWay(ReceivedFrame frame, Channel& channel);
    void runOneway(ReceivedFrame frame) EXCLUDES(mutex_);
    void keepSpareQueue(std::unordered_map<uint64_t, OnewayQueue>::iterator drained)
            REQUIRES(mutex_);
    // What the main socket carries; a one-way call ready to run is handed back in runnable, and
    // whether the one-way queue is now over its budget in overBudget.
    FrameError takeMainFrame(ReceivedFrame frame, std::vector<ReceivedFrame>* runnable,
                             bool* overBudget = nullptr) EXCLUDES(mutex_);
    FrameError adoptChannel(ReceivedFrame& frame) EXCLUDES(mutex_);
    // handOff: the reserve serves, and leaves the one-way calls it finds to a looper.
    void serveMain(Channel& channel, bool handOff);
    // first: a call already read off the channel.
    void servePeer(Channel& channel, ReceivedFrame* first);
    void servePlatformCalls(Channel& channel);
    // Gives a served socket back to the poller, or closes the connection for error.
    void finishServing(Channel& channel, FrameError error);
    // A socket whose frame waits for the peer's budget is read again once bytes come back;
    // false once the connection has closed.
    bool awaitMemory(Channel& channel) EXCLUDES(mutex_);
    bool overOnewayBudget(bool resuming) const REQUIRES(mutex_);
    bool carriesCallLocked() REQUIRES(mutex_);

    const std::unique_ptr<Channel> main_;

    // Taken before any of its channels' armMutex (rearming the main socket when its one-way
    // calls resume, looking for a held channel), never after.
    Mutex mutex_ ACQUIRED_BEFORE(Channel::armMutex);
    bool open_ GUARDED_BY(mutex_) = true;
    bool forgotten_ GUARDED_BY(mutex_) = false;
    bool finished_ GUARDED_BY(mutex_) = false;
    FrameError closeReason_ GUARDED_BY(mutex_) = FrameError::kNone;
    std::vector<std::unique_ptr<Channel>> own_ GUARDED_BY(mutex_);
    size_t ownSlots_ GUARDED_BY(mutex_) = 0;  // channels opened or being opened
    std::vector<std::unique_ptr<Channel>> peers_ GUARDED_BY(mutex_);
    std::atomic<uint32_t> leaseWaiters_{0};
    CondVar leaseFreed_;
    std::unordered_map<uint64_t, OnewayQueue> oneway_ GUARDED_BY(mutex_);
    // The entries of the last queues that drained, with their room, for the next binders': a
    // queue made afresh for each turn of one-way calls would allocate twice. A few, for a peer
    // that calls several of this side's binders one way; let go of once they have gone unused
    // from one look for idle memory to the next.
    static constexpr size_t kSpareQueues = 4;
    std::unordered_map<uint64_t, OnewayQueue>::node_type spareQueues_[kSpareQueues] GUARDED_BY(
            mutex_);
    size_t spareQueueCount_ GUARDED_BY(mutex_) = 0;
    size_t spareQueueRoom_ GUARDED_BY(mutex_) = 0;  // frames they have room for, in all
    bool spareQueueUsed_ GUARDED_BY(mutex_) = false;
    // One-way calls received and not yet served. Past the budget the main socket is not read
    // until they drain, so that a flood waits in the sender's socket, not in this process.
    size_t onewayBytes_ GUARDED_BY(mutex_) = 0;
    size_t onewayFrames_ GUARDED_BY(mutex_) = 0;
    bool mainPaused_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> stallReported_{false};  // said once per stall of the peer
    // Whether the last turn's one-way calls took long; so taken until a turn has run quickly.
    std::atomic<bool> onewayRunsLong_{true};
    // Odd while a looper runs a turn's one-way calls with the main socket held; whoever moves it
    // on from that odd value (the looper once the calls have run, or the watchdog) decides what
    // becomes of the socket.
    std::atomic<uint64_t> heldTurn_{0};
    // Runs calls with the main socket held (heldTurn_ odd): the turn's count, which ending it
    // takes; false once the watchdog has taken the socket back meanwhile.
    uint64_t beginHeldCalls();
    bool endHeldCalls(uint64_t turn);
    bool countedAsPeer_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> closesWhenIdle_{false};
    std::atomic<bool> active_{false};  // a frame arrived since the last look for idleness
    std::chrono::steady_clock::time_point quietSince_ GUARDED_BY(mutex_);
};

}  // namespace binder_host
