/*
 * Hands out sessions that enrol a simulated finger and report their results through the client's
 * callback. The fingerprint object checks the sensor id and the callback, then makes a session.
 * The session issues numbered challenges, and an enrolment must carry the latest one. An accepted
 * enrolment runs on its own thread, which holds its own references to the callback and the
 * cancellation flag, so enroll returns without waiting for its touches.
 */
#pragma once

// A small fingerprint service, written on the test kit's bases: one sensor, challenges,
// enrolment in three steps with a cancellation signal, and close. Every other session operation
// answers EX_UNSUPPORTED_OPERATION through UnsupportedSession.

#include <fingerprint_testkit/bases.h>

#include <aidl/android/hardware/biometrics/common/BnCancellationSignal.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace my_service {

namespace common = ::aidl::android::hardware::biometrics::common;
namespace fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
namespace vendor = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

class Cancel : public common::BnCancellationSignal {
  public:
    ndk::ScopedAStatus cancel() override {
        cancelled = true;
        return ndk::ScopedAStatus::ok();
    }
    // Set by the thread that calls cancel and read by the enrolment thread, hence atomic. Nothing
    // clears it, so each enrolment gets a new object.
    std::atomic<bool> cancelled{false};
};

class MySession : public fingerprint_testkit::UnsupportedSession {
  public:
    explicit MySession(std::shared_ptr<fp::ISessionCallback> callback)
        : callback_(std::move(callback)) {}
    ~MySession() override {
        // Destroying a std::thread that is still joinable ends the process, so the session first
        // waits for a running enrolment.
        if (enrolment_.joinable()) enrolment_.join();
    }

    ndk::ScopedAStatus generateChallenge() override {
        // Counts up from 1, which keeps 0 free to mean that no challenge was issued.
        callback_->onChallengeGenerated(++lastChallenge_);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus revokeChallenge(int64_t challenge) override {
        callback_->onChallengeRevoked(challenge);
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus enroll(const keymaster::HardwareAuthToken& hat,
                              std::shared_ptr<common::ICancellationSignal>* signal) override {
        // A signal even for a refused enrolment: the client may cancel whatever it started.
        auto cancel = ndk::SharedRefBase::make<Cancel>();
        *signal = cancel;
        // lastChallenge_ starts at 0, so without the zero test a default token would pass before
        // any challenge exists. Only the newest counts: once 1 and 2 are issued, a token with 1 is
        // refused.
        if (hat.challenge == 0 || hat.challenge != lastChallenge_) {
            callback_->onError(fp::Error::UNABLE_TO_PROCESS, 0);
            return ndk::ScopedAStatus::ok();
        }
        // Assigning over a joinable std::thread would end the process, and even a finished thread
        // stays joinable until it is joined.
        if (enrolment_.joinable()) enrolment_.join();  // one at a time
        enrolment_ = std::thread([callback = callback_, cancel] {
            // Reports 2, 1, then 0 touches remaining. The flag is read once after each sleep, so a
            // cancel that comes after the third read changes nothing.
            for (int32_t remaining = 2; remaining >= 0; --remaining) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a touch
                if (cancel->cancelled) {
                    callback->onError(fp::Error::CANCELED, 0);
                    return;
                }
                callback->onAcquired(fp::AcquiredInfo::GOOD, 0);
                callback->onEnrollmentProgress(1, remaining);
            }
        });
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus close() override {
        callback_->onSessionClosed();
        return ndk::ScopedAStatus::ok();
    }

  private:
    const std::shared_ptr<fp::ISessionCallback> callback_;
    std::atomic<int64_t> lastChallenge_{0};
    std::thread enrolment_;
};

class MyFingerprint : public vendor::BnFingerprint {
  public:
    ndk::ScopedAStatus getSensorProps(std::vector<fp::SensorProps>* props) override {
        props->assign(1, fp::SensorProps{});
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus createSession(int32_t sensorId, int32_t,
                                     const std::shared_ptr<fp::ISessionCallback>& callback,
                                     std::shared_ptr<vendor::ISession>* session) override {
        // The session calls its callback without a check, so a null one has to be stopped here.
        if (sensorId != 0 || callback == nullptr) {
            return ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        *session = ndk::SharedRefBase::make<MySession>(callback);
        return ndk::ScopedAStatus::ok();
    }
};

}  // namespace my_service
