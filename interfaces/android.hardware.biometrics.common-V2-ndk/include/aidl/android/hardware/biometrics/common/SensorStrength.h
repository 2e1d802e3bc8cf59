#pragma once

#include <cstdint>

namespace aidl::android::hardware::biometrics::common {

enum class SensorStrength : int8_t {
    CONVENIENCE = 0,
    WEAK = 1,
    STRONG = 2,
};

}  // namespace aidl::android::hardware::biometrics::common
