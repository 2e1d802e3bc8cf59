#pragma once

// A small fingerprint service that keeps the contract of every operation, as the conformance suite
// checks it, with one fault that a test may plant in it. Its operations that need a finger wait
// until they are cancelled (there is no finger); every callback is made before the call returns.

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

namespace contract {

namespace common = ::aidl::android::hardware::biometrics::common;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

enum class Fault {
    kNone,
    kNoChallengeCallback,    // generateChallenge answers OK and never calls back
    kWrongRevokedChallenge,  // onChallengeRevoked names the challenge after the revoked one
    kHangingTokenLen,        // getTokenLen never returns
    kCrashWhenClientDies,    // a running operation streams onAcquired and aborts when one fails
    kFalselyUnsupported,     // getFpOldData answers EX_UNSUPPORTED_OPERATION
    kCancelWithoutError,     // a cancelled operation ends silently
    kCrashOnNullCallback,    // createSession takes a null callback, which a session then calls
};

class Session;

class Signal : public common::BnCancellationSignal {
  public:
    explicit Signal(std::weak_ptr<Session> session) : session_(std::move(session)) {}
    ndk::ScopedAStatus cancel() override;

  private:
    const std::weak_ptr<Session> session_;
};

class Session : public fingerprint_testkit::UnsupportedSession {
  public:
    Session(std::shared_ptr<platform_fp::ISessionCallback> callback, Fault fault)
        : callback_(std::move(callback)), fault_(fault) {}
    ~Session() override {
        running_ = false;
        if (stream_.joinable()) stream_.join();
    }

    ndk::ScopedAStatus generateChallenge() override {
        if (fault_ != Fault::kNoChallengeCallback) notify().onChallengeGenerated(++challenge_);
        return ok();
    }
    ndk::ScopedAStatus revokeChallenge(int64_t challenge) override {
        notify().onChallengeRevoked(fault_ == Fault::kWrongRevokedChallenge ? challenge + 1
                                                                            : challenge);
        return ok();
    }
    ndk::ScopedAStatus enroll(const keymaster::HardwareAuthToken&,
                              std::shared_ptr<common::ICancellationSignal>* signal) override {
        return start(signal);
    }
    ndk::ScopedAStatus authenticate(int64_t,
                                    std::shared_ptr<common::ICancellationSignal>* signal) override {
        return start(signal);
    }
    ndk::ScopedAStatus detectInteraction(
            std::shared_ptr<common::ICancellationSignal>* signal) override {
        return start(signal);
    }
    ndk::ScopedAStatus enumerateEnrollments() override {
        notify().onEnrollmentsEnumerated({});
        return ok();
    }
    ndk::ScopedAStatus removeEnrollments(const std::vector<int32_t>&) override {
        notify().onEnrollmentsRemoved({});  // none is enrolled
        return ok();
    }
    ndk::ScopedAStatus getAuthenticatorId() override {
        notify().onAuthenticatorIdRetrieved(authenticatorId_);
        return ok();
    }
    ndk::ScopedAStatus invalidateAuthenticatorId() override {
        notify().onAuthenticatorIdInvalidated(++authenticatorId_);
        return ok();
    }
    ndk::ScopedAStatus resetLockout(const keymaster::HardwareAuthToken&) override {
        notify().onLockoutCleared();
        return ok();
    }
    ndk::ScopedAStatus close() override {
        cancel();
        notify().onSessionClosed();
        return ok();
    }
    ndk::ScopedAStatus onPointerDown(int32_t, int32_t, int32_t, float, float) override {
        return ok();
    }
    ndk::ScopedAStatus onPointerUp(int32_t) override { return ok(); }
    ndk::ScopedAStatus onUiReady() override { return ok(); }
    ndk::ScopedAStatus authenticateWithContext(
            int64_t, const common::OperationContext&,
            std::shared_ptr<common::ICancellationSignal>* signal) override {
        return start(signal);
    }
    ndk::ScopedAStatus enrollWithContext(
            const keymaster::HardwareAuthToken&, const common::OperationContext&,
            std::shared_ptr<common::ICancellationSignal>* signal) override {
        return start(signal);
    }
    ndk::ScopedAStatus detectInteractionWithContext(
            const common::OperationContext&,
            std::shared_ptr<common::ICancellationSignal>* signal) override {
        return start(signal);
    }
    ndk::ScopedAStatus onPointerDownWithContext(const platform_fp::PointerContext&) override {
        return ok();
    }
    ndk::ScopedAStatus onPointerUpWithContext(const platform_fp::PointerContext&) override {
        return ok();
    }
    ndk::ScopedAStatus onContextChanged(const common::OperationContext&) override { return ok(); }
    ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t* result) override {
        return answer(result);
    }
    ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t* result) override { return answer(result); }
    ndk::ScopedAStatus getFpOldData(std::vector<int32_t>* result) override {
        if (fault_ == Fault::kFalselyUnsupported) return fingerprint_testkit::unsupported();
        result->clear();
        return ok();
    }
    ndk::ScopedAStatus getTokenLen(int32_t* result) override {
        if (fault_ == Fault::kHangingTokenLen) {
            std::unique_lock<std::mutex> lock(hangMutex_);
            never_.wait(lock, [] { return false; });
        }
        return answer(result);
    }
    ndk::ScopedAStatus removeUserData(int32_t, const std::string&, int32_t* result) override {
        return answer(result);
    }
    ndk::ScopedAStatus sendCmdToHal(int32_t, int32_t* result) override { return answer(result); }
    ndk::ScopedAStatus sendDataToHal(int32_t, const std::vector<uint8_t>&,
                                     int32_t* result) override {
        return answer(result);
    }
    ndk::ScopedAStatus setCalibrateMode(int32_t, int32_t* result) override {
        return answer(result);
    }
    ndk::ScopedAStatus setKidsFingerprint(int32_t, int32_t* result) override {
        return answer(result);
    }
    ndk::ScopedAStatus setLivenessSwitch(int32_t, int32_t* result) override {
        return answer(result);
    }
    ndk::ScopedAStatus updateSecurityId(int64_t, int32_t* result) override {
        return answer(result);
    }
    ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<vendor_fp::IFidoAuthenticationCallback>& callback, int32_t,
            const std::string&, const std::vector<uint8_t>& data, int32_t* result) override {
        if (callback == nullptr) return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        callback->onUserVerificationResult(0, authenticatorId_, data, {});
        return answer(result);
    }

    // Ends the running operation, if any.
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_.exchange(false)) return;
        if (fault_ != Fault::kCancelWithoutError) notify().onError(platform_fp::Error::CANCELED, 0);
    }

  private:
    static ndk::ScopedAStatus ok() { return ndk::ScopedAStatus::ok(); }
    static ndk::ScopedAStatus answer(int32_t* result) {
        *result = 0;
        return ok();
    }
    platform_fp::ISessionCallback& notify() {
        if (callback_ == nullptr) std::abort();  // only the planted fault lets one in
        return *callback_;
    }

    ndk::ScopedAStatus start(std::shared_ptr<common::ICancellationSignal>* signal) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
        running_ = true;
        *signal = ndk::SharedRefBase::make<Signal>(ref<Session>());
        if (fault_ == Fault::kCrashWhenClientDies && !stream_.joinable()) {
            stream_ = std::thread([this] {
                while (running_) {
                    if (!callback_->onAcquired(platform_fp::AcquiredInfo::IMMOBILE, 0).isOk())
                        std::abort();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
        return ok();
    }

    const std::shared_ptr<platform_fp::ISessionCallback> callback_;
    const Fault fault_;
    std::atomic<int64_t> challenge_{1000};
    std::atomic<int64_t> authenticatorId_{77};
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::thread stream_;
    std::mutex hangMutex_;
    std::condition_variable never_;
};

inline ndk::ScopedAStatus Signal::cancel() {
    if (std::shared_ptr<Session> session = session_.lock()) session->cancel();
    return ndk::ScopedAStatus::ok();
}

class Fingerprint : public vendor_fp::BnFingerprint {
  public:
    explicit Fingerprint(Fault fault = Fault::kNone) : fault_(fault) {}

    ndk::ScopedAStatus getSensorProps(std::vector<platform_fp::SensorProps>* props) override {
        props->assign(1, platform_fp::SensorProps{});
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus createSession(int32_t, int32_t,
                                     const std::shared_ptr<platform_fp::ISessionCallback>& callback,
                                     std::shared_ptr<vendor_fp::ISession>* session) override {
        if (callback == nullptr && fault_ != Fault::kCrashOnNullCallback) {
            return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        *session = ndk::SharedRefBase::make<Session>(callback, fault_);
        return ndk::ScopedAStatus::ok();
    }

  private:
    const Fault fault_;
};

}  // namespace contract
