/*
 * Describes an operation by id, reason and two flags, in a form that can be sent over binder,
 * compared and printed. The runtime helpers reach the members through fields(), so that table
 * decides what takes part in all three. Both ends have to agree on its order.
 */
#pragma once

#include <aidl/android/hardware/biometrics/common/OperationReason.h>

#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

namespace aidl::android::hardware::biometrics::common {

class OperationContext {
  public:
    static constexpr const char* descriptor = "android.hardware.biometrics.common.OperationContext";

    int32_t id = 0;
    // Without an explicit reason the context says UNKNOWN, which has value 0.
    OperationReason reason = OperationReason::UNKNOWN;
    bool isAod = false;
    bool isCrypto = false;

    // The fields in declaration order: the body's order on the wire, and what comparison and
    // toString() go through.
    static constexpr auto fields() {
        // isAod and isCrypto are both bool, so exchanging their entries would compile and yet swap
        // the flags between two peers, for example turning true, false into false, true.
        return std::make_tuple(runtime::field("id", &OperationContext::id),
                               runtime::field("reason", &OperationContext::reason),
                               runtime::field("isAod", &OperationContext::isAod),
                               runtime::field("isCrypto", &OperationContext::isCrypto));
    }

    binder_status_t readFromParcel(const AParcel* parcel);
    binder_status_t writeToParcel(AParcel* parcel) const;

    bool operator==(const OperationContext& rhs) const { return runtime::sameFields(*this, rhs); }
    bool operator!=(const OperationContext& rhs) const { return !(*this == rhs); }
    std::string toString() const { return runtime::describe(*this); }
};

inline std::ostream& operator<<(std::ostream& os, const OperationContext& value) {
    return os << value.toString();
}

}  // namespace aidl::android::hardware::biometrics::common
