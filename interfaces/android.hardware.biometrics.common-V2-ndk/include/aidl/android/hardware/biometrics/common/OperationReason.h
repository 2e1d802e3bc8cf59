/*
 * Names the reasons an operation can carry and turns them into text for logs; OperationContext
 * uses UNKNOWN as its default.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace aidl::android::hardware::biometrics::common {

enum class OperationReason : int8_t {
    UNKNOWN = 0,
    BIOMETRIC_PROMPT = 1,
    KEYGUARD = 2,
};

// The enumerator's name, else the number.
inline std::string toString(OperationReason value) {
    switch (value) {
        case OperationReason::UNKNOWN:
            return "UNKNOWN";
        case OperationReason::BIOMETRIC_PROMPT:
            return "BIOMETRIC_PROMPT";
        case OperationReason::KEYGUARD:
            return "KEYGUARD";
    }
    // Reached for a value without an enumerator: 3 gives "3". The int8_t promotes to int, so
    // digits come out, not a character.
    return std::to_string(static_cast<int8_t>(value));
}

inline std::ostream& operator<<(std::ostream& os, OperationReason value) {
    return os << toString(value);
}

}  // namespace aidl::android::hardware::biometrics::common
