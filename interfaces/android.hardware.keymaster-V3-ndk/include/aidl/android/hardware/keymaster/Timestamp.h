/*
 * Wraps one millisecond count as a parcelable of its own, so that it can be nested in a token and
 * still gain fields later. Comparing, printing and sending go through fields().
 */
#pragma once

#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace aidl::android::hardware::keymaster {

class Timestamp {
  public:
    static constexpr const char* descriptor = "android.hardware.keymaster.Timestamp";

    // The whole body is 12 bytes: 4 for the size word and 8 for this number.
    int64_t milliSeconds = 0;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // Stays a tuple even with one entry, because the helpers walk a tuple.
        return std::make_tuple(runtime::field("milliSeconds", &Timestamp::milliSeconds));
    }

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const Timestamp& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const Timestamp& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const Timestamp& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::keymaster
