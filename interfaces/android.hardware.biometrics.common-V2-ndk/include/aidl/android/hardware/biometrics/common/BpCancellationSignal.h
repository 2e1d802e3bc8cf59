/*
 * Client-side proxy that forwards calls over the binder given to its constructor and keeps its own
 * cache for the remote version and hash.
 */
#pragma once

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>
#include <aidl/runtime/wire.h>

#include <android/binder_interface_utils.h>

#include <atomic>
#include <mutex>
#include <string>

extern template class ndk::BpCInterface<
        aidl::android::hardware::biometrics::common::ICancellationSignal>;

namespace aidl::android::hardware::biometrics::common {

class BpCancellationSignal : public ndk::BpCInterface<ICancellationSignal> {
  public:
    explicit BpCancellationSignal(const ndk::SpAIBinder& binder);
    virtual ~BpCancellationSignal();

    ndk::ScopedAStatus cancel() override;
    ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
    ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

  private:
    // Atomic, so concurrent callers can share it without taking the mutex.
    std::atomic<int32_t> cached_version{runtime::kUnknownVersion};
    std::string cached_hash{runtime::kUnknownHash};
    // Guards cached_hash: a std::string cannot be read in one thread while another assigns it.
    std::mutex cached_hash_mutex;
};

}  // namespace aidl::android::hardware::biometrics::common
