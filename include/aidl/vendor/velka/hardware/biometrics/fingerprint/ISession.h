#pragma once

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>
#include <aidl/android/hardware/biometrics/common/OperationContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>
#include <aidl/runtime/export.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFidoAuthenticationCallback.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// One open fingerprint session, handed out by IFingerprint::createSession. Most standard
// operations answer only with a status: their results follow through the ISessionCallback given
// to createSession, on a binder thread of the client's process (whose thread pool must run),
// possibly before the call itself has returned. The vendor operations answer in their reply.
// Every operation returns the service's status as sent, or a transport failure
// (EX_TRANSACTION_FAILED with e.g. STATUS_DEAD_OBJECT once the service is gone).
class AIDL_EXPORT ISession : public ndk::ICInterface {
  public:
    static const char* descriptor;
    static constexpr int32_t version = 1;
    static const std::string hash;
    // Set by setDefaultImpl; proxies fall back to it when the remote object lacks an operation.
    static std::shared_ptr<ISession> default_impl;

    ISession();
    virtual ~ISession();

    static std::shared_ptr<ISession> fromBinder(const ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ISession>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ISession>* instance);
    static bool setDefaultImpl(const std::shared_ptr<ISession>& impl);
    static const std::shared_ptr<ISession>& getDefaultImpl();

    // Standard operations, codes 1 to 20.
    // Asks for a new challenge, to be bound into the auth token of a later enrolment. Nothing
    // comes back in the reply; the challenge follows through
    // ISessionCallback::onChallengeGenerated.
    virtual ndk::ScopedAStatus generateChallenge() = 0;
    // Asks the service to forget in_challenge; ISessionCallback::onChallengeRevoked follows.
    virtual ndk::ScopedAStatus revokeChallenge(int64_t in_challenge) = 0;
    // Starts enrolling a finger under the auth token in_hat. On an OK status *_aidl_return is the
    // signal that cancels the enrolment. onAcquired follows per touch, onEnrollmentProgress until
    // its remaining count is 0, or onError (CANCELED once cancelled).
    virtual ndk::ScopedAStatus enroll(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    // Starts matching a finger for the operation in_operationId. On an OK status *_aidl_return
    // cancels it. onAcquired follows per touch, then onAuthenticationSucceeded (with an auth token
    // for in_operationId), onAuthenticationFailed, onLockoutTimed or onLockoutPermanent, or
    // onError.
    virtual ndk::ScopedAStatus authenticate(
            int64_t in_operationId,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    // Starts waiting for any finger on the sensor without matching it; *_aidl_return cancels.
    // onInteractionDetected follows, or onError.
    virtual ndk::ScopedAStatus detectInteraction(
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    // Asks for the enrolments of the session's user; they follow through
    // onEnrollmentsEnumerated.
    virtual ndk::ScopedAStatus enumerateEnrollments() = 0;
    // Removes the enrolments in_enrollmentIds; onEnrollmentsRemoved follows with those removed.
    virtual ndk::ScopedAStatus removeEnrollments(const std::vector<int32_t>& in_enrollmentIds) = 0;
    // Asks for the user's authenticator id; it follows through onAuthenticatorIdRetrieved.
    virtual ndk::ScopedAStatus getAuthenticatorId() = 0;
    // Replaces the user's authenticator id; the new one follows through
    // onAuthenticatorIdInvalidated.
    virtual ndk::ScopedAStatus invalidateAuthenticatorId() = 0;
    // Ends a lockout under the auth token in_hat; onLockoutCleared follows.
    virtual ndk::ScopedAStatus resetLockout(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat) = 0;
    // Ends the session: onSessionClosed follows, and no operation may be called after it.
    virtual ndk::ScopedAStatus close() = 0;
    // Reports a finger down at (in_x, in_y) with its touch size, for under-display sensors. No
    // result; the running operation's callbacks may follow.
    virtual ndk::ScopedAStatus onPointerDown(int32_t in_pointerId, int32_t in_x, int32_t in_y,
                                             float in_minor, float in_major) = 0;
    // Reports that the finger in_pointerId went up. No result.
    virtual ndk::ScopedAStatus onPointerUp(int32_t in_pointerId) = 0;
    // Reports that the illumination the sensor needs is showing. No result.
    virtual ndk::ScopedAStatus onUiReady() = 0;
    // authenticate, with the context of the operation in_context. The same signal and
    // callbacks.
    virtual ndk::ScopedAStatus authenticateWithContext(
            int64_t in_operationId,
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    // enroll, with the context of the operation in_context. The same signal and callbacks.
    virtual ndk::ScopedAStatus enrollWithContext(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat,
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    // detectInteraction, with the context in_context. The same signal and callbacks.
    virtual ndk::ScopedAStatus detectInteractionWithContext(
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    // onPointerDown, given as a PointerContext. No result.
    virtual ndk::ScopedAStatus onPointerDownWithContext(
            const ::aidl::android::hardware::biometrics::fingerprint::PointerContext&
                    in_context) = 0;
    // onPointerUp, given as a PointerContext. No result.
    virtual ndk::ScopedAStatus onPointerUpWithContext(
            const ::aidl::android::hardware::biometrics::fingerprint::PointerContext&
                    in_context) = 0;
    // Reports that the context of the running operation changed. No result.
    virtual ndk::ScopedAStatus onContextChanged(
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context) = 0;
    // Vendor operations, codes 21 to 32.
    // Asks whether the sensor needs calibrating; *_aidl_return holds the answer on an OK status.
    // The vendor operations (this and those below) answer in their reply; no callback follows.
    virtual ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t* _aidl_return) = 0;
    // Asks whether a finger needs to be enrolled again; the answer is *_aidl_return.
    virtual ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t* _aidl_return) = 0;
    // Fetches old fingerprint data; on an OK status *_aidl_return holds exactly the received ints.
    virtual ndk::ScopedAStatus getFpOldData(std::vector<int32_t>* _aidl_return) = 0;
    // Fetches a token length into *_aidl_return.
    virtual ndk::ScopedAStatus getTokenLen(int32_t* _aidl_return) = 0;
    // Removes the data of user in_id kept at in_name; *_aidl_return is the service's result code.
    virtual ndk::ScopedAStatus removeUserData(int32_t in_id, const std::string& in_name,
                                              int32_t* _aidl_return) = 0;
    // Passes the command in_cmd to the fingerprint HAL; *_aidl_return is its answer.
    virtual ndk::ScopedAStatus sendCmdToHal(int32_t in_cmd, int32_t* _aidl_return) = 0;
    // Passes the bytes in_data, of kind in_cmd, to the fingerprint HAL; *_aidl_return is its
    // answer. The request must fit the binder buffer (1 MiB, shared by the calls in flight).
    virtual ndk::ScopedAStatus sendDataToHal(int32_t in_cmd, const std::vector<uint8_t>& in_data,
                                             int32_t* _aidl_return) = 0;
    // Sets the calibration mode; *_aidl_return is the service's result code.
    virtual ndk::ScopedAStatus setCalibrateMode(int32_t in_mode, int32_t* _aidl_return) = 0;
    // Sets the children's-fingerprint setting; *_aidl_return is the service's result code.
    virtual ndk::ScopedAStatus setKidsFingerprint(int32_t in_value, int32_t* _aidl_return) = 0;
    // Sets the liveness switch; *_aidl_return is the service's result code.
    virtual ndk::ScopedAStatus setLivenessSwitch(int32_t in_value, int32_t* _aidl_return) = 0;
    // Updates the 64-bit security id (all 64 bits travel); *_aidl_return is the result code.
    virtual ndk::ScopedAStatus updateSecurityId(int64_t in_securityId, int32_t* _aidl_return) = 0;
    // Starts a FIDO user verification of app in_name over the challenge in_data, with the flags
    // in_id; *_aidl_return says whether it started. The result follows later, one-way, through
    // in_callback->onUserVerificationResult (an empty in_callback travels as a null binder).
    virtual ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<::aidl::vendor::velka::hardware::biometrics::fingerprint::
                                          IFidoAuthenticationCallback>& in_callback,
            int32_t in_id, const std::string& in_name, const std::vector<uint8_t>& in_data,
            int32_t* _aidl_return) = 0;
    // The version of this interface that the object implements (1 here; a proxy caches it).
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    // The package hash that the object implements (ISession::hash here; a proxy caches it).
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

class AIDL_EXPORT ISessionDefault : public ISession {
  public:
    // Standard operations, codes 1 to 20.
    ndk::ScopedAStatus generateChallenge() override;
    ndk::ScopedAStatus revokeChallenge(int64_t in_challenge) override;
    ndk::ScopedAStatus enroll(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) override;
    ndk::ScopedAStatus authenticate(
            int64_t in_operationId,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) override;
    ndk::ScopedAStatus detectInteraction(
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) override;
    ndk::ScopedAStatus enumerateEnrollments() override;
    ndk::ScopedAStatus removeEnrollments(const std::vector<int32_t>& in_enrollmentIds) override;
    ndk::ScopedAStatus getAuthenticatorId() override;
    ndk::ScopedAStatus invalidateAuthenticatorId() override;
    ndk::ScopedAStatus resetLockout(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat) override;
    ndk::ScopedAStatus close() override;
    ndk::ScopedAStatus onPointerDown(int32_t in_pointerId, int32_t in_x, int32_t in_y,
                                     float in_minor, float in_major) override;
    ndk::ScopedAStatus onPointerUp(int32_t in_pointerId) override;
    ndk::ScopedAStatus onUiReady() override;
    ndk::ScopedAStatus authenticateWithContext(
            int64_t in_operationId,
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) override;
    ndk::ScopedAStatus enrollWithContext(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat,
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) override;
    ndk::ScopedAStatus detectInteractionWithContext(
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) override;
    ndk::ScopedAStatus onPointerDownWithContext(
            const ::aidl::android::hardware::biometrics::fingerprint::PointerContext& in_context)
            override;
    ndk::ScopedAStatus onPointerUpWithContext(
            const ::aidl::android::hardware::biometrics::fingerprint::PointerContext& in_context)
            override;
    ndk::ScopedAStatus onContextChanged(
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context)
            override;
    // Vendor operations, codes 21 to 32.
    ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t* _aidl_return) override;
    ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getFpOldData(std::vector<int32_t>* _aidl_return) override;
    ndk::ScopedAStatus getTokenLen(int32_t* _aidl_return) override;
    ndk::ScopedAStatus removeUserData(int32_t in_id, const std::string& in_name,
                                      int32_t* _aidl_return) override;
    ndk::ScopedAStatus sendCmdToHal(int32_t in_cmd, int32_t* _aidl_return) override;
    ndk::ScopedAStatus sendDataToHal(int32_t in_cmd, const std::vector<uint8_t>& in_data,
                                     int32_t* _aidl_return) override;
    ndk::ScopedAStatus setCalibrateMode(int32_t in_mode, int32_t* _aidl_return) override;
    ndk::ScopedAStatus setKidsFingerprint(int32_t in_value, int32_t* _aidl_return) override;
    ndk::ScopedAStatus setLivenessSwitch(int32_t in_value, int32_t* _aidl_return) override;
    ndk::ScopedAStatus updateSecurityId(int64_t in_securityId, int32_t* _aidl_return) override;
    ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<::aidl::vendor::velka::hardware::biometrics::fingerprint::
                                          IFidoAuthenticationCallback>& in_callback,
            int32_t in_id, const std::string& in_name, const std::vector<uint8_t>& in_data,
            int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
