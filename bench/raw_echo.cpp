/*
 * Holds both sides of two round trips, one carrying all bytes through a socket, the other through
 * shared memory with only a header and a reply size on the socket. The serving loops run in forked
 * echoes and the ping classes in the caller. All of them count each read and write attempt before
 * making it. The shared region has to be mapped before the fork, and carries one request at a
 * time.
 */
#include "raw_echo.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "usage.h"

namespace fingerprint_bench {
namespace {

// Far larger than the largest request (a 512 KiB sendDataToHal frame).
constexpr size_t kRawBufferBytes = 1024 * 1024;

}  // namespace

// Reads whatever has arrived in one go, as the binder transport does.
void serveRaw(int fd, int lingerUs) {
    std::vector<uint8_t> buffer(kRawBufferBytes);
    const std::vector<uint8_t> reply(kRawBufferBytes);
    // Bytes from start up to end have arrived but are not yet consumed; they may hold part of a
    // request or several.
    size_t start = 0;
    size_t end = 0;
    auto fill = [&] {
        // Callers fill only when they hold less than they need, and never need more than the
        // buffer, so the slide always frees room and the read length is never zero.
        if (end == buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        ssize_t got;
        do {
            countWrappedCall();
            got = ::read(fd, buffer.data() + end, buffer.size() - end);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        end += static_cast<size_t>(got);
        return true;
    };
    for (;;) {
        // A stream keeps no message boundaries, so even the eight header bytes may come in pieces.
        while (end - start < sizeof(RawHeader)) {
            if (!fill()) return;
        }
        RawHeader header;
        // Copied out because a request can start at any offset, for example 13 after a 13-byte
        // one, where the struct might be misaligned.
        std::memcpy(&header, buffer.data() + start, sizeof header);
        // The size includes the header. Zero would leave start in place and parse the same header
        // forever, and more than the buffer could never be gathered.
        if (header.size < sizeof header || header.size > buffer.size() ||
            header.replySize > reply.size()) {
            return;
        }
        // Moves the request to the front only if its tail would not fit: at start 1,000,000,
        // 48,576 bytes remain, too few for a request of 100,000.
        if (buffer.size() - start < header.size) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        while (end - start < header.size) {
            if (!fill()) return;
        }
        start += header.size;
        // Rewinding an empty buffer costs no copy and keeps later moves rare.
        if (start == end) start = end = 0;
        if (header.replySize > 0 && !writeAll(fd, reply.data(), header.replySize)) return;
        // Bytes of a next request already in the buffer skip the wait.
        if (lingerUs > 0 && start == end) {
            const auto until =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(lingerUs);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    }
}

bool writeAll(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        countWrappedCall();
        const ssize_t sent = ::write(fd, at, size);
        // An interrupted write sent nothing, so it is retried from the same place; a short write
        // advances and loops.
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool readAll(int fd, void* data, size_t size) {
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        countWrappedCall();
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        // End of file partway counts as failure, though the bytes read so far are already in data.
        if (got <= 0) return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool makeSharedRegion(SharedRegion* region) {
    // MAP_SHARED lets each process see the other's writes after fork; a private mapping would
    // split into copies. The first half takes requests, the second replies.
    void* mapped = mmap(nullptr, 2 * kRawBufferBytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    region->request = static_cast<uint8_t*>(mapped);
    region->reply = region->request + kRawBufferBytes;
    region->capacity = kRawBufferBytes;
    return true;
}

void serveShared(int fd, const SharedRegion& region) {
    std::vector<uint8_t> received(region.capacity);
    const std::vector<uint8_t> reply(region.capacity);
    RawHeader header;
    while (readAll(fd, &header, sizeof header)) {
        if (header.size > region.capacity || header.replySize > region.capacity) return;
        std::memcpy(received.data(), region.request, header.size);
        std::memcpy(region.reply, reply.data(), header.replySize);
        // Sent after the reply is in place, since this answer is what lets the caller read it.
        if (!writeAll(fd, &header.replySize, sizeof header.replySize)) return;
    }
}

SharedPing::SharedPing(int fd, const SharedRegion& region, size_t requestBytes, size_t replyBytes)
    : fd_(fd),
      region_(region),
      header_{static_cast<uint32_t>(requestBytes), static_cast<uint32_t>(replyBytes)},
      request_(requestBytes),
      reply_(replyBytes) {}

bool SharedPing::once() {
    // Checked before the copy, which would otherwise run past the request area.
    if (request_.size() > region_.capacity || reply_.size() > region_.capacity) return false;
    std::memcpy(region_.request, request_.data(), request_.size());
    uint32_t answered = 0;
    if (!writeAll(fd_, &header_, sizeof header_) || !readAll(fd_, &answered, sizeof answered) ||
        answered != reply_.size()) {
        return false;
    }
    std::memcpy(reply_.data(), region_.reply, reply_.size());
    return true;
}

RawPing::RawPing(int fd, size_t requestBytes, size_t replyBytes)
    : fd_(fd), request_(requestBytes), reply_(replyBytes) {
    // requestBytes must be at least 8, as the header is written over the front of the request: 100
    // bytes means 92 after it.
    const RawHeader header{static_cast<uint32_t>(requestBytes), static_cast<uint32_t>(replyBytes)};
    std::memcpy(request_.data(), &header, sizeof header);
}

bool RawPing::once() {
    // Reading exactly the reply's length leaves the stream at the start of the next reply; with a
    // length of 0 it returns without a read.
    return writeAll(fd_, request_.data(), request_.size()) &&
           readAll(fd_, reply_.data(), reply_.size());
}

}  // namespace fingerprint_bench
