#pragma once

#include <cstdint>

namespace aidl::android::hardware::biometrics::fingerprint {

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

}  // namespace aidl::android::hardware::biometrics::fingerprint
