/*
 * Client-side proxy for the session callback: whoever holds it calls the ordinary interface
 * methods, and the calls go out through the binder passed to the constructor. It overrides all the
 * operations of ISessionCallback plus the two metadata queries. The only members it adds are
 * caches for the answers to those queries, so each proxy object keeps its own.
 */
#pragma once

#include <aidl/android/hardware/biometrics/fingerprint/ISessionCallback.h>
#include <aidl/runtime/wire.h>

#include <android/binder_interface_utils.h>

#include <atomic>
#include <mutex>
#include <string>

// Keeps including files from instantiating the base template implicitly; one source file has to
// supply the explicit instantiation.
extern template class ndk::BpCInterface<
        aidl::android::hardware::biometrics::fingerprint::ISessionCallback>;

namespace aidl::android::hardware::biometrics::fingerprint {

class BpSessionCallback : public ndk::BpCInterface<ISessionCallback> {
  public:
    // Explicit, so a bare SpAIBinder never turns into a proxy by implicit conversion.
    explicit BpSessionCallback(const ndk::SpAIBinder& binder);
    virtual ~BpSessionCallback();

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

  private:
    // Starts with the marker for a version not yet known. Being atomic, it needs no lock.
    std::atomic<int32_t> cached_version{runtime::kUnknownVersion};
    std::string cached_hash{runtime::kUnknownHash};
    // Protects cached_hash only; cached_version does not depend on it. The mutex also makes the
    // proxy non-copyable.
    std::mutex cached_hash_mutex;
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
