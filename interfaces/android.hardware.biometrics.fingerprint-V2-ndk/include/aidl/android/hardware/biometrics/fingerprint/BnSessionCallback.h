#pragma once

#include <aidl/android/hardware/biometrics/fingerprint/ISessionCallback.h>

#include <android/binder_interface_utils.h>

#include <cstdint>
#include <string>

extern template class ndk::BnCInterface<
        aidl::android::hardware::biometrics::fingerprint::ISessionCallback>;

namespace aidl::android::hardware::biometrics::fingerprint {

// A client derives its callback object from this class and supplies the sixteen operations.
class BnSessionCallback : public ndk::BnCInterface<ISessionCallback> {
  public:
    BnSessionCallback();
    virtual ~BnSessionCallback();

    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
