#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorLocation.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>

#include "parcelable_body.h"

namespace aidl::android::hardware::biometrics::fingerprint {

namespace body = hardware::parcelable_body;

binder_status_t SensorLocation::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, displayId, sensorLocationX, sensorLocationY, sensorRadius, display);
}

binder_status_t SensorLocation::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &displayId, &sensorLocationX, &sensorLocationY, &sensorRadius,
                      &display);
}

binder_status_t SensorProps::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, commonProps, sensorType, sensorLocations, supportsNavigationGestures,
                       supportsDetectInteraction, halHandlesDisplayTouches,
                       halControlsIllumination);
}

binder_status_t SensorProps::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &commonProps, &sensorType, &sensorLocations,
                      &supportsNavigationGestures, &supportsDetectInteraction,
                      &halHandlesDisplayTouches, &halControlsIllumination);
}

binder_status_t PointerContext::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, pointerId, x, y, minor, major, orientation, isAod, time,
                       gestureStart);
}

binder_status_t PointerContext::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &pointerId, &x, &y, &minor, &major, &orientation, &isAod, &time,
                      &gestureStart);
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
