#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace demo {

// Runs posted tasks one after another on its own thread, in the order they were posted.
// Callbacks to clients go through it so that no binder thread of the service waits on a client,
// and so that a client sees its callbacks in the order the service decided them.
class SerialWorker {
  public:
    SerialWorker();
    ~SerialWorker();  // runs what is queued, then joins
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> task);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace demo
