/*
 * Lists the failures a fingerprint session can report and gives each a printable name.
 * ISessionCallback::onError() sends one together with an int32_t vendor code.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace aidl::android::hardware::biometrics::fingerprint {

// VENDOR is 7 here and in AcquiredInfo, but the two are separate scoped types, so the compiler
// rejects mixing them up.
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

// The enumerator's name, else the number.
inline std::string toString(Error value) {
    switch (value) {
        case Error::UNKNOWN:
            return "UNKNOWN";
        case Error::HW_UNAVAILABLE:
            return "HW_UNAVAILABLE";
        case Error::UNABLE_TO_PROCESS:
            return "UNABLE_TO_PROCESS";
        case Error::TIMEOUT:
            return "TIMEOUT";
        case Error::NO_SPACE:
            return "NO_SPACE";
        case Error::CANCELED:
            return "CANCELED";
        case Error::UNABLE_TO_REMOVE:
            return "UNABLE_TO_REMOVE";
        case Error::VENDOR:
            return "VENDOR";
        case Error::BAD_CALIBRATION:
            return "BAD_CALIBRATION";
    }
    // With no default label above, compilers can warn when an enumerator lacks a case. Unlisted
    // values land here: 9 gives "9".
    return std::to_string(static_cast<int8_t>(value));
}

inline std::ostream& operator<<(std::ostream& os, Error value) {
    return os << toString(value);
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
