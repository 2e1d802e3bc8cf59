#pragma once

// A mutex, its scoped lock and a condition variable that the thread-safety analysis can follow.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "thread_annotations.h"

namespace binder_host {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    std::mutex& native() { return mutex_; }

  private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex_;
};

// Waits with the mutex held on entry and on return, as the analysis assumes.
class CondVar {
  public:
    void wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock lock(mutex.native(), std::adopt_lock);
        cv_.wait(lock);
        lock.release();
    }
    template <class Rep, class Period>
    void waitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout) REQUIRES(mutex) {
        std::unique_lock lock(mutex.native(), std::adopt_lock);
        cv_.wait_for(lock, timeout);
        lock.release();
    }
    void notifyOne() { cv_.notify_one(); }
    void notifyAll() { cv_.notify_all(); }

  private:
    std::condition_variable cv_;
};

}  // namespace binder_host
