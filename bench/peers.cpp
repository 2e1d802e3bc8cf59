#include "peers.h"

#include <android/binder_process.h>
#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bench_objects.h"

namespace fingerprint_bench {
namespace {

// Far larger than the largest request (a 64 KiB sendDataToHal frame).
constexpr size_t kRawBufferBytes = 256 * 1024;

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
}

// Answers each request with its replySize bytes, reading whatever has arrived in one go as the
// binder transport does; returns when the benchmark closes its end or sends nonsense.
void serveRaw(int fd) {
    std::vector<uint8_t> buffer(kRawBufferBytes);
    const std::vector<uint8_t> reply(kRawBufferBytes);
    size_t start = 0;
    size_t end = 0;
    auto fill = [&] {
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
        if (header.size < sizeof header || header.size > buffer.size() ||
            header.replySize > reply.size()) {
            return;
        }
        if (buffer.size() - start < header.size) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
        }
        while (end - start < header.size) {
            if (!fill()) return;
        }
        start += header.size;
        if (start == end) start = end = 0;
        if (header.replySize > 0 && !writeAll(fd, reply.data(), header.replySize)) return;
    }
}

// Offers the session on one connection and the callback on the other, then serves on the
// binder thread pool until killed.
void serveBinder(int sessionFd, int callbackFd, int completionFd) {
    const auto session = makeSession();
    const auto callback = makeCallback(completionFd);
    binder_host::Context* context = binder_host::processContext();
    if (binder_host::Context_connect(context, sessionFd, session->asBinder().get()) == nullptr ||
        binder_host::Context_connect(context, callbackFd, callback->asBinder().get()) == nullptr) {
        _exit(1);
    }
    ABinderProcess_startThreadPool();
    for (;;) pause();
}

// The child closes the descriptors that belong to others, so that each end sees its peer go.
template <typename Serve>
pid_t forkPeer(std::initializer_list<int> othersFds, Serve serve) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // However the benchmark ends, its peers go with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    closeAll(othersFds);
    serve();
    _exit(0);
}

void reap(pid_t pid, const char* what) {
    if (pid <= 0) return;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "fingerprint_bench: the %s peer had exited early (status %d)\n", what,
                     status);
        return;
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool startPeers(Peers* peers) {
    int raw[2] = {-1, -1};
    int session[2] = {-1, -1};
    int callback[2] = {-1, -1};
    int completion[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, raw) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, session) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, callback) != 0 ||
        pipe2(completion, O_CLOEXEC) != 0) {
        closeAll({raw[0], raw[1], session[0], session[1], callback[0], callback[1], completion[0],
                  completion[1]});
        return false;
    }
    peers->rawFd = raw[0];
    peers->sessionFd = session[0];
    peers->callbackFd = callback[0];
    peers->completionFd = completion[0];

    peers->rawPid = forkPeer({raw[0], session[0], session[1], callback[0], callback[1],
                              completion[0], completion[1]},
                             [&] { serveRaw(raw[1]); });
    peers->servicePid = forkPeer({raw[0], raw[1], session[0], callback[0], completion[0]},
                                 [&] { serveBinder(session[1], callback[1], completion[1]); });
    closeAll({raw[1], session[1], callback[1], completion[1]});
    if (peers->rawPid < 0 || peers->servicePid < 0) {
        stopPeers(peers);
        return false;
    }
    return true;
}

void stopPeers(Peers* peers) {
    closeAll({peers->rawFd, peers->sessionFd, peers->callbackFd, peers->completionFd});
    peers->rawFd = peers->sessionFd = peers->callbackFd = peers->completionFd = -1;
    reap(peers->rawPid, "raw socket");
    reap(peers->servicePid, "binder service");
    peers->rawPid = peers->servicePid = -1;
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

}  // namespace fingerprint_bench
