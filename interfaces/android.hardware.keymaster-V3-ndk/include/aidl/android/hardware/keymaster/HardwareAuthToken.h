#pragma once

#include <aidl/android/hardware/keymaster/HardwareAuthenticatorType.h>
#include <aidl/android/hardware/keymaster/Timestamp.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace aidl::android::hardware::keymaster {

class HardwareAuthToken {
  public:
    int64_t challenge = 0;
    int64_t userId = 0;
    int64_t authenticatorId = 0;
    HardwareAuthenticatorType authenticatorType = HardwareAuthenticatorType::NONE;
    Timestamp timestamp;
    std::vector<uint8_t> mac;

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const HardwareAuthToken& rhs) const {
        return std::tie(challenge, userId, authenticatorId, authenticatorType, timestamp, mac) ==
               std::tie(rhs.challenge, rhs.userId, rhs.authenticatorId, rhs.authenticatorType,
                        rhs.timestamp, rhs.mac);
    }
    bool operator!=(const HardwareAuthToken& rhs) const { return !(*this == rhs); }
};

}  // namespace aidl::android::hardware::keymaster
