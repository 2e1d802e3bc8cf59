#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace aidl::android::hardware::keymaster {

// A bit set on a device; the library carries it as a plain value.
enum class HardwareAuthenticatorType : int32_t {
    NONE = 0,
    PASSWORD = 1,
    FINGERPRINT = 2,
    ANY = -1,
};

// The enumerator's name, else the number.
inline std::string toString(HardwareAuthenticatorType value) {
    switch (value) {
        case HardwareAuthenticatorType::NONE:
            return "NONE";
        case HardwareAuthenticatorType::PASSWORD:
            return "PASSWORD";
        case HardwareAuthenticatorType::FINGERPRINT:
            return "FINGERPRINT";
        case HardwareAuthenticatorType::ANY:
            return "ANY";
    }
    return std::to_string(static_cast<int32_t>(value));
}

inline std::ostream& operator<<(std::ostream& os, HardwareAuthenticatorType value) {
    return os << toString(value);
}

}  // namespace aidl::android::hardware::keymaster
