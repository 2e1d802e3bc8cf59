// Frame channel: one socket's send and receive, with the frame checks.

#include "frame_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace binder_host {

using namespace wire;

namespace {
constexpr size_t kReadChunk = 16 * 1024;
// Read-ahead stops here: the data of a large frame is received straight into its parcel.
constexpr size_t kReadAhead = 8 * 1024;
// Frames carry at most kMaxFrameFds each and their data's memory; a pile of descriptors is a
// peer's nonsense.
constexpr size_t kMaxPendingFds = 4 * (kMaxFrameFds + 1);
// Memory that neither side can change any more, nor cut short under the receiver's mapping.
constexpr int kDataSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

std::atomic<size_t> gSharedDataThreshold{256 * 1024};
std::atomic<uint64_t> gSharedDataFrames{0};

// A sealed memfd holding data, or -1 when none can be made (the data then goes on the socket).
int sealedCopy(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("binder-data", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0 && errno != EINTR) break;
        if (written > 0) done += static_cast<size_t>(written);
    }
    if (done != size || ::fcntl(fd, F_ADD_SEALS, kDataSeals) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Maps the data of header from fd, which must be sealed memory that holds all of it. Memory
// that cannot be mapped is copied out instead: sealed, it cannot change while it is read.
FrameError adoptSharedData(int fd, const WireHeader& header, ByteBuffer* data) {
    struct stat status {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || seals < 0 ||
        (seals & kDataSeals) != kDataSeals) {
        return FrameError::kUnsealedSharedData;
    }
    const auto memory = static_cast<uint64_t>(status.st_size);
    if (header.dataOffset > memory || header.dataSize > memory - header.dataOffset) {
        return FrameError::kSharedDataPastMemory;
    }
    gSharedDataFrames.fetch_add(1, std::memory_order_relaxed);
    if (header.dataSize == 0) return FrameError::kNone;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t start = header.dataOffset / page * page;
    const size_t length = header.dataOffset - start + header.dataSize;
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd,
                        static_cast<off_t>(start));
    if (base != MAP_FAILED) {
        data->adoptMapping(base, length,
                           static_cast<const uint8_t*>(base) + (header.dataOffset - start),
                           header.dataSize);
        return FrameError::kNone;
    }
    try {
        data->resize(header.dataSize);
    } catch (const std::bad_alloc&) {
        return FrameError::kReceiveFailed;
    }
    size_t done = 0;
    while (done < header.dataSize) {
        const ssize_t got = ::pread(fd, data->writable() + done, header.dataSize - done,
                                    static_cast<off_t>(header.dataOffset + done));
        if (got <= 0 && errno != EINTR) return FrameError::kReceiveFailed;
        if (got > 0) done += static_cast<size_t>(got);
    }
    return FrameError::kNone;
}

}  // namespace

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
    if (header.dataPlace > kSharedData) return FrameError::kUnknownDataPlace;
    if (header.descriptorBytes >
        std::min<size_t>(size_t{header.objectCount} * kMaxDescriptor, kMaxDescriptorBytes)) {
        return FrameError::kDescriptorBytesTooLarge;
    }
    return FrameError::kNone;
}

FrameError checkObjects(const WireHeader& header, const std::vector<WireObject>& objects) {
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

FrameChannel::~FrameChannel() {
    for (int received : receivedFds_) ::close(received);
    if (fd_ >= 0) ::close(fd_);
}

void FrameChannel::shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

void FrameChannel::abandon() {
    receivedFds_.clear();  // the parent's too: closing them here would not close theirs
    ::close(fd_);
    fd_ = -1;
}

bool FrameChannel::send(OutgoingFrame& frame, int stallMs) {
    WireHeader& header = frame.header;
    header.magic = kMagic;
    header.dataSize =
            frame.parcel != nullptr ? static_cast<uint32_t>(frame.parcel->data.size()) : 0;
    header.objectCount = static_cast<uint32_t>(frame.objects.size());
    header.descriptorBytes = static_cast<uint32_t>(frame.descriptors.size());
    header.fdCount = static_cast<uint32_t>(frame.fdCount);
    if (frame.fdCount > kMaxFrameFds) return false;
    int fds[kMaxFrameFds + 1];
    std::copy(frame.fds, frame.fds + frame.fdCount, fds);
    size_t fdCount = frame.fdCount;
    int shared = -1;
    if (header.dataSize > 0 && header.dataSize >= sharedDataThreshold()) {
        shared = sealedCopy(frame.parcel->data.data(), header.dataSize);
    }
    header.dataPlace = shared >= 0 ? kSharedData : kInlineData;
    header.dataOffset = 0;
    if (shared >= 0) fds[fdCount++] = shared;

    iovec iov[4];
    size_t count = 0;
    iov[count++] = {&header, sizeof header};
    if (header.dataSize > 0 && shared < 0) {
        iov[count++] = {const_cast<uint8_t*>(frame.parcel->data.data()), header.dataSize};
    }
    if (!frame.objects.empty()) {
        iov[count++] = {frame.objects.data(), frame.objects.size() * sizeof(WireObject)};
    }
    if (!frame.descriptors.empty()) {
        iov[count++] = {frame.descriptors.data(), frame.descriptors.size()};
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    if (fdCount > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * fdCount);
    }
    bool sent;
    {
        MutexLock lock(writeMutex_);
        sent = sendAll(&message, stallMs);
    }
    if (shared >= 0) ::close(shared);
    return sent;
}

// Sends until the socket has taken every byte: a large frame goes in parts.
bool FrameChannel::sendAll(msghdr* message, int stallMs) {
    const int flags = MSG_NOSIGNAL | (stallMs >= 0 ? MSG_DONTWAIT : 0);
    while (message->msg_iovlen > 0) {
        const ssize_t sent = ::sendmsg(fd_, message, flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || stallMs < 0) return false;
            // A peer that takes nothing for this long is not reading: it is let go of.
            pollfd writable{fd_, POLLOUT, 0};
            int polled;
            do {
                polled = ::poll(&writable, 1, stallMs);
            } while (polled < 0 && errno == EINTR);
            if (polled <= 0) return false;
            continue;
        }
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
    return true;
}

// One receive into [into, into + room), keeping the descriptors passed along. A bounded wait
// tries first and polls only when nothing is there yet.
FrameError FrameChannel::receiveInto(uint8_t* into, size_t room, int timeoutMs, size_t* got) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPendingFds)];
    iovec iov{into, room};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    const int flags = MSG_CMSG_CLOEXEC | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
    ssize_t received;
    for (;;) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        received = ::recvmsg(fd_, &message, flags);
        if (received >= 0 || errno == EINTR) {
            if (received >= 0) break;
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || timeoutMs < 0) {
            return FrameError::kReceiveFailed;
        }
        pollfd ready{fd_, POLLIN, 0};
        int polled;
        do {
            polled = timeoutMs == 0 ? 0 : ::poll(&ready, 1, timeoutMs);
        } while (polled < 0 && errno == EINTR);
        if (polled == 0) return FrameError::kTimedOut;
        timeoutMs = 0;  // it is ready: the next try takes what is there
    }
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg != nullptr;
         cmsg = CMSG_NXTHDR(&message, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
        const size_t n = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
            receivedFds_.push_back(fd);
        }
    }
    if ((message.msg_flags & MSG_CTRUNC) != 0 || receivedFds_.size() > kMaxPendingFds) {
        return FrameError::kControlTruncated;
    }
    *got = static_cast<size_t>(received);
    return received == 0 ? FrameError::kPeerClosed : FrameError::kNone;
}

FrameError FrameChannel::fill(int timeoutMs) {
    if (readStart_ > 0 && readStart_ == readEnd_) readStart_ = readEnd_ = 0;
    if (readBuffer_.size() - readEnd_ < kReadChunk / 4) {
        if (readStart_ > 0) {
            std::memmove(readBuffer_.writable(), readBuffer_.data() + readStart_,
                         readEnd_ - readStart_);
            readEnd_ -= readStart_;
            readStart_ = 0;
        }
        if (readBuffer_.size() - readEnd_ < kReadChunk / 4) {
            readBuffer_.resize(readBuffer_.size() + kReadChunk);
        }
    }
    size_t got = 0;
    const FrameError error =
            receiveInto(readBuffer_.writable() + readEnd_,
                        std::min(readBuffer_.size() - readEnd_, kReadAhead), timeoutMs, &got);
    readEnd_ += got;
    return error;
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
    readStart_ += sizeof header;
    partial_.parcel = std::make_unique<AParcel>();
    dataHave_ = 0;
    stage_ = header.dataPlace == kSharedData ? Stage::kTail : Stage::kData;
    return FrameError::kNone;
}

size_t FrameChannel::frameFdCount() const {
    return partial_.header.fdCount + (partial_.header.dataPlace == kSharedData ? 1 : 0);
}

// The data is taken from what is read ahead, the rest received straight into the parcel, so a
// large transaction is copied once on this side. The parcel grows as the bytes come, so that a
// header alone never makes this side hold the size it claims.
FrameError FrameChannel::receiveData(int timeoutMs) {
    constexpr size_t kGrowth = 64 * 1024;
    const size_t size = partial_.header.dataSize;
    ByteBuffer& data = partial_.parcel->data;
    while (dataHave_ < size) {
        if (data.size() == dataHave_) {
            data.resize(std::min(size, std::max(2 * dataHave_, dataHave_ + kGrowth)));
        }
        const size_t buffered = std::min(readEnd_ - readStart_, data.size() - dataHave_);
        if (buffered > 0) {
            copyBytes(data.writable() + dataHave_, readBuffer_.data() + readStart_, buffered);
            readStart_ += buffered;
            dataHave_ += buffered;
            continue;
        }
        size_t got = 0;
        const FrameError error =
                receiveInto(data.writable() + dataHave_, data.size() - dataHave_, timeoutMs, &got);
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
    while (readEnd_ - readStart_ < objectBytes + header.descriptorBytes) {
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
    readStart_ += objectBytes + header.descriptorBytes;
    for (uint32_t i = 0; i < header.fdCount; ++i) {
        partial_.fds.push(receivedFds_.front());
        receivedFds_.pop_front();
    }
    FrameError error = FrameError::kNone;
    if (header.dataPlace == kSharedData) {
        const int memory = receivedFds_.front();
        receivedFds_.pop_front();
        error = adoptSharedData(memory, header, &partial_.parcel->data);
        ::close(memory);  // a mapping outlives its descriptor
    }
    // Descriptors arrive with the first bytes of the frame they were sent with: any left over
    // once nothing more is buffered were sent with no frame declaring them.
    if (!hasBuffered() && !receivedFds_.empty()) return FrameError::kUndeclaredFds;
    stage_ = Stage::kHeader;
    return error != FrameError::kNone ? error : checkObjects(header, partial_.objects);
}

FrameError FrameChannel::receive(RawFrame* frame, int timeoutMs) {
    FrameError error = FrameError::kNone;
    if (stage_ == Stage::kHeader) error = receiveHeader(timeoutMs);
    if (error == FrameError::kNone && stage_ == Stage::kData) error = receiveData(timeoutMs);
    if (error == FrameError::kNone && stage_ == Stage::kTail) error = receiveTail(timeoutMs);
    if (error == FrameError::kNone) {
        *frame = std::move(partial_);
        partial_ = RawFrame();
    }
    return error;
}

}  // namespace binder_host

namespace binder_host {

const char* frameErrorName(FrameError error) {
    static const char* const kNames[kFrameErrorCount] = {
            "None",
            "LocalClose",
            "PeerClosed",
            "ReceiveFailed",
            "SendFailed",
            "TimedOut",
            "TruncatedFrame",
            "BadMagic",
            "UnknownFrameKind",
            "DataTooLarge",
            "MisalignedData",
            "TooManyObjects",
            "TooManyFds",
            "DescriptorBytesTooLarge",
            "ControlTruncated",
            "MissingFds",
            "UndeclaredFds",
            "ObjectPastData",
            "BadObjectKind",
            "DescriptorTooLong",
            "DescriptorCountMismatch",
            "UnknownHandle",
            "UnexpectedFrame",
            "BadChannel",
            "UnknownDataPlace",
            "UnsealedSharedData",
            "SharedDataPastMemory",
    };
    const auto index = static_cast<size_t>(error);
    return index < kFrameErrorCount ? kNames[index] : "Unknown";
}

}  // namespace binder_host
