#include "fuzz_watchdog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "mutex.h"

namespace fingerprint_testkit {

using Clock = std::chrono::steady_clock;

namespace {

// How often the watchdog looks; a hang is reported at most this much past its bound.
constexpr auto kLookEvery = std::chrono::milliseconds(20);
constexpr long kDefaultLimitMillis = 5000;

class Watchdog {
  public:
    static Watchdog& instance() {
        // Never destroyed: its thread looks at it until the process ends.
        static Watchdog* watchdog = new Watchdog();
        return *watchdog;
    }

    void add(const Watch* watch) {
        binder_host::MutexLock lock(mutex_);
        active_.push_back(watch);
    }
    void remove(const Watch* watch) {
        binder_host::MutexLock lock(mutex_);
        active_.erase(std::find(active_.begin(), active_.end(), watch));
    }

  private:
    Watchdog() {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run() {
        binder_host::MutexLock lock(mutex_);
        for (;;) {
            changed_.waitFor(mutex_, kLookEvery);
            const Clock::time_point now = Clock::now();
            for (const Watch* watch : active_) {
                if (now >= watch->deadline()) report(*watch);
            }
        }
    }

    [[noreturn]] static void report(const Watch& watch) {
        if (watch.code() >= 0) {
            std::fprintf(stderr, "fuzzService: %s of code %lld did not return within %lld ms\n",
                         watch.what(), static_cast<long long>(watch.code()),
                         static_cast<long long>(watchedCallLimit().count()));
        } else {
            std::fprintf(stderr, "fuzzService: %s did not return within %lld ms\n", watch.what(),
                         static_cast<long long>(watchedCallLimit().count()));
        }
        std::fflush(stderr);
        std::abort();
    }

    binder_host::Mutex mutex_;
    binder_host::CondVar changed_;
    std::vector<const Watch*> active_ GUARDED_BY(mutex_);
};

}  // namespace

std::chrono::milliseconds watchedCallLimit() {
    static const std::chrono::milliseconds limit = [] {
        const char* set = std::getenv("FINGERPRINT_TESTKIT_FUZZ_CALL_MS");
        const long millis = set != nullptr ? std::strtol(set, nullptr, 10) : 0;
        return std::chrono::milliseconds(millis > 0 ? millis : kDefaultLimitMillis);
    }();
    return limit;
}

Watch::Watch(const char* what, int64_t code)
    : what_(what), code_(code), deadline_(Clock::now() + watchedCallLimit()) {
    Watchdog::instance().add(this);
}

Watch::~Watch() {
    Watchdog::instance().remove(this);
}

}  // namespace fingerprint_testkit
