#include "bench_objects.h"

#include <unistd.h>

namespace fingerprint_bench {
namespace {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::fingerprint::PointerContext;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;
using ndk::ScopedAStatus;
using Signal = std::shared_ptr<ICancellationSignal>;

// Holds no fields, so client threads may call one instance at the same time without a lock. The
// interface's methods are overridden even where no benchmark uses them, since an object of a class
// with a pure virtual method left over could not be made.
class Session : public fp::BnSession {
  public:
    // Measured.
    ScopedAStatus getTokenLen(int32_t* out) override {
        *out = kTokenLen;
        return ScopedAStatus::ok();
    }
    // The signal is not written, so the caller's pointer keeps the value it had before the call.
    ScopedAStatus authenticateWithContext(int64_t, const OperationContext&, Signal*) override {
        return ScopedAStatus::ok();
    }
    // Only the size is read, never the bytes, so the cost of a larger payload comes from carrying
    // it and not from this body.
    ScopedAStatus sendDataToHal(int32_t, const std::vector<uint8_t>& data, int32_t* out) override {
        *out = static_cast<int32_t>(data.size());
        return ScopedAStatus::ok();
    }

    // Not measured.
    ScopedAStatus generateChallenge() override { return ScopedAStatus::ok(); }
    ScopedAStatus revokeChallenge(int64_t) override { return ScopedAStatus::ok(); }
    ScopedAStatus enroll(const HardwareAuthToken&, Signal*) override { return ScopedAStatus::ok(); }
    ScopedAStatus authenticate(int64_t, Signal*) override { return ScopedAStatus::ok(); }
    ScopedAStatus detectInteraction(Signal*) override { return ScopedAStatus::ok(); }
    ScopedAStatus enumerateEnrollments() override { return ScopedAStatus::ok(); }
    ScopedAStatus removeEnrollments(const std::vector<int32_t>&) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus getAuthenticatorId() override { return ScopedAStatus::ok(); }
    ScopedAStatus invalidateAuthenticatorId() override { return ScopedAStatus::ok(); }
    ScopedAStatus resetLockout(const HardwareAuthToken&) override { return ScopedAStatus::ok(); }
    ScopedAStatus close() override { return ScopedAStatus::ok(); }
    ScopedAStatus onPointerDown(int32_t, int32_t, int32_t, float, float) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus onPointerUp(int32_t) override { return ScopedAStatus::ok(); }
    ScopedAStatus onUiReady() override { return ScopedAStatus::ok(); }
    ScopedAStatus enrollWithContext(const HardwareAuthToken&, const OperationContext&,
                                    Signal*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus detectInteractionWithContext(const OperationContext&, Signal*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus onPointerDownWithContext(const PointerContext&) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus onPointerUpWithContext(const PointerContext&) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus onContextChanged(const OperationContext&) override { return ScopedAStatus::ok(); }
    // This method and the ones below leave their out parameters as the caller set them; an OK
    // status from them says nothing about the value.
    ScopedAStatus checkNeedCalibrateFingerPrint(int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus checkNeedReEnrollFinger(int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus getFpOldData(std::vector<int32_t>*) override { return ScopedAStatus::ok(); }
    ScopedAStatus removeUserData(int32_t, const std::string&, int32_t*) override {
        return ScopedAStatus::ok();
    }
    ScopedAStatus sendCmdToHal(int32_t, int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus setCalibrateMode(int32_t, int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus setKidsFingerprint(int32_t, int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus setLivenessSwitch(int32_t, int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus updateSecurityId(int64_t, int32_t*) override { return ScopedAStatus::ok(); }
    ScopedAStatus verifyUser(const std::shared_ptr<fp::IFidoAuthenticationCallback>&, int32_t,
                             const std::string&, const std::vector<uint8_t>&, int32_t*) override {
        return ScopedAStatus::ok();
    }
};

// The count has no lock or atomic, which holds only as long as calls do not overlap. One-way
// delivery to one binder gives that, and an in-process caller has to keep to one thread itself.
class Callback : public fp::BnFidoAuthenticationCallback {
  public:
    // The descriptor is stored and never closed here, so the caller keeps ownership of it.
    explicit Callback(int completionFd) : completionFd_(completionFd) {}

    ScopedAStatus onUserVerificationResult(int32_t result, int64_t, const std::vector<uint8_t>&,
                                           const std::vector<uint8_t>&) override {
        // One-way calls to one binder run one at a time, in the order sent.
        ++received_;
        // The closing call is already in the count: 255 ordinary results and one kEndOfBatch
        // report 256.
        if (result == kEndOfBatch && completionFd_ >= 0) {
            const uint64_t count = received_;
            // Reset before the write, so the next batch starts from zero even when this report
            // fails.
            received_ = 0;
            // A failed write means the benchmark is gone; it stops waiting on its own.
            if (::write(completionFd_, &count, sizeof count) != sizeof count) completionFd_ = -1;
        }
        return ScopedAStatus::ok();
    }

  private:
    int completionFd_;
    uint64_t received_ = 0;
};

}  // namespace

// NDK binder objects must come from SharedRefBase::make, which sets up the weak self-reference
// that asBinder() and later ref() calls build on.
std::shared_ptr<fp::BnSession> makeSession() {
    return ndk::SharedRefBase::make<Session>();
}

std::shared_ptr<fp::BnFidoAuthenticationCallback> makeCallback(int completionFd) {
    return ndk::SharedRefBase::make<Callback>(completionFd);
}

}  // namespace fingerprint_bench
