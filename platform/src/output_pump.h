#pragma once

// The output of a dump or a shell command, written by the service's handler into a pipe of the
// platform's and copied from there to the caller's descriptor by a thread of its own. A caller
// that takes nothing for the output deadline has the rest dropped, so that the handler never
// blocks on a reader that does not read and its binder thread comes back.

#include <chrono>
#include <memory>

namespace binder_host {

// How long the caller may take nothing of the output before the rest is dropped. A device's
// dumpsys gives a service 10 s.
constexpr std::chrono::milliseconds kOutputDeadline{10000};
// Tests shorten it.
void setOutputDeadline(std::chrono::milliseconds deadline);

class OutputPump {
  public:
    // target is borrowed for the life of the object.
    explicit OutputPump(int target);
    // Waits until the copy has ended, or has taken nothing for the deadline.
    ~OutputPump();
    OutputPump(const OutputPump&) = delete;
    OutputPump& operator=(const OutputPump&) = delete;

    // What the handler writes to: the pipe, or the target itself if no pipe or thread could be
    // had.
    int fd() const { return handlerEnd_ >= 0 ? handlerEnd_ : target_; }

  private:
    struct Copy;
    const int target_;
    int handlerEnd_ = -1;
    std::shared_ptr<Copy> copy_;
};

}  // namespace binder_host
