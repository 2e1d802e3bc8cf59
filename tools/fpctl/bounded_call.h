#pragma once

#include <android/binder_status.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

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

}  // namespace fpctl
