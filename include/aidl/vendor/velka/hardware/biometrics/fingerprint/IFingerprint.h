#pragma once

#include <aidl/android/hardware/biometrics/fingerprint/ISessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>
#include <aidl/runtime/export.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// The fingerprint service's entry object: sensor properties and new sessions.
class AIDL_EXPORT IFingerprint : public ndk::ICInterface {
  public:
    static const char* descriptor;
    static constexpr int32_t version = 1;
    static const std::string hash;
    // Set by setDefaultImpl; proxies fall back to it when the remote object lacks an operation.
    static std::shared_ptr<IFingerprint> default_impl;

    IFingerprint();
    virtual ~IFingerprint();

    static std::shared_ptr<IFingerprint> fromBinder(const ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<IFingerprint>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IFingerprint>* instance);
    static bool setDefaultImpl(const std::shared_ptr<IFingerprint>& impl);
    static const std::shared_ptr<IFingerprint>& getDefaultImpl();

    // Asks for the properties of every sensor the service drives. On an OK status *_aidl_return
    // holds one SensorProps per sensor. No callback follows.
    virtual ndk::ScopedAStatus getSensorProps(
            std::vector<::aidl::android::hardware::biometrics::fingerprint::SensorProps>*
                    _aidl_return) = 0;
    // Opens a session on sensor in_first for user in_second. The service keeps in_cb and reports
    // every later result of the session through it; on an OK status *_aidl_return is the new
    // ISession. No callback follows the call itself.
    virtual ndk::ScopedAStatus createSession(
            int32_t in_first, int32_t in_second,
            const std::shared_ptr<
                    ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback>& in_cb,
            std::shared_ptr<ISession>* _aidl_return) = 0;
    // The version of this interface that the object implements (1 for a stub of this library; a
    // proxy asks the remote object once and caches the answer).
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    // The hash of the interface package that the object implements (IFingerprint::hash for a
    // stub of this library; a proxy caches the remote answer).
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

class AIDL_EXPORT IFingerprintDefault : public IFingerprint {
  public:
    ndk::ScopedAStatus getSensorProps(
            std::vector<::aidl::android::hardware::biometrics::fingerprint::SensorProps>*
                    _aidl_return) override;
    ndk::ScopedAStatus createSession(
            int32_t in_first, int32_t in_second,
            const std::shared_ptr<
                    ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback>& in_cb,
            std::shared_ptr<ISession>* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
