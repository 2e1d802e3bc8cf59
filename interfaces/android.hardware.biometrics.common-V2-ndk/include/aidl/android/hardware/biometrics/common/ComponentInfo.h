#pragma once

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <string>
#include <tuple>

namespace aidl::android::hardware::biometrics::common {

class ComponentInfo {
  public:
    std::string componentId;
    std::string hardwareVersion;
    std::string firmwareVersion;
    std::string serialNumber;
    std::string softwareVersion;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const ComponentInfo& rhs) const {
        return std::tie(componentId, hardwareVersion, firmwareVersion, serialNumber,
                        softwareVersion) == std::tie(rhs.componentId, rhs.hardwareVersion,
                                                     rhs.firmwareVersion, rhs.serialNumber,
                                                     rhs.softwareVersion);
    }
    bool operator!=(const ComponentInfo& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::biometrics::common
