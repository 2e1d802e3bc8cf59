// Transaction trace lines, each written with one write() so that threads do not interleave.

#include "trace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace binder_host::trace {
namespace {

int openSink() {
    const char* setting = std::getenv("BINDER_HOST_TRACE");
    // Unset, empty and "0" all mean off, which the rest of the file recognises by the negative
    // descriptor.
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "0") == 0) return -1;
    if (std::strcmp(setting, "1") == 0) return STDERR_FILENO;
    // Appending puts each write at the file's current end, even with several processes tracing to
    // it. A path that cannot be opened falls back to standard error.
    const int fd = ::open(setting, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : STDERR_FILENO;
}

int sink() {
    // Initialised once, even with threads racing, so later changes to the environment variable
    // have no effect.
    static const int fd = openSink();
    return fd;
}

// "2026-12-22T19:01:02.123456Z pid=123 tid=7 "
int writePrefix(char* out, size_t room) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    // Nanoseconds are cut to microseconds and zero-padded: 5000 ns prints as .000005.
    return std::snprintf(out, room, "%s.%06ldZ pid=%d tid=%ld ", date, now.tv_nsec / 1000,
                         static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
}

void emit(const char* line, int length) {
    if (length <= 0) return;
    ssize_t written;
    do {
        // The qualifier is needed because this namespace declares its own write. Errors other than
        // an interrupted call drop the line without telling the caller.
        written = ::write(sink(), line, static_cast<size_t>(length));
    } while (written < 0 && errno == EINTR);
}

}  // namespace

bool enabled() {
    return sink() >= 0;
}

void write(const Transaction& t) {
    char line[1024];
    int used = writePrefix(line, sizeof line);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.took).count();
    // A dash stands in for an empty descriptor so that the field still has a value.
    used += std::snprintf(line + used, sizeof line - used,
                          "dir=%s desc=%s code=%" PRIu32 " flags=0x%" PRIx32
                          " in=%zu out=%zu us=%lld status=%" PRId32 "\n",
                          t.direction, t.descriptor->empty() ? "-" : t.descriptor->c_str(), t.code,
                          t.flags, t.inBytes, t.outBytes, static_cast<long long>(micros), t.status);
    // snprintf returns the length it wanted, not what fitted: for 1200, only the 1023 characters
    // stored are sent, without the terminator.
    emit(line, std::min<int>(used, sizeof line - 1));
}

void writeClose(FrameError reason) {
    char line[256];
    int used = writePrefix(line, sizeof line);
    used += std::snprintf(line + used, sizeof line - used, "close reason=%s\n",
                          frameErrorName(reason));
    emit(line, std::min<int>(used, sizeof line - 1));
}

}  // namespace binder_host::trace
