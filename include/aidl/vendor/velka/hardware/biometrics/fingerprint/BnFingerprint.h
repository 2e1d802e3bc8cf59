#pragma once

#include <aidl/runtime/export.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>

#include <android/binder_interface_utils.h>

extern template class AIDL_EXPORT
        ndk::BnCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// The service derives its entry object from this class and supplies the operations of
// IFingerprint.
class AIDL_EXPORT BnFingerprint : public ndk::BnCInterface<IFingerprint> {
  public:
    BnFingerprint();
    virtual ~BnFingerprint();

    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
