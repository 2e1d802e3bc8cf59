/*
 * The service's handle on a client's callback object: it sends the verification result as a
 * one-way transaction and remembers the remote version and hash once they are known.
 */
#pragma once

#include <aidl/runtime/export.h>
#include <aidl/runtime/wire.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFidoAuthenticationCallback.h>

#include <android/binder_interface_utils.h>

#include <atomic>
#include <mutex>

extern template class AIDL_EXPORT ndk::BpCInterface<
        aidl::vendor::velka::hardware::biometrics::fingerprint::IFidoAuthenticationCallback>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

class AIDL_EXPORT BpFidoAuthenticationCallback
    : public ndk::BpCInterface<IFidoAuthenticationCallback> {
  public:
    explicit BpFidoAuthenticationCallback(const ndk::SpAIBinder& binder);
    virtual ~BpFidoAuthenticationCallback();

    // Since the call is one-way, an OK status does not show that the client has handled the
    // result, or even that its method ran.
    ndk::ScopedAStatus onUserVerificationResult(int32_t in_result, int64_t in_id,
                                                const std::vector<uint8_t>& in_data,
                                                const std::vector<uint8_t>& in_extra) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    std::atomic<int32_t> cached_version{runtime::kUnknownVersion};
    std::string cached_hash{runtime::kUnknownHash};
    // Guards cached_hash, a string that cannot be read safely while another thread assigns it.
    std::mutex cached_hash_mutex;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
