#pragma once

#include <cstdint>

namespace aidl::android::hardware::biometrics::fingerprint {

enum class Error : int8_t {
    UNKNOWN = 0,
    HW_UNAVAILABLE = 1,
    UNABLE_TO_PROCESS = 2,
    TIMEOUT = 3,
    NO_SPACE = 4,
    CANCELED = 5,
    UNABLE_TO_REMOVE = 6,
    VENDOR = 7,
    BAD_CALIBRATION = 8,
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
