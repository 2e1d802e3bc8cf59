/*
 * Describes one hardware or software component by five strings and makes that description
 * parcelable, comparable and printable. CommonProps holds a vector of these. The shared runtime
 * helpers do the work, driven by the table in fields().
 */
#pragma once

#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <ostream>
#include <string>
#include <tuple>

namespace aidl::android::hardware::biometrics::common {

class ComponentInfo {
  public:
    static constexpr const char* descriptor = "android.hardware.biometrics.common.ComponentInfo";

    // The strings have no initializers and so start empty.
    std::string componentId;
    std::string hardwareVersion;
    std::string firmwareVersion;
    std::string serialNumber;
    std::string softwareVersion;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // All five entries have the same type, so the compiler cannot catch a swapped pair. If one
        // side listed softwareVersion before serialNumber, the other side would still read two
        // valid strings, but into the wrong members.
        return std::make_tuple(runtime::field("componentId", &ComponentInfo::componentId),
                               runtime::field("hardwareVersion", &ComponentInfo::hardwareVersion),
                               runtime::field("firmwareVersion", &ComponentInfo::firmwareVersion),
                               runtime::field("serialNumber", &ComponentInfo::serialNumber),
                               runtime::field("softwareVersion", &ComponentInfo::softwareVersion));
    }

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const ComponentInfo& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const ComponentInfo& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const ComponentInfo& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::biometrics::common
