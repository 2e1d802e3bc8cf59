/*
 * Carries an authentication token as a plain value, from the challenge it answers to the bytes of
 * its mac. Nothing here checks the mac; the type just transports, compares and prints it. The
 * runtime helpers walk fields() for that work, going into the nested timestamp through its own
 * list.
 */
#pragma once

#include <aidl/android/hardware/keymaster/HardwareAuthenticatorType.h>
#include <aidl/android/hardware/keymaster/Timestamp.h>

#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace aidl::android::hardware::keymaster {

class HardwareAuthToken {
  public:
    static constexpr const char* descriptor = "android.hardware.keymaster.HardwareAuthToken";

    int64_t challenge = 0;
    int64_t userId = 0;
    int64_t authenticatorId = 0;
    // Holds any int32, so a combination of bits such as 3, which has no enumerator, is kept and
    // prints as its number.
    HardwareAuthenticatorType authenticatorType = HardwareAuthenticatorType::NONE;
    Timestamp timestamp;
    // Raw bytes, sent as one byte array and printed as unsigned numbers, so 0xff shows as 255.
    // Empty by default.
    std::vector<uint8_t> mac;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // The order must match on both sides, since the body carries no names or tags.
        return std::make_tuple(
                runtime::field("challenge", &HardwareAuthToken::challenge),
                runtime::field("userId", &HardwareAuthToken::userId),
                runtime::field("authenticatorId", &HardwareAuthToken::authenticatorId),
                runtime::field("authenticatorType", &HardwareAuthToken::authenticatorType),
                runtime::field("timestamp", &HardwareAuthToken::timestamp),
                runtime::field("mac", &HardwareAuthToken::mac));
    }

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const HardwareAuthToken& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const HardwareAuthToken& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const HardwareAuthToken& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::keymaster
