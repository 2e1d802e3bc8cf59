#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/BpSessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/ISessionCallback.h>

#include <aidl/runtime/runtime.h>

#include "interface_hash.h"

template class ndk::BnCInterface<
        aidl::android::hardware::biometrics::fingerprint::ISessionCallback>;
template class ndk::BpCInterface<
        aidl::android::hardware::biometrics::fingerprint::ISessionCallback>;

namespace aidl::android::hardware::biometrics::fingerprint {

const char* ISessionCallback::descriptor =
        "android.hardware.biometrics.fingerprint.ISessionCallback";
const std::string ISessionCallback::hash = hardware::kUnfrozenInterfaceHash;

namespace {

constexpr runtime::Handler<ISessionCallback> kOperations[] = {
        /*  1 */ &runtime::serve<&ISessionCallback::onChallengeGenerated>,
        /*  2 */ &runtime::serve<&ISessionCallback::onChallengeRevoked>,
        /*  3 */ &runtime::serve<&ISessionCallback::onAcquired>,
        /*  4 */ &runtime::serve<&ISessionCallback::onError>,
        /*  5 */ &runtime::serve<&ISessionCallback::onEnrollmentProgress>,
        /*  6 */ &runtime::serve<&ISessionCallback::onAuthenticationSucceeded>,
        /*  7 */ &runtime::serve<&ISessionCallback::onAuthenticationFailed>,
        /*  8 */ &runtime::serve<&ISessionCallback::onLockoutTimed>,
        /*  9 */ &runtime::serve<&ISessionCallback::onLockoutPermanent>,
        /* 10 */ &runtime::serve<&ISessionCallback::onLockoutCleared>,
        /* 11 */ &runtime::serve<&ISessionCallback::onInteractionDetected>,
        /* 12 */ &runtime::serve<&ISessionCallback::onEnrollmentsEnumerated>,
        /* 13 */ &runtime::serve<&ISessionCallback::onEnrollmentsRemoved>,
        /* 14 */ &runtime::serve<&ISessionCallback::onAuthenticatorIdRetrieved>,
        /* 15 */ &runtime::serve<&ISessionCallback::onAuthenticatorIdInvalidated>,
        /* 16 */ &runtime::serve<&ISessionCallback::onSessionClosed>,
};

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    return runtime::dispatch(kOperations, binder, code, in, out);
}

const runtime::BinderClass kClass{ISessionCallback::descriptor, onTransact};

}  // namespace

std::shared_ptr<ISessionCallback> ISessionCallback::default_impl;

ISessionCallback::ISessionCallback() = default;
ISessionCallback::~ISessionCallback() = default;

std::shared_ptr<ISessionCallback> ISessionCallback::fromBinder(const ndk::SpAIBinder& binder) {
    return runtime::fromBinder<ISessionCallback, BpSessionCallback>(kClass, binder);
}

binder_status_t ISessionCallback::writeToParcel(AParcel* parcel,
                                                const std::shared_ptr<ISessionCallback>& instance) {
    return runtime::writeInterface(parcel, instance);
}

binder_status_t ISessionCallback::readFromParcel(const AParcel* parcel,
                                                 std::shared_ptr<ISessionCallback>* instance) {
    return runtime::readInterface(parcel, instance);
}

bool ISessionCallback::setDefaultImpl(const std::shared_ptr<ISessionCallback>& impl) {
    return runtime::setDefaultImpl(default_impl, impl);
}

const std::shared_ptr<ISessionCallback>& ISessionCallback::getDefaultImpl() {
    return default_impl;
}

// Proxy.

BpSessionCallback::BpSessionCallback(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpSessionCallback::~BpSessionCallback() = default;

ndk::ScopedAStatus BpSessionCallback::onChallengeGenerated(int64_t in_challenge) {
    return runtime::twoWay(*this, 1, &ISessionCallback::onChallengeGenerated, in_challenge);
}

ndk::ScopedAStatus BpSessionCallback::onChallengeRevoked(int64_t in_challenge) {
    return runtime::twoWay(*this, 2, &ISessionCallback::onChallengeRevoked, in_challenge);
}

ndk::ScopedAStatus BpSessionCallback::onAcquired(AcquiredInfo in_info, int32_t in_vendorCode) {
    return runtime::twoWay(*this, 3, &ISessionCallback::onAcquired, in_info, in_vendorCode);
}

ndk::ScopedAStatus BpSessionCallback::onError(Error in_error, int32_t in_vendorCode) {
    return runtime::twoWay(*this, 4, &ISessionCallback::onError, in_error, in_vendorCode);
}

ndk::ScopedAStatus BpSessionCallback::onEnrollmentProgress(int32_t in_enrollmentId,
                                                           int32_t in_remaining) {
    return runtime::twoWay(*this, 5, &ISessionCallback::onEnrollmentProgress, in_enrollmentId,
                           in_remaining);
}

ndk::ScopedAStatus BpSessionCallback::onAuthenticationSucceeded(
        int32_t in_enrollmentId, const keymaster::HardwareAuthToken& in_hat) {
    return runtime::twoWay(*this, 6, &ISessionCallback::onAuthenticationSucceeded, in_enrollmentId,
                           in_hat);
}

ndk::ScopedAStatus BpSessionCallback::onAuthenticationFailed() {
    return runtime::twoWay(*this, 7, &ISessionCallback::onAuthenticationFailed);
}

ndk::ScopedAStatus BpSessionCallback::onLockoutTimed(int64_t in_durationMillis) {
    return runtime::twoWay(*this, 8, &ISessionCallback::onLockoutTimed, in_durationMillis);
}

ndk::ScopedAStatus BpSessionCallback::onLockoutPermanent() {
    return runtime::twoWay(*this, 9, &ISessionCallback::onLockoutPermanent);
}

ndk::ScopedAStatus BpSessionCallback::onLockoutCleared() {
    return runtime::twoWay(*this, 10, &ISessionCallback::onLockoutCleared);
}

ndk::ScopedAStatus BpSessionCallback::onInteractionDetected() {
    return runtime::twoWay(*this, 11, &ISessionCallback::onInteractionDetected);
}

ndk::ScopedAStatus BpSessionCallback::onEnrollmentsEnumerated(
        const std::vector<int32_t>& in_enrollmentIds) {
    return runtime::twoWay(*this, 12, &ISessionCallback::onEnrollmentsEnumerated, in_enrollmentIds);
}

ndk::ScopedAStatus BpSessionCallback::onEnrollmentsRemoved(
        const std::vector<int32_t>& in_enrollmentIds) {
    return runtime::twoWay(*this, 13, &ISessionCallback::onEnrollmentsRemoved, in_enrollmentIds);
}

ndk::ScopedAStatus BpSessionCallback::onAuthenticatorIdRetrieved(int64_t in_authenticatorId) {
    return runtime::twoWay(*this, 14, &ISessionCallback::onAuthenticatorIdRetrieved,
                           in_authenticatorId);
}

ndk::ScopedAStatus BpSessionCallback::onAuthenticatorIdInvalidated(int64_t in_newAuthenticatorId) {
    return runtime::twoWay(*this, 15, &ISessionCallback::onAuthenticatorIdInvalidated,
                           in_newAuthenticatorId);
}

ndk::ScopedAStatus BpSessionCallback::onSessionClosed() {
    return runtime::twoWay(*this, 16, &ISessionCallback::onSessionClosed);
}

ndk::ScopedAStatus BpSessionCallback::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::cachedVersion<ISessionCallback>(*this, cached_version, _aidl_return);
}

ndk::ScopedAStatus BpSessionCallback::getInterfaceHash(std::string* _aidl_return) {
    return runtime::cachedHash<ISessionCallback>(*this, cached_hash, cached_hash_mutex,
                                                 _aidl_return);
}

// Stub.

BnSessionCallback::BnSessionCallback() = default;
BnSessionCallback::~BnSessionCallback() = default;

ndk::ScopedAStatus BnSessionCallback::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::metaVersion<ISessionCallback>(_aidl_return);
}

ndk::ScopedAStatus BnSessionCallback::getInterfaceHash(std::string* _aidl_return) {
    return runtime::metaHash<ISessionCallback>(_aidl_return);
}

ndk::SpAIBinder BnSessionCallback::createBinder() {
    return runtime::createBinder(kClass, this);
}

// Default implementation.

ndk::ScopedAStatus ISessionCallbackDefault::onChallengeGenerated(int64_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onChallengeRevoked(int64_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onAcquired(AcquiredInfo, int32_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onError(Error, int32_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onEnrollmentProgress(int32_t, int32_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onAuthenticationSucceeded(
        int32_t, const keymaster::HardwareAuthToken&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onAuthenticationFailed() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onLockoutTimed(int64_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onLockoutPermanent() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onLockoutCleared() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onInteractionDetected() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onEnrollmentsEnumerated(const std::vector<int32_t>&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onEnrollmentsRemoved(const std::vector<int32_t>&) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onAuthenticatorIdRetrieved(int64_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onAuthenticatorIdInvalidated(int64_t) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::onSessionClosed() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ISessionCallbackDefault::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::defaultVersion(_aidl_return);
}

ndk::ScopedAStatus ISessionCallbackDefault::getInterfaceHash(std::string* _aidl_return) {
    return runtime::defaultHash(_aidl_return);
}

ndk::SpAIBinder ISessionCallbackDefault::asBinder() {
    return ndk::SpAIBinder();
}

bool ISessionCallbackDefault::isRemote() {
    return false;
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
