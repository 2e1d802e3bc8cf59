/*
 * Implements both halves of a request and reply exchange over a stream socket, along with the
 * whole-buffer transfers they share. RawPing builds its request once, sends the same bytes on each
 * once() and then reads a reply of the length it asked for. serveRaw() gathers requests in one
 * fixed buffer, takes both lengths from the header and answers with zero bytes.
 */
#include "raw_echo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fingerprint_bench {
namespace {

// Far larger than the largest request (a 512 KiB sendDataToHal frame).
constexpr size_t kRawBufferBytes = 1024 * 1024;

}  // namespace

// Reads whatever has arrived in one go, as the binder transport does.
void serveRaw(int fd) {
    std::vector<uint8_t> buffer(kRawBufferBytes);
    const std::vector<uint8_t> reply(kRawBufferBytes);
    // Unread bytes occupy [start, end). One read may bring part of a request or several of them.
    size_t start = 0;
    size_t end = 0;
    auto fill = [&] {
        // Only met while a header is incomplete, so fewer than eight bytes move: with start
        // 1048570 and end 1048576, six bytes go to the front and reading resumes at 6.
        if (end == buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        ssize_t got;
        do {
            got = ::read(fd, buffer.data() + end, buffer.size() - end);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        end += static_cast<size_t>(got);
        return true;
    };
    for (;;) {
        while (end - start < sizeof(RawHeader)) {
            if (!fill()) return;
        }
        RawHeader header;
        std::memcpy(&header, buffer.data() + start, sizeof header);
        // A size of 0 would leave start in place and serve the same header forever; one above the
        // buffer could never arrive whole.
        if (header.size < sizeof header || header.size > buffer.size() ||
            header.replySize > reply.size()) {
            return;
        }
        // Makes room for the whole request behind start, so the loop below cannot run into the end
        // of the buffer.
        if (buffer.size() - start < header.size) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        while (end - start < header.size) {
            if (!fill()) return;
        }
        start += header.size;
        // Rewinding an empty buffer costs nothing and puts off the next memmove.
        if (start == end) start = end = 0;
        if (header.replySize > 0 && !writeAll(fd, reply.data(), header.replySize)) return;
    }
}

bool writeAll(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = ::write(fd, at, size);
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
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

RawPing::RawPing(int fd, size_t requestBytes, size_t replyBytes)
    : fd_(fd), request_(requestBytes), reply_(replyBytes) {
    // requestBytes has to cover the eight-byte header copied over its front.
    const RawHeader header{static_cast<uint32_t>(requestBytes), static_cast<uint32_t>(replyBytes)};
    std::memcpy(request_.data(), &header, sizeof header);
}

bool RawPing::once() {
    return writeAll(fd_, request_.data(), request_.size()) &&
           readAll(fd_, reply_.data(), reply_.size());
}

}  // namespace fingerprint_bench
