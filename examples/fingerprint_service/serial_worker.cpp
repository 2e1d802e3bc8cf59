/*
 * Queues tasks and drains them on a detached thread that post starts when none is running. One
 * mutex guards the queue and the running flag, and it is released while a task runs, so a task may
 * itself post.
 */
#include "serial_worker.h"

#include <system_error>
#include <thread>
#include <utility>

namespace demo {

std::shared_ptr<SerialWorker> SerialWorker::make(size_t capacity) {
    return std::shared_ptr<SerialWorker>(new SerialWorker(capacity));
}

bool SerialWorker::post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.size() >= capacity_) return false;
    tasks_.push_back(std::move(task));
    if (running_) return true;
    try {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
        tasks_.pop_back();
        return false;
    }
    // The new thread blocks on mutex_ until post returns, so it cannot clear the flag before it is
    // set here.
    running_ = true;
    return true;
}

void SerialWorker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!tasks_.empty()) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before the next one runs
        lock.lock();
    }
    // Cleared under the same lock that saw the queue empty, so a later post starts a new thread
    // instead of leaving its task stranded.
    running_ = false;
}

}  // namespace demo
