/*
 * Carries a sensor's id, strength, enrollment limit and component list as one value that can cross
 * a binder. Parcel code, comparison and text output do not name the members themselves; they work
 * from the table that fields() returns. A member therefore has to be both declared and listed
 * there.
 */
#pragma once

#include <aidl/android/hardware/biometrics/common/ComponentInfo.h>
#include <aidl/android/hardware/biometrics/common/SensorStrength.h>

#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace aidl::android::hardware::biometrics::common {

class CommonProps {
  public:
    static constexpr const char* descriptor = "android.hardware.biometrics.common.CommonProps";

    int32_t sensorId = 0;
    // The default is the enumerator with value 0, matching the zeros of the integer members.
    SensorStrength sensorStrength = SensorStrength::CONVENIENCE;
    int32_t maxEnrollmentsPerUser = 0;
    std::vector<ComponentInfo> componentInfo;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // Each entry pairs a printed name with a pointer to member. A member left out here still
        // compiles but is missing from parcels, comparison and toString().
        return std::make_tuple(
                runtime::field("sensorId", &CommonProps::sensorId),
                runtime::field("sensorStrength", &CommonProps::sensorStrength),
                runtime::field("maxEnrollmentsPerUser", &CommonProps::maxEnrollmentsPerUser),
                runtime::field("componentInfo", &CommonProps::componentInfo));
    }

    // Fills this object in place; look at the returned status before using the fields.
    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const CommonProps& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const CommonProps& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const CommonProps& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::biometrics::common
