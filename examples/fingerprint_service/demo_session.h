#pragma once

#include "sensor_store.h"
#include "serial_worker.h"

#include <aidl/android/hardware/biometrics/common/BnCancellationSignal.h>
#include <aidl/android/hardware/biometrics/fingerprint/ISessionCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace demo {

namespace common = ::aidl::android::hardware::biometrics::common;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

// Service-specific error codes of the demo service (EX_SERVICE_SPECIFIC).
enum ServiceError : int32_t {
    kErrorNoUserData = 1,  // removeUserData for a user the sensor holds nothing for
};

// The verdicts verifyUser reports through IFidoAuthenticationCallback::onUserVerificationResult.
enum VerifyVerdict : int32_t {
    kVerifyOk = 0,
    kVerifyNoEnrollment = 1,
    kVerifyLockedOut = 2,
};

// Enrolment takes this many accepted touches.
constexpr int32_t kEnrollmentSteps = 3;
// Length of a serialised HardwareAuthToken: version byte, challenge, user id, authenticator id,
// authenticator type, timestamp and a 32-byte MAC.
constexpr int32_t kAuthTokenLength = 1 + 8 + 8 + 8 + 4 + 8 + 32;
// How long a timed lockout lasts.
constexpr int64_t kLockoutMillis = 30000;
// Callbacks a session holds for a client that does not take them; more are dropped.
constexpr size_t kMaxQueuedCallbacks = 1024;

// One session of one user on the demo sensor. Operations that need the finger (enrol,
// authenticate, detect interaction) wait for a simulated touch (DemoSession::touch, driven by
// the service's shell command); everything the client learns arrives through its
// ISessionCallback (and verifyUser's callback), delivered by the session's own worker.
class DemoSession : public vendor_fp::BnSession {
  public:
    DemoSession(int32_t sensorId, int32_t userId,
                std::shared_ptr<platform_fp::ISessionCallback> callback,
                std::shared_ptr<SensorStore> store);

    // A finger on the sensor: an enrolment id, or nullopt for a finger the sensor cannot
    // recognise. Returns false if the session has no operation waiting for a touch.
    bool touch(std::optional<int32_t> finger);
    // Ends the operation `sequence` with onError(CANCELED) if it is still the current one.
    void cancel(uint64_t sequence);
    std::string describe();

    ndk::ScopedAStatus generateChallenge() override;
    ndk::ScopedAStatus revokeChallenge(int64_t challenge) override;
    ndk::ScopedAStatus enroll(const keymaster::HardwareAuthToken& hat,
                              std::shared_ptr<common::ICancellationSignal>* signal) override;
    ndk::ScopedAStatus authenticate(int64_t operationId,
                                    std::shared_ptr<common::ICancellationSignal>* signal) override;
    ndk::ScopedAStatus detectInteraction(
            std::shared_ptr<common::ICancellationSignal>* signal) override;
    ndk::ScopedAStatus enumerateEnrollments() override;
    ndk::ScopedAStatus removeEnrollments(const std::vector<int32_t>& enrollmentIds) override;
    ndk::ScopedAStatus getAuthenticatorId() override;
    ndk::ScopedAStatus invalidateAuthenticatorId() override;
    ndk::ScopedAStatus resetLockout(const keymaster::HardwareAuthToken& hat) override;
    ndk::ScopedAStatus close() override;
    ndk::ScopedAStatus onPointerDown(int32_t pointerId, int32_t x, int32_t y, float minor,
                                     float major) override;
    ndk::ScopedAStatus onPointerUp(int32_t pointerId) override;
    ndk::ScopedAStatus onUiReady() override;
    ndk::ScopedAStatus authenticateWithContext(
            int64_t operationId, const common::OperationContext& context,
            std::shared_ptr<common::ICancellationSignal>* signal) override;
    ndk::ScopedAStatus enrollWithContext(
            const keymaster::HardwareAuthToken& hat, const common::OperationContext& context,
            std::shared_ptr<common::ICancellationSignal>* signal) override;
    ndk::ScopedAStatus detectInteractionWithContext(
            const common::OperationContext& context,
            std::shared_ptr<common::ICancellationSignal>* signal) override;
    ndk::ScopedAStatus onPointerDownWithContext(
            const platform_fp::PointerContext& context) override;
    ndk::ScopedAStatus onPointerUpWithContext(const platform_fp::PointerContext& context) override;
    ndk::ScopedAStatus onContextChanged(const common::OperationContext& context) override;

    ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t* result) override;
    ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t* result) override;
    ndk::ScopedAStatus getFpOldData(std::vector<int32_t>* result) override;
    ndk::ScopedAStatus getTokenLen(int32_t* result) override;
    ndk::ScopedAStatus removeUserData(int32_t userId, const std::string& path,
                                      int32_t* result) override;
    ndk::ScopedAStatus sendCmdToHal(int32_t command, int32_t* result) override;
    ndk::ScopedAStatus sendDataToHal(int32_t type, const std::vector<uint8_t>& data,
                                     int32_t* result) override;
    ndk::ScopedAStatus setCalibrateMode(int32_t mode, int32_t* result) override;
    ndk::ScopedAStatus setKidsFingerprint(int32_t value, int32_t* result) override;
    ndk::ScopedAStatus setLivenessSwitch(int32_t value, int32_t* result) override;
    ndk::ScopedAStatus updateSecurityId(int64_t securityId, int32_t* result) override;
    ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<vendor_fp::IFidoAuthenticationCallback>& callback, int32_t flags,
            const std::string& appId, const std::vector<uint8_t>& challenge,
            int32_t* result) override;

  private:
    enum class Kind { kNone, kEnroll, kAuthenticate, kDetect };
    struct Operation {
        Kind kind = Kind::kNone;
        uint64_t sequence = 0;    // what a cancellation signal refers to
        int64_t operationId = 0;  // authenticate: the challenge the token answers
        int32_t finger = -1;      // enrol: the finger that the first touch put down
        int32_t remaining = 0;    // enrol: touches still needed
    };
    using Notify = std::function<ndk::ScopedAStatus(platform_fp::ISessionCallback&)>;

    // Both run with mutex_ held, so that callbacks are queued in the order of the state changes.
    void notifyLocked(const char* what, Notify notify);
    void deliverLocked(const char* what, std::function<ndk::ScopedAStatus()> call);
    void endOperationLocked() { operation_ = Operation{}; }

    // Starts an operation that waits for the finger, or says why it cannot start.
    ndk::ScopedAStatus start(Kind kind, int64_t operationId,
                             std::shared_ptr<common::ICancellationSignal>* signal);
    ndk::ScopedAStatus checkOpenLocked() const;
    void touchEnrollLocked(std::optional<int32_t> finger);
    void touchAuthenticateLocked(std::optional<int32_t> finger);
    keymaster::HardwareAuthToken mintTokenLocked(int64_t challenge, int64_t authenticatorId,
                                                 int64_t securityId);
    // Runs a vendor setting update under both locks and answers 0 for success.
    ndk::ScopedAStatus setSetting(const char* name, int32_t value, int32_t lowest, int32_t highest,
                                  const std::function<void(VendorSettings&)>& apply,
                                  int32_t* result);

    const int32_t sensorId_;
    const int32_t userId_;
    const std::shared_ptr<platform_fp::ISessionCallback> callback_;
    const std::shared_ptr<SensorStore> store_;
    const std::shared_ptr<SerialWorker> worker_;

    std::mutex mutex_;
    bool closed_ = false;
    bool dropping_ = false;  // the last callback did not fit in the worker's queue
    uint64_t nextSequence_ = 1;
    Operation operation_;
    std::set<int64_t> challenges_;
    std::string lastContext_ = "none";
    std::string lastPointer_ = "none";
};

}  // namespace demo
