#include <aidl/android/hardware/biometrics/common/CommonProps.h>
#include <aidl/android/hardware/biometrics/common/ComponentInfo.h>
#include <aidl/android/hardware/biometrics/common/OperationContext.h>

#include "parcelable_body.h"

namespace aidl::android::hardware::biometrics::common {

namespace body = hardware::parcelable_body;

binder_status_t ComponentInfo::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, componentId, hardwareVersion, firmwareVersion, serialNumber,
                       softwareVersion);
}

binder_status_t ComponentInfo::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &componentId, &hardwareVersion, &firmwareVersion, &serialNumber,
                      &softwareVersion);
}

binder_status_t CommonProps::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, sensorId, sensorStrength, maxEnrollmentsPerUser, componentInfo);
}

binder_status_t CommonProps::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &sensorId, &sensorStrength, &maxEnrollmentsPerUser, &componentInfo);
}

binder_status_t OperationContext::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, id, reason, isAod, isCrypto);
}

binder_status_t OperationContext::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &id, &reason, &isAod, &isCrypto);
}

}  // namespace aidl::android::hardware::biometrics::common
