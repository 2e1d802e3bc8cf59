/*
 * Defines the channel through which a fingerprint session reports events and results to its
 * client. The client implements the operations in a subclass of BnSessionCallback, and a remote
 * session reaches them through BpSessionCallback. Results arrive as separate calls, not as return
 * values, and each call returns only a ScopedAStatus. The static functions convert instances to
 * and from binders and parcels, and a process-wide default implementation can be registered.
 */
#pragma once

#include <aidl/android/hardware/biometrics/fingerprint/AcquiredInfo.h>
#include <aidl/android/hardware/biometrics/fingerprint/Error.h>
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::android::hardware::biometrics::fingerprint {

// What a session reports back to its client: challenges, acquisition and enrolment progress,
// authentication results, lockouts and bookkeeping answers.
class ISessionCallback : public ndk::ICInterface {
  public:
    static const char* descriptor;
    // Usable in constant expressions and needs no separate definition, whereas descriptor and hash
    // must be defined in a source file.
    static constexpr int32_t version = 2;
    static const std::string hash;

    ISessionCallback();
    virtual ~ISessionCallback();

    static std::shared_ptr<ISessionCallback> fromBinder(const ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ISessionCallback>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ISessionCallback>* instance);
    static bool setDefaultImpl(const std::shared_ptr<ISessionCallback>& impl);
    // The result refers to the shared static pointer, so a caller that wants a stable value should
    // copy it.
    static const std::shared_ptr<ISessionCallback>& getDefaultImpl();

    // Challenges are 64 bits wide; storing one in an int32_t would lose the upper half.
    virtual ndk::ScopedAStatus onChallengeGenerated(int64_t in_challenge) = 0;
    virtual ndk::ScopedAStatus onChallengeRevoked(int64_t in_challenge) = 0;
    // The vendor code travels beside the enumerator as an int32_t, so it can hold numbers such as
    // 1000 that the int8_t enum cannot. onError() follows the same pattern.
    virtual ndk::ScopedAStatus onAcquired(AcquiredInfo in_info, int32_t in_vendorCode) = 0;
    virtual ndk::ScopedAStatus onError(Error in_error, int32_t in_vendorCode) = 0;
    virtual ndk::ScopedAStatus onEnrollmentProgress(int32_t in_enrollmentId,
                                                    int32_t in_remaining) = 0;
    // The name keymaster is looked up outwards from this namespace and found in
    // aidl::android::hardware. The token comes by const reference, so an implementation that needs
    // it after returning must copy it.
    virtual ndk::ScopedAStatus onAuthenticationSucceeded(
            int32_t in_enrollmentId, const keymaster::HardwareAuthToken& in_hat) = 0;
    virtual ndk::ScopedAStatus onAuthenticationFailed() = 0;
    // The duration is in milliseconds: 30000 means thirty seconds. The permanent lockout below has
    // no duration to pass.
    virtual ndk::ScopedAStatus onLockoutTimed(int64_t in_durationMillis) = 0;
    virtual ndk::ScopedAStatus onLockoutPermanent() = 0;
    virtual ndk::ScopedAStatus onLockoutCleared() = 0;
    virtual ndk::ScopedAStatus onInteractionDetected() = 0;
    // Carries the whole list in one call, and the vector may be empty. Copy the ids to keep them
    // beyond the call.
    virtual ndk::ScopedAStatus onEnrollmentsEnumerated(
            const std::vector<int32_t>& in_enrollmentIds) = 0;
    virtual ndk::ScopedAStatus onEnrollmentsRemoved(
            const std::vector<int32_t>& in_enrollmentIds) = 0;
    virtual ndk::ScopedAStatus onAuthenticatorIdRetrieved(int64_t in_authenticatorId) = 0;
    virtual ndk::ScopedAStatus onAuthenticatorIdInvalidated(int64_t in_newAuthenticatorId) = 0;
    virtual ndk::ScopedAStatus onSessionClosed() = 0;
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  private:
    // Shared by all users of the interface in the process; as a shared_ptr it keeps the registered
    // object alive.
    static std::shared_ptr<ISessionCallback> default_impl;
};

// Overrides every pure virtual function, so it can be created directly, or derived from by a class
// that wants to override only some of the operations. A new operation in ISessionCallback needs an
// override here too, or this class becomes abstract.
class ISessionCallbackDefault : public ISessionCallback {
  public:
    ndk::ScopedAStatus onChallengeGenerated(int64_t in_challenge) override;
    ndk::ScopedAStatus onChallengeRevoked(int64_t in_challenge) override;
    ndk::ScopedAStatus onAcquired(AcquiredInfo in_info, int32_t in_vendorCode) override;
    ndk::ScopedAStatus onError(Error in_error, int32_t in_vendorCode) override;
    ndk::ScopedAStatus onEnrollmentProgress(int32_t in_enrollmentId, int32_t in_remaining) override;
    ndk::ScopedAStatus onAuthenticationSucceeded(
            int32_t in_enrollmentId, const keymaster::HardwareAuthToken& in_hat) override;
    ndk::ScopedAStatus onAuthenticationFailed() override;
    ndk::ScopedAStatus onLockoutTimed(int64_t in_durationMillis) override;
    ndk::ScopedAStatus onLockoutPermanent() override;
    ndk::ScopedAStatus onLockoutCleared() override;
    ndk::ScopedAStatus onInteractionDetected() override;
    ndk::ScopedAStatus onEnrollmentsEnumerated(
            const std::vector<int32_t>& in_enrollmentIds) override;
    ndk::ScopedAStatus onEnrollmentsRemoved(const std::vector<int32_t>& in_enrollmentIds) override;
    ndk::ScopedAStatus onAuthenticatorIdRetrieved(int64_t in_authenticatorId) override;
    ndk::ScopedAStatus onAuthenticatorIdInvalidated(int64_t in_newAuthenticatorId) override;
    ndk::ScopedAStatus onSessionClosed() override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
