/*
 * Gathers what is reported about one fingerprint sensor: the common properties, the sensor type,
 * its locations and four capability flags. It nests other parcelables, so writing, reading,
 * comparing or printing it runs through their field lists as well as its own. The runtime helpers
 * do that walk from fields().
 */
#pragma once

#include <aidl/android/hardware/biometrics/common/CommonProps.h>
#include <aidl/android/hardware/biometrics/fingerprint/FingerprintSensorType.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorLocation.h>

#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace aidl::android::hardware::biometrics::fingerprint {

class SensorProps {
  public:
    static constexpr const char* descriptor = "android.hardware.biometrics.fingerprint.SensorProps";

    // A nested value, sent as a presence marker and then its own body. It is not optional: a
    // marker of 0 makes the read fail with STATUS_UNEXPECTED_NULL.
    common::CommonProps commonProps;
    FingerprintSensorType sensorType = FingerprintSensorType::UNKNOWN;
    // Compared and sent in order, so the same locations in another order make a different value.
    // Empty by default.
    std::vector<SensorLocation> sensorLocations;
    bool supportsNavigationGestures = false;
    bool supportsDetectInteraction = false;
    bool halHandlesDisplayTouches = false;
    bool halControlsIllumination = false;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // The flags share one type, so the compiler would not notice two of them swapped here; the
        // wire order would change silently.
        return std::make_tuple(
                runtime::field("commonProps", &SensorProps::commonProps),
                runtime::field("sensorType", &SensorProps::sensorType),
                runtime::field("sensorLocations", &SensorProps::sensorLocations),
                runtime::field("supportsNavigationGestures",
                               &SensorProps::supportsNavigationGestures),
                runtime::field("supportsDetectInteraction",
                               &SensorProps::supportsDetectInteraction),
                runtime::field("halHandlesDisplayTouches", &SensorProps::halHandlesDisplayTouches),
                runtime::field("halControlsIllumination", &SensorProps::halControlsIllumination));
    }

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const SensorProps& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const SensorProps& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const SensorProps& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
