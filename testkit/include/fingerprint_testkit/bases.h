#pragma once

// Bases for a service author's objects, so that each writes only what it supports: a session
// whose every operation answers EX_UNSUPPORTED_OPERATION, and a session callback whose every
// callback does nothing and answers OK.

#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fingerprint_testkit {

namespace common = ::aidl::android::hardware::biometrics::common;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

// The status of an operation a service does not support.
ndk::ScopedAStatus unsupported();

// Derive a session from this and override what the service supports.
class UnsupportedSession : public vendor_fp::BnSession {
  public:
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
    ndk::ScopedAStatus removeUserData(int32_t id, const std::string& name,
                                      int32_t* result) override;
    ndk::ScopedAStatus sendCmdToHal(int32_t command, int32_t* result) override;
    ndk::ScopedAStatus sendDataToHal(int32_t command, const std::vector<uint8_t>& data,
                                     int32_t* result) override;
    ndk::ScopedAStatus setCalibrateMode(int32_t mode, int32_t* result) override;
    ndk::ScopedAStatus setKidsFingerprint(int32_t value, int32_t* result) override;
    ndk::ScopedAStatus setLivenessSwitch(int32_t value, int32_t* result) override;
    ndk::ScopedAStatus updateSecurityId(int64_t securityId, int32_t* result) override;
    ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<vendor_fp::IFidoAuthenticationCallback>& callback, int32_t id,
            const std::string& name, const std::vector<uint8_t>& data, int32_t* result) override;
};

// Derive a client callback from this and override what the test looks at.
class NullSessionCallback : public platform_fp::BnSessionCallback {
  public:
    ndk::ScopedAStatus onChallengeGenerated(int64_t challenge) override;
    ndk::ScopedAStatus onChallengeRevoked(int64_t challenge) override;
    ndk::ScopedAStatus onAcquired(platform_fp::AcquiredInfo info, int32_t vendorCode) override;
    ndk::ScopedAStatus onError(platform_fp::Error error, int32_t vendorCode) override;
    ndk::ScopedAStatus onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) override;
    ndk::ScopedAStatus onAuthenticationSucceeded(int32_t enrollmentId,
                                                 const keymaster::HardwareAuthToken& hat) override;
    ndk::ScopedAStatus onAuthenticationFailed() override;
    ndk::ScopedAStatus onLockoutTimed(int64_t durationMillis) override;
    ndk::ScopedAStatus onLockoutPermanent() override;
    ndk::ScopedAStatus onLockoutCleared() override;
    ndk::ScopedAStatus onInteractionDetected() override;
    ndk::ScopedAStatus onEnrollmentsEnumerated(const std::vector<int32_t>& enrollmentIds) override;
    ndk::ScopedAStatus onEnrollmentsRemoved(const std::vector<int32_t>& enrollmentIds) override;
    ndk::ScopedAStatus onAuthenticatorIdRetrieved(int64_t authenticatorId) override;
    ndk::ScopedAStatus onAuthenticatorIdInvalidated(int64_t newAuthenticatorId) override;
    ndk::ScopedAStatus onSessionClosed() override;
};

}  // namespace fingerprint_testkit
