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

// One open fingerprint session, handed out by IFingerprint::createSession.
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
    virtual ndk::ScopedAStatus generateChallenge() = 0;
    virtual ndk::ScopedAStatus revokeChallenge(int64_t in_challenge) = 0;
    virtual ndk::ScopedAStatus enroll(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    virtual ndk::ScopedAStatus authenticate(
            int64_t in_operationId,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    virtual ndk::ScopedAStatus detectInteraction(
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    virtual ndk::ScopedAStatus enumerateEnrollments() = 0;
    virtual ndk::ScopedAStatus removeEnrollments(const std::vector<int32_t>& in_enrollmentIds) = 0;
    virtual ndk::ScopedAStatus getAuthenticatorId() = 0;
    virtual ndk::ScopedAStatus invalidateAuthenticatorId() = 0;
    virtual ndk::ScopedAStatus resetLockout(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat) = 0;
    virtual ndk::ScopedAStatus close() = 0;
    virtual ndk::ScopedAStatus onPointerDown(int32_t in_pointerId, int32_t in_x, int32_t in_y,
                                             float in_minor, float in_major) = 0;
    virtual ndk::ScopedAStatus onPointerUp(int32_t in_pointerId) = 0;
    virtual ndk::ScopedAStatus onUiReady() = 0;
    virtual ndk::ScopedAStatus authenticateWithContext(
            int64_t in_operationId,
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    virtual ndk::ScopedAStatus enrollWithContext(
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& in_hat,
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    virtual ndk::ScopedAStatus detectInteractionWithContext(
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context,
            std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal>*
                    _aidl_return) = 0;
    virtual ndk::ScopedAStatus onPointerDownWithContext(
            const ::aidl::android::hardware::biometrics::fingerprint::PointerContext&
                    in_context) = 0;
    virtual ndk::ScopedAStatus onPointerUpWithContext(
            const ::aidl::android::hardware::biometrics::fingerprint::PointerContext&
                    in_context) = 0;
    virtual ndk::ScopedAStatus onContextChanged(
            const ::aidl::android::hardware::biometrics::common::OperationContext& in_context) = 0;
    // Vendor operations, codes 21 to 32.
    virtual ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getFpOldData(std::vector<int32_t>* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getTokenLen(int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus removeUserData(int32_t in_id, const std::string& in_name,
                                              int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus sendCmdToHal(int32_t in_cmd, int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus sendDataToHal(int32_t in_cmd, const std::vector<uint8_t>& in_data,
                                             int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus setCalibrateMode(int32_t in_mode, int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus setKidsFingerprint(int32_t in_value, int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus setLivenessSwitch(int32_t in_value, int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus updateSecurityId(int64_t in_securityId, int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<::aidl::vendor::velka::hardware::biometrics::fingerprint::
                                          IFidoAuthenticationCallback>& in_callback,
            int32_t in_id, const std::string& in_name, const std::vector<uint8_t>& in_data,
            int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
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
