/*
 * Defines the parcel methods of the three fingerprint value types by passing each object to the
 * runtime's body writer or reader, which takes the order from the type's field list.
 */
#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorLocation.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>

#include <aidl/runtime/parcelable.h>

namespace aidl::android::hardware::biometrics::fingerprint {

binder_status_t SensorLocation::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

binder_status_t SensorLocation::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

// The common properties and the locations are written inside this body, so its size word covers
// them too and a reader can step over the whole.
binder_status_t SensorProps::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

binder_status_t SensorProps::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

binder_status_t PointerContext::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

binder_status_t PointerContext::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
