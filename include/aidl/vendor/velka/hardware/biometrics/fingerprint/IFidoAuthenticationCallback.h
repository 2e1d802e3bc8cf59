#pragma once

#include <aidl/runtime/export.h>

#include <android/binder_auto_utils.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// Reports the result of a FIDO user verification (ISession::verifyUser) back to its client.
class AIDL_EXPORT IFidoAuthenticationCallback : public ndk::ICInterface {
  public:
    static const char* descriptor;
    static constexpr int32_t version = 1;
    static const std::string hash;
    // Set by setDefaultImpl; proxies fall back to it when the remote object lacks an operation.
    static std::shared_ptr<IFidoAuthenticationCallback> default_impl;

    IFidoAuthenticationCallback();
    virtual ~IFidoAuthenticationCallback();

    static std::shared_ptr<IFidoAuthenticationCallback> fromBinder(const ndk::SpAIBinder& binder);
    static binder_status_t writeToParcel(
            AParcel* parcel, const std::shared_ptr<IFidoAuthenticationCallback>& instance);
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IFidoAuthenticationCallback>* instance);
    static bool setDefaultImpl(const std::shared_ptr<IFidoAuthenticationCallback>& impl);
    static const std::shared_ptr<IFidoAuthenticationCallback>& getDefaultImpl();

    // Called by the service with the result of a FIDO user verification that
    // ISession::verifyUser started: in_result the verdict, in_id, in_data and in_extra what the
    // service attaches. One-way: the caller's status only says the platform took the transaction;
    // what the implementation returns never travels back. Runs on a binder thread of the
    // client's process.
    virtual ndk::ScopedAStatus onUserVerificationResult(int32_t in_result, int64_t in_id,
                                                        const std::vector<uint8_t>& in_data,
                                                        const std::vector<uint8_t>& in_extra) = 0;
    // The version of this interface that the object implements (1 for a stub of this library).
    virtual ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
    // The package hash that the object implements (IFidoAuthenticationCallback::hash here).
    virtual ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;
};

class AIDL_EXPORT IFidoAuthenticationCallbackDefault : public IFidoAuthenticationCallback {
  public:
    ndk::ScopedAStatus onUserVerificationResult(int32_t in_result, int64_t in_id,
                                                const std::vector<uint8_t>& in_data,
                                                const std::vector<uint8_t>& in_extra) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
