// Connections: routing calls, replies and one-way calls over the main socket and the channels,
// and what happens when either side goes.

#include "connection.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "poller.h"
#include "recording.h"
#include "trace.h"

namespace binder_host {

using namespace wire;

namespace {

// Channels a peer may open on one connection: its thread limit is its own business, but
// descriptors here are not.
constexpr size_t kMaxPeerChannels = 256;
// Sockets one peer process may have here, across its connections and this process's contexts.
constexpr size_t kMaxChannelsPerPeer = 256;
constexpr size_t kMaxConnectionsPerPeer = 32;
// One-way calls get half the binder buffer, as on a device, and a bounded number of frames.
constexpr size_t kOnewayBudgetBytes = kBinderBufferBytes / 2;
constexpr size_t kOnewayBudgetFrames = 1024;
constexpr size_t kOnewayResumeBytes = kOnewayBudgetBytes / 64;
constexpr size_t kOnewayResumeFrames = kOnewayBudgetFrames / 64;

std::atomic<uint64_t> gNextConnectionId{1};
std::atomic<long> gIdleTimeoutMs{kIdleConnectionTimeout.count()};
std::atomic<int> gSendStallMs{kSendStallMs};

// What peers hold here, by budget key. Process-wide, as a peer's connections may belong to
// different contexts and outlive them.
class PeerCounts {
  public:
    bool tryAdd(uint64_t key, size_t limit) {
        std::lock_guard lock(mutex_);
        size_t& count = counts_[key];
        if (count >= limit) return false;
        ++count;
        return true;
    }
    void remove(uint64_t key, size_t n) {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(key);
        if (it == counts_.end()) return;
        it->second -= std::min(n, it->second);
        if (it->second == 0) counts_.erase(it);
    }

  private:
    std::mutex mutex_;
    std::unordered_map<uint64_t, size_t> counts_;
};

PeerCounts& peerChannels() {
    static auto* counts = new PeerCounts;
    return *counts;
}

PeerCounts& peerConnections() {
    static auto* counts = new PeerCounts;
    return *counts;
}

// The inode of the other end of a Unix socket, from the kernel's socket diagnostics; 0 when it
// cannot be told.
ino_t peerInodeOf(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return 0;
    const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return 0;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_states = ~0u;
    query.request.udiag_ino = static_cast<uint32_t>(status.st_ino);
    query.request.udiag_show = UDIAG_SHOW_PEER;
    query.request.udiag_cookie[0] = query.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
    alignas(nlmsghdr) char answer[512];
    ssize_t got = -1;
    if (send(diag, &query, sizeof query, MSG_NOSIGNAL) == sizeof query) {
        got = recv(diag, answer, sizeof answer, 0);
    }
    ::close(diag);
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    if (got <= 0 || !NLMSG_OK(header, static_cast<size_t>(got)) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return 0;
    }
    auto* message = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<rtattr*>(message + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type != UNIX_DIAG_PEER) continue;
        uint32_t inode = 0;
        std::memcpy(&inode, RTA_DATA(attribute), sizeof inode);
        return inode;
    }
    return 0;
}

// The peers' channels this process has adopted, by inode, across its contexts.
class AdoptedSockets {
  public:
    // Adds fd's socket unless its other end is one adopted already.
    bool tryAdd(int fd) {
        struct stat status {};
        if (fstat(fd, &status) != 0) return false;
        const ino_t other = peerInodeOf(fd);
        std::lock_guard lock(mutex_);
        if (other != 0 && inodes_.count(other) != 0) return false;
        inodes_.insert(status.st_ino);
        return true;
    }
    void remove(ino_t inode) {
        std::lock_guard lock(mutex_);
        inodes_.erase(inode);
    }

  private:
    std::mutex mutex_;
    std::unordered_set<ino_t> inodes_;
};

AdoptedSockets& adoptedSockets() {
    static auto* sockets = new AdoptedSockets;
    return *sockets;
}

std::array<std::atomic<uint64_t>, kFrameErrorCount> gClosed{};

}  // namespace

// A peer's budget for its frames in progress, and its sockets that wait for it: each is handed to
// a looper again once the peer's other frames give bytes back (or its connection closes).
class PeerMemory : public PinBudget {
  public:
    struct Waiter {
        std::shared_ptr<Connection> connection;
        Channel* channel;
    };

    PeerMemory() : PinBudget(kPeerPinnedBytes) {}

    PinBudget mapped{kPeerMappedBytes};  // the peer's memory this side keeps mapped

    // Read again by a looper, the socket still held: what it read ahead may be all there is.
    static void resume(Waiter waiter) {
        Poller* poller = waiter.connection->poller;
        poller->handOff(std::move(waiter.connection), waiter.channel, ReceivedFrame());
    }

    // False when bytes came back since generation: the socket is to be read again at once.
    bool park(const std::shared_ptr<Connection>& connection, Channel* channel, uint64_t generation)
            EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (generation != generation_) return false;
        waiting_.push_back({connection, channel});
        return true;
    }
    // The connection's waiting sockets, handed back to be read, so that a closed one finishes.
    void wake(const Connection* connection) EXCLUDES(mutex_) {
        std::vector<Waiter> woken;
        {
            MutexLock lock(mutex_);
            auto first = std::stable_partition(waiting_.begin(), waiting_.end(), [&](auto& w) {
                return w.connection.get() != connection;
            });
            std::move(first, waiting_.end(), std::back_inserter(woken));
            waiting_.erase(first, waiting_.end());
        }
        for (Waiter& waiter : woken) resume(std::move(waiter));
    }

  protected:
    void onUnpinned() override EXCLUDES(mutex_) {
        std::vector<Waiter> woken;
        {
            MutexLock lock(mutex_);
            woken.swap(waiting_);
        }
        for (Waiter& waiter : woken) resume(std::move(waiter));
    }

  private:
    std::vector<Waiter> waiting_ GUARDED_BY(mutex_);
};

namespace {

// Each peer's budget, shared by its connections while any lives.
std::shared_ptr<PeerMemory> peerMemoryOf(uint64_t key) {
    static auto* mutex = new std::mutex;
    static auto* budgets = new std::unordered_map<uint64_t, std::weak_ptr<PeerMemory>>;
    std::lock_guard lock(*mutex);
    std::shared_ptr<PeerMemory> memory = (*budgets)[key].lock();
    if (memory == nullptr) {
        for (auto it = budgets->begin(); it != budgets->end();) {
            it = it->second.expired() ? budgets->erase(it) : std::next(it);
        }
        memory = std::make_shared<PeerMemory>();
        (*budgets)[key] = memory;
    }
    return memory;
}

// The channels a thread used last, so a steady caller takes its own again without a lock. A
// connection's id is never reused, so a stale entry is only a miss.
struct CachedLease {
    uint64_t connection = 0;
    Channel* channel = nullptr;
};
constexpr size_t kCachedLeases = 4;
thread_local CachedLease tLeases[kCachedLeases];
thread_local size_t tNextLease = 0;

// A channel a peer hands over must be a stream socket that the peer itself made.
bool isPeersStream(int fd, const CallerIdentity& peer) {
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
        return false;
    }
    ucred cred{};
    length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == peer.uid &&
           cred.pid == peer.pid;
}

}  // namespace

BufferShare& BufferShare::operator=(BufferShare&& other) noexcept {
    reset();
    pool_ = std::exchange(other.pool_, nullptr);
    bytes_ = other.bytes_;
    return *this;
}

void BufferShare::reset() {
    if (pool_ != nullptr) pool_->fetch_sub(bytes_, std::memory_order_relaxed);
    pool_ = nullptr;
}

void setIdleConnectionTimeout(std::chrono::milliseconds timeout) {
    gIdleTimeoutMs.store(std::max<long>(1, static_cast<long>(timeout.count())));
}

std::chrono::milliseconds idleConnectionTimeout() {
    return std::chrono::milliseconds(gIdleTimeoutMs.load(std::memory_order_relaxed));
}

void setSendStall(std::chrono::milliseconds stall) {
    gSendStallMs.store(static_cast<int>(std::max<int64_t>(1, stall.count())));
}

int sendStallMs() {
    return gSendStallMs.load(std::memory_order_relaxed);
}

uint64_t closedConnectionCount(FrameError reason) {
    const auto index = static_cast<size_t>(reason);
    return index < kFrameErrorCount ? gClosed[index].load(std::memory_order_relaxed) : 0;
}

// ---- leases ----

// A two-way call's channel, returned to the connection when the call ends.
class Connection::Lease {
  public:
    explicit Lease(Connection& connection) : connection_(connection) {}
    ~Lease() {
        if (channel_ != nullptr) connection_.returnChannel(channel_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Channel* take() { return channel_ = connection_.leaseChannel(); }

  private:
    Connection& connection_;
    Channel* channel_ = nullptr;
};

Channel* Connection::leaseCached() {
    for (CachedLease& cached : tLeases) {
        if (cached.connection == id && !cached.channel->leased.exchange(true)) {
            return cached.channel;
        }
    }
    return nullptr;
}

Channel* Connection::leaseChannel() {
    if (Channel* cached = leaseCached()) return cached;
    Channel* leased = nullptr;
    {
        MutexLock lock(mutex_);
        // Counted before looking, so that a channel returned meanwhile is seen by one or the
        // other: the returner notifies or the search finds it.
        leaseWaiters_.fetch_add(1);
        for (;;) {
            if (!open_) break;
            for (auto& channel : own_) {
                if (!channel->leased.exchange(true)) {
                    leased = channel.get();
                    break;
                }
            }
            if (leased != nullptr || ownSlots_ < std::max<uint32_t>(1, poller->maxThreads())) {
                break;
            }
            leaseFreed_.wait(mutex_);
        }
        leaseWaiters_.fetch_sub(1);
        if (leased == nullptr && !open_) return nullptr;
        if (leased == nullptr) ++ownSlots_;  // this thread opens one
    }
    if (leased == nullptr) leased = openOwnChannel();
    if (leased != nullptr) {
        tLeases[tNextLease] = {id, leased};
        tNextLease = (tNextLease + 1) % kCachedLeases;
    }
    return leased;
}

// The peer adopts the other end as one of its channels when it reads the opening frame; what
// this side sends on its end meanwhile waits in the socket.
Channel* Connection::openOwnChannel() {
    int ends[2];
    std::unique_ptr<Channel> channel;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        channel = std::make_unique<Channel>(this, ChannelKind::kOwn, ends[0]);
        channel->socket.setDataOwner(id);
        channel->leased.store(true);
        // Without a doorbell the channel works as well, its reader looking at the socket.
        int fds[2] = {ends[1], FrameChannel::makeDoorbell()};
        const bool doorbell = fds[1] >= 0 && channel->socket.setDoorbell(fds[1], true);
        OutgoingFrame opening;
        opening.header = channelOpening(doorbell);
        opening.fds = fds;
        opening.fdCount = doorbell ? 2 : 1;
        const bool sent = main_->socket.send(opening, -1, -1) == SendResult::kSent;
        ::close(ends[1]);
        if (fds[1] >= 0) ::close(fds[1]);
        if (!sent) {
            channel.reset();
            close(FrameError::kSendFailed);
        }
    }
    MutexLock lock(mutex_);
    if (channel == nullptr || !open_) {
        --ownSlots_;
        leaseFreed_.notifyOne();  // the slot is free again
        return nullptr;
    }
    own_.push_back(std::move(channel));
    return own_.back().get();
}

void Connection::returnChannel(Channel* channel) {
    channel->leased.store(false);
    if (leaseWaiters_.load() > 0) {
        MutexLock lock(mutex_);
        leaseFreed_.notifyOne();
    }
}

Channel* Connection::nestedChannel() const {
    for (CallerScope* scope = currentCaller(); scope != nullptr; scope = scope->outer) {
        if (scope->connection == this) return scope->channel;
    }
    return nullptr;
}

// ---- sending ----

Connection::Connection(Poller* poller, int fd, CallerIdentity peer)
    : poller(poller),
      id(gNextConnectionId.fetch_add(1)),
      peer(peer),
      budgetKey(peer.pid == getpid() ? (uint64_t{1} << 63) | id : static_cast<uint64_t>(peer.pid)),
      memory(peerMemoryOf(budgetKey)),
      objects(id),
      main_(std::make_unique<Channel>(this, ChannelKind::kMain, fd)) {
    main_->socket.setBudgets(memory.get(), &memory->mapped);
}

Connection::~Connection() {
    MutexLock lock(mutex_);
    for (auto& channel : peers_) {
        struct stat status {};
        if (fstat(channel->socket.fd(), &status) == 0) adoptedSockets().remove(status.st_ino);
    }
    if (!peers_.empty()) peerChannels().remove(budgetKey, peers_.size());
    if (countedAsPeer_) peerConnections().remove(budgetKey, 1);
}

bool Connection::countAsPeer() {
    {
        MutexLock lock(mutex_);
        countedAsPeer_ = peerConnections().tryAdd(budgetKey, kMaxConnectionsPerPeer);
        if (!countedAsPeer_) return false;
        quietSince_ = std::chrono::steady_clock::now();
    }
    closesWhenIdle_.store(true);
    poller->watchIdle();
    return true;
}

// A call in progress either way, or one-way calls waiting: a looper holds a socket of the
// peer's (serving it, or lingering after a call), or a thread of this side waits for a reply.
bool Connection::carriesCallLocked() {
    if (!oneway_.empty() || mainPaused_) return true;
    for (auto& channel : own_) {
        if (channel->leased.load()) return true;
    }
    for (auto& channel : peers_) {
        MutexLock armLock(channel->armMutex);
        if (channel->armState == Channel::ArmState::kHeld) return true;
    }
    return false;
}

bool Connection::closeIfIdle(std::chrono::steady_clock::time_point now) {
    const bool holds = objects.holdsReferences();  // the table's lock is never taken inside ours
    {
        MutexLock lock(mutex_);
        if (!open_) return false;
        if (active_.exchange(false) || holds || carriesCallLocked()) {
            quietSince_ = now;
            return true;
        }
        if (now - quietSince_ < idleConnectionTimeout()) return true;
    }
    close(FrameError::kIdleClose);
    return false;
}

namespace {

WireHeader transactionHeader(uint64_t handle, transaction_code_t code, binder_flags_t flags) {
    WireHeader header{};
    header.type = kTransaction;
    header.code = code;
    header.flags = flags;
    header.target = handle;
    return header;
}

}  // namespace

binder_status_t Connection::sendOnewayData(uint64_t handle, transaction_code_t code,
                                           const AParcel* in, binder_flags_t flags) {
    if (!fitsPeer(*in, true)) return STATUS_FAILED_TRANSACTION;
    WireHeader header = transactionHeader(handle, code, flags);
    const int startMs = gSendStallMs.load(std::memory_order_relaxed);
    const SendResult sent = main_->socket.sendData(header, in, startMs, -1);
    // Sent, with no stall to take back: onewaySent() would say no more.
    if (sent == SendResult::kSent && !stallReported_.load(std::memory_order_relaxed)) {
        return STATUS_OK;
    }
    return onewaySent(sent, startMs);
}

binder_status_t Connection::transact(uint64_t handle, const std::string& descriptor,
                                     transaction_code_t code, AParcel* in, AParcel** reply,
                                     binder_flags_t flags, const int* fds, size_t fdCount,
                                     int timeoutMs) {
    const bool isOneway = (flags & FLAG_ONEWAY) != 0;
    if (!fitsPeer(*in, isOneway)) return STATUS_FAILED_TRANSACTION;
    const auto started = trace::start();
    OutgoingFrame out;
    out.header = transactionHeader(handle, code, flags);
    out.parcel = in;
    out.fds = fds;
    out.fdCount = fdCount;
    binder_status_t status = STATUS_DEAD_OBJECT;
    if (!in->objects.empty() && !objects.exportObjects(*in, &out)) {
        status = STATUS_DEAD_OBJECT;
    } else if (isOneway) {
        status = sendOneway(out);
    } else {
        Lease lease(*this);
        Channel* channel = nestedChannel();
        // A caller waits on its own channel as long as the peer takes to read its request.
        const bool lessee = channel == nullptr;
        if (lessee) channel = lease.take();
        if (channel == nullptr) {
            status = STATUS_DEAD_OBJECT;
        } else if (const int stallMs = lessee ? -1 : sendStallMs();
                   channel->socket.send(out, stallMs, stallMs) != SendResult::kSent) {
            close(FrameError::kSendFailed);
            status = STATUS_DEAD_OBJECT;
        } else {
            status = awaitReply(*channel, reply, timeoutMs);
        }
    }
    if (trace::enabled()) {
        const size_t outBytes = !isOneway && status == STATUS_OK ? (*reply)->data.size() : 0;
        trace::write({"send", &descriptor, code, flags, in->data.size(), outBytes,
                      std::chrono::steady_clock::now() - started, status});
    }
    return status;
}

void Connection::sendRelease(uint64_t handle, uint32_t count, uint64_t order) {
    OutgoingFrame out;
    out.header.type = kRelease;
    out.header.code = count;
    out.header.target = handle;
    out.header.order = order;
    // A release cannot be taken back: it waits for as long as the peer lives.
    if (main_->socket.send(out, -1, -1) != SendResult::kSent) close(FrameError::kSendFailed);
}

// The peer's loopers stop reading the main socket while its one-way queue is over budget and
// take from it again as calls finish, so a sender waits for as long as they take any; only a
// peer that takes nothing for kSendStallMs fails the call, as a device fails a one-way call
// that its receiver has no room for. Either way the connection stays. A frame that carries
// binders has counted them for the peer already: it waits until the peer takes it.
binder_status_t Connection::sendOneway(OutgoingFrame& out) {
    const int startMs = out.objects.empty() ? sendStallMs() : -1;
    return onewaySent(main_->socket.send(out, startMs, -1), startMs);
}

binder_status_t Connection::onewaySent(SendResult sent, int startMs) {
    switch (sent) {
        case SendResult::kSent:
            if (stallReported_.load(std::memory_order_relaxed)) stallReported_.store(false);
            return STATUS_OK;
        case SendResult::kStalled:
            if (!stallReported_.exchange(true)) {
                std::fprintf(stderr,
                             "binder_host: process %d has taken nothing sent to it for %d ms: "
                             "one-way calls to it fail with STATUS_FAILED_TRANSACTION until it "
                             "reads again (the connection stays)\n",
                             static_cast<int>(peer.pid), startMs);
            }
            return STATUS_FAILED_TRANSACTION;
        case SendResult::kFailed:
            break;
    }
    close(FrameError::kSendFailed);
    return STATUS_DEAD_OBJECT;
}

// ---- receiving ----

FrameError Connection::readFrame(Channel& channel, ReceivedFrame* frame, int timeoutMs) {
    if (FrameError error = channel.socket.receive(&frame->raw, timeoutMs);
        error != FrameError::kNone) {
        return error;
    }
    if (closesWhenIdle()) active_.store(true, std::memory_order_relaxed);
    const WireHeader& header = frame->header();
    if (!frame->raw.objects.empty() || header.order != 0) {
        if (FrameError error =
                    objects.resolve(frame->raw, frame->raw.parcel.get(), shared_from_this());
            error != FrameError::kNone) {
            return error;
        }
    }
    if (header.type == kTransaction) {
        frame->target = objects.target(header.target);
        if (frame->isOneway()) return FrameError::kNone;  // counted in the one-way budget
        // A two-way call that does not fit beside the others fails as it would on a device.
        const size_t bytes = header.dataSize;
        const size_t before = poller->bufferInUse.fetch_add(bytes, std::memory_order_relaxed);
        frame->buffer = BufferShare(&poller->bufferInUse, bytes);
        frame->overBuffer = before + bytes > kBinderBufferBytes;
    }
    return FrameError::kNone;
}

binder_status_t Connection::awaitReply(Channel& channel, AParcel** reply, int timeoutMs) {
    for (;;) {
        // A small call's reply comes within microseconds: polled for, it wakes no processor.
        if (timeoutMs != 0 && !channel.socket.hasBuffered()) {
            channel.replyWait.poll([&] { return channel.socket.awaitBytes(0); },
                                   [] { return false; }, [&] { return channel.socket.bell(); });
        }
        ReceivedFrame frame;
        FrameError error = readFrame(channel, &frame, timeoutMs);
        channel.replyWait.settle();
        if (error == FrameError::kNone) {
            const WireHeader& header = frame.header();
            if (header.type == kReply) {
                if (header.status == STATUS_OK) {
                    frame.raw.parcel->pos = 0;
                    *reply = frame.raw.parcel.release();
                }
                return header.status;
            }
            if (header.type == kTransaction && !frame.isOneway()) {
                serveTwoWay(std::move(frame), channel);  // a call nested in this one
                continue;
            }
            error = FrameError::kUnexpectedFrame;
        }
        close(error);
        return STATUS_DEAD_OBJECT;
    }
}

binder_status_t Connection::dispatch(ReceivedFrame& frame, AParcel* reply, Channel* channel) {
    const WireHeader& header = frame.header();
    AIBinder* target = frame.target.get();
    if (frame.overBuffer) return STATUS_FAILED_TRANSACTION;
    if (header.target == 0) {
        return header.code == kRootTransaction ? AParcel_writeStrongBinder(reply, target)
                                               : STATUS_BAD_VALUE;
    }
    if (target == nullptr) return STATUS_DEAD_OBJECT;
    CallerScope scope(this, channel, peer);
    AParcel* in = frame.raw.parcel.get();
    in->pos = 0;
    if (!target->isRemote()) {
        return transactLocal(static_cast<LocalBinder*>(target), header.code, in, reply,
                             header.flags, frame.raw.fds.data(), frame.raw.fds.size());
    }
    // A binder this side holds from a third context: the call is forwarded there.
    AParcel* forwarded = nullptr;
    const binder_status_t status = transactRemote(static_cast<RemoteBinder*>(target), header.code,
                                                  in, &forwarded, header.flags);
    if (forwarded != nullptr) {
        reply->data.swap(forwarded->data);
        reply->objects.swap(forwarded->objects);
        AParcel_delete(forwarded);
    }
    return status;
}

namespace {

const std::string& descriptorOfTarget(const ReceivedFrame& frame) {
    static const std::string kNone;
    AIBinder* target = frame.target.get();
    if (target == nullptr) return kNone;
    if (target->isRemote()) return static_cast<RemoteBinder*>(target)->descriptor;
    return target->clazz.load(std::memory_order_relaxed)->descriptor;
}

void traceServed(const ReceivedFrame& frame, size_t outBytes,
                 std::chrono::steady_clock::time_point started, binder_status_t status) {
    const WireHeader& header = frame.header();
    trace::write({"serve", &descriptorOfTarget(frame), header.code, header.flags, header.dataSize,
                  outBytes, std::chrono::steady_clock::now() - started, status});
}

void recordServed(const ReceivedFrame& frame, const AParcel* reply,
                  std::chrono::steady_clock::time_point started, binder_status_t status) {
    const WireHeader& header = frame.header();
    recording::write({recording::Direction::kServe, frame.target.get(), &descriptorOfTarget(frame),
                      header.code, header.flags, status, frame.raw.parcel.get(), reply,
                      header.fdCount, started});
}

}  // namespace

void Connection::serveTwoWay(ReceivedFrame frame, Channel& channel) {
    const recording::Span span;
    ParcelPtr reply(AParcel_create());
    binder_status_t status =
            reply != nullptr ? dispatch(frame, reply.get(), &channel) : STATUS_NO_MEMORY;
    if (status == STATUS_OK && reply->data.size() > kBinderBufferBytes) {
        status = STATUS_FAILED_TRANSACTION;
    }
    if (trace::enabled())
        traceServed(frame, status == STATUS_OK ? reply->data.size() : 0, span.started(), status);
    if (recording::active())
        recordServed(frame, status == STATUS_OK ? reply.get() : nullptr, span.started(), status);
    OutgoingFrame out;
    out.header.type = kReply;
    out.header.code = frame.header().code;
    out.header.status = status;
    frame = ReceivedFrame();  // its buffer share and references go before the reply does
    if (status == STATUS_OK) {
        out.parcel = reply.get();
        if (!reply->objects.empty() && !objects.exportObjects(*reply, &out)) return;
    }
    // A channel's peer waits for this reply: one that does not take it is not reading at all.
    if (const int stallMs = sendStallMs();
        channel.socket.send(out, stallMs, stallMs) != SendResult::kSent) {
        close(FrameError::kSendFailed);
    }
}

// The frames taken go once they are all taken, or once they are half of what is kept, so that a
// queue that never drains keeps no more than twice what waits in it.
void Connection::OnewayQueue::push(ReceivedFrame frame) {
    constexpr size_t kFirstRoom = 16;
    if (next == pending.size()) {
        pending.clear();
        next = 0;
    } else if (next >= kFirstRoom && 2 * next >= pending.size()) {
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(next));
        next = 0;
    }
    if (pending.empty()) pending.reserve(kFirstRoom);
    pending.push_back(std::move(frame));
}

ReceivedFrame Connection::OnewayQueue::take() {
    return std::move(pending[next++]);
}

// A drained queue's entry is kept for the next, until the connection is idle; past the few kept,
// or past room for twice the budget's frames in all (a vector's room doubles as it grows), it
// goes.
void Connection::keepSpareQueue(std::unordered_map<uint64_t, OnewayQueue>::iterator drained) {
    auto node = oneway_.extract(drained);
    node.mapped().pending.clear();
    node.mapped().next = 0;
    const size_t room = node.mapped().pending.capacity();
    if (spareQueueCount_ < kSpareQueues && spareQueueRoom_ + room <= 2 * kOnewayBudgetFrames) {
        spareQueueRoom_ += room;
        spareQueues_[spareQueueCount_++] = std::move(node);
    }
}

// Runs a one-way call, then the ones queued behind it for the same binder, in order.
void Connection::runOneway(ReceivedFrame frame) {
    const uint64_t handle = frame.header().target;
    for (;;) {
        const recording::Span span;
        const size_t bytes = frame.header().dataSize;
        AParcel ignored;
        const binder_status_t status = dispatch(frame, &ignored, nullptr);
        if (trace::enabled()) traceServed(frame, 0, span.started(), status);
        if (recording::active()) recordServed(frame, nullptr, span.started(), status);
        frame = ReceivedFrame();
        {
            MutexLock lock(mutex_);
            onewayBytes_ -= std::min(bytes, onewayBytes_);
            onewayFrames_ -= std::min<size_t>(1, onewayFrames_);
            if (mainPaused_ && open_ && !overOnewayBudget(true)) {
                mainPaused_ = false;
                poller->rearm(*main_);  // under the lock: see close()
            }
            auto it = oneway_.find(handle);
            if (it != oneway_.end() && !it->second.empty()) {
                frame = it->second.take();
            } else if (it != oneway_.end()) {
                keepSpareQueue(it);
            }
        }
        if (frame.raw.parcel == nullptr) return;
    }
}

// A channel whose other end this process holds already (both ends of one socket pair, sent as
// two channels) would cost this side two descriptors and the peer none.
FrameError Connection::adoptChannel(ReceivedFrame& frame) {
    const WireHeader& header = frame.header();
    if (header.fdCount < 1 || header.fdCount > 2 || header.dataSize != 0 ||
        !isPeersStream(frame.raw.fds.data()[0], peer)) {
        return FrameError::kBadChannel;
    }
    auto channel = std::make_unique<Channel>(this, ChannelKind::kPeer, frame.raw.fds.takeFirst());
    if (header.fdCount == 2 && !channel->socket.setDoorbell(frame.raw.fds.data()[0], false)) {
        return FrameError::kBadChannel;
    }
    channel->socket.setBudgets(memory.get(), &memory->mapped);
    channel->socket.setDataOwner(id);
    Channel* adopted = channel.get();
    {
        MutexLock lock(mutex_);
        if (!open_) return FrameError::kNone;
        if (peers_.size() >= kMaxPeerChannels) return FrameError::kBadChannel;
        if (!peerChannels().tryAdd(budgetKey, kMaxChannelsPerPeer)) return FrameError::kBadChannel;
        if (!adoptedSockets().tryAdd(adopted->socket.fd())) {
            peerChannels().remove(budgetKey, 1);
            return FrameError::kBadChannel;
        }
        peers_.push_back(std::move(channel));
    }
    poller->arm(*adopted);
    return FrameError::kNone;
}

FrameError Connection::takeMainFrame(ReceivedFrame frame, std::vector<ReceivedFrame>* runnable,
                                     bool* overBudget) {
    switch (frame.header().type) {
        case kOpenChannel:
            return adoptChannel(frame);
        case kRelease: {
            std::vector<StrongRef> dropped;
            return objects.release(frame.header(), &dropped);
        }
        case kTransaction: {
            if (!frame.isOneway()) break;
            MutexLock lock(mutex_);  // closed, a last drain of the main socket still queues
            onewayBytes_ += frame.header().dataSize;
            ++onewayFrames_;
            if (overBudget != nullptr) *overBudget = overOnewayBudget(false);
            const uint64_t target = frame.header().target;
            if (auto queue = oneway_.find(target); queue != oneway_.end()) {
                queue->second.push(std::move(frame));
                return FrameError::kNone;
            }
            if (spareQueueCount_ == 0) {
                oneway_.try_emplace(target);
            } else {
                auto& spare = spareQueues_[--spareQueueCount_];
                spareQueueRoom_ -= spare.mapped().pending.capacity();
                spare.key() = target;
                oneway_.insert(std::move(spare));
                spareQueueUsed_ = true;
            }
            runnable->push_back(std::move(frame));
            return FrameError::kNone;
        }
        default:
            break;
    }
    return FrameError::kUnexpectedFrame;
}

bool Connection::overOnewayBudget(bool resuming) const {
    // Reading resumes once a little of the budget is free again: not at the first call served,
    // which would cost a wake-up per call, nor at half, which would leave the sender with
    // nothing taken for as long as half the queue takes to run.
    const size_t bytesRoom = resuming ? kOnewayResumeBytes : 0;
    const size_t framesRoom = resuming ? kOnewayResumeFrames : 0;
    return onewayBytes_ + bytesRoom > kOnewayBudgetBytes ||
           onewayFrames_ + framesRoom > kOnewayBudgetFrames;
}

void Connection::finishServing(Channel& channel, FrameError error) {
    if (error == FrameError::kTimedOut && channel.socket.awaitsMemory()) {
        if (awaitMemory(channel)) return;
        error = FrameError::kLocalClose;  // closed: nothing more is read from it
    }
    const bool failed = error != FrameError::kNone && error != FrameError::kTimedOut;
    if (channel.kind != ChannelKind::kMain) {
        if (failed) {
            channel.socket.discardPartial();
            poller->letGo(channel);
            close(error);
        } else {
            poller->rearm(channel);
        }
        return;
    }
    if (failed) {
        close(error);  // finds the main socket held, by this thread: the rest is left to it
    } else {
        // Decided under the lock that close() takes, so that either close() finds the socket
        // idle and finishes itself, or this holder finds the connection closed and does.
        MutexLock lock(mutex_);
        if (open_) {
            // Paused, the socket stays held until the one-way calls drain (see runOneway).
            mainPaused_ = overOnewayBudget(false);
            if (!mainPaused_) poller->rearm(channel);
            return;
        }
    }
    finishClosing();
}

// The socket stays held meanwhile: the poller would report it ready at once, and what it waits
// with may all be read ahead already. A connection that closes wakes what it parked, which
// then finds it closed (false): its frame would wait for ever.
bool Connection::awaitMemory(Channel& channel) {
    {
        MutexLock lock(mutex_);  // close() wakes what was parked before it
        if (!open_) return false;
        if (memory->park(shared_from_this(), &channel, channel.socket.memoryGeneration())) {
            return true;
        }
    }
    PeerMemory::resume({shared_from_this(), &channel});  // bytes came back meanwhile
    return true;
}

// Reads what the main socket holds, never waiting for the rest of a frame (a poller's reader),
// and what arrives meanwhile, up to a turn's worth: each return to the poller costs a wake-up.
// Once a turn's one-way calls have run quickly, a looper runs the next turn's with the socket
// still held and then reads on, so that a sender's stream costs no hand-off between turns. A
// turn whose calls run long gives the socket back before the rest of them, and the turns after
// it give it back before their calls, so that what comes behind (other binders' calls, channel
// openings, releases, one-way calls up to the budget) is read meanwhile, until a turn runs
// quickly again. A call that blocks gives nothing back itself: the context's watchdog takes the
// socket back from a turn it finds still running at its next look.
void Connection::serveMain(Channel& channel, bool handOff) {
    constexpr size_t kTurnFrames = 64;
    constexpr size_t kTurnBytes = 64 * 1024;
    constexpr auto kHeldRun = std::chrono::microseconds(500);
    // In room the thread keeps for its next turn; a turn nested in this one has its own.
    thread_local std::vector<ReceivedFrame> kept;
    std::vector<ReceivedFrame> runnable;
    runnable.swap(kept);
    bool watched = false;
    for (;;) {
        FrameError error = FrameError::kNone;
        size_t frames = 0;
        size_t bytes = 0;
        bool overBudget = false;  // the turn ends there, so the queue runs down little by little
        // A turn that may keep the socket ends once it has run out of what one read took, when
        // that read found the socket emptied: reading again at once would mostly find nothing,
        // and the next turn reads what came meanwhile.
        const bool mayKeep = !handOff && !onewayRunsLong_.load(std::memory_order_relaxed);
        do {
            ReceivedFrame frame;
            error = readFrame(channel, &frame, 0);
            if (error != FrameError::kNone) break;
            ++frames;
            bytes += frame.header().dataSize;
            error = takeMainFrame(std::move(frame), &runnable, &overBudget);
        } while (error == FrameError::kNone && !overBudget &&
                 (channel.socket.hasBuffered() ||
                  (frames < kTurnFrames && bytes < kTurnBytes &&
                   !(mayKeep && !runnable.empty() && channel.socket.readAll()))));
        // A socket that waits for the peer's memory is read again by its own path, not the
        // watchdog's.
        const bool keep = mayKeep && !runnable.empty() && !overBudget &&
                          (error == FrameError::kNone ||
                           (error == FrameError::kTimedOut && !channel.socket.awaitsMemory()));
        if (!keep) finishServing(channel, error);
        if (keep && !watched) {
            poller->watchHeld(shared_from_this());
            poller->unregister(channel);
            watched = true;
        }
        const auto started = std::chrono::steady_clock::now();
        const auto runsLong = [&] { return std::chrono::steady_clock::now() - started > kHeldRun; };
        bool held = keep;
        const uint64_t turn = held ? beginHeldCalls() : 0;
        for (auto& frame : runnable) {
            if (handOff) {
                poller->handOff(shared_from_this(), nullptr, std::move(frame));
                continue;
            }
            if (held && runsLong()) {
                held = false;
                if (endHeldCalls(turn)) finishServing(channel, error);  // the rest runs without it
            }
            runOneway(std::move(frame));
        }
        if (!handOff && !runnable.empty()) {
            if (held && !endHeldCalls(turn)) held = false;  // taken back meanwhile
            const bool tookLong = !held && keep ? true : runsLong();
            onewayRunsLong_.store(tookLong, std::memory_order_relaxed);
            if (held && tookLong) {
                held = false;
                finishServing(channel, error);
            }
        }
        runnable.clear();
        if (!held) break;
    }
    if (runnable.capacity() > kept.capacity()) runnable.swap(kept);
    if (watched) poller->unwatchHeld(this);
}

uint64_t Connection::beginHeldCalls() {
    return heldTurn_.fetch_add(1, std::memory_order_release) + 1;
}

// Only from the turn it began: once the watchdog has taken the socket back, another looper may
// hold it and run a turn of its own.
bool Connection::endHeldCalls(uint64_t turn) {
    return heldTurn_.compare_exchange_strong(turn, turn + 1, std::memory_order_acq_rel);
}

// As finishServing gives back a socket that is not paused, under the lock that close() takes: a
// connection closed meanwhile is left to the looper, which finds it closed once its calls end.
void Connection::takeBackHeld(uint64_t turn) {
    if ((turn & 1) == 0) return;
    MutexLock lock(mutex_);
    if (!open_ || !heldTurn_.compare_exchange_strong(turn, turn + 1, std::memory_order_acq_rel)) {
        return;
    }
    onewayRunsLong_.store(true, std::memory_order_relaxed);
    mainPaused_ = overOnewayBudget(false);
    if (!mainPaused_) poller->rearm(*main_);
}

// What a peer's channel brings: fresh two-way calls only.
FrameError Connection::readPeerCall(Channel& channel, ReceivedFrame* frame) {
    const FrameError error = readFrame(channel, frame, 0);
    if (error != FrameError::kNone) return error;
    return frame->header().type == kTransaction && !frame->isOneway()
                   ? FrameError::kNone
                   : FrameError::kUnexpectedFrame;
}

// A peer's channel brings fresh two-way calls; the looper serves each, with the channel held so
// that the calls nested in it come back to it. A caller that calls again finds the looper still
// there, which costs less than giving the channel back to the poller and taking it again.
void Connection::servePeer(Channel& channel, ReceivedFrame* first) {
    const bool lingers = poller->beginLinger();
    BriefWait nextCall;
    auto more = [&] {
        return channel.socket.hasBuffered() ||
               (lingers && poller->awaitNextCall(channel.socket, &nextCall));
    };
    FrameError error = FrameError::kNone;
    bool next = true;
    if (first != nullptr) {
        serveTwoWay(std::move(*first), channel);
        next = more();
    }
    while (next) {
        ReceivedFrame frame;
        error = readPeerCall(channel, &frame);
        if (error != FrameError::kNone) break;
        serveTwoWay(std::move(frame), channel);
        next = more();
    }
    if (lingers) poller->endLinger();
    finishServing(channel, error);
}

namespace {

// What the platform answers without the service's code and without waiting on anyone: the root
// fetch, and a ping of a binder of this side.
bool isPlatformCall(const ReceivedFrame& frame) {
    const WireHeader& header = frame.header();
    if (header.target == 0) return true;
    const AIBinder* target = frame.target.get();
    return header.code == kPingTransaction && target != nullptr && !target->isRemote();
}

}  // namespace

// The reserve answers the platform's own calls on a peer's channel, and hands the first call
// that runs the service's code to a looper with the channel still held.
void Connection::servePlatformCalls(Channel& channel) {
    FrameError error = FrameError::kNone;
    do {
        ReceivedFrame frame;
        error = readPeerCall(channel, &frame);
        if (error != FrameError::kNone) break;
        if (!isPlatformCall(frame)) {
            poller->handOff(shared_from_this(), &channel, std::move(frame));
            return;
        }
        serveTwoWay(std::move(frame), channel);
    } while (channel.socket.hasBuffered());
    finishServing(channel, error);
}

void Connection::serveReady(Channel& channel) {
    const bool reserve = poller->onReserve();
    if (channel.kind == ChannelKind::kMain) {
        serveMain(channel, reserve);
    } else if (reserve) {
        servePlatformCalls(channel);
    } else {
        servePeer(channel, nullptr);
    }
}

void Connection::serveHandedOff(Channel* channel, ReceivedFrame frame) {
    if (channel == nullptr) {
        runOneway(std::move(frame));
    } else if (channel->kind == ChannelKind::kMain) {
        serveMain(*channel, false);  // back from waiting for the peer's budget
    } else {
        servePeer(*channel, frame.raw.parcel != nullptr ? &frame : nullptr);
    }
}

// ---- state and death ----

bool Connection::isOpen() {
    MutexLock lock(mutex_);
    return open_;
}

FrameError Connection::closeReason() {
    MutexLock lock(mutex_);
    return closeReason_;
}

size_t Connection::ownChannelCount() {
    MutexLock lock(mutex_);
    return own_.size();
}

void Connection::markForgotten() {
    MutexLock lock(mutex_);
    forgotten_ = true;
}

bool Connection::isForgottenAndClosed() {
    MutexLock lock(mutex_);
    return forgotten_ && !open_;
}

std::vector<Channel*> Connection::servedChannels() {
    std::vector<Channel*> served{main_.get()};
    MutexLock lock(mutex_);
    for (auto& channel : peers_) served.push_back(channel.get());
    return served;
}

void Connection::releaseIdleMemory() {
    MutexLock lock(mutex_);
    if (!open_) return;
    if (!std::exchange(spareQueueUsed_, false)) {
        while (spareQueueCount_ > 0) spareQueues_[--spareQueueCount_] = {};
        spareQueueRoom_ = 0;
    }
    auto release = [&](Channel& channel) {
        // What it sends from, at least, when a reader holds it.
        if (!channel.whileUnread([&] { channel.socket.releaseIdleMemory(true); })) {
            channel.socket.releaseIdleMemory(false);
        }
    };
    release(*main_);
    for (auto& channel : peers_) release(*channel);
    for (auto& channel : own_) {
        // Leased for the moment, so that no caller reads it meanwhile.
        const bool reader = !channel->leased.exchange(true);
        channel->socket.releaseIdleMemory(reader);
        if (!reader) continue;
        channel->leased.store(false);
        if (leaseWaiters_.load() > 0) leaseFreed_.notifyOne();
    }
}

void Connection::abandonInChild() {
    open_ = false;
    main_->socket.abandon();
    for (auto& channel : own_) channel->socket.abandon();
    for (auto& channel : peers_) channel->socket.abandon();
}

// Closing wakes every waiting thread: every socket is shut down, which also makes an armed main
// socket ready for a looper. What the peer sent on the main socket before it went can still be
// read there, and its one-way calls still run, as on a device when their sender dies: whoever
// holds the main socket reads what is left and then lets the binders go (finishClosing), or this
// thread does when nobody holds it and no looper will come for it.
void Connection::close(FrameError reason) {
    const auto self = shared_from_this();  // the context may drop it at the end
    bool finishHere = false;
    {
        MutexLock lock(mutex_);
        if (!open_) return;
        open_ = false;
        closeReason_ = reason;
        main_->socket.shutdown();
        for (auto& channel : own_) channel->socket.shutdown();
        for (auto& channel : peers_) channel->socket.shutdown();
        leaseFreed_.notifyAll();
        if (mainPaused_) {
            mainPaused_ = false;
            finishHere = true;
        } else {
            MutexLock armLock(main_->armMutex);
            if (main_->armState == Channel::ArmState::kIdle) {
                main_->armState = Channel::ArmState::kHeld;
                finishHere = true;
            }
        }
    }
    if (const auto index = static_cast<size_t>(reason); index < kFrameErrorCount) {
        gClosed[index].fetch_add(1, std::memory_order_relaxed);
    }
    if (reason != FrameError::kLocalClose && trace::enabled()) trace::writeClose(reason);
    memory->wake(this);
    if (finishHere) finishClosing();
}

void Connection::finishClosing() {
    {
        MutexLock lock(mutex_);
        if (finished_) return;
        finished_ = true;
    }
    std::vector<ReceivedFrame> runnable;
    for (;;) {
        ReceivedFrame frame;
        if (readFrame(*main_, &frame, 0) != FrameError::kNone) break;
        if (takeMainFrame(std::move(frame), &runnable) != FrameError::kNone) break;
    }
    main_->socket.discardPartial();
    poller->letGo(*main_);
    for (auto& frame : runnable) runOneway(std::move(frame));
    ObjectTable::Released released = objects.close();
    for (const StrongRef& binder : released.dying) {
        notifyDeath(static_cast<RemoteBinder*>(binder.get()));
    }
    released = {};
    poller->dropIfForgotten(this);
}

namespace {

// transactRemote() for what is not a plain one-way call, out of line so that the one-way call
// carries none of its frame.
__attribute__((noinline)) binder_status_t transactRecorded(RemoteBinder* binder,
                                                           transaction_code_t code, AParcel* in,
                                                           AParcel** reply, binder_flags_t flags,
                                                           const int* fds, size_t fdCount) {
    const recording::Span span;
    const binder_status_t status = binder->connection->transact(
            binder->handle, binder->descriptor, code, in, reply, flags, fds, fdCount);
    if (recording::active()) {
        const bool answered = (flags & FLAG_ONEWAY) == 0 && status == STATUS_OK;
        recording::write({recording::Direction::kSend, binder, &binder->descriptor, code, flags,
                          status, in, answered ? *reply : nullptr, fdCount, span.started()});
    }
    return status;
}

}  // namespace

binder_status_t transactRemote(RemoteBinder* binder, transaction_code_t code, AParcel* in,
                               AParcel** reply, binder_flags_t flags, const int* fds,
                               size_t fdCount) {
    if (binder->dead.load(std::memory_order_acquire)) return STATUS_DEAD_OBJECT;
    // Nearly every one-way call: data alone, neither recorded nor traced.
    if ((flags & FLAG_ONEWAY) != 0 && fdCount == 0 && in->objects.empty() && !recording::active() &&
        !trace::enabled()) {
        return binder->connection->sendOnewayData(binder->handle, code, in, flags);
    }
    return transactRecorded(binder, code, in, reply, flags, fds, fdCount);
}

}  // namespace binder_host

// ---- remote binder lifetime ----

// The last reference going gives back, in one release, every reference the peer handed over.
void RemoteBinder::onLastStrongRef() {
    uint32_t count = 0;
    uint64_t order = 0;
    if (connection->objects.forgetImport(this, &count, &order)) {
        connection->sendRelease(handle, count, order);
    }
}

RemoteBinder::~RemoteBinder() {
    binder_host::forgetDeathLinks(this);
}
