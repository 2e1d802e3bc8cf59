#pragma once

#include <aidl/runtime/export.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <android/binder_interface_utils.h>

extern template class AIDL_EXPORT
        ndk::BnCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::ISession>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// The service derives its session from this class and supplies the operations of ISession.
class AIDL_EXPORT BnSession : public ndk::BnCInterface<ISession> {
  public:
    BnSession();
    virtual ~BnSession();

    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    // BnCInterface::asBinder calls this when the object has no live binder yet, keeping only a
    // weak reference to the result.
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
