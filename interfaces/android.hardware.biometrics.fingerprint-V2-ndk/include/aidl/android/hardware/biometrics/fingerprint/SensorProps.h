#pragma once

#include <aidl/android/hardware/biometrics/common/CommonProps.h>
#include <aidl/android/hardware/biometrics/fingerprint/FingerprintSensorType.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorLocation.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <tuple>
#include <vector>

namespace aidl::android::hardware::biometrics::fingerprint {

class SensorProps {
  public:
    common::CommonProps commonProps;
    FingerprintSensorType sensorType = FingerprintSensorType::UNKNOWN;
    std::vector<SensorLocation> sensorLocations;
    bool supportsNavigationGestures = false;
    bool supportsDetectInteraction = false;
    bool halHandlesDisplayTouches = false;
    bool halControlsIllumination = false;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const SensorProps& rhs) const {
        return std::tie(commonProps, sensorType, sensorLocations, supportsNavigationGestures,
                        supportsDetectInteraction, halHandlesDisplayTouches,
                        halControlsIllumination) ==
               std::tie(rhs.commonProps, rhs.sensorType, rhs.sensorLocations,
                        rhs.supportsNavigationGestures, rhs.supportsDetectInteraction,
                        rhs.halHandlesDisplayTouches, rhs.halControlsIllumination);
    }
    bool operator!=(const SensorProps& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
