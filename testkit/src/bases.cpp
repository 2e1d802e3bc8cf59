#include <fingerprint_testkit/bases.h>

#include <android/binder_status.h>

namespace fingerprint_testkit {

ndk::ScopedAStatus unsupported() {
    return ndk::ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

namespace {
ndk::ScopedAStatus ok() {
    return ndk::ScopedAStatus::ok();
}
}  // namespace

using Session = UnsupportedSession;

ndk::ScopedAStatus Session::generateChallenge() {
    return unsupported();
}
ndk::ScopedAStatus Session::revokeChallenge(int64_t) {
    return unsupported();
}
ndk::ScopedAStatus Session::enroll(const keymaster::HardwareAuthToken&,
                                   std::shared_ptr<common::ICancellationSignal>*) {
    return unsupported();
}
ndk::ScopedAStatus Session::authenticate(int64_t, std::shared_ptr<common::ICancellationSignal>*) {
    return unsupported();
}
ndk::ScopedAStatus Session::detectInteraction(std::shared_ptr<common::ICancellationSignal>*) {
    return unsupported();
}
ndk::ScopedAStatus Session::enumerateEnrollments() {
    return unsupported();
}
ndk::ScopedAStatus Session::removeEnrollments(const std::vector<int32_t>&) {
    return unsupported();
}
ndk::ScopedAStatus Session::getAuthenticatorId() {
    return unsupported();
}
ndk::ScopedAStatus Session::invalidateAuthenticatorId() {
    return unsupported();
}
ndk::ScopedAStatus Session::resetLockout(const keymaster::HardwareAuthToken&) {
    return unsupported();
}
ndk::ScopedAStatus Session::close() {
    return unsupported();
}
ndk::ScopedAStatus Session::onPointerDown(int32_t, int32_t, int32_t, float, float) {
    return unsupported();
}
ndk::ScopedAStatus Session::onPointerUp(int32_t) {
    return unsupported();
}
ndk::ScopedAStatus Session::onUiReady() {
    return unsupported();
}
ndk::ScopedAStatus Session::authenticateWithContext(int64_t, const common::OperationContext&,
                                                    std::shared_ptr<common::ICancellationSignal>*) {
    return unsupported();
}
ndk::ScopedAStatus Session::enrollWithContext(const keymaster::HardwareAuthToken&,
                                              const common::OperationContext&,
                                              std::shared_ptr<common::ICancellationSignal>*) {
    return unsupported();
}
ndk::ScopedAStatus Session::detectInteractionWithContext(
        const common::OperationContext&, std::shared_ptr<common::ICancellationSignal>*) {
    return unsupported();
}
ndk::ScopedAStatus Session::onPointerDownWithContext(const platform_fp::PointerContext&) {
    return unsupported();
}
ndk::ScopedAStatus Session::onPointerUpWithContext(const platform_fp::PointerContext&) {
    return unsupported();
}
ndk::ScopedAStatus Session::onContextChanged(const common::OperationContext&) {
    return unsupported();
}
ndk::ScopedAStatus Session::checkNeedCalibrateFingerPrint(int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::checkNeedReEnrollFinger(int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::getFpOldData(std::vector<int32_t>*) {
    return unsupported();
}
ndk::ScopedAStatus Session::getTokenLen(int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::removeUserData(int32_t, const std::string&, int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::sendCmdToHal(int32_t, int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::sendDataToHal(int32_t, const std::vector<uint8_t>&, int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::setCalibrateMode(int32_t, int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::setKidsFingerprint(int32_t, int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::setLivenessSwitch(int32_t, int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::updateSecurityId(int64_t, int32_t*) {
    return unsupported();
}
ndk::ScopedAStatus Session::verifyUser(
        const std::shared_ptr<vendor_fp::IFidoAuthenticationCallback>&, int32_t, const std::string&,
        const std::vector<uint8_t>&, int32_t*) {
    return unsupported();
}

using Callback = NullSessionCallback;

ndk::ScopedAStatus Callback::onChallengeGenerated(int64_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onChallengeRevoked(int64_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onAcquired(platform_fp::AcquiredInfo, int32_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onError(platform_fp::Error, int32_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onEnrollmentProgress(int32_t, int32_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onAuthenticationSucceeded(int32_t,
                                                       const keymaster::HardwareAuthToken&) {
    return ok();
}
ndk::ScopedAStatus Callback::onAuthenticationFailed() {
    return ok();
}
ndk::ScopedAStatus Callback::onLockoutTimed(int64_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onLockoutPermanent() {
    return ok();
}
ndk::ScopedAStatus Callback::onLockoutCleared() {
    return ok();
}
ndk::ScopedAStatus Callback::onInteractionDetected() {
    return ok();
}
ndk::ScopedAStatus Callback::onEnrollmentsEnumerated(const std::vector<int32_t>&) {
    return ok();
}
ndk::ScopedAStatus Callback::onEnrollmentsRemoved(const std::vector<int32_t>&) {
    return ok();
}
ndk::ScopedAStatus Callback::onAuthenticatorIdRetrieved(int64_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onAuthenticatorIdInvalidated(int64_t) {
    return ok();
}
ndk::ScopedAStatus Callback::onSessionClosed() {
    return ok();
}

}  // namespace fingerprint_testkit
