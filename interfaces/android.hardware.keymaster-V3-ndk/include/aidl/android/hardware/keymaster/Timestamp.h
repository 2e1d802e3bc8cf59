#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>

namespace aidl::android::hardware::keymaster {

class Timestamp {
  public:
    int64_t milliSeconds = 0;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const Timestamp& rhs) const { return milliSeconds == rhs.milliSeconds; }
    bool operator!=(const Timestamp& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::keymaster
