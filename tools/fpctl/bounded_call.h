#pragma once

#include <android/binder_status.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace fpctl {

// A call that may block on the service (dump, shell), run on a thread of its own so that the
// main thread can give up at the deadline or when the service dies. The call writes into a
// pipe whose other end the main thread copies out.
class BoundedCall {
  public:
    using Call = std::function<binder_status_t(int out)>;

    explicit BoundedCall(Call call);
    ~BoundedCall();
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    bool started() const { return started_; }
    int readFd() const { return readFd_; }
    // Reads what is there; false once the output ended.
    bool readSome(std::string* text);
    bool finishedBy(std::chrono::steady_clock::time_point deadline) {
        return status_.wait_until(deadline) == std::future_status::ready;
    }
    binder_status_t status() { return status_.get(); }

  private:
    bool started_ = true;
    int readFd_ = -1;
    std::future<binder_status_t> status_;
};

// A two-way call run on a thread of its own; doneFd() becomes readable when it returned. The
// caller waits for that with its other events and may give up at its deadline: the thread
// then finishes on its own and its result is dropped.
template <class R>
class DetachedCall {
  public:
    explicit DetachedCall(std::function<R()> call) : state_(std::make_shared<State>()) {
        if (state_->fd < 0) return;
        std::thread([state = state_, call = std::move(call)]() mutable {
            R result = call();
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->result.emplace(std::move(result));
            }
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t ignored = ::write(state->fd, &one, sizeof one);
        }).detach();
    }

    bool started() const { return state_->fd >= 0; }
    int doneFd() const { return state_->fd; }
    // The result once the call returned.
    std::optional<R> take() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::optional<R> result = std::move(state_->result);
        state_->result.reset();
        return result;
    }

  private:
    struct State {
        State() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
        ~State() {
            if (fd >= 0) ::close(fd);
        }
        std::mutex mutex;
        std::optional<R> result;  // guarded by mutex
        const int fd;
    };
    std::shared_ptr<State> state_;
};

}  // namespace fpctl
