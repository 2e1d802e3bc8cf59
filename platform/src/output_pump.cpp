#include "output_pump.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace binder_host {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> gOutputDeadlineMs{kOutputDeadline.count()};

int deadlineMs() {
    return static_cast<int>(gOutputDeadlineMs.load(std::memory_order_relaxed));
}

// Writes all of bytes unless target takes nothing for the deadline or fails. Writes of at most
// PIPE_BUF once poll says writable do not block a pipe's writer.
bool writeWithin(int target, const char* bytes, size_t size, const std::function<void()>& taken) {
    while (size > 0) {
        pollfd writable{target, POLLOUT, 0};
        const int polled = ::poll(&writable, 1, deadlineMs());
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (writable.revents & (POLLERR | POLLNVAL)) != 0) return false;
        const ssize_t written = ::write(target, bytes, std::min<size_t>(size, PIPE_BUF));
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
        taken();
    }
    return true;
}

}  // namespace

void setOutputDeadline(std::chrono::milliseconds deadline) {
    gOutputDeadlineMs.store(std::max<long>(0, static_cast<long>(deadline.count())),
                            std::memory_order_relaxed);
}

struct OutputPump::Copy {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    Clock::time_point lastTaken = Clock::now();
};

OutputPump::OutputPump(int target) : target_(target) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const int ownTarget = ::fcntl(target, F_DUPFD_CLOEXEC, 0);  // the caller's may close first
    if (ownTarget < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    auto copy = std::make_shared<Copy>();
    try {
        std::thread([copy, from = ends[0], to = ownTarget] {
            // A reader that has gone fails the write instead of ending the process.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            auto taken = [&] {
                std::lock_guard lock(copy->mutex);
                copy->lastTaken = Clock::now();
            };
            char buffer[PIPE_BUF];
            bool dropping = false;
            for (;;) {
                const ssize_t got = ::read(from, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                if (!dropping && !writeWithin(to, buffer, static_cast<size_t>(got), taken)) {
                    dropping = true;
                    std::fprintf(stderr,
                                 "binder_host: the reader of a dump or shell command took "
                                 "nothing for %d ms: the rest of its output is dropped\n",
                                 deadlineMs());
                }
                if (dropping) taken();  // the handler is not held back
            }
            ::close(from);
            ::close(to);
            std::lock_guard lock(copy->mutex);
            copy->done = true;
            copy->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        ::close(ends[0]);
        ::close(ends[1]);
        ::close(ownTarget);
        return;
    }
    handlerEnd_ = ends[1];
    copy_ = std::move(copy);
}

// The copy ends once every writer's end is closed; a handler that kept a copy of its end is
// waited for only while output still moves.
OutputPump::~OutputPump() {
    if (handlerEnd_ < 0) return;
    ::close(handlerEnd_);
    std::unique_lock lock(copy_->mutex);
    while (!copy_->done) {
        const auto quietUntil = copy_->lastTaken + std::chrono::milliseconds(deadlineMs());
        if (Clock::now() >= quietUntil) break;
        copy_->changed.wait_until(lock, quietUntil);
    }
}

}  // namespace binder_host
