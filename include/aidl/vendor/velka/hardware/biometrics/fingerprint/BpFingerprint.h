/*
 * The client's handle on the service's entry object. Calls become transactions on the binder given
 * at construction, and createSession yields the ISession for further work, while the remote
 * version and hash are cached in each proxy.
 */
#pragma once

#include <aidl/runtime/export.h>
#include <aidl/runtime/wire.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>

#include <android/binder_interface_utils.h>

#include <atomic>
#include <mutex>

extern template class AIDL_EXPORT
        ndk::BpCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

class AIDL_EXPORT BpFingerprint : public ndk::BpCInterface<IFingerprint> {
  public:
    explicit BpFingerprint(const ndk::SpAIBinder& binder);
    virtual ~BpFingerprint();

    ndk::ScopedAStatus getSensorProps(
            std::vector<::aidl::android::hardware::biometrics::fingerprint::SensorProps>*
                    _aidl_return) override;
    // The request carries in_cb as a binder, so the service can call back into this process long
    // after the call has returned.
    ndk::ScopedAStatus createSession(
            int32_t in_first, int32_t in_second,
            const std::shared_ptr<
                    ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback>& in_cb,
            std::shared_ptr<ISession>* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    // Starts at -1, which is distinct from the library's own version 1, so an unanswered query
    // cannot be mistaken for that version.
    std::atomic<int32_t> cached_version{runtime::kUnknownVersion};
    std::string cached_hash{runtime::kUnknownHash};
    std::mutex cached_hash_mutex;
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
