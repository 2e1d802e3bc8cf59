#include "serial_worker.h"

#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

namespace demo {
namespace {

// The workers with tasks, in turn; each is on the queue or on a thread at most once.
class DeliveryPool {
  public:
    static DeliveryPool& get() {
        static auto* pool = new DeliveryPool;  // its threads run until the process ends
        return *pool;
    }

    // False when no thread runs and none could be started.
    bool schedule(std::shared_ptr<SerialWorker> worker) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_ == 0 && threads_ < kDeliveryThreads) {
            try {
                std::thread([this] { run(); }).detach();
                ++threads_;
            } catch (const std::system_error&) {
                if (threads_ == 0) return false;  // the threads there are take it in turn
            }
        }
        ready_.push_back(std::move(worker));
        changed_.notify_one();
        return true;
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            changed_.wait(lock, [this] { return !ready_.empty(); });
            --idle_;
            std::shared_ptr<SerialWorker> worker = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            const bool more = worker->runOne();
            lock.lock();
            if (more) ready_.push_back(std::move(worker));  // behind the others' turns
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<SerialWorker>> ready_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

}  // namespace

std::shared_ptr<SerialWorker> SerialWorker::make(size_t capacity) {
    return std::shared_ptr<SerialWorker>(new SerialWorker(capacity));
}

// The pool's lock is taken inside the worker's, never the other way round.
bool SerialWorker::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.size() >= capacity_) return false;
    if (!queued_ && !DeliveryPool::get().schedule(shared_from_this())) return false;
    queued_ = true;
    tasks_.push_back(std::move(task));
    return true;
}

bool SerialWorker::runOne() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    task = nullptr;  // what it holds goes before the next one runs
    std::lock_guard<std::mutex> lock(mutex_);
    queued_ = !tasks_.empty();
    return queued_;
}

}  // namespace demo
