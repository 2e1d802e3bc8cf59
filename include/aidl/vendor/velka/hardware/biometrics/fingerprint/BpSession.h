/*
 * The client's handle on an open session. Each operation is sent as a transaction to the binder
 * given at construction, under the code that its place in ISession fixes, and an operation the
 * remote object lacks falls back to ISession's default_impl if one is set. Standard results mostly
 * arrive later through the session callback, while vendor results come back in the reply. The
 * version and hash are properties of the remote object, so they are cached per proxy, not shared
 * between sessions.
 */
#pragma once

#include <aidl/runtime/export.h>
#include <aidl/runtime/wire.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <android/binder_interface_utils.h>

#include <atomic>
#include <mutex>

// Suppresses implicit instantiation of the base class in every file that includes this header. The
// library must hold the one explicit instantiation, or users of the class fail to link.
extern template class AIDL_EXPORT
        ndk::BpCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::ISession>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// The order of the overrides here has no effect on the wire. Codes follow the declaration order in
// ISession, so moving an operation there would make this proxy call a different operation on a
// service built with the old order.
class AIDL_EXPORT BpSession : public ndk::BpCInterface<ISession> {
  public:
    explicit BpSession(const ndk::SpAIBinder& binder);
    virtual ~BpSession();

    // Standard operations, codes 1 to 20.
    ndk::ScopedAStatus generateChallenge() override;
    // Second in ISession, so it travels as code 2, right after generateChallenge as code 1.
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
    // Ends the session on the service's side only. This proxy object lives on until its last
    // shared_ptr is dropped, so callers must themselves stop using it.
    ndk::ScopedAStatus close() override;
    ndk::ScopedAStatus onPointerDown(int32_t in_pointerId, int32_t in_x, int32_t in_y,
                                     float in_minor, float in_major) override;
    ndk::ScopedAStatus onPointerUp(int32_t in_pointerId) override;
    ndk::ScopedAStatus onUiReady() override;
    // A transaction of its own, code 15 against 4 for authenticate, so a service may know one and
    // lack the other.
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
    // The last operation, code 32. Its reply and the verdict travel separately: in_callback goes
    // out as a binder, and the service later calls it from its own side.
    ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<::aidl::vendor::velka::hardware::biometrics::fingerprint::
                                          IFidoAuthenticationCallback>& in_callback,
            int32_t in_id, const std::string& in_name, const std::vector<uint8_t>& in_data,
            int32_t* _aidl_return) override;
    // Sent under the meta code 0xFFFFFF, far above the operation codes 1 to 32, so new operations
    // can be appended without a clash.
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    // Atomic, so threads sharing the proxy can read and store the version without taking the
    // mutex, which is there for the hash.
    std::atomic<int32_t> cached_version{runtime::kUnknownVersion};
    // The unknown marker is the text "-1", not an empty string, so test it against kUnknownHash
    // and hold cached_hash_mutex while doing so.
    std::string cached_hash{runtime::kUnknownHash};
    std::mutex cached_hash_mutex;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
