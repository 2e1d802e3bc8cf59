/*
 * Carries one pointer sample across binder as a plain value. The member list in fields() is what
 * the runtime helpers walk to compare two values and to build their text, and it also fixes the
 * order in the parcel. The two parcel methods pass the whole object to the same runtime, so no
 * member is handled by hand.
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

class PointerContext {
  public:
    static constexpr const char* descriptor =
            "android.hardware.biometrics.fingerprint.PointerContext";

    // Starts at -1, so a value whose id was never set or received cannot pass for pointer 0.
    int32_t pointerId = -1;
    float x = 0.0f;
    float y = 0.0f;
    float minor = 0.0f;
    float major = 0.0f;
    float orientation = 0.0f;
    bool isAod = false;
    int64_t time = 0;
    int64_t gestureStart = 0;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // A new member must be listed here too, and last: left out it is neither compared nor
        // printed, and placed earlier it shifts what peers of another version read.
        return std::make_tuple(runtime::field("pointerId", &PointerContext::pointerId),
                               runtime::field("x", &PointerContext::x),
                               runtime::field("y", &PointerContext::y),
                               runtime::field("minor", &PointerContext::minor),
                               runtime::field("major", &PointerContext::major),
                               runtime::field("orientation", &PointerContext::orientation),
                               runtime::field("isAod", &PointerContext::isAod),
                               runtime::field("time", &PointerContext::time),
                               runtime::field("gestureStart", &PointerContext::gestureStart));
    }

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const PointerContext& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const PointerContext& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const PointerContext& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
