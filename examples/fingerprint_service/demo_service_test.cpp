// The demo service's callback delivery, with clients in contexts of their own joined to the
// service by connections, as separate processes would be.

#include "demo_fingerprint.h"
#include "recording_impl.h"
#include "serial_worker.h"
#include "stderr_capture.h"

#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using demo::DemoFingerprint;
using demo::kMaxQueuedCallbacks;
namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

size_t threadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// Only guards against a hang: a callback held up behind another client's never comes.
constexpr auto kHangGuard = std::chrono::seconds(10);

// Records the challenges it is given; while stalled, it takes none and holds the service's call,
// as a client that has stopped reading would.
class ChallengeCallback : public recording::SessionCallbackObject {
  public:
    explicit ChallengeCallback(bool stalled) : stalled_(stalled) {}

    void release() {
        std::lock_guard lock(mutex_);
        stalled_ = false;
        changed_.notify_all();
    }
    // Waits until count challenges have arrived; all that have.
    std::vector<int64_t> awaitChallenges(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kHangGuard, [&] { return challenges_.size() >= count; });
        return challenges_;
    }

    ndk::ScopedAStatus onChallengeGenerated(int64_t challenge) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !stalled_; });
        challenges_.push_back(challenge);
        changed_.notify_all();
        return ndk::ScopedAStatus::ok();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stalled_;
    std::vector<int64_t> challenges_;
};

// A client with a connection of its own to the service and one session on it.
class Client {
  public:
    Client(const std::shared_ptr<DemoFingerprint>& service, bool stalled)
        : callback(ndk::SharedRefBase::make<ChallengeCallback>(stalled)) {
        ndk::SpAIBinder binder(pair_.remoteOf(service->asBinder().get()));
        auto fingerprint = vendor_fp::IFingerprint::fromBinder(binder);
        if (fingerprint == nullptr ||
            !fingerprint->createSession(DemoFingerprint::kSensorId, 0, callback, &session).isOk()) {
            ADD_FAILURE() << "no session";
        }
    }
    ~Client() {
        callback->release();  // its context cannot go while a callback holds one of its threads
        session.reset();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Asks for count challenges, each answered at once with its callback to come.
    void generateChallenges(size_t count) {
        for (size_t i = 0; i < count; ++i) ASSERT_TRUE(session->generateChallenge().isOk());
    }

  private:
    binder_host::ContextPair pair_;  // goes last

  public:
    const std::shared_ptr<ChallengeCallback> callback;
    std::shared_ptr<vendor_fp::ISession> session;
};

TEST(DemoServiceTest, AClientThatTakesNoCallbacksHoldsUpNoOtherClient) {
    auto service = ndk::SharedRefBase::make<DemoFingerprint>();
    Client stalled(service, true);
    Client prompt(service, false);
    stalled.generateChallenges(3);  // the first holds its delivery, the others wait behind it

    for (size_t i = 1; i <= 20; ++i) {
        prompt.generateChallenges(1);
        ASSERT_EQ(prompt.callback->awaitChallenges(i).size(), i);
    }
    // The stalled client's own callbacks were kept for it.
    stalled.callback->release();
    EXPECT_EQ(stalled.callback->awaitChallenges(3).size(), 3u);
}

TEST(DemoServiceTest, ASessionKeepsABoundedQueueForAClientThatTakesNoCallbacks) {
    auto service = ndk::SharedRefBase::make<DemoFingerprint>();
    Client stalled(service, true);
    StderrCapture err;
    // One delivery in progress, a full queue behind it, and three that do not fit.
    stalled.generateChallenges(1 + kMaxQueuedCallbacks + 3);
    const std::string said = err.text();
    EXPECT_NE(said.find("fingerprint-demo-service: onChallengeGenerated to the client dropped"),
              std::string::npos)
            << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line for the run of drops:\n" << said;

    stalled.callback->release();
    EXPECT_EQ(stalled.callback->awaitChallenges(1 + kMaxQueuedCallbacks).size(),
              1 + kMaxQueuedCallbacks);
    // Room again: a callback that fits is delivered, after everything queued before it.
    stalled.generateChallenges(1);
    EXPECT_EQ(stalled.callback->awaitChallenges(2 + kMaxQueuedCallbacks).size(),
              2 + kMaxQueuedCallbacks);
}

// Sessions whose callbacks all wait on clients that take none: their deliveries share a few
// threads, in turn, and each session's still run in order once the clients take them.
TEST(DemoServiceTest, CallbacksOfManySessionsShareABoundedPool) {
    constexpr int kWorkers = 40;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::vector<int>> ran(kWorkers);
    std::thread([] {}).join();  // a sanitizer starts a thread of its own with the first one
    const size_t threadsBefore = threadCount();
    std::vector<std::shared_ptr<demo::SerialWorker>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(demo::SerialWorker::make(4));
        for (int task = 0; task < 2; ++task) {
            ASSERT_TRUE(workers.back()->post([&, w, task] {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return released; });
                ran[w].push_back(task);
                changed.notify_all();
            }));
        }
    }
    const size_t threadsGrown = threadCount() - threadsBefore;
    std::printf("%d sessions' callbacks waiting: %zu threads more\n", kWorkers, threadsGrown);
    EXPECT_LE(threadsGrown, demo::kDeliveryThreads);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kHangGuard, [&] {
        return std::all_of(ran.begin(), ran.end(), [](auto& r) { return r.size() == 2; });
    }));
    for (const auto& order : ran) EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST(DemoServiceTest, SessionsPerClientAreCapped) {
    auto service = ndk::SharedRefBase::make<DemoFingerprint>();
    auto callback = ndk::SharedRefBase::make<ChallengeCallback>(false);
    std::vector<std::shared_ptr<vendor_fp::ISession>> sessions(
            DemoFingerprint::kMaxSessionsPerClient);
    for (auto& session : sessions) {
        ASSERT_TRUE(
                service->createSession(DemoFingerprint::kSensorId, 0, callback, &session).isOk());
    }
    std::shared_ptr<vendor_fp::ISession> extra;
    ndk::ScopedAStatus refused =
            service->createSession(DemoFingerprint::kSensorId, 0, callback, &extra);
    EXPECT_EQ(refused.getExceptionCode(), EX_ILLEGAL_STATE);
    EXPECT_NE(std::string(refused.getMessage()).find("sessions, the most one client may"),
              std::string::npos)
            << refused.getDescription();
    EXPECT_EQ(extra, nullptr);
    sessions.pop_back();  // dropped: room for one more
    EXPECT_TRUE(service->createSession(DemoFingerprint::kSensorId, 0, callback, &extra).isOk());
}

}  // namespace
