/*
 * Provides an in-process fingerprint service whose sessions answer through a callback object, with
 * one selectable misbehaviour. The service hands its fault to each session it creates, and the
 * session tests that value at the point where the misbehaviour belongs. Most answers are sent on
 * the calling thread before the method returns; enrolment answers come from a worker thread per
 * call. A cancel signal shared with that worker is the only way to stop it early, and destroying
 * the session waits for its workers.
 */
#pragma once

// A small fingerprint service written on the kit's bases, as a service author would, with one
// fault that a test may plant in it. Its session supports challenges, enrolment (three steps, a
// few milliseconds apart, cancellable), close and getTokenLen; everything else is unsupported.

#include <fingerprint_testkit/bases.h>

#include <aidl/android/hardware/biometrics/common/BnCancellationSignal.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>

#include <android/binder_status.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace toy {

namespace common = ::aidl::android::hardware::biometrics::common;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

enum class Fault {
    kNone,
    kNoChallengeCallback,  // generateChallenge answers OK and never calls back
    kWrongEnrollmentId,    // enrolment progress names enrolment 0, not the new one
    kHangingTokenLen,      // getTokenLen never returns
    kCrashWhenClientDies,  // a callback that fails because the client died aborts the service
    kCrashOnLongMac,       // enroll aborts on an auth token whose mac is past 32 bytes
    kCancelWithoutError,   // a cancelled enrolment ends silently
};

constexpr int32_t kEnrollmentId = 7;
// The worker sleeps this long before each step, so an undisturbed enrolment reports at roughly 5,
// 10 and 15 ms.
constexpr auto kStepGap = std::chrono::milliseconds(5);

class Cancel : public common::BnCancellationSignal {
  public:
    ndk::ScopedAStatus cancel() override {
        cancelled = true;
        return ndk::ScopedAStatus::ok();
    }
    // Atomic because the caller's thread sets it while the enrolment worker polls it. It is never
    // cleared, so cancelling twice equals cancelling once.
    std::atomic<bool> cancelled{false};
};

class ToySession : public fingerprint_testkit::UnsupportedSession {
  public:
    ToySession(std::shared_ptr<platform_fp::ISessionCallback> callback, Fault fault)
        : callback_(std::move(callback)), fault_(fault) {}
    ~ToySession() override {
        // Workers use this session's members through a raw pointer, so they must finish before the
        // members go. Destroying a thread that is still joinable would also terminate the process.
        for (std::thread& worker : workers_) worker.join();
    }

    ndk::ScopedAStatus generateChallenge() override {
        // The counter is incremented before use, so the first challenge is 1001. Under the fault
        // it does not advance.
        if (fault_ != Fault::kNoChallengeCallback)
            deliver(callback_->onChallengeGenerated(++challenge_));
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus revokeChallenge(int64_t challenge) override {
        deliver(callback_->onChallengeRevoked(challenge));
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus enroll(const keymaster::HardwareAuthToken& hat,
                              std::shared_ptr<common::ICancellationSignal>* signal) override {
        if (fault_ == Fault::kCrashOnLongMac && hat.mac.size() > 32) std::abort();
        auto cancel = ndk::SharedRefBase::make<Cancel>();
        *signal = cancel;
        std::lock_guard<std::mutex> lock(mutex_);
        // The worker holds its own reference to the signal, so the flag outlives a caller that
        // drops it. The lock keeps concurrent enroll calls from changing the vector together.
        workers_.emplace_back([this, cancel] {
            const int32_t id = fault_ == Fault::kWrongEnrollmentId ? 0 : kEnrollmentId;
            // Remaining runs 2, 1, 0, and 0 marks completion. The flag is read after each sleep,
            // so a cancel takes effect at the next step.
            for (int32_t remaining = 2; remaining >= 0; --remaining) {
                std::this_thread::sleep_for(kStepGap);
                if (cancel->cancelled) {
                    if (fault_ != Fault::kCancelWithoutError) {
                        deliver(callback_->onError(platform_fp::Error::CANCELED, 0));
                    }
                    return;
                }
                deliver(callback_->onAcquired(platform_fp::AcquiredInfo::GOOD, 0));
                deliver(callback_->onEnrollmentProgress(id, remaining));
            }
        });
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus close() override {
        deliver(callback_->onSessionClosed());
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getTokenLen(int32_t* length) override {
        if (fault_ == Fault::kHangingTokenLen) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate is always false, so even a spurious wakeup goes back to waiting.
            // Waiting releases the mutex, so enroll can still take it.
            never_.wait(lock, [] { return false; });
        }
        *length = 69;
        return ndk::ScopedAStatus::ok();
    }

  private:
    void deliver(const ndk::ScopedAStatus& status) {
        // For other faults a failed callback is ignored and the session carries on.
        if (!status.isOk() && fault_ == Fault::kCrashWhenClientDies) std::abort();
    }

    const std::shared_ptr<platform_fp::ISessionCallback> callback_;
    const Fault fault_;
    std::atomic<int64_t> challenge_{1000};
    std::mutex mutex_;
    std::condition_variable never_;
    std::vector<std::thread> workers_;
};

class ToyFingerprint : public vendor_fp::BnFingerprint {
  public:
    explicit ToyFingerprint(Fault fault = Fault::kNone) : fault_(fault) {}

    ndk::ScopedAStatus getSensorProps(std::vector<platform_fp::SensorProps>* props) override {
        props->assign(1, platform_fp::SensorProps{});
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus createSession(int32_t, int32_t,
                                     const std::shared_ptr<platform_fp::ISessionCallback>& callback,
                                     std::shared_ptr<vendor_fp::ISession>* session) override {
        // Refused here because the session calls through the pointer without checking it.
        if (callback == nullptr) {
            return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        *session = ndk::SharedRefBase::make<ToySession>(callback, fault_);
        return ndk::ScopedAStatus::ok();
    }

  private:
    const Fault fault_;
};

}  // namespace toy
