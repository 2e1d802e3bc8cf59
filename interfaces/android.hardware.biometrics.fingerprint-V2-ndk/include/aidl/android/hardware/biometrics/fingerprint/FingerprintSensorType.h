#pragma once

#include <cstdint>

namespace aidl::android::hardware::biometrics::fingerprint {

enum class FingerprintSensorType : int8_t {
    UNKNOWN = 0,
    REAR = 1,
    UNDER_DISPLAY_ULTRASONIC = 2,
    UNDER_DISPLAY_OPTICAL = 3,
    POWER_BUTTON = 4,
    HOME_BUTTON = 5,
};

}  // namespace aidl::android::hardware::biometrics::fingerprint
