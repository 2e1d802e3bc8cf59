/*
 * Lists the results a fingerprint acquisition can report and gives each a printable name.
 * ISessionCallback::onAcquired() passes one of them together with a separate int32_t vendor code.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace aidl::android::hardware::biometrics::fingerprint {

// The numbers are explicit so that they stay stable between separately built processes. Add new
// results after 12 instead of renumbering, and give each a case in toString().
enum class AcquiredInfo : int8_t {
    UNKNOWN = 0,
    GOOD = 1,
    PARTIAL = 2,
    INSUFFICIENT = 3,
    SENSOR_DIRTY = 4,
    TOO_SLOW = 5,
    TOO_FAST = 6,
    VENDOR = 7,
    START = 8,
    TOO_DARK = 9,
    TOO_BRIGHT = 10,
    IMMOBILE = 11,
    RETRYING_CAPTURE = 12,
};

// The enumerator's name, else the number.
inline std::string toString(AcquiredInfo value) {
    switch (value) {
        case AcquiredInfo::UNKNOWN:
            return "UNKNOWN";
        case AcquiredInfo::GOOD:
            return "GOOD";
        case AcquiredInfo::PARTIAL:
            return "PARTIAL";
        case AcquiredInfo::INSUFFICIENT:
            return "INSUFFICIENT";
        case AcquiredInfo::SENSOR_DIRTY:
            return "SENSOR_DIRTY";
        case AcquiredInfo::TOO_SLOW:
            return "TOO_SLOW";
        case AcquiredInfo::TOO_FAST:
            return "TOO_FAST";
        case AcquiredInfo::VENDOR:
            return "VENDOR";
        case AcquiredInfo::START:
            return "START";
        case AcquiredInfo::TOO_DARK:
            return "TOO_DARK";
        case AcquiredInfo::TOO_BRIGHT:
            return "TOO_BRIGHT";
        case AcquiredInfo::IMMOBILE:
            return "IMMOBILE";
        case AcquiredInfo::RETRYING_CAPTURE:
            return "RETRYING_CAPTURE";
    }
    // A newer peer could send 13, which has no case above and so becomes "13". Streaming the
    // int8_t directly would print it as a character.
    return std::to_string(static_cast<int8_t>(value));
}

inline std::ostream& operator<<(std::ostream& os, AcquiredInfo value) {
    return os << toString(value);
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
