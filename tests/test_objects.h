/*
 * Provides do-nothing binder services that tests use as they are or derive from, overriding just
 * the operation under test. The fingerprint and session objects hold no state of their own and
 * leave every out-parameter unwritten, so a caller gets OK and nothing else. The callback object
 * is the stateful one: a delivery is copied into a list under a mutex and announced on a condition
 * variable, and a test thread blocks in waitForDeliveries until enough have arrived. It answers
 * with an error, so a test can tell whether the answer travels back to the caller.
 */
#pragma once

// Service objects of the package's three interfaces that only answer OK (the callback also
// records what reaches it), for tests of the machinery around the operations.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_objects {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback;
using ::aidl::android::hardware::biometrics::fingerprint::PointerContext;
using ::aidl::android::hardware::biometrics::fingerprint::SensorProps;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::BnFidoAuthenticationCallback;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::BnFingerprint;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::BnSession;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::IFidoAuthenticationCallback;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::ISession;

class FingerprintObject : public BnFingerprint {
  public:
    ndk::ScopedAStatus getSensorProps(std::vector<SensorProps>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus createSession(int32_t, int32_t, const std::shared_ptr<ISessionCallback>&,
                                     std::shared_ptr<ISession>*) override {
        // OK comes without a session: the caller's pointer keeps what it held, so success here
        // does not mean there is one to call.
        return ndk::ScopedAStatus::ok();
    }
};

// Gives the session operations bodies so that a derived class need override only the ones it
// tests, as VerifyingSession does with verifyUser.
class SessionObject : public BnSession {
  public:
    ndk::ScopedAStatus generateChallenge() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus revokeChallenge(int64_t) override { return ndk::ScopedAStatus::ok(); }
    // No cancellation signal is handed out, here or in the authenticate and detect variants, so a
    // caller that starts with a null pointer still has null after OK.
    ndk::ScopedAStatus enroll(const HardwareAuthToken&,
                              std::shared_ptr<ICancellationSignal>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus authenticate(int64_t, std::shared_ptr<ICancellationSignal>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus detectInteraction(std::shared_ptr<ICancellationSignal>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus enumerateEnrollments() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus removeEnrollments(const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getAuthenticatorId() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus invalidateAuthenticatorId() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus resetLockout(const HardwareAuthToken&) override {
        return ndk::ScopedAStatus::ok();
    }
    // Changes nothing: with no state to close, operations called afterwards still answer OK.
    ndk::ScopedAStatus close() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus onPointerDown(int32_t, int32_t, int32_t, float, float) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onPointerUp(int32_t) override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus onUiReady() override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus authenticateWithContext(int64_t, const OperationContext&,
                                               std::shared_ptr<ICancellationSignal>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus enrollWithContext(const HardwareAuthToken&, const OperationContext&,
                                         std::shared_ptr<ICancellationSignal>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus detectInteractionWithContext(
            const OperationContext&, std::shared_ptr<ICancellationSignal>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onPointerDownWithContext(const PointerContext&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onPointerUpWithContext(const PointerContext&) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onContextChanged(const OperationContext&) override {
        return ndk::ScopedAStatus::ok();
    }
    // The int32_t results of this and the following operations stay unwritten, so on a direct call
    // a caller that set its variable to 7 still reads 7.
    ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getFpOldData(std::vector<int32_t>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getTokenLen(int32_t*) override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus removeUserData(int32_t, const std::string&, int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus sendCmdToHal(int32_t, int32_t*) override { return ndk::ScopedAStatus::ok(); }
    ndk::ScopedAStatus sendDataToHal(int32_t, const std::vector<uint8_t>&, int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus setCalibrateMode(int32_t, int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus setKidsFingerprint(int32_t, int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus setLivenessSwitch(int32_t, int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus updateSecurityId(int64_t, int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
    // Drops the callback without calling it, so waiting on a CallbackObject passed here would
    // never end; tests of the report need an override.
    ndk::ScopedAStatus verifyUser(const std::shared_ptr<IFidoAuthenticationCallback>&, int32_t,
                                  const std::string&, const std::vector<uint8_t>&,
                                  int32_t*) override {
        return ndk::ScopedAStatus::ok();
    }
};

// Filled by position, as in {result, id, data, extra}. The last two share a type, so swapping
// their order would still compile and silently exchange the values.
struct VerificationResult {
    int32_t result;
    int64_t id;
    std::vector<uint8_t> data;
    std::vector<uint8_t> extra;
};

// Answers every delivery with a service-specific error, which a one-way caller never sees.
class CallbackObject : public BnFidoAuthenticationCallback {
  public:
    ndk::ScopedAStatus onUserVerificationResult(int32_t result, int64_t id,
                                                const std::vector<uint8_t>& data,
                                                const std::vector<uint8_t>& extra) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies both vectors, since the references need not outlive the call.
        received_.push_back({result, id, data, extra});
        // Wakes all waiters, since they may wait for different counts; each rechecks its own.
        changed_.notify_all();
        return ndk::ScopedAStatus::fromServiceSpecificError(3);
    }

    // Returns a copy of all deliveries so far, possibly more than count, and removes none. Counts
    // are therefore totals: to wait for a second delivery pass 2, not 1 again. A count of 0
    // returns at once.
    std::vector<VerificationResult> waitForDeliveries(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before sleeping, so a delivery that came earlier is not missed,
        // and after each wake-up, so a spurious one does no harm.
        changed_.wait(lock, [&] { return received_.size() >= count; });
        return received_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VerificationResult> received_;
};

}  // namespace test_objects
