#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <string>
#include <tuple>

namespace aidl::android::hardware::biometrics::fingerprint {

class SensorLocation {
  public:
    int32_t displayId = 0;
    int32_t sensorLocationX = 0;
    int32_t sensorLocationY = 0;
    int32_t sensorRadius = 0;
    std::string display;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const SensorLocation& rhs) const {
        return std::tie(displayId, sensorLocationX, sensorLocationY, sensorRadius, display) ==
               std::tie(rhs.displayId, rhs.sensorLocationX, rhs.sensorLocationY, rhs.sensorRadius,
                        rhs.display);
    }
    bool operator!=(const SensorLocation& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
