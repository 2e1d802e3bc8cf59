#pragma once

#include <cstdint>

namespace aidl::android::hardware::keymaster {

// A bit set on a device; the library carries it as a plain value.
enum class HardwareAuthenticatorType : int32_t {
    NONE = 0,
    PASSWORD = 1,
    FINGERPRINT = 2,
    ANY = -1,
};

}  // namespace aidl::android::hardware::keymaster
