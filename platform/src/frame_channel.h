#pragma once

// One socket of a connection: sends whole frames, receives them through a small read-ahead
// buffer, passes descriptors along and checks each frame's shape before anything trusts it.

#include <binder_host/binder_host.h>

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "brief_wait.h"
#include "frame_format.h"
#include "mutex.h"
#include "parcel_internal.h"

namespace binder_host {

constexpr size_t kMaxFrameFds = 3;
constexpr size_t kMaxDescriptor = 1024;
constexpr size_t kMaxDescriptorBytes = 64 * 1024;  // all of one frame's
// How long a send waits for a peer that takes nothing: past it a one-way call fails, and a
// channel's peer, which never has more than a frame in flight unread, is cut off.
constexpr int kSendStallMs = 2000;
// What one peer's frames may pin here while they are being received, across all its sockets:
// one binder buffer. A frame larger than that on its own can never be taken.
constexpr size_t kPeerPinnedBytes = kBinderBufferBytes;
// What of one peer's shared memory this side may keep mapped between its frames, across its
// sockets: one binder buffer. Past it a frame's data is read from the memory's descriptor.
constexpr size_t kPeerMappedBytes = kBinderBufferBytes;
// Memory kept for reuse (a socket's shared memory and read-ahead, a thread's spare parcels) goes
// back once it has gone unused from one look to the next, this far apart.
constexpr int kIdleMemoryMs = 1000;

// The bytes a frame of this header occupies once received: data, objects and descriptors.
size_t frameBytes(const wire::WireHeader& header);

// What one peer's frames pin here while they come in, shared by its sockets. A frame that
// finds no room waits, unread past what it has, until the peer's other frames give some back.
class PinBudget {
  public:
    explicit PinBudget(size_t limit) : limit_(limit) {}
    virtual ~PinBudget() = default;
    PinBudget(const PinBudget&) = delete;
    PinBudget& operator=(const PinBudget&) = delete;

    size_t limit() const { return limit_; }
    // Pins bytes, or says (false) that they must wait; *generation is then what a waiter hands
    // to the wake-up, which tells whether bytes were given back in between.
    bool tryPin(size_t bytes, uint64_t* generation) EXCLUDES(mutex_);
    void unpin(size_t bytes) EXCLUDES(mutex_);

  protected:
    // Bytes were given back; called with no lock held.
    virtual void onUnpinned() {}

    Mutex mutex_;
    uint64_t generation_ GUARDED_BY(mutex_) = 0;  // counts what was given back

  private:
    const size_t limit_;
    size_t pinned_ GUARDED_BY(mutex_) = 0;
};

enum class SendResult {
    kSent,
    kStalled,  // the peer took nothing of the frame in time: none of it was sent
    kFailed,   // the peer is gone, or stalled in the middle of the frame
};

// Descriptors received with a frame, closed with it unless taken.
class FdList {
  public:
    FdList() = default;
    FdList(FdList&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }
    FdList& operator=(FdList&& other) noexcept;
    FdList(const FdList&) = delete;
    FdList& operator=(const FdList&) = delete;
    ~FdList() { closeAll(); }

    void push(int fd) { fds_.push_back(fd); }
    const int* data() const { return fds_.data(); }
    size_t size() const { return fds_.size(); }
    // Hands the first descriptor to the caller, who closes it.
    int takeFirst();

  private:
    void closeAll();
    std::vector<int> fds_;
};

// Descriptors received on a socket and not yet handed to their frame, in their order. Fixed
// room, so that taking one in and out on every large frame never touches the heap.
class PendingFds {
  public:
    // Frames carry at most kMaxFrameFds each and their data's memory; a pile of descriptors is a
    // peer's nonsense.
    static constexpr size_t kMax = 4 * (kMaxFrameFds + 1);

    PendingFds() = default;
    PendingFds(const PendingFds&) = delete;
    PendingFds& operator=(const PendingFds&) = delete;
    ~PendingFds() { closeAll(); }

    // False, and fd closed, past the room: what is kept then is already more than kMax.
    bool push(int fd);
    int popFront();
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void closeAll();
    // Forgets them unclosed (a forked child's copies).
    void clear() { count_ = 0; }

  private:
    // What may be pending before a receive, and what one receive's control buffer holds.
    static constexpr size_t kRoom = 2 * kMax;
    int fds_[kRoom] = {};
    size_t first_ = 0;
    size_t count_ = 0;
};

// The first N elements inline, the rest on the heap only past N: a frame's object table and its
// descriptors nearly always fit, so that a frame with a binder or two, or with the null binder
// that many replies carry, allocates nothing for them. New elements are zero.
template <class T, size_t N>
class InlineVector {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    static constexpr size_t kInline = N;

    InlineVector() = default;
    InlineVector(const InlineVector& other) { assign(other.data(), other.size()); }
    InlineVector& operator=(const InlineVector& other) {
        if (this != &other) assign(other.data(), other.size());
        return *this;
    }
    InlineVector(InlineVector&& other) noexcept { *this = std::move(other); }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this == &other) return *this;
        if (other.spilt()) {
            spilt_ = std::move(other.spilt_);
        } else {
            std::copy(other.inline_, other.inline_ + other.size_, inline_);
            spilt_.clear();
        }
        size_ = std::exchange(other.size_, 0);
        other.spilt_.clear();
        return *this;
    }

    void assign(const T* items, size_t count) {
        size_ = 0;
        spilt_.clear();
        append(items, count);
    }
    void append(const T* items, size_t count) {
        if (size_ + count <= N) {
            std::copy(items, items + count, inline_ + size_);
        } else {
            if (!spilt()) spilt_.assign(inline_, inline_ + size_);
            spilt_.insert(spilt_.end(), items, items + count);
        }
        size_ += count;
    }
    void push_back(T item) { append(&item, 1); }
    void resize(size_t count) {
        if (count <= N) {
            if (spilt()) {
                std::copy(spilt_.begin(), spilt_.begin() + count, inline_);
            } else if (count > size_) {
                std::fill(inline_ + size_, inline_ + count, T{});
            }
            spilt_.clear();
        } else {
            if (!spilt()) spilt_.assign(inline_, inline_ + size_);
            spilt_.resize(count);
        }
        size_ = count;
    }
    T* data() { return spilt() ? spilt_.data() : inline_; }
    const T* data() const { return spilt() ? spilt_.data() : inline_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }

  private:
    // Past N the elements are all in spilt_, which then holds size_ of them.
    bool spilt() const { return size_ > N; }

    T inline_[N];
    std::vector<T> spilt_;
    size_t size_ = 0;
};

using WireObjects = InlineVector<wire::WireObject, 4>;
// The descriptors of a frame's binders, one after another: room for one or two inline, since a
// string allocates past 15 characters and nearly every descriptor is longer.
using DescriptorBytes = InlineVector<char, 128>;

// A frame as it came off a socket: its binder objects are still as the peer wrote them.
struct RawFrame {
    wire::WireHeader header{};
    ParcelPtr parcel;
    WireObjects objects;
    DescriptorBytes descriptors;
    FdList fds;
};

// What a frame to send is made of; the header's sizes are taken from here.
struct OutgoingFrame {
    wire::WireHeader header{};
    const AParcel* parcel = nullptr;
    WireObjects objects;
    DescriptorBytes descriptors;
    const int* fds = nullptr;
    size_t fdCount = 0;
};

// The checks on a header alone and on its object table.
FrameError checkHeader(const wire::WireHeader& header);
FrameError checkObjects(const wire::WireHeader& header, const WireObjects& objects);

class FrameChannel {
  public:
    // sharesData: large data may go beside the socket, which only a socket whose frames
    // alternate between its two sides allows (see frame_format.h).
    FrameChannel(int fd, bool sharesData) : fd_(fd), sharesData_(sharesData) {}
    ~FrameChannel();
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    int fd() const { return fd_; }

    // Sends the frame whole, sizes filled in. startMs bounds the wait for the peer to take the
    // frame's first bytes, stallMs the wait for each later part (< 0: as long as the peer
    // lives). A frame of a few tens of KiB goes to the socket at once or not at all.
    SendResult send(OutgoingFrame& frame, int startMs, int stallMs) EXCLUDES(writeMutex_);
    // send() for a frame of header and data alone (parcel may be null: no data), which needs no
    // OutgoingFrame; the header's sizes are filled in here as well.
    SendResult sendData(wire::WireHeader& header, const AParcel* parcel, int startMs, int stallMs)
            EXCLUDES(writeMutex_);
    // Reads one whole frame and checks its shape. A reader at a time. timeoutMs < 0 waits for
    // as long as it takes; otherwise kTimedOut says that no more bytes came in time, and what
    // came of the frame so far is kept for the next call (0: a poller's reader that never
    // waits, so a peer that sends half a frame holds no thread).
    FrameError receive(RawFrame* frame, int timeoutMs = -1);
    // Whether bytes of a next frame are already read ahead.
    bool hasBuffered() const { return readEnd_ > readStart_; }
    // Whether the last read ahead took less than it had room for: the socket held no more then.
    bool readAll() const { return readShort_; }
    // Between frames, waits in the receive itself for the peer's next bytes, up to timeoutMs or
    // until a signal or the socket turning non-blocking cuts the wait short. Whether receive has
    // something to take now: bytes read ahead, or the socket's end or failure, which it reports.
    bool awaitBytes(int timeoutMs);
    // The channel's doorbell (see frame_format.h): a memfd that this side made (opener) or
    // that came with the channel's opening, mapped here; the caller keeps fd. False, and no
    // doorbell, for memory that is not fit: anything but a memfd of the doorbell's
    // size sealed against shrinking and growing, which no write of this side's can fault on.
    // Set before the socket carries a frame.
    bool setDoorbell(int fd, bool opener);
    // A new doorbell for a channel this side opens, or -1.
    static int makeDoorbell();
    bool hasDoorbell() const { return bell_ != nullptr; }
    // Whether the peer rang for a frame not yet received, and not since the last receive. The
    // reader's.
    Bell bell() const;
    // The receive system calls made on this socket so far. The reader's.
    uint64_t receiveCalls() const { return receiveCalls_; }
    // Wakes a blocked reader and makes every later send and receive fail.
    void shutdown();
    // Ends this side's sending only: what the peer sent before can still be read.
    void shutdownWrite();
    // A forked child's copy of the socket goes without touching the parent's.
    void abandon() NO_THREAD_SAFETY_ANALYSIS;  // no lock: another thread may hold it at fork
    // The peer's budgets: for the frames a poller's reader (timeoutMs 0) takes on this socket
    // (a reader that waits for a reply it asked for is not held to it), and for its memory this
    // side keeps mapped.
    void setBudgets(PinBudget* frames, PinBudget* mapped) {
        budget_ = frames;
        mappedBudget_ = mapped;
    }
    // The peer's name for the memory a parcel writes its data into for that peer alone
    // (AParcel::destination): such data is sent in its own memory rather than copied. Set
    // before the socket carries a frame.
    void setDataOwner(uint64_t owner) { dataOwner_ = owner; }
    // The last receive stopped for want of budget (it said kTimedOut): the socket is to be read
    // again once the budget has given bytes back since generation.
    bool awaitsMemory() const { return awaitsMemory_; }
    uint64_t memoryGeneration() const { return memoryGeneration_; }
    // Gives back what went unused since the last call: the shared memory this side sends from
    // (unless a send holds it), and with reader (the caller is the socket's only reader) the
    // read-ahead buffer and the mapping of the peer's memory.
    void releaseIdleMemory(bool reader) EXCLUDES(writeMutex_);
    // The reader gives up the frame in progress, and what it pinned: nothing more is read.
    void discardPartial();

  private:
    // A frame without descriptors on a socket that shares no data (the main socket), waiting
    // for the sender ahead of it, which sends it with its own in one system call.
    struct QueuedFrame {
        iovec iov[4];
        size_t count = 0;
        int startMs = -1;
        int stallMs = -1;
        SendResult result = SendResult::kFailed;
        bool done = false;
    };
    __attribute__((noinline)) SendResult sendDataOtherwise(wire::WireHeader& header,
                                                           const AParcel* parcel, int startMs,
                                                           int stallMs) EXCLUDES(writeMutex_);
    SendResult sendQueued(QueuedFrame* frame) EXCLUDES(writeMutex_, queueMutex_);
    void sendBatch(QueuedFrame* const* frames, size_t count) REQUIRES(writeMutex_);
    // started: part of the frame is out already, so that only stallMs bounds the rest.
    SendResult sendAll(msghdr* message, int startMs, int stallMs, bool started = false)
            REQUIRES(writeMutex_);
    // The frame of header and the data after headroom (ByteBuffer::headroom()).
    inline SendResult sendFromHeadroom(const wire::WireHeader& header, uint8_t* headroom,
                                       int startMs, int stallMs) REQUIRES(writeMutex_);
    // Inline: the send of nearly every one-way call.
    inline SendResult sendFlat(const uint8_t* bytes, size_t size, int startMs, int stallMs)
            REQUIRES(writeMutex_);
    // Where the data of frame goes: kSharedDataAttached once it is in memory of this side's,
    // *memory then, or kSharedDataSegment, the segment in *segment, when it lies in the
    // parcel's own memory already.
    wire::DataPlace placeData(const OutgoingFrame& frame, int* memory, wire::WireSegment* segment)
            REQUIRES(writeMutex_);
    FrameError adoptPeerMemory(int fd);  // takes fd when it succeeds
    // Holds the frame being received to the budget for bytes in all; false: it waits.
    bool pin(size_t bytes, int timeoutMs);
    void unpinAll();
    void dropShared() REQUIRES(writeMutex_);
    void unmapPeer();
    FrameError copySharedData(const wire::WireSegment& segment);
    FrameError fill(int timeoutMs);
    bool setReceiveTimeout(int timeoutMs);
    FrameError receiveInto(uint8_t* into, size_t room, int timeoutMs, size_t* got);
    FrameError receiveHeader(int timeoutMs);
    FrameError receiveData(int timeoutMs);
    FrameError receiveTail(int timeoutMs);
    // The descriptors the frame being received comes with, its data's memory among them.
    size_t frameFdCount() const;

    // Memory mapped read and write (this side's) or read-only (the peer's).
    struct Mapping {
        uint8_t* base = nullptr;
        size_t size = 0;
        void reset();
    };
    // The peer's, shared with the parcels whose data it still holds (AParcel::Deferred).
    struct PeerMapping : Mapping {
        PeerMapping(uint8_t* base, size_t size) : Mapping{base, size} {}
        ~PeerMapping() { reset(); }
        PeerMapping(const PeerMapping&) = delete;
        PeerMapping& operator=(const PeerMapping&) = delete;
    };

    // Tells the peer that this side has sent: rings the doorbell, if there is one.
    void ring();
    void unmapDoorbell();

    int fd_;
    const bool sharesData_;
    // The doorbell's mapping; this side's word in it, which only it writes, and the peer's,
    // which only the reader reads and which nothing trusts.
    void* doorbell_ = nullptr;
    uint32_t* ring_ = nullptr;
    const uint32_t* bell_ = nullptr;
    std::atomic<uint32_t> rings_{0};  // frames sent, and the end
    uint32_t heard_ = 0;              // the peer's word before the last receive
    uint32_t taken_ = 0;              // frames received whole
    uint64_t receiveCalls_ = 0;
    uint64_t dataOwner_ = 0;
    Mutex writeMutex_;
    int sharedFd_ GUARDED_BY(writeMutex_) = -1;  // this side's memory, sent with each frame
    Mapping shared_ GUARDED_BY(writeMutex_);
    bool sharedUsed_ GUARDED_BY(writeMutex_) = false;    // since the last releaseIdleMemory
    bool sharedFailed_ GUARDED_BY(writeMutex_) = false;  // no memory could be made: the socket
    std::atomic<uint32_t> queueing_{0};                  // senders in sendQueued
    Mutex queueMutex_;                                   // after writeMutex_
    std::vector<QueuedFrame*> queue_ GUARDED_BY(queueMutex_);
    bool combining_ GUARDED_BY(queueMutex_) = false;  // a sender is sending the queue's frames
    std::vector<QueuedFrame*> batch_ GUARDED_BY(writeMutex_);
    CondVar queueSent_;
    // Owned by the reader.
    ByteBuffer readBuffer_;
    size_t readStart_ = 0;
    size_t readEnd_ = 0;
    bool readUsed_ = false;  // since the last releaseIdleMemory
    bool readShort_ = false;
    PendingFds receivedFds_;
    FrameError deferred_ = FrameError::kNone;  // what awaitBytes met, for the next receive
    int receiveTimeoutMs_ = 0;                 // the socket's own, 0 while none is set
    int peerFd_ = -1;  // the memory the frame being received came with, when not mapped
    size_t peerFdSize_ = 0;
    // The peer's memory of an earlier frame, kept for its next ones.
    std::shared_ptr<PeerMapping> peerShared_;
    dev_t peerDevice_ = 0;
    ino_t peerInode_ = 0;
    bool peerSharedUsed_ = false;  // since the last releaseIdleMemory
    PinBudget* mappedBudget_ = nullptr;
    PinBudget* budget_ = nullptr;
    size_t pinned_ = 0;  // of the frame being received
    bool awaitsMemory_ = false;
    uint64_t memoryGeneration_ = 0;
    // The frame being received, and how far it has come.
    enum class Stage { kHeader, kData, kTail } stage_ = Stage::kHeader;
    RawFrame partial_;
    size_t dataHave_ = 0;
};

}  // namespace binder_host
