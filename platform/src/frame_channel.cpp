// Frame channel: one socket's send and receive, with the frame checks.

#include "frame_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace binder_host {

using namespace wire;

namespace {
constexpr size_t kReadChunk = 64 * 1024;
// Read-ahead stops here: the data of a large frame is received straight into its parcel.
constexpr size_t kReadAhead = 8 * 1024;
// Frames carry at most kMaxFrameFds each; a pile of descriptors is a peer's nonsense.
constexpr size_t kMaxPendingFds = 4 * kMaxFrameFds;
}  // namespace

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

bool FrameChannel::send(OutgoingFrame& frame) {
    WireHeader& header = frame.header;
    header.magic = kMagic;
    header.dataSize =
            frame.parcel != nullptr ? static_cast<uint32_t>(frame.parcel->data.size()) : 0;
    header.objectCount = static_cast<uint32_t>(frame.objects.size());
    header.descriptorBytes = static_cast<uint32_t>(frame.descriptors.size());
    header.fdCount = static_cast<uint32_t>(frame.fdCount);

    iovec iov[4];
    size_t count = 0;
    iov[count++] = {&header, sizeof header};
    if (header.dataSize > 0) {
        iov[count++] = {const_cast<uint8_t*>(frame.parcel->data.data()), header.dataSize};
    }
    if (!frame.objects.empty()) {
        iov[count++] = {frame.objects.data(), frame.objects.size() * sizeof(WireObject)};
    }
    if (!frame.descriptors.empty()) {
        iov[count++] = {frame.descriptors.data(), frame.descriptors.size()};
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFrameFds)];
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    if (frame.fdCount > 0) {
        if (frame.fdCount > kMaxFrameFds) return false;
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * frame.fdCount);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * frame.fdCount);
        std::memcpy(CMSG_DATA(cmsg), frame.fds, sizeof(int) * frame.fdCount);
    }
    MutexLock lock(writeMutex_);
    return sendAll(&message);
}

// Sends until the socket has taken every byte: a large frame goes in parts.
bool FrameChannel::sendAll(msghdr* message) {
    while (message->msg_iovlen > 0) {
        const ssize_t sent = ::sendmsg(fd_, message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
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

// One receive into [into, into + room), keeping the descriptors passed along.
FrameError FrameChannel::receiveInto(uint8_t* into, size_t room, int timeoutMs, size_t* got) {
    if (timeoutMs >= 0) {
        pollfd ready{fd_, POLLIN, 0};
        int polled;
        do {
            polled = ::poll(&ready, 1, timeoutMs);
        } while (polled < 0 && errno == EINTR);
        if (polled == 0) return FrameError::kTimedOut;
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPendingFds)];
    iovec iov{into, room};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return FrameError::kReceiveFailed;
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
    const FrameError error =
            receiveInto(readBuffer_.data() + readEnd_,
                        std::min(readBuffer_.size() - readEnd_, kReadAhead), timeoutMs, &got);
    readEnd_ += got;
    return error;
}

// The data is taken from what is read ahead, the rest received straight into the parcel, so a
// large transaction is copied once on this side.
FrameError FrameChannel::receiveData(RawFrame* frame, int timeoutMs) {
    const size_t size = frame->header.dataSize;
    std::vector<uint8_t>& data = frame->parcel->data;
    data.resize(size);
    size_t have = std::min(readEnd_ - readStart_, size);
    if (have > 0) std::memcpy(data.data(), readBuffer_.data() + readStart_, have);
    readStart_ += have;
    while (have < size) {
        size_t got = 0;
        const FrameError error = receiveInto(data.data() + have, size - have, timeoutMs, &got);
        if (error != FrameError::kNone) {
            return error == FrameError::kPeerClosed ? FrameError::kTruncatedFrame : error;
        }
        have += got;
    }
    return FrameError::kNone;
}

FrameError FrameChannel::receive(RawFrame* frame, int timeoutMs) {
    bool started = hasBuffered();
    while (readEnd_ - readStart_ < sizeof(WireHeader)) {
        const FrameError error = fill(timeoutMs);
        if (error == FrameError::kPeerClosed && started) return FrameError::kTruncatedFrame;
        if (error != FrameError::kNone) return error;
        started = true;
    }
    WireHeader& header = frame->header;
    std::memcpy(&header, readBuffer_.data() + readStart_, sizeof header);
    if (FrameError error = checkHeader(header); error != FrameError::kNone) return error;
    readStart_ += sizeof header;

    frame->parcel = std::make_unique<AParcel>();
    if (FrameError error = receiveData(frame, timeoutMs); error != FrameError::kNone) return error;

    const size_t objectBytes = header.objectCount * sizeof(WireObject);
    while (readEnd_ - readStart_ < objectBytes + header.descriptorBytes) {
        const FrameError error = fill(timeoutMs);
        if (error != FrameError::kNone) {
            return error == FrameError::kPeerClosed ? FrameError::kTruncatedFrame : error;
        }
    }
    if (receivedFds_.size() < header.fdCount) return FrameError::kMissingFds;
    const uint8_t* cursor = readBuffer_.data() + readStart_;
    frame->objects.resize(header.objectCount);
    if (objectBytes > 0) std::memcpy(frame->objects.data(), cursor, objectBytes);
    frame->descriptors.assign(reinterpret_cast<const char*>(cursor + objectBytes),
                              header.descriptorBytes);
    readStart_ += objectBytes + header.descriptorBytes;
    for (uint32_t i = 0; i < header.fdCount; ++i) {
        frame->fds.push(receivedFds_.front());
        receivedFds_.pop_front();
    }
    // Descriptors arrive with the first bytes of the frame they were sent with: any left over
    // once nothing more is buffered were sent with no frame declaring them.
    if (!hasBuffered() && !receivedFds_.empty()) return FrameError::kUndeclaredFds;
    return checkObjects(header, frame->objects);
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
    };
    const auto index = static_cast<size_t>(error);
    return index < kFrameErrorCount ? kNames[index] : "Unknown";
}

}  // namespace binder_host
