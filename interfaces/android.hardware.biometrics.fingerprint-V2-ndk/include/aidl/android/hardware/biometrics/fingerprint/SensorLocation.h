/*
 * Describes where a sensor sits on one display, as a plain value that travels inside SensorProps
 * or alone. Comparison, text and parcel layout all follow from fields(), which the runtime helpers
 * walk in order.
 */
#pragma once

#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace aidl::android::hardware::biometrics::fingerprint {

class SensorLocation {
  public:
    static constexpr const char* descriptor =
            "android.hardware.biometrics.fingerprint.SensorLocation";

    int32_t displayId = 0;
    int32_t sensorLocationX = 0;
    int32_t sensorLocationY = 0;
    int32_t sensorRadius = 0;
    // The one member of variable length. Since it comes last, the four numbers before it stay at
    // fixed offsets in the body: 4, 8, 12 and 16, behind the size word at 0.
    std::string display;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // Each entry pairs the printed name with its member pointer, so renaming a member means
        // changing both.
        return std::make_tuple(runtime::field("displayId", &SensorLocation::displayId),
                               runtime::field("sensorLocationX", &SensorLocation::sensorLocationX),
                               runtime::field("sensorLocationY", &SensorLocation::sensorLocationY),
                               runtime::field("sensorRadius", &SensorLocation::sensorRadius),
                               runtime::field("display", &SensorLocation::display));
    }

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const SensorLocation& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const SensorLocation& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const SensorLocation& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
