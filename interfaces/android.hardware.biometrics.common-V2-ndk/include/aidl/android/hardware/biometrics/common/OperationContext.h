#pragma once

#include <aidl/android/hardware/biometrics/common/OperationReason.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <tuple>

namespace aidl::android::hardware::biometrics::common {

class OperationContext {
  public:
    int32_t id = 0;
    OperationReason reason = OperationReason::UNKNOWN;
    bool isAod = false;
    bool isCrypto = false;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const OperationContext& rhs) const {
        return std::tie(id, reason, isAod, isCrypto) ==
               std::tie(rhs.id, rhs.reason, rhs.isAod, rhs.isCrypto);
    }
    bool operator!=(const OperationContext& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::biometrics::common
