#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <aidl/runtime/runtime.h>

#include "package.h"

template class ndk::BnCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::ISession>;
template class ndk::BpCInterface<aidl::vendor::velka::hardware::biometrics::fingerprint::ISession>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::fingerprint::PointerContext;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;

const char* ISession::descriptor = "vendor.velka.hardware.biometrics.fingerprint.ISession";
const std::string ISession::hash LOAD_STEP(kSessionHash) = kPackageHash;

namespace {

// Indexed by transaction code: 1 to 20 are the standard operations, 21 to 32 the vendor's.
constexpr runtime::Handler<ISession> kOperations[] = {
        /*  1 */ &runtime::serve<&ISession::generateChallenge>,
        /*  2 */ &runtime::serve<&ISession::revokeChallenge>,
        /*  3 */ &runtime::serve<&ISession::enroll>,
        /*  4 */ &runtime::serve<&ISession::authenticate>,
        /*  5 */ &runtime::serve<&ISession::detectInteraction>,
        /*  6 */ &runtime::serve<&ISession::enumerateEnrollments>,
        /*  7 */ &runtime::serve<&ISession::removeEnrollments>,
        /*  8 */ &runtime::serve<&ISession::getAuthenticatorId>,
        /*  9 */ &runtime::serve<&ISession::invalidateAuthenticatorId>,
        /* 10 */ &runtime::serve<&ISession::resetLockout>,
        /* 11 */ &runtime::serve<&ISession::close>,
        /* 12 */ &runtime::serve<&ISession::onPointerDown>,
        /* 13 */ &runtime::serve<&ISession::onPointerUp>,
        /* 14 */ &runtime::serve<&ISession::onUiReady>,
        /* 15 */ &runtime::serve<&ISession::authenticateWithContext>,
        /* 16 */ &runtime::serve<&ISession::enrollWithContext>,
        /* 17 */ &runtime::serve<&ISession::detectInteractionWithContext>,
        /* 18 */ &runtime::serve<&ISession::onPointerDownWithContext>,
        /* 19 */ &runtime::serve<&ISession::onPointerUpWithContext>,
        /* 20 */ &runtime::serve<&ISession::onContextChanged>,
        /* 21 */ &runtime::serve<&ISession::checkNeedCalibrateFingerPrint>,
        /* 22 */ &runtime::serve<&ISession::checkNeedReEnrollFinger>,
        /* 23 */ &runtime::serve<&ISession::getFpOldData>,
        /* 24 */ &runtime::serve<&ISession::getTokenLen>,
        /* 25 */ &runtime::serve<&ISession::removeUserData>,
        /* 26 */ &runtime::serve<&ISession::sendCmdToHal>,
        /* 27 */ &runtime::serve<&ISession::sendDataToHal>,
        /* 28 */ &runtime::serve<&ISession::setCalibrateMode>,
        /* 29 */ &runtime::serve<&ISession::setKidsFingerprint>,
        /* 30 */ &runtime::serve<&ISession::setLivenessSwitch>,
        /* 31 */ &runtime::serve<&ISession::updateSecurityId>,
        /* 32 */ &runtime::serve<&ISession::verifyUser>,
};

binder_status_t _aidl_vendor_velka_hardware_biometrics_fingerprint_ISession_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    return runtime::dispatch(kOperations, binder, code, in, out);
}

const runtime::BinderClass kClass LOAD_STEP(kSessionClass){
        ISession::descriptor,
        _aidl_vendor_velka_hardware_biometrics_fingerprint_ISession_onTransact};

}  // namespace

std::shared_ptr<ISession> ISession::default_impl LOAD_STEP(kSessionDefault);

// Interface class.

ISession::ISession() = default;
ISession::~ISession() = default;

std::shared_ptr<ISession> ISession::fromBinder(const ndk::SpAIBinder& binder) {
    return runtime::fromBinder<ISession, BpSession>(kClass, binder);
}

binder_status_t ISession::writeToParcel(AParcel* parcel,
                                        const std::shared_ptr<ISession>& instance) {
    return runtime::writeInterface(parcel, instance);
}

binder_status_t ISession::readFromParcel(const AParcel* parcel,
                                         std::shared_ptr<ISession>* instance) {
    return runtime::readInterface(parcel, instance);
}

bool ISession::setDefaultImpl(const std::shared_ptr<ISession>& impl) {
    return runtime::setDefaultImpl(default_impl, impl);
}

const std::shared_ptr<ISession>& ISession::getDefaultImpl() {
    return default_impl;
}

// Proxy: one transaction per operation, sent with the operation's code.

BpSession::BpSession(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpSession::~BpSession() = default;

ndk::ScopedAStatus BpSession::generateChallenge() {
    return runtime::twoWay(*this, 1, &ISession::generateChallenge);
}

ndk::ScopedAStatus BpSession::revokeChallenge(int64_t in_challenge) {
    return runtime::twoWay(*this, 2, &ISession::revokeChallenge, in_challenge);
}

ndk::ScopedAStatus BpSession::enroll(const HardwareAuthToken& in_hat,
                                     std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::twoWay(*this, 3, &ISession::enroll, in_hat, _aidl_return);
}

ndk::ScopedAStatus BpSession::authenticate(int64_t in_operationId,
                                           std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::twoWay(*this, 4, &ISession::authenticate, in_operationId, _aidl_return);
}

ndk::ScopedAStatus BpSession::detectInteraction(
        std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::twoWay(*this, 5, &ISession::detectInteraction, _aidl_return);
}

ndk::ScopedAStatus BpSession::enumerateEnrollments() {
    return runtime::twoWay(*this, 6, &ISession::enumerateEnrollments);
}

ndk::ScopedAStatus BpSession::removeEnrollments(const std::vector<int32_t>& in_enrollmentIds) {
    return runtime::twoWay(*this, 7, &ISession::removeEnrollments, in_enrollmentIds);
}

ndk::ScopedAStatus BpSession::getAuthenticatorId() {
    return runtime::twoWay(*this, 8, &ISession::getAuthenticatorId);
}

ndk::ScopedAStatus BpSession::invalidateAuthenticatorId() {
    return runtime::twoWay(*this, 9, &ISession::invalidateAuthenticatorId);
}

ndk::ScopedAStatus BpSession::resetLockout(const HardwareAuthToken& in_hat) {
    return runtime::twoWay(*this, 10, &ISession::resetLockout, in_hat);
}

ndk::ScopedAStatus BpSession::close() {
    return runtime::twoWay(*this, 11, &ISession::close);
}

ndk::ScopedAStatus BpSession::onPointerDown(int32_t in_pointerId, int32_t in_x, int32_t in_y,
                                            float in_minor, float in_major) {
    return runtime::twoWay(*this, 12, &ISession::onPointerDown, in_pointerId, in_x, in_y, in_minor,
                           in_major);
}

ndk::ScopedAStatus BpSession::onPointerUp(int32_t in_pointerId) {
    return runtime::twoWay(*this, 13, &ISession::onPointerUp, in_pointerId);
}

ndk::ScopedAStatus BpSession::onUiReady() {
    return runtime::twoWay(*this, 14, &ISession::onUiReady);
}

ndk::ScopedAStatus BpSession::authenticateWithContext(
        int64_t in_operationId, const OperationContext& in_context,
        std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::twoWay(*this, 15, &ISession::authenticateWithContext, in_operationId,
                           in_context, _aidl_return);
}

ndk::ScopedAStatus BpSession::enrollWithContext(
        const HardwareAuthToken& in_hat, const OperationContext& in_context,
        std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::twoWay(*this, 16, &ISession::enrollWithContext, in_hat, in_context,
                           _aidl_return);
}

ndk::ScopedAStatus BpSession::detectInteractionWithContext(
        const OperationContext& in_context, std::shared_ptr<ICancellationSignal>* _aidl_return) {
    return runtime::twoWay(*this, 17, &ISession::detectInteractionWithContext, in_context,
                           _aidl_return);
}

ndk::ScopedAStatus BpSession::onPointerDownWithContext(const PointerContext& in_context) {
    return runtime::twoWay(*this, 18, &ISession::onPointerDownWithContext, in_context);
}

ndk::ScopedAStatus BpSession::onPointerUpWithContext(const PointerContext& in_context) {
    return runtime::twoWay(*this, 19, &ISession::onPointerUpWithContext, in_context);
}

ndk::ScopedAStatus BpSession::onContextChanged(const OperationContext& in_context) {
    return runtime::twoWay(*this, 20, &ISession::onContextChanged, in_context);
}

ndk::ScopedAStatus BpSession::checkNeedCalibrateFingerPrint(int32_t* _aidl_return) {
    return runtime::twoWay(*this, 21, &ISession::checkNeedCalibrateFingerPrint, _aidl_return);
}

ndk::ScopedAStatus BpSession::checkNeedReEnrollFinger(int32_t* _aidl_return) {
    return runtime::twoWay(*this, 22, &ISession::checkNeedReEnrollFinger, _aidl_return);
}

ndk::ScopedAStatus BpSession::getFpOldData(std::vector<int32_t>* _aidl_return) {
    return runtime::twoWay(*this, 23, &ISession::getFpOldData, _aidl_return);
}

ndk::ScopedAStatus BpSession::getTokenLen(int32_t* _aidl_return) {
    return runtime::twoWay(*this, 24, &ISession::getTokenLen, _aidl_return);
}

ndk::ScopedAStatus BpSession::removeUserData(int32_t in_id, const std::string& in_name,
                                             int32_t* _aidl_return) {
    return runtime::twoWay(*this, 25, &ISession::removeUserData, in_id, in_name, _aidl_return);
}

ndk::ScopedAStatus BpSession::sendCmdToHal(int32_t in_cmd, int32_t* _aidl_return) {
    return runtime::twoWay(*this, 26, &ISession::sendCmdToHal, in_cmd, _aidl_return);
}

ndk::ScopedAStatus BpSession::sendDataToHal(int32_t in_cmd, const std::vector<uint8_t>& in_data,
                                            int32_t* _aidl_return) {
    return runtime::twoWay(*this, 27, &ISession::sendDataToHal, in_cmd, in_data, _aidl_return);
}

ndk::ScopedAStatus BpSession::setCalibrateMode(int32_t in_mode, int32_t* _aidl_return) {
    return runtime::twoWay(*this, 28, &ISession::setCalibrateMode, in_mode, _aidl_return);
}

ndk::ScopedAStatus BpSession::setKidsFingerprint(int32_t in_value, int32_t* _aidl_return) {
    return runtime::twoWay(*this, 29, &ISession::setKidsFingerprint, in_value, _aidl_return);
}

ndk::ScopedAStatus BpSession::setLivenessSwitch(int32_t in_value, int32_t* _aidl_return) {
    return runtime::twoWay(*this, 30, &ISession::setLivenessSwitch, in_value, _aidl_return);
}

ndk::ScopedAStatus BpSession::updateSecurityId(int64_t in_securityId, int32_t* _aidl_return) {
    return runtime::twoWay(*this, 31, &ISession::updateSecurityId, in_securityId, _aidl_return);
}

ndk::ScopedAStatus BpSession::verifyUser(
        const std::shared_ptr<IFidoAuthenticationCallback>& in_callback, int32_t in_id,
        const std::string& in_name, const std::vector<uint8_t>& in_data, int32_t* _aidl_return) {
    return runtime::twoWay(*this, 32, &ISession::verifyUser, in_callback, in_id, in_name, in_data,
                           _aidl_return);
}

ndk::ScopedAStatus BpSession::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::cachedVersion<ISession>(*this, cached_version, _aidl_return);
}

ndk::ScopedAStatus BpSession::getInterfaceHash(std::string* _aidl_return) {
    return runtime::cachedHash<ISession>(*this, cached_hash, cached_hash_mutex, _aidl_return);
}

// Stub.

BnSession::BnSession() = default;
BnSession::~BnSession() = default;

ndk::ScopedAStatus BnSession::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::metaVersion<ISession>(_aidl_return);
}

ndk::ScopedAStatus BnSession::getInterfaceHash(std::string* _aidl_return) {
    return runtime::metaHash<ISession>(_aidl_return);
}

ndk::SpAIBinder BnSession::createBinder() {
    return runtime::createBinder(kClass, this);
}

// Default implementation: knows no operation.

ndk::ScopedAStatus ISessionDefault::generateChallenge() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::revokeChallenge(int64_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::enroll(const HardwareAuthToken&,
                                           std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::authenticate(int64_t, std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::detectInteraction(std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::enumerateEnrollments() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::removeEnrollments(const std::vector<int32_t>&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::getAuthenticatorId() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::invalidateAuthenticatorId() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::resetLockout(const HardwareAuthToken&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::close() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerDown(int32_t, int32_t, int32_t, float, float) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerUp(int32_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onUiReady() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::authenticateWithContext(int64_t, const OperationContext&,
                                                            std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::enrollWithContext(const HardwareAuthToken&,
                                                      const OperationContext&,
                                                      std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::detectInteractionWithContext(
        const OperationContext&, std::shared_ptr<ICancellationSignal>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerDownWithContext(const PointerContext&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onPointerUpWithContext(const PointerContext&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::onContextChanged(const OperationContext&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::checkNeedCalibrateFingerPrint(int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::checkNeedReEnrollFinger(int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::getFpOldData(std::vector<int32_t>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::getTokenLen(int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::removeUserData(int32_t, const std::string&, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::sendCmdToHal(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::sendDataToHal(int32_t, const std::vector<uint8_t>&, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::setCalibrateMode(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::setKidsFingerprint(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::setLivenessSwitch(int32_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::updateSecurityId(int64_t, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::verifyUser(const std::shared_ptr<IFidoAuthenticationCallback>&,
                                               int32_t, const std::string&,
                                               const std::vector<uint8_t>&, int32_t*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionDefault::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::defaultVersion(_aidl_return);
}

ndk::ScopedAStatus ISessionDefault::getInterfaceHash(std::string* _aidl_return) {
    return runtime::defaultHash(_aidl_return);
}

ndk::SpAIBinder ISessionDefault::asBinder() {
    return ndk::SpAIBinder();
}

bool ISessionDefault::isRemote() {
    return false;
}

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
