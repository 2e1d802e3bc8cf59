/*
 * Ranks sensor strength in three steps with printable names; CommonProps starts out with the
 * lowest value, CONVENIENCE.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace aidl::android::hardware::biometrics::common {

// The fixed int8_t type lets a variable hold numbers that have no enumerator, which is why
// toString() needs its numeric fallback.
enum class SensorStrength : int8_t {
    CONVENIENCE = 0,
    WEAK = 1,
    STRONG = 2,
};

// The enumerator's name, else the number.
inline std::string toString(SensorStrength value) {
    switch (value) {
        case SensorStrength::CONVENIENCE:
            return "CONVENIENCE";
        case SensorStrength::WEAK:
            return "WEAK";
        case SensorStrength::STRONG:
            return "STRONG";
    }
    return std::to_string(static_cast<int8_t>(value));
}

inline std::ostream& operator<<(std::ostream& os, SensorStrength value) {
    return os << toString(value);
}

}  // namespace aidl::android::hardware::biometrics::common
