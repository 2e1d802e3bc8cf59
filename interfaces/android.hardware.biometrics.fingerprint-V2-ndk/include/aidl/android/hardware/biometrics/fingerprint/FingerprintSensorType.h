/*
 * Lists the kinds and positions of fingerprint sensors and gives each a printable name, with 0
 * reserved for UNKNOWN.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace aidl::android::hardware::biometrics::fingerprint {

enum class FingerprintSensorType : int8_t {
    UNKNOWN = 0,
    REAR = 1,
    UNDER_DISPLAY_ULTRASONIC = 2,
    UNDER_DISPLAY_OPTICAL = 3,
    POWER_BUTTON = 4,
    HOME_BUTTON = 5,
};

// The enumerator's name, else the number.
inline std::string toString(FingerprintSensorType value) {
    switch (value) {
        case FingerprintSensorType::UNKNOWN:
            return "UNKNOWN";
        case FingerprintSensorType::REAR:
            return "REAR";
        case FingerprintSensorType::UNDER_DISPLAY_ULTRASONIC:
            return "UNDER_DISPLAY_ULTRASONIC";
        case FingerprintSensorType::UNDER_DISPLAY_OPTICAL:
            return "UNDER_DISPLAY_OPTICAL";
        case FingerprintSensorType::POWER_BUTTON:
            return "POWER_BUTTON";
        case FingerprintSensorType::HOME_BUTTON:
            return "HOME_BUTTON";
    }
    // The scoped enum does not convert to a number by itself, hence the cast. A value of 6 has no
    // enumerator and gives "6".
    return std::to_string(static_cast<int8_t>(value));
}

// Lives in the enum's namespace, so argument-dependent lookup finds it from other namespaces too.
inline std::ostream& operator<<(std::ostream& os, FingerprintSensorType value) {
    return os << toString(value);
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
