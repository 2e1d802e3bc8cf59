#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <tuple>

namespace aidl::android::hardware::biometrics::fingerprint {

class PointerContext {
  public:
    int32_t pointerId = -1;
    float x = 0.0f;
    float y = 0.0f;
    float minor = 0.0f;
    float major = 0.0f;
    float orientation = 0.0f;
    bool isAod = false;
    int64_t time = 0;
    int64_t gestureStart = 0;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const PointerContext& rhs) const {
        return std::tie(pointerId, x, y, minor, major, orientation, isAod, time, gestureStart) ==
               std::tie(rhs.pointerId, rhs.x, rhs.y, rhs.minor, rhs.major, rhs.orientation,
                        rhs.isAod, rhs.time, rhs.gestureStart);
    }
    bool operator!=(const PointerContext& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
