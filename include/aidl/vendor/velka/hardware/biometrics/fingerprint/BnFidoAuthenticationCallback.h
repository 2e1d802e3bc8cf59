/*
 * The receiving end of the callback: the service's one-way transactions reach the client's object
 * through the binder that createBinder supplies.
 */
#pragma once

#include <aidl/runtime/export.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFidoAuthenticationCallback.h>

#include <android/binder_interface_utils.h>

extern template class AIDL_EXPORT ndk::BnCInterface<
        aidl::vendor::velka::hardware::biometrics::fingerprint::IFidoAuthenticationCallback>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// The client derives its callback object from this class and supplies onUserVerificationResult.
class AIDL_EXPORT BnFidoAuthenticationCallback
    : public ndk::BnCInterface<IFidoAuthenticationCallback> {
  public:
    BnFidoAuthenticationCallback();
    virtual ~BnFidoAuthenticationCallback();

    // Both meta answers are final, so a derived callback cannot report a version or hash other
    // than the stub's own.
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
