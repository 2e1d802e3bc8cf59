#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace demo {

// Threads that deliver callbacks, shared by every worker of the process.
constexpr size_t kDeliveryThreads = 4;

// Runs posted tasks one after another, in the order they were posted. Callbacks to a client go
// through it so that no binder thread of the service waits on a client, and so that the client
// sees its callbacks in the order the service decided them. Each session has one; the workers
// take turns, a task at a time, on a pool of kDeliveryThreads threads started as work comes, so
// sessions cost no thread of their own and a client that does not take its callbacks holds up
// one delivery thread, not the others' turns.
//
// Nobody waits for a worker: queued on the pool, it keeps itself alive until its queue is empty,
// so dropping a session never blocks on a client that does not answer.
class SerialWorker : public std::enable_shared_from_this<SerialWorker> {
  public:
    // At most capacity tasks wait behind the one that runs.
    static std::shared_ptr<SerialWorker> make(size_t capacity);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False when the task was not queued: the queue is full, or no thread could be started.
    bool post(std::function<void()> task);
    // Runs the first task; whether more wait. A delivery thread's turn.
    bool runOne();

  private:
    explicit SerialWorker(size_t capacity) : capacity_(capacity) {}

    const size_t capacity_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool queued_ = false;  // on the pool, or running there
};

}  // namespace demo
