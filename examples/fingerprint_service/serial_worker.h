#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace demo {

// Runs posted tasks one after another, in the order they were posted, on a thread of its own
// that runs while there is work. Callbacks to a client go through it so that no binder thread of
// the service waits on a client, and so that the client sees its callbacks in the order the
// service decided them. Each session has one: a client that does not take its callbacks holds
// up nobody else's.
//
// Nobody waits for the thread: it ends once the queue is empty and keeps the worker alive until
// then, so dropping a session never blocks on a client that does not answer.
class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
  public:
    // At most capacity tasks wait behind the one that runs.
    static std::shared_ptr<SerialWorker> make(size_t capacity);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False when the task was not queued: the queue is full, or no thread could be started.
    bool post(std::function<void()> task);

  private:
    explicit SerialWorker(size_t capacity) : capacity_(capacity) {}
    void run();

    const size_t capacity_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;  // a thread serves tasks_
};

}  // namespace demo
