/*
 * Defines the parcel methods of the timestamp and the token by handing each object to the
 * runtime's body writer or reader.
 */
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>
#include <aidl/android/hardware/keymaster/Timestamp.h>

#include <aidl/runtime/parcelable.h>

namespace aidl::android::hardware::keymaster {

binder_status_t Timestamp::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

binder_status_t Timestamp::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

// The timestamp is written within this body, behind a presence marker, between authenticatorType
// and mac.
binder_status_t HardwareAuthToken::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

binder_status_t HardwareAuthToken::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

}  // namespace aidl::android::hardware::keymaster
