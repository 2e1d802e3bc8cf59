// The smallest fingerprint client: finds the service, watches for its death, opens a session
// with its own callback and runs three operations, each completed by a callback. With
// --until-death it then waits for the service to die and reports it.

#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
using ndk::ScopedAStatus;

// Callbacks and death notices come on binder threads; the main thread waits for them here.
class Events {
  public:
    void post(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the latest name is kept: a new event replaces the one before it, so waitFor
        // compares with the current event and not with a history.
        last_ = what;
        changed_.notify_all();
    }
    bool waitFor(const std::string& what) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so an event posted before the wait began is
        // still found. That matters because a callback can arrive before the call that asked for
        // it has returned. After ten seconds without a match the result is false.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return last_ == what; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string last_;
};

// Turns callbacks into event names: the overrides end in note, which prints the name and posts it
// to Events. The Events object is borrowed, not owned, so it has to outlive the callback.
class Callback : public platform_fp::BnSessionCallback {
  public:
    explicit Callback(Events* events) : events_(events) {}

    ScopedAStatus onChallengeGenerated(int64_t) override { return note("onChallengeGenerated"); }
    ScopedAStatus onEnrollmentsEnumerated(const std::vector<int32_t>& ids) override {
        std::printf("  %zu enrollments\n", ids.size());
        return note("onEnrollmentsEnumerated");
    }
    ScopedAStatus onSessionClosed() override { return note("onSessionClosed"); }

    ScopedAStatus onChallengeRevoked(int64_t) override { return note("onChallengeRevoked"); }
    ScopedAStatus onAcquired(platform_fp::AcquiredInfo, int32_t) override {
        return note("onAcquired");
    }
    ScopedAStatus onError(platform_fp::Error, int32_t) override { return note("onError"); }
    ScopedAStatus onEnrollmentProgress(int32_t, int32_t) override {
        return note("onEnrollmentProgress");
    }
    ScopedAStatus onAuthenticationSucceeded(
            int32_t, const ::aidl::android::hardware::keymaster::HardwareAuthToken&) override {
        return note("onAuthenticationSucceeded");
    }
    ScopedAStatus onAuthenticationFailed() override { return note("onAuthenticationFailed"); }
    ScopedAStatus onLockoutTimed(int64_t) override { return note("onLockoutTimed"); }
    ScopedAStatus onLockoutPermanent() override { return note("onLockoutPermanent"); }
    ScopedAStatus onLockoutCleared() override { return note("onLockoutCleared"); }
    ScopedAStatus onInteractionDetected() override { return note("onInteractionDetected"); }
    ScopedAStatus onEnrollmentsRemoved(const std::vector<int32_t>&) override {
        return note("onEnrollmentsRemoved");
    }
    ScopedAStatus onAuthenticatorIdRetrieved(int64_t) override {
        return note("onAuthenticatorIdRetrieved");
    }
    ScopedAStatus onAuthenticatorIdInvalidated(int64_t) override {
        return note("onAuthenticatorIdInvalidated");
    }

  private:
    // The name doubles as the key that main passes to waitFor, so the two spellings must stay
    // equal. Printing comes before posting, so the callback's line is out before main wakes and
    // prints its next one. The ok status goes back to the service, which may hand it on as the
    // result of the operation.
    ScopedAStatus note(const char* name) {
        std::printf("callback: %s\n", name);
        std::fflush(stdout);
        events_->post(name);
        return ScopedAStatus::ok();
    }
    Events* const events_;
};

// Prints the status on success as well as failure, and returns it as a bool so that main can chain
// a call and its wait in one condition.
bool check(const char* what, const ScopedAStatus& status) {
    std::printf("%s: %s\n", what, status.getDescription().c_str());
    return status.isOk();
}

}  // namespace

int main(int argc, char** argv) {
    const bool untilDeath = argc > 1 && std::strcmp(argv[1], "--until-death") == 0;
    // Callbacks are binder calls into this process: they need threads to arrive on.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    // The pool runs on threads of its own, which leaves the main thread free to block in waitFor.
    ABinderProcess_startThreadPool();

    // Has to equal the name the service registers: the interface descriptor followed by
    // "/minimal".
    const std::string instance = std::string(vendor_fp::IFingerprint::descriptor) + "/minimal";
    // Blocks until the service is registered. SpAIBinder takes over the returned reference and
    // releases it at the end of main.
    ndk::SpAIBinder binder(AServiceManager_waitForService(instance.c_str()));
    std::shared_ptr<vendor_fp::IFingerprint> fingerprint =
            vendor_fp::IFingerprint::fromBinder(binder);
    // The proxy is null when there is no binder or when the binder is of another interface.
    if (fingerprint == nullptr) {
        std::fprintf(stderr, "minimal-client: no %s\n", instance.c_str());
        return 1;
    }
    Events events;
    // The recipient takes a plain function pointer, so the lambda cannot capture anything; the
    // Events object reaches it through the cookie given to linkToDeath.
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(
            [](void* cookie) { static_cast<Events*>(cookie)->post("died"); });
    AIBinder_linkToDeath(binder.get(), recipient, &events);

    std::vector<platform_fp::SensorProps> props;
    if (!check("getSensorProps", fingerprint->getSensorProps(&props))) return 1;
    std::printf("  %zu sensor(s)\n", props.size());

    // Binder objects manage their own reference count, so they are created with
    // SharedRefBase::make and not with std::make_shared.
    auto callback = ndk::SharedRefBase::make<Callback>(&events);
    std::shared_ptr<vendor_fp::ISession> session;
    if (!check("createSession", fingerprint->createSession(0, 0, callback, &session))) return 1;
    // The returned status covers the call alone, while the result comes through the callback. A
    // refused call short-circuits the condition, so no time is spent waiting for a callback that
    // will not come.
    if (!check("generateChallenge", session->generateChallenge()) ||
        !events.waitFor("onChallengeGenerated")) {
        return 1;
    }
    if (!check("enumerateEnrollments", session->enumerateEnrollments()) ||
        !events.waitFor("onEnrollmentsEnumerated")) {
        return 1;
    }
    // Waiting for the last callback here keeps it from arriving while main is already tearing down
    // events.
    if (!check("close", session->close()) || !events.waitFor("onSessionClosed")) return 1;

    if (untilDeath) {
        std::printf("waiting for the service to die\n");
        std::fflush(stdout);
        if (!events.waitFor("died")) return 1;
        std::printf("death notice: the service died\n");
    }
    std::fflush(stdout);
    return 0;
}
