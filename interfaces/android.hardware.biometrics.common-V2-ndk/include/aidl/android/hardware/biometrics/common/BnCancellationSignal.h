/*
 * Server-side base for cancellation signals: it answers the version and hash queries and creates
 * the binder itself, but leaves cancel() pure virtual, so only a subclass that implements it can
 * be instantiated.
 */
#pragma once

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>

#include <android/binder_interface_utils.h>

#include <cstdint>
#include <string>

extern template class ndk::BnCInterface<
        aidl::android::hardware::biometrics::common::ICancellationSignal>;

namespace aidl::android::hardware::biometrics::common {

// A session derives its cancellation objects from this class and supplies cancel().
class BnCancellationSignal : public ndk::BnCInterface<ICancellationSignal> {
  public:
    BnCancellationSignal();
    virtual ~BnCancellationSignal();

    // Final, so a subclass cannot override the version or hash answer.
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

  protected:
    ndk::SpAIBinder createBinder() override;
};

}  // namespace aidl::android::hardware::biometrics::common
