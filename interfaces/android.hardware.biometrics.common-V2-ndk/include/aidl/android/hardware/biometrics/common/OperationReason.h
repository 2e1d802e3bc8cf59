#pragma once

#include <cstdint>

namespace aidl::android::hardware::biometrics::common {

enum class OperationReason : int8_t {
    UNKNOWN = 0,
    BIOMETRIC_PROMPT = 1,
    KEYGUARD = 2,
};

}  // namespace aidl::android::hardware::biometrics::common
