/*
 * Binds the parcel methods of the three common data classes to the shared body helpers, which go
 * through each class's fields() table, so a new field needs no change here.
 */
#include <aidl/android/hardware/biometrics/common/CommonProps.h>
#include <aidl/android/hardware/biometrics/common/ComponentInfo.h>
#include <aidl/android/hardware/biometrics/common/OperationContext.h>

#include <aidl/runtime/parcelable.h>

namespace aidl::android::hardware::biometrics::common {

binder_status_t ComponentInfo::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

// Reading passes a pointer because the helper fills this object, whereas writing passes a const
// reference. The helper's status is returned unchanged, here and in the classes below.
binder_status_t ComponentInfo::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

binder_status_t CommonProps::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

binder_status_t CommonProps::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

binder_status_t OperationContext::writeToParcel(AParcel* parcel) const {
    return runtime::writeBody(parcel, *this);
}

binder_status_t OperationContext::readFromParcel(const AParcel* parcel) {
    return runtime::readBody(parcel, this);
}

}  // namespace aidl::android::hardware::biometrics::common
