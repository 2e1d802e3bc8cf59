// Frame channel: one socket's send and receive, with the frame checks.

#include "frame_channel.h"

#include "fd_passing.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace binder_host {

using namespace wire;

namespace {
constexpr size_t kReadChunk = 16 * 1024;
// A frame up to this size is sent from one flat copy of its parts.
constexpr size_t kFlatBytes = 2048;
static_assert(sizeof(WireHeader) <= ByteBuffer::kHeadroom);
// Read-ahead stops here: the data of a large frame is received straight into its parcel.
constexpr size_t kReadAhead = 8 * 1024;
// Memory that the peer can neither cut short under this side's mapping nor grow.
constexpr int kSharedSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
// The most data a frame carries, so the memory of a socket holds any frame's.
constexpr size_t kSharedBytes = kBinderBufferBytes;
// A socket's memory is sized by use, in powers of two from this up to kSharedBytes.
constexpr size_t kSharedMinBytes = 64 * 1024;

// A receive that blocks until bytes come, the socket's receive timeout or a signal.
constexpr int kUntilInterrupted = -2;

std::atomic<uint64_t> gSharedDataFrames{0};
std::atomic<size_t> gPeerPinned{0};

// What of the frame's tail the segment takes.
size_t segmentRecordBytes(const WireHeader& header) {
    return header.dataPlace == kSharedDataSegment ? sizeof(WireSegment) : 0;
}

// How long a socket has taken nothing of a send. The clock is read only once it takes nothing,
// so a send that goes at once costs the system call alone.
class IdleClock {
  public:
    void taken() { idle_ = false; }
    long waitedMs() {
        const auto now = std::chrono::steady_clock::now();
        if (!idle_) {
            idle_ = true;
            since_ = now;
        }
        return static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count());
    }

  private:
    bool idle_ = false;
    std::chrono::steady_clock::time_point since_;
};

// send(2) without the C library's wrapper, which makes it a cancellation point at the cost of two
// atomic operations a call: a frame is never cut short by a cancellation anyway. On x86-64 the
// system call is made in place, which the send of every one-way call saves a call into the C
// library's syscall() for.
ssize_t sendPlain(int fd, const void* bytes, size_t size, int flags) {
#if defined(__x86_64__)
    long result = SYS_sendto;
    register long flagsArg __asm__("r10") = flags;
    register long addressArg __asm__("r8") = 0;
    register long lengthArg __asm__("r9") = 0;
    __asm__ volatile("syscall"
                     : "+a"(result)
                     : "D"(long{fd}), "S"(bytes), "d"(size), "r"(flagsArg), "r"(addressArg),
                       "r"(lengthArg)
                     : "rcx", "r11", "memory");
    if (result < 0 && result > -4096) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
#else
    return ::syscall(SYS_sendto, fd, bytes, size, flags, nullptr, 0);
#endif
}

size_t sharedSizeFor(size_t bytes) {
    size_t size = kSharedMinBytes;
    while (size < bytes) size *= 2;
    return std::min(size, kSharedBytes);
}

}  // namespace

// Measured: below this the socket is as fast (payload_bench, BM_Socket against BM_Shared).
std::atomic<size_t> gSharedDataThreshold{32 * 1024};

size_t peerPinnedBytes() {
    return gPeerPinned.load(std::memory_order_relaxed);
}

size_t frameBytes(const WireHeader& header) {
    return size_t{header.dataSize} + size_t{header.objectCount} * sizeof(WireObject) +
           header.descriptorBytes + segmentRecordBytes(header);
}

bool PinBudget::tryPin(size_t bytes, uint64_t* generation) {
    MutexLock lock(mutex_);
    if (pinned_ + bytes > limit_) {
        *generation = generation_;
        return false;
    }
    pinned_ += bytes;
    gPeerPinned.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

void PinBudget::unpin(size_t bytes) {
    if (bytes == 0) return;
    {
        MutexLock lock(mutex_);
        pinned_ -= std::min(bytes, pinned_);
        ++generation_;
    }
    gPeerPinned.fetch_sub(bytes, std::memory_order_relaxed);
    onUnpinned();
}

void setSharedDataThreshold(size_t bytes) {
    gSharedDataThreshold.store(bytes, std::memory_order_relaxed);
}

size_t sharedDataThreshold() {
    return gSharedDataThreshold.load(std::memory_order_relaxed);
}

uint64_t sharedDataFrameCount() {
    return gSharedDataFrames.load(std::memory_order_relaxed);
}

FdList& FdList::operator=(FdList&& other) noexcept {
    closeAll();
    fds_ = std::move(other.fds_);
    other.fds_.clear();
    return *this;
}

int FdList::takeFirst() {
    if (fds_.empty()) return -1;
    const int fd = fds_.front();
    fds_.erase(fds_.begin());
    return fd;
}

void FdList::closeAll() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
}

FrameError checkHeader(const WireHeader& header) {
    if (header.magic != kMagic) return FrameError::kBadMagic;
    if (header.type < kTransaction || header.type > kOpenChannel) {
        return FrameError::kUnknownFrameKind;
    }
    if (header.dataSize > kBinderBufferBytes) return FrameError::kDataTooLarge;
    if (header.dataSize % 4 != 0) return FrameError::kMisalignedData;
    if (header.objectCount > header.dataSize / kBinderFieldSize) {
        return FrameError::kTooManyObjects;
    }
    if (header.fdCount > kMaxFrameFds) return FrameError::kTooManyFds;
    if (header.dataPlace > kSharedDataSegment) return FrameError::kUnknownDataPlace;
    if (header.descriptorBytes >
        std::min<size_t>(size_t{header.objectCount} * kMaxDescriptor, kMaxDescriptorBytes)) {
        return FrameError::kDescriptorBytesTooLarge;
    }
    return FrameError::kNone;
}

FrameError checkObjects(const WireHeader& header, const WireObjects& objects) {
    uint64_t nextFree = 0;
    size_t descriptorTotal = 0;
    for (const auto& object : objects) {
        if (object.offset % 4 != 0 || object.offset < nextFree ||
            uint64_t{object.offset} + kBinderFieldSize > header.dataSize) {
            return FrameError::kObjectPastData;
        }
        if (object.kind > kReceiverBinder) return FrameError::kBadObjectKind;
        if (object.descriptorSize > kMaxDescriptor) return FrameError::kDescriptorTooLong;
        nextFree = uint64_t{object.offset} + kBinderFieldSize;
        descriptorTotal += object.descriptorSize;
    }
    if (descriptorTotal != header.descriptorBytes) return FrameError::kDescriptorCountMismatch;
    return FrameError::kNone;
}

bool PendingFds::push(int fd) {
    if (count_ == kRoom) {
        ::close(fd);
        return false;
    }
    fds_[(first_ + count_) % kRoom] = fd;
    ++count_;
    return true;
}

int PendingFds::popFront() {
    const int fd = fds_[first_];
    first_ = (first_ + 1) % kRoom;
    --count_;
    return fd;
}

void PendingFds::closeAll() {
    while (!empty()) ::close(popFront());
}

FrameChannel::~FrameChannel() {
    if (fd_ >= 0) ::close(fd_);
    ring();  // a peer that watches the doorbell looks now, and finds the socket's end
    unmapDoorbell();
    unpinAll();
    unmapPeer();
    MutexLock lock(writeMutex_);
    dropShared();
    if (peerFd_ >= 0) ::close(peerFd_);
}

void FrameChannel::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
    ring();
}

namespace {

// The device of the kernel's own memory files, which every memfd lives on: unlike a tmpfs
// mounted with a size, it never fails a write fault on a page not yet there.
bool onMemfdDevice(dev_t device) {
    static const dev_t memfdDevice = [] {
        const int fd = static_cast<int>(::syscall(SYS_memfd_create, "doorbell", MFD_CLOEXEC));
        struct stat status {};
        const bool known = fd >= 0 && ::fstat(fd, &status) == 0;
        if (fd >= 0) ::close(fd);
        return known ? status.st_dev : dev_t{0};
    }();
    return memfdDevice != 0 && device == memfdDevice;
}

}  // namespace

int FrameChannel::makeDoorbell() {
    const int fd = static_cast<int>(
            ::syscall(SYS_memfd_create, "doorbell", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0) return -1;
    if (::ftruncate(fd, kDoorbellBytes) != 0 || ::fcntl(fd, F_ADD_SEALS, kSharedSeals) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool FrameChannel::setDoorbell(int fd, bool opener) {
    struct stat status {};
    struct statfs filesystem {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !onMemfdDevice(status.st_dev) ||
        ::fstatfs(fd, &filesystem) != 0 || filesystem.f_type != TMPFS_MAGIC || seals < 0 ||
        (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW) ||
        static_cast<uint64_t>(status.st_size) != kDoorbellBytes) {
        return false;
    }
    void* base = ::mmap(nullptr, kDoorbellBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return false;
    unmapDoorbell();
    doorbell_ = base;
    auto* bytes = static_cast<uint8_t*>(base);
    ring_ = reinterpret_cast<uint32_t*>(bytes + (opener ? kOpenerBellOffset : kAdopterBellOffset));
    bell_ = reinterpret_cast<const uint32_t*>(bytes +
                                              (opener ? kAdopterBellOffset : kOpenerBellOffset));
    heard_ = __atomic_load_n(bell_, __ATOMIC_ACQUIRE);
    return true;
}

void FrameChannel::unmapDoorbell() {
    if (doorbell_ != nullptr) ::munmap(doorbell_, kDoorbellBytes);
    doorbell_ = nullptr;
    ring_ = nullptr;
    bell_ = nullptr;
}

// Stored after the send's system call has put the bytes in the peer's socket: a peer that sees
// the word move finds them there. The count of frames lets the reader tell a ring for a frame it
// took already (its receive blocked and came back before the ring) from one for the next.
void FrameChannel::ring() {
    if (ring_ == nullptr) return;
    const uint32_t count = rings_.fetch_add(1, std::memory_order_relaxed) + 1;
    __atomic_store_n(ring_, count, __ATOMIC_RELEASE);
}

Bell FrameChannel::bell() const {
    if (bell_ == nullptr) return Bell::kNone;
    const uint32_t word = __atomic_load_n(bell_, __ATOMIC_ACQUIRE);
    const bool ahead = static_cast<int32_t>(word - taken_) > 0;
    return ahead && word != heard_ ? Bell::kRang : Bell::kSilent;
}

void FrameChannel::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

void FrameChannel::abandon() {
    receivedFds_.clear();  // the parent's too: closing them here would not close theirs
    ::close(fd_);
    fd_ = -1;
    unmapDoorbell();  // the parent's peer hears only the parent
    if (sharedFd_ >= 0) ::close(sharedFd_);
    sharedFd_ = -1;
    sharedFailed_ = true;
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
}

// The socket nearly always takes a small frame whole at the first try; what it does not take
// goes by sendAll.
SendResult FrameChannel::sendFlat(const uint8_t* bytes, size_t size, int startMs, int stallMs) {
    const ssize_t sent =
            sendPlain(fd_, bytes, size, MSG_NOSIGNAL | (startMs >= 0 ? MSG_DONTWAIT : 0));
    if (sent >= 0 && static_cast<size_t>(sent) == size) return SendResult::kSent;
    const size_t taken = sent > 0 ? static_cast<size_t>(sent) : 0;
    iovec rest{const_cast<uint8_t*>(bytes) + taken, size - taken};
    msghdr message{};
    message.msg_iov = &rest;
    message.msg_iovlen = 1;
    return sendAll(&message, startMs, stallMs, taken > 0);
}

SendResult FrameChannel::send(OutgoingFrame& frame, int startMs, int stallMs) {
    if (frame.fdCount == 0 && !sharesData_ && frame.objects.empty() && frame.descriptors.empty()) {
        return sendData(frame.header, frame.parcel, startMs, stallMs);
    }
    if (frame.parcel != nullptr) settleDeferred(frame.parcel);  // a call passed on whole
    WireHeader& header = frame.header;
    header.magic = kMagic;
    header.dataSize =
            frame.parcel != nullptr ? static_cast<uint32_t>(frame.parcel->data.size()) : 0;
    header.objectCount = static_cast<uint32_t>(frame.objects.size());
    header.descriptorBytes = static_cast<uint32_t>(frame.descriptors.size());
    header.fdCount = static_cast<uint32_t>(frame.fdCount);
    if (frame.fdCount > kMaxFrameFds) return SendResult::kFailed;
    if (frame.fdCount == 0 && !sharesData_) {
        header.dataPlace = kInlineData;
        header.dataOffset = 0;
        QueuedFrame queued;
        queued.iov[queued.count++] = {&header, sizeof header};
        if (header.dataSize > 0) {
            queued.iov[queued.count++] = {const_cast<uint8_t*>(frame.parcel->data.data()),
                                          header.dataSize};
        }
        if (!frame.objects.empty()) {
            queued.iov[queued.count++] = {frame.objects.data(),
                                          frame.objects.size() * sizeof(WireObject)};
        }
        if (!frame.descriptors.empty()) {
            queued.iov[queued.count++] = {frame.descriptors.data(), frame.descriptors.size()};
        }
        queued.startMs = startMs;
        queued.stallMs = stallMs;
        return sendQueued(&queued);
    }
    int fds[kMaxFrameFds + 1];
    std::copy(frame.fds, frame.fds + frame.fdCount, fds);
    size_t fdCount = frame.fdCount;
    MutexLock lock(writeMutex_);
    int memory = -1;
    WireSegment segment{};
    header.dataPlace = placeData(frame, &memory, &segment);
    header.dataOffset = 0;
    if (header.dataPlace != kInlineData) fds[fdCount++] = memory;

    iovec iov[5];
    size_t count = 0;
    iov[count++] = {&header, sizeof header};
    if (header.dataSize > 0 && header.dataPlace == kInlineData) {
        iov[count++] = {const_cast<uint8_t*>(frame.parcel->data.data()), header.dataSize};
    }
    if (!frame.objects.empty()) {
        iov[count++] = {frame.objects.data(), frame.objects.size() * sizeof(WireObject)};
    }
    if (!frame.descriptors.empty()) {
        iov[count++] = {frame.descriptors.data(), frame.descriptors.size()};
    }
    if (header.dataPlace == kSharedDataSegment) iov[count++] = {&segment, sizeof segment};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    if (fdCount > 0) attachFds(&message, control, fds, fdCount);
    const SendResult sent = sendAll(&message, startMs, stallMs);
    if (sent == SendResult::kSent) ring();
    return sent;
}

namespace {

// The sizes and place of a frame of header and data alone.
void setDataHeader(WireHeader& header, uint32_t dataSize) {
    header.magic = kMagic;
    header.dataSize = dataSize;
    header.objectCount = 0;
    header.descriptorBytes = 0;
    header.fdCount = 0;
    header.dataPlace = kInlineData;
    header.dataOffset = 0;
}

}  // namespace

SendResult FrameChannel::sendFromHeadroom(const WireHeader& header, uint8_t* headroom, int startMs,
                                          int stallMs) {
    uint8_t* frame = headroom + ByteBuffer::kHeadroom - sizeof header;
    std::memcpy(frame, &header, sizeof header);
    return sendFlat(frame, sizeof header + header.dataSize, startMs, stallMs);
}

// A frame that finds nobody sending, nearly every one-way call, goes in one plain send from its
// parcel's block, the header written just ahead of the data, with no lock but the socket's.
SendResult FrameChannel::sendData(WireHeader& header, const AParcel* parcel, int startMs,
                                  int stallMs) {
    uint8_t* headroom = parcel != nullptr ? parcel->data.headroom() : nullptr;
    if (headroom != nullptr && !sharesData_ && parcel->deferred.size == 0 &&
        queueing_.load(std::memory_order_relaxed) == 0 && writeMutex_.tryLock()) {
        setDataHeader(header, static_cast<uint32_t>(parcel->data.size()));
        const SendResult sent = sendFromHeadroom(header, headroom, startMs, stallMs);
        writeMutex_.unlock();
        return sent;
    }
    return sendDataOtherwise(header, parcel, startMs, stallMs);
}

// The rest: a socket that shares data, data still in the peer's memory, a parcel without a block
// of its own (a small frame then goes from a flat copy), or a sender met.
SendResult FrameChannel::sendDataOtherwise(WireHeader& header, const AParcel* parcel, int startMs,
                                           int stallMs) {
    if (sharesData_) {
        OutgoingFrame frame;
        frame.header = header;
        frame.parcel = parcel;
        const SendResult sent = send(frame, startMs, stallMs);
        header = frame.header;
        return sent;
    }
    if (parcel != nullptr) settleDeferred(parcel);  // a call passed on whole
    setDataHeader(header, parcel != nullptr ? static_cast<uint32_t>(parcel->data.size()) : 0);
    const size_t total = sizeof header + header.dataSize;
    uint8_t* headroom = parcel != nullptr ? parcel->data.headroom() : nullptr;
    if ((headroom != nullptr || total <= kFlatBytes) &&
        queueing_.load(std::memory_order_relaxed) == 0 && writeMutex_.tryLock()) {
        SendResult sent;
        if (headroom != nullptr) {
            sent = sendFromHeadroom(header, headroom, startMs, stallMs);
        } else {
            alignas(8) uint8_t flat[kFlatBytes];
            std::memcpy(flat, &header, sizeof header);
            if (header.dataSize > 0) {
                std::memcpy(flat + sizeof header, parcel->data.data(), header.dataSize);
            }
            sent = sendFlat(flat, total, startMs, stallMs);
        }
        writeMutex_.unlock();
        return sent;
    }
    QueuedFrame queued;
    queued.iov[queued.count++] = {&header, sizeof header};
    if (header.dataSize > 0) {
        queued.iov[queued.count++] = {const_cast<uint8_t*>(parcel->data.data()), header.dataSize};
    }
    queued.startMs = startMs;
    queued.stallMs = stallMs;
    return sendQueued(&queued);
}

// Senders that meet on the socket send together: the first sends what queued meanwhile with its
// own frame in one system call (a stream of one-way calls from several threads costs one send a
// batch), then leaves the next batch to one of the senders in it. A sender's frames keep their
// order, since each send returns only once its frame is out. A sender that finds no other here
// sends its own frame without the queue, and with no lock but the socket's (sendData tries that
// before it counts itself here: a sender it meets there queues).
SendResult FrameChannel::sendQueued(QueuedFrame* frame) {
    struct Counted {
        std::atomic<uint32_t>& count;
        ~Counted() { count.fetch_sub(1, std::memory_order_release); }
    } counted{queueing_};
    if (queueing_.fetch_add(1, std::memory_order_acquire) == 0) {
        MutexLock write(writeMutex_);
        sendBatch(&frame, 1);
        return frame->result;
    }
    {
        MutexLock lock(queueMutex_);
        queue_.push_back(frame);
        while (!frame->done && combining_) queueSent_.wait(queueMutex_);
        if (frame->done) return frame->result;
        combining_ = true;
    }
    MutexLock write(writeMutex_);
    {
        MutexLock lock(queueMutex_);
        batch_.swap(queue_);
    }
    constexpr size_t kBatchFrames = 64;  // 4 parts each, well within IOV_MAX
    for (size_t first = 0; first < batch_.size(); first += kBatchFrames) {
        sendBatch(batch_.data() + first, std::min(kBatchFrames, batch_.size() - first));
    }
    {
        MutexLock lock(queueMutex_);
        for (QueuedFrame* sent : batch_) sent->done = true;  // its sender may go at once
        combining_ = false;
    }
    batch_.clear();
    queueSent_.notifyAll();
    return frame->result;
}

// Each frame of the batch as send() would send it alone: one the peer takes nothing of within
// its startMs is left out (kStalled), and once any byte of a frame is out the rest of it follows.
void FrameChannel::sendBatch(QueuedFrame* const* frames, size_t count) {
    if (count == 1) {
        // A small frame goes from one copy of its parts: one part is cheaper for the kernel to
        // take than several, and goes by plain send.
        QueuedFrame& frame = *frames[0];
        size_t total = 0;
        for (size_t part = 0; part < frame.count; ++part) total += frame.iov[part].iov_len;
        if (frame.count > 1 && total <= kFlatBytes) {
            alignas(8) uint8_t flat[kFlatBytes];
            size_t at = 0;
            for (size_t part = 0; part < frame.count; ++part) {
                std::memcpy(flat + at, frame.iov[part].iov_base, frame.iov[part].iov_len);
                at += frame.iov[part].iov_len;
            }
            frame.result = sendFlat(flat, total, frame.startMs, frame.stallMs);
            return;
        }
        msghdr message{};
        message.msg_iov = frame.iov;
        message.msg_iovlen = frame.count;
        frame.result = sendAll(&message, frame.startMs, frame.stallMs);
        return;
    }
    constexpr int kRetryMs = 20;
    iovec iov[64 * 4];
    size_t ends[64];  // where each frame's parts end in iov
    size_t parts = 0;
    for (size_t i = 0; i < count; ++i) {
        for (size_t part = 0; part < frames[i]->count; ++part) iov[parts++] = frames[i]->iov[part];
        ends[i] = parts;
    }
    size_t next = 0;     // the next part to send
    size_t current = 0;  // the frame it belongs to
    bool started = false;
    IdleClock idle;
    auto failFrom = [&](size_t from) {
        for (size_t i = from; i < count; ++i) frames[i]->result = SendResult::kFailed;
    };
    while (current < count) {
        QueuedFrame& frame = *frames[current];
        const int limitMs = started ? frame.stallMs : frame.startMs;
        msghdr message{};
        message.msg_iov = iov + next;
        message.msg_iovlen = parts - next;
        const ssize_t sent =
                ::sendmsg(fd_, &message, MSG_NOSIGNAL | (limitMs >= 0 ? MSG_DONTWAIT : 0));
        if (sent < 0) {
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || limitMs < 0) return failFrom(current);
            const long waited = idle.waitedMs();
            if (waited >= limitMs) {
                if (started) return failFrom(current);
                frame.result = SendResult::kStalled;  // none of it went: the next may go
                next = ends[current++];
                continue;
            }
            pollfd writable{fd_, POLLOUT, 0};
            ::poll(&writable, 1, static_cast<int>(std::min<long>(kRetryMs, limitMs - waited)));
            continue;
        }
        idle.taken();
        size_t left = static_cast<size_t>(sent);
        while (next < parts && left >= iov[next].iov_len) {
            left -= iov[next].iov_len;
            ++next;
            while (current < count && next == ends[current]) {
                frames[current++]->result = SendResult::kSent;
            }
        }
        if (left > 0) {
            iov[next].iov_base = static_cast<char*>(iov[next].iov_base) + left;
            iov[next].iov_len -= left;
        }
        started = current < count && (left > 0 || next > (current == 0 ? 0 : ends[current - 1]));
    }
}

// Data that a parcel wrote into memory for this peer alone goes as it lies, with its largest
// array as the segment of a transaction, which the parcel keeps as it is until the reply.
// Other data is copied into this socket's memory, made when first needed, as large as the
// frame's data asks (rounded up, so that sizes a little apart share it), and kept while frames
// use it: its pages, once touched, serve every later frame without a fault. The peer holds it
// only while it receives a frame.
DataPlace FrameChannel::placeData(const OutgoingFrame& frame, int* memory, WireSegment* segment) {
    const size_t size = frame.parcel != nullptr ? frame.parcel->data.size() : 0;
    if (!sharesData_ || size == 0 || size < sharedDataThreshold() || size > kSharedBytes) {
        return kInlineData;
    }
    const AParcel& parcel = *frame.parcel;
    if (parcel.data.sharedFd() >= 0 && dataOwner_ != 0 && parcel.data.owner() == dataOwner_) {
        *memory = parcel.data.sharedFd();
        if (frame.header.type != kTransaction || parcel.segmentEnd <= parcel.segmentAt ||
            parcel.segmentEnd > size) {
            return kSharedDataAttached;
        }
        *segment = {static_cast<uint32_t>(parcel.segmentAt),
                    static_cast<uint32_t>(parcel.segmentEnd - parcel.segmentAt)};
        return kSharedDataSegment;
    }
    if (sharedFailed_) return kInlineData;
    if (shared_.size < size) {
        dropShared();
        const size_t made = sharedSizeFor(size);
        sharedFd_ = ::memfd_create("binder-data", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        void* base = MAP_FAILED;
        if (sharedFd_ >= 0 && ::ftruncate(sharedFd_, static_cast<off_t>(made)) == 0 &&
            ::fcntl(sharedFd_, F_ADD_SEALS, kSharedSeals) == 0) {
            base = ::mmap(nullptr, made, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd_, 0);
        }
        if (base == MAP_FAILED) {
            dropShared();
            sharedFailed_ = true;
            return kInlineData;
        }
        shared_ = {static_cast<uint8_t*>(base), made};
    }
    copyToShared(shared_.base, parcel.data.data(), size);
    sharedUsed_ = true;
    *memory = sharedFd_;
    return kSharedDataAttached;
}

void FrameChannel::dropShared() {
    shared_.reset();
    if (sharedFd_ >= 0) ::close(sharedFd_);
    sharedFd_ = -1;
}

// The peer may still be reading the last frame's data: it holds the memory through the
// descriptor that came with the frame, so dropping this side's does not change what it reads.
void FrameChannel::releaseIdleMemory(bool reader) {
    if (writeMutex_.tryLock()) {
        if (!sharedUsed_) dropShared();
        sharedUsed_ = false;
        writeMutex_.unlock();
    }
    if (!reader) return;
    if (!readUsed_ && stage_ == Stage::kHeader && !hasBuffered() && receivedFds_.empty()) {
        readBuffer_ = ByteBuffer();
        readStart_ = readEnd_ = 0;
    }
    readUsed_ = false;
    if (!peerSharedUsed_) unmapPeer();
    peerSharedUsed_ = false;
}

void FrameChannel::discardPartial() {
    partial_ = RawFrame();
    stage_ = Stage::kHeader;
    unpinAll();
}

// A parcel that still holds some of the peer's data keeps the mapping until it is done with it;
// such a parcel is a two-way call being served, at most one per binder thread the peer's calls
// may hold.
void FrameChannel::unmapPeer() {
    if (peerShared_ == nullptr) return;
    const size_t size = peerShared_->size;
    peerShared_.reset();
    if (mappedBudget_ != nullptr) mappedBudget_->unpin(size);
}

bool FrameChannel::pin(size_t bytes, int timeoutMs) {
    if (budget_ == nullptr || timeoutMs != 0 || bytes <= pinned_) return true;
    awaitsMemory_ = !budget_->tryPin(bytes - pinned_, &memoryGeneration_);
    if (awaitsMemory_) return false;
    pinned_ = bytes;
    return true;
}

void FrameChannel::unpinAll() {
    if (pinned_ == 0) return;
    budget_->unpin(std::exchange(pinned_, 0));
}

void FrameChannel::Mapping::reset() {
    if (base != nullptr) ::munmap(base, size);
    base = nullptr;
    size = 0;
}

// Sends until the socket has taken every byte: a large frame goes in parts. A bounded wait
// tries again every little while rather than polling for the socket to be writable, which it
// reports only once three quarters of its buffer are free: a peer that reads slowly takes a
// little at a time. A single part without descriptors goes by plain send.
SendResult FrameChannel::sendAll(msghdr* message, int startMs, int stallMs, bool started) {
    constexpr int kRetryMs = 20;
    IdleClock idle;
    while (message->msg_iovlen > 0) {
        const int limitMs = started ? stallMs : startMs;
        const int flags = MSG_NOSIGNAL | (limitMs >= 0 ? MSG_DONTWAIT : 0);
        const ssize_t sent = message->msg_iovlen == 1 && message->msg_controllen == 0
                                     ? sendPlain(fd_, message->msg_iov->iov_base,
                                                 message->msg_iov->iov_len, flags)
                                     : ::sendmsg(fd_, message, flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || limitMs < 0) {
                return SendResult::kFailed;
            }
            const long waited = idle.waitedMs();
            if (waited >= limitMs) return started ? SendResult::kFailed : SendResult::kStalled;
            pollfd writable{fd_, POLLOUT, 0};
            ::poll(&writable, 1, static_cast<int>(std::min<long>(kRetryMs, limitMs - waited)));
            continue;
        }
        started = true;
        idle.taken();
        message->msg_control = nullptr;  // the descriptors went with the first byte
        message->msg_controllen = 0;
        size_t left = static_cast<size_t>(sent);
        while (message->msg_iovlen > 0 && left >= message->msg_iov->iov_len) {
            left -= message->msg_iov->iov_len;
            ++message->msg_iov;
            --message->msg_iovlen;
        }
        if (message->msg_iovlen > 0) {
            message->msg_iov->iov_base = static_cast<char*>(message->msg_iov->iov_base) + left;
            message->msg_iov->iov_len -= left;
        }
    }
    return SendResult::kSent;
}

// One receive into [into, into + room), keeping the descriptors passed along. A bounded wait
// tries first and polls only when nothing is there yet.
FrameError FrameChannel::receiveInto(uint8_t* into, size_t room, int timeoutMs, size_t* got) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * PendingFds::kMax)];
    iovec iov{into, room};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    const int flags = MSG_CMSG_CLOEXEC | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
    ssize_t received;
    for (;;) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Whatever the peer rang for before this receive, the receive takes.
        if (bell_ != nullptr) heard_ = __atomic_load_n(bell_, __ATOMIC_ACQUIRE);
        ++receiveCalls_;
        received = ::recvmsg(fd_, &message, flags);
        if (received >= 0) break;
        const bool wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK;
        if (timeoutMs == kUntilInterrupted && (wouldBlock || errno == EINTR)) {
            return FrameError::kTimedOut;
        }
        if (errno == EINTR) continue;
        if (!wouldBlock) return FrameError::kReceiveFailed;
        // A blocking receive meets the receive timeout a lingering looper set: it waits on.
        if (timeoutMs < 0) continue;
        pollfd ready{fd_, POLLIN, 0};
        int polled;
        do {
            polled = timeoutMs == 0 ? 0 : ::poll(&ready, 1, timeoutMs);
        } while (polled < 0 && errno == EINTR);
        if (polled == 0) return FrameError::kTimedOut;
        timeoutMs = 0;  // it is ready: the next try takes what is there
    }
    bool kept = true;
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg != nullptr;
         cmsg = CMSG_NXTHDR(&message, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        const size_t n = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
            kept = receivedFds_.push(fd) && kept;
        }
    }
    if (!kept || (message.msg_flags & MSG_CTRUNC) != 0 || receivedFds_.size() > PendingFds::kMax) {
        return FrameError::kControlTruncated;
    }
    *got = static_cast<size_t>(received);
    return received == 0 ? FrameError::kPeerClosed : FrameError::kNone;
}

FrameError FrameChannel::fill(int timeoutMs) {
    readUsed_ = true;
    if (readStart_ > 0 && readStart_ == readEnd_) readStart_ = readEnd_ = 0;
    if (readBuffer_.size() - readEnd_ < kReadChunk / 4) {
        if (readStart_ > 0) {
            std::memmove(readBuffer_.data(), readBuffer_.data() + readStart_,
                         readEnd_ - readStart_);
            readEnd_ -= readStart_;
            readStart_ = 0;
        }
        if (readBuffer_.size() - readEnd_ < kReadChunk / 4) {
            readBuffer_.resize(readBuffer_.size() + kReadChunk);
        }
    }
    size_t got = 0;
    const size_t room = std::min(readBuffer_.size() - readEnd_, kReadAhead);
    const FrameError error = receiveInto(readBuffer_.data() + readEnd_, room, timeoutMs, &got);
    readEnd_ += got;
    readShort_ = got < room;
    return error;
}

bool FrameChannel::setReceiveTimeout(int timeoutMs) {
    if (timeoutMs == receiveTimeoutMs_) return true;
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return false;
    receiveTimeoutMs_ = timeoutMs;
    return true;
}

// The receive timeout stays set on the socket: the kernel arms its timer only while a receive
// sleeps, so a caller that calls again at once costs none, and a looper that lingers costs one
// system call, the receive, and no second descriptor to poll.
bool FrameChannel::awaitBytes(int timeoutMs) {
    const bool blocks = timeoutMs > 0 && setReceiveTimeout(timeoutMs);
    const FrameError error = fill(blocks ? kUntilInterrupted : 0);
    if (error == FrameError::kTimedOut) return hasBuffered();
    if (error != FrameError::kNone) deferred_ = error;
    return true;
}

FrameError FrameChannel::receiveHeader(int timeoutMs) {
    while (readEnd_ - readStart_ < sizeof(WireHeader)) {
        const bool started = hasBuffered();
        const FrameError error = fill(timeoutMs);
        if (error == FrameError::kPeerClosed && started) return FrameError::kTruncatedFrame;
        if (error != FrameError::kNone) return error;
    }
    WireHeader& header = partial_.header;
    std::memcpy(&header, readBuffer_.data() + readStart_, sizeof header);
    if (FrameError error = checkHeader(header); error != FrameError::kNone) return error;
    if (budget_ != nullptr && frameBytes(header) > budget_->limit()) {
        return FrameError::kPastPeerMemory;
    }
    readStart_ += sizeof header;
    partial_.parcel.reset(AParcel_create());
    if (partial_.parcel == nullptr) return FrameError::kReceiveFailed;
    dataHave_ = 0;
    stage_ = header.dataPlace == kInlineData ? Stage::kData : Stage::kTail;
    return FrameError::kNone;
}

size_t FrameChannel::frameFdCount() const {
    return partial_.header.fdCount + (partial_.header.dataPlace >= kSharedDataAttached ? 1 : 0);
}

// Takes fd, the peer's memory for the frame being received: plain shared memory (not huge
// pages, whose faults may fail, nor a file whose reads could block) sealed against shrinking
// and growing, so nothing the peer does to it can fault this side. The mapping of the memory an
// earlier frame came with serves again for the same memory; new memory is mapped read-only
// while the peer's mapped budget has room, and otherwise read with pread, where a hole reads
// as zeros without this side giving it a page.
FrameError FrameChannel::adoptPeerMemory(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return FrameError::kBadSharedMemory;
    // The memory mapped already passed the checks below, and no seal ever comes off: the same
    // file needs no second look. The mapping keeps the file, so its inode is not reused.
    if (peerShared_ != nullptr && peerDevice_ == status.st_dev && peerInode_ == status.st_ino) {
        peerSharedUsed_ = true;
        ::close(fd);
        return FrameError::kNone;
    }
    struct statfs filesystem {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (!S_ISREG(status.st_mode) || ::fstatfs(fd, &filesystem) != 0 ||
        filesystem.f_type != TMPFS_MAGIC || seals < 0 ||
        (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW) ||
        status.st_size <= 0 || static_cast<uint64_t>(status.st_size) > kSharedBytes) {
        return FrameError::kBadSharedMemory;
    }
    const auto size = static_cast<size_t>(status.st_size);
    peerSharedUsed_ = true;
    unmapPeer();
    uint64_t generation = 0;
    if (mappedBudget_ == nullptr || mappedBudget_->tryPin(size, &generation)) {
        void* base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (base != MAP_FAILED) {
            try {
                peerShared_ = std::make_shared<PeerMapping>(static_cast<uint8_t*>(base), size);
            } catch (const std::bad_alloc&) {
                ::munmap(base, size);
                if (mappedBudget_ != nullptr) mappedBudget_->unpin(size);
                return FrameError::kReceiveFailed;
            }
            peerDevice_ = status.st_dev;
            peerInode_ = status.st_ino;
            ::close(fd);  // a mapping outlives its descriptor
            return FrameError::kNone;
        }
        if (mappedBudget_ != nullptr) mappedBudget_->unpin(size);
    }
    peerFd_ = fd;
    peerFdSize_ = size;
    return FrameError::kNone;
}

// Copied out before anything parses it: the peer may write its memory at any time. Memory read
// from its descriptor goes with the copy. A two-way call's segment in mapped memory stays there
// for the parcel to copy once, when its array is read: it is never parsed.
FrameError FrameChannel::copySharedData(const WireSegment& segment) {
    const WireHeader& header = partial_.header;
    size_t memory = 0;  // a frame whose memory came with an earlier one finds none
    if (header.dataPlace != kSharedData) {
        memory = peerFd_ >= 0 ? peerFdSize_ : peerShared_->size;
    }
    FrameError error = FrameError::kNone;
    if (header.dataOffset > memory || header.dataSize > memory - header.dataOffset) {
        error = FrameError::kSharedDataPastMemory;
    } else if (header.dataPlace == kSharedDataSegment &&
               (segment.size == 0 || segment.offset > header.dataSize ||
                segment.size > header.dataSize - segment.offset)) {
        error = FrameError::kBadSegment;
    }
    // Only a two-way call's: it is served before its channel carries another, so what holds
    // the peer's memory is bounded by the calls being served.
    const bool defers = error == FrameError::kNone && header.dataPlace == kSharedDataSegment &&
                        header.type == kTransaction && (header.flags & FLAG_ONEWAY) == 0 &&
                        peerFd_ < 0;
    ByteBuffer& data = partial_.parcel->data;
    if (error == FrameError::kNone) {
        try {
            if (header.dataSize > data.capacity()) {
                adoptKeptBlock(partial_.parcel.get(), header.dataSize);
            }
            data.resize(header.dataSize);
        } catch (const std::bad_alloc&) {
            error = FrameError::kReceiveFailed;
        }
    }
    if (error == FrameError::kNone && peerFd_ < 0) {
        const uint8_t* from = peerShared_->base + header.dataOffset;
        if (defers) {
            const size_t end = size_t{segment.offset} + segment.size;
            copyBytes(data.data(), from, segment.offset);
            copyBytes(data.data() + end, from + end, header.dataSize - end);
            partial_.parcel->deferred = {segment.offset, segment.size, from + segment.offset,
                                         peerShared_};
        } else {
            copyBytes(data.data(), from, header.dataSize);
        }
    }
    for (size_t done = 0; error == FrameError::kNone && peerFd_ >= 0 && done < header.dataSize;) {
        const ssize_t got = ::pread(peerFd_, data.data() + done, header.dataSize - done,
                                    static_cast<off_t>(header.dataOffset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) error = FrameError::kReceiveFailed;
        if (got > 0) done += static_cast<size_t>(got);
    }
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
    if (error == FrameError::kNone) gSharedDataFrames.fetch_add(1, std::memory_order_relaxed);
    return error;
}

// The data is taken from what is read ahead, the rest received straight into the parcel, so a
// large transaction is copied once on this side. The parcel grows as the bytes come, so that a
// header alone never makes this side hold the size it claims.
FrameError FrameChannel::receiveData(int timeoutMs) {
    constexpr size_t kGrowth = 64 * 1024;
    const size_t size = partial_.header.dataSize;
    ByteBuffer& data = partial_.parcel->data;
    // A block this thread keeps anyway may take the whole frame at once.
    if (dataHave_ == 0 && size > data.capacity()) adoptKeptBlock(partial_.parcel.get(), size);
    while (dataHave_ < size) {
        if (data.size() == dataHave_) {
            // Data not all read ahead may keep the frame in progress: it is held to the peer's
            // budget, all of it at once, so that frames holding part of the budget can always
            // finish and give it back.
            if (dataHave_ + (readEnd_ - readStart_) < size && !pin(size, timeoutMs)) {
                return FrameError::kTimedOut;
            }
            data.resize(std::min(size, std::max(2 * dataHave_, dataHave_ + kGrowth)));
        }
        const size_t buffered = std::min(readEnd_ - readStart_, data.size() - dataHave_);
        if (buffered > 0) {
            copyBytes(data.data() + dataHave_, readBuffer_.data() + readStart_, buffered);
            readStart_ += buffered;
            dataHave_ += buffered;
            continue;
        }
        size_t got = 0;
        const FrameError error =
                receiveInto(data.data() + dataHave_, data.size() - dataHave_, timeoutMs, &got);
        if (error != FrameError::kNone) {
            return error == FrameError::kPeerClosed ? FrameError::kTruncatedFrame : error;
        }
        dataHave_ += got;
    }
    data.resize(size);
    stage_ = Stage::kTail;
    return FrameError::kNone;
}

FrameError FrameChannel::receiveTail(int timeoutMs) {
    const WireHeader& header = partial_.header;
    const size_t objectBytes = header.objectCount * sizeof(WireObject);
    const size_t tailBytes = objectBytes + header.descriptorBytes + segmentRecordBytes(header);
    while (readEnd_ - readStart_ < tailBytes) {
        const FrameError error = fill(timeoutMs);
        if (error != FrameError::kNone) {
            return error == FrameError::kPeerClosed ? FrameError::kTruncatedFrame : error;
        }
    }
    if (receivedFds_.size() < frameFdCount()) return FrameError::kMissingFds;
    const uint8_t* cursor = readBuffer_.data() + readStart_;
    partial_.objects.resize(header.objectCount);
    if (objectBytes > 0) std::memcpy(partial_.objects.data(), cursor, objectBytes);
    partial_.descriptors.assign(reinterpret_cast<const char*>(cursor + objectBytes),
                                header.descriptorBytes);
    WireSegment segment{};
    std::memcpy(&segment, cursor + objectBytes + header.descriptorBytes,
                segmentRecordBytes(header));
    readStart_ += tailBytes;
    for (uint32_t i = 0; i < header.fdCount; ++i) {
        partial_.fds.push(receivedFds_.popFront());
    }
    FrameError error = FrameError::kNone;
    if (header.dataPlace >= kSharedDataAttached) {
        const int memory = receivedFds_.popFront();
        error = adoptPeerMemory(memory);
        if (error != FrameError::kNone) ::close(memory);
    }
    if (error == FrameError::kNone && header.dataPlace != kInlineData) {
        error = copySharedData(segment);
    }
    // Descriptors arrive with the first bytes of the frame they were sent with: any left over
    // once nothing more is buffered were sent with no frame declaring them.
    if (!hasBuffered() && !receivedFds_.empty()) return FrameError::kUndeclaredFds;
    stage_ = Stage::kHeader;
    return error != FrameError::kNone ? error : checkObjects(header, partial_.objects);
}

FrameError FrameChannel::receive(RawFrame* frame, int timeoutMs) {
    FrameError error = std::exchange(deferred_, FrameError::kNone);
    awaitsMemory_ = false;
    if (error != FrameError::kNone) return error;
    if (stage_ == Stage::kHeader) error = receiveHeader(timeoutMs);
    if (error == FrameError::kNone && stage_ == Stage::kData) error = receiveData(timeoutMs);
    if (error == FrameError::kNone && stage_ == Stage::kTail) error = receiveTail(timeoutMs);
    if (error == FrameError::kNone) {
        *frame = std::move(partial_);
        partial_ = RawFrame();
        ++taken_;
        unpinAll();  // the frame is its reader's now, counted by the budgets of what it is
    }
    return error;
}

}  // namespace binder_host

namespace binder_host {

const char* frameErrorName(FrameError error) {
    const char* name = detail::frameErrorFacts(error).name;
    return name != nullptr ? name : "Unknown";
}

}  // namespace binder_host
