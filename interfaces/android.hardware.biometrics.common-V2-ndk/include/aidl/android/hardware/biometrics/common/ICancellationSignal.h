/*
 * Defines the contract shared by both ends of a cancellation signal. BnCancellationSignal
 * implements the receiving side and BpCancellationSignal the calling side, while the static
 * functions move instances between binders, parcels and shared pointers. A process can also
 * register a default implementation, which is kept in one static pointer.
 */
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>

namespace aidl::android::hardware::biometrics::common {

// Handed out by a session for an operation in progress; cancel() ends that operation.
class ICancellationSignal : public ndk::ICInterface {
  public:
    static const char* descriptor;
    // Being constexpr, this needs no definition in a source file, unlike descriptor and hash.
    static constexpr int32_t version = 2;
    static const std::string hash;

    ICancellationSignal();
    virtual ~ICancellationSignal();

    static std::shared_ptr<ICancellationSignal> fromBinder(const ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<ICancellationSignal>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<ICancellationSignal>* instance);
    static bool setDefaultImpl(const std::shared_ptr<ICancellationSignal>& impl);
    // Returns a reference to the static pointer itself, so copy it if the value must outlast a
    // later change.
    static const std::shared_ptr<ICancellationSignal>& getDefaultImpl();

    // One-way.
    virtual ndk::ScopedAStatus cancel() = 0;
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  private:
    static std::shared_ptr<ICancellationSignal> default_impl;
};

// Overrides every pure virtual function, so it can be instantiated without a binder behind it.
class ICancellationSignalDefault : public ICancellationSignal {
  public:
    ndk::ScopedAStatus cancel() override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::android::hardware::biometrics::common
