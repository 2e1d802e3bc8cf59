#pragma once

#include <aidl/android/hardware/biometrics/common/ComponentInfo.h>
#include <aidl/android/hardware/biometrics/common/SensorStrength.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace aidl::android::hardware::biometrics::common {

class CommonProps {
  public:
    int32_t sensorId = 0;
    SensorStrength sensorStrength = SensorStrength::CONVENIENCE;
    int32_t maxEnrollmentsPerUser = 0;
    std::vector<ComponentInfo> componentInfo;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const CommonProps& rhs) const {
        return std::tie(sensorId, sensorStrength, maxEnrollmentsPerUser, componentInfo) ==
               std::tie(rhs.sensorId, rhs.sensorStrength, rhs.maxEnrollmentsPerUser,
                        rhs.componentInfo);
    }
    bool operator!=(const CommonProps& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::biometrics::common
