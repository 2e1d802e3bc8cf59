#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>
#include <aidl/android/hardware/keymaster/Timestamp.h>

#include "parcelable_body.h"

namespace aidl::android::hardware::keymaster {

namespace body = hardware::parcelable_body;

binder_status_t Timestamp::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, milliSeconds);
}

binder_status_t Timestamp::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &milliSeconds);
}

binder_status_t HardwareAuthToken::writeToParcel(AParcel* parcel) const {
    return body::write(parcel, challenge, userId, authenticatorId, authenticatorType, timestamp,
                       mac);
}

binder_status_t HardwareAuthToken::readFromParcel(const AParcel* parcel) {
    return body::read(parcel, &challenge, &userId, &authenticatorId, &authenticatorType, &timestamp,
                      &mac);
}

}  // namespace aidl::android::hardware::keymaster
