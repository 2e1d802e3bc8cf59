/*
 * Binds the fingerprint session callback interface to the binder runtime. One table maps
 * transaction codes to methods: the proxy methods name a method and let the runtime send it, while
 * incoming transactions go through onTransact() to the same table and on to the local object. The
 * class object kClass joins both directions, since it is used to create local binders and to turn
 * received binders into references. A default implementation answers the calls without any binder
 * behind it.
 */
#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/BpSessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/ISessionCallback.h>

#include <aidl/runtime/runtime.h>

#include "interface_hash.h"

// These explicit instantiations emit the stub and proxy base classes for this interface. A program
// may contain each of them once, so they belong in a source file and not in a header.
template class ndk::BnCInterface<
        aidl::android::hardware::biometrics::fingerprint::ISessionCallback>;
template class ndk::BpCInterface<
        aidl::android::hardware::biometrics::fingerprint::ISessionCallback>;

namespace aidl::runtime {

using android::hardware::biometrics::fingerprint::ISessionCallback;

// The position in this list is the transaction code, so it is part of the protocol: new methods go
// at the end, and moving one makes a peer reach the wrong method. Code 4, for example, is onError.
// The specialisation must stand before the dispatch and call templates below that use it. TwoWay
// means the caller waits for the reply, which is how a status set by the callee gets back.
template <>
struct Transactions<ISessionCallback>  // indexed by transaction code
    : Table<ISessionCallback,
            /*  1 */ TwoWay<&ISessionCallback::onChallengeGenerated>,
            /*  2 */ TwoWay<&ISessionCallback::onChallengeRevoked>,
            /*  3 */ TwoWay<&ISessionCallback::onAcquired>,
            /*  4 */ TwoWay<&ISessionCallback::onError>,
            /*  5 */ TwoWay<&ISessionCallback::onEnrollmentProgress>,
            /*  6 */ TwoWay<&ISessionCallback::onAuthenticationSucceeded>,
            /*  7 */ TwoWay<&ISessionCallback::onAuthenticationFailed>,
            /*  8 */ TwoWay<&ISessionCallback::onLockoutTimed>,
            /*  9 */ TwoWay<&ISessionCallback::onLockoutPermanent>,
            /* 10 */ TwoWay<&ISessionCallback::onLockoutCleared>,
            /* 11 */ TwoWay<&ISessionCallback::onInteractionDetected>,
            /* 12 */ TwoWay<&ISessionCallback::onEnrollmentsEnumerated>,
            /* 13 */ TwoWay<&ISessionCallback::onEnrollmentsRemoved>,
            /* 14 */ TwoWay<&ISessionCallback::onAuthenticatorIdRetrieved>,
            /* 15 */ TwoWay<&ISessionCallback::onAuthenticatorIdInvalidated>,
            /* 16 */ TwoWay<&ISessionCallback::onSessionClosed>> {};

}  // namespace aidl::runtime

namespace aidl::android::hardware::biometrics::fingerprint {

// A pointer to a literal is initialised before any code runs, so the initialiser of kClass below
// can read it.
const char* ISessionCallback::descriptor =
        "android.hardware.biometrics.fingerprint.ISessionCallback";
// Unlike the descriptor, this is a std::string built at run time during start-up, so static
// initialisers in other source files must not count on it.
const std::string ISessionCallback::hash = hardware::kUnfrozenInterfaceHash;

namespace {

// A plain function, because the binder class takes a C callback. The interface type given to
// dispatch() selects the table above, so a new method needs no change here.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    return runtime::dispatch<ISessionCallback>(binder, code, in, out);
}

// One class object for both createBinder() and fromBinder(). Binder ties an object to the class it
// was made with, and that is how a local object is told from a foreign one when it comes back.
const runtime::BinderClass kClass{ISessionCallback::descriptor, onTransact};

}  // namespace

// Empty until setDefaultImpl() fills it, and shared by the whole process.
std::shared_ptr<ISessionCallback> ISessionCallback::default_impl;

ISessionCallback::ISessionCallback() = default;
ISessionCallback::~ISessionCallback() = default;

// Gives back the original object for a local binder and a BpSessionCallback for a remote one. A
// binder of another interface gives an empty pointer, so the result has to be checked before use.
std::shared_ptr<ISessionCallback> ISessionCallback::fromBinder(const ndk::SpAIBinder& binder) {
    return runtime::fromBinder<ISessionCallback, BpSessionCallback>(kClass, binder);
}

// An empty instance is written as a null binder and is no error. The default implementation ends
// up the same way, since its asBinder() is empty.
binder_status_t ISessionCallback::writeToParcel(AParcel* parcel,
                                                const std::shared_ptr<ISessionCallback>& instance) {
    return runtime::writeInterface(parcel, instance);
}

// STATUS_OK does not promise an object: a null binder, or one of another interface, also reads
// successfully and leaves *instance empty.
binder_status_t ISessionCallback::readFromParcel(const AParcel* parcel,
                                                 std::shared_ptr<ISessionCallback>* instance) {
    return runtime::readInterface(parcel, instance);
}

// Hands over the static pointer itself, so the helper decides whether it is replaced and reports
// that in the result.
bool ISessionCallback::setDefaultImpl(const std::shared_ptr<ISessionCallback>& impl) {
    return runtime::setDefaultImpl(default_impl, impl);
}

// Returns a reference to the static pointer, not a copy, so a caller that keeps the reference sees
// later changes.
const std::shared_ptr<ISessionCallback>& ISessionCallback::getDefaultImpl() {
    return default_impl;
}

// Proxy.

BpSessionCallback::BpSessionCallback(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpSessionCallback::~BpSessionCallback() = default;

// The template argument picks the table entry. It must be the ISessionCallback member: a pointer
// to the BpSessionCallback override has another type and matches no entry. The returned status
// covers both a failed transaction and an error set by the callee.
ndk::ScopedAStatus BpSessionCallback::onChallengeGenerated(int64_t in_challenge) {
    return runtime::call<&ISessionCallback::onChallengeGenerated>(*this, in_challenge);
}

ndk::ScopedAStatus BpSessionCallback::onChallengeRevoked(int64_t in_challenge) {
    return runtime::call<&ISessionCallback::onChallengeRevoked>(*this, in_challenge);
}

// Arguments are passed in the order of the interface method, which is the order the receiving side
// unpacks them in.
ndk::ScopedAStatus BpSessionCallback::onAcquired(AcquiredInfo in_info, int32_t in_vendorCode) {
    return runtime::call<&ISessionCallback::onAcquired>(*this, in_info, in_vendorCode);
}

ndk::ScopedAStatus BpSessionCallback::onError(Error in_error, int32_t in_vendorCode) {
    return runtime::call<&ISessionCallback::onError>(*this, in_error, in_vendorCode);
}

ndk::ScopedAStatus BpSessionCallback::onEnrollmentProgress(int32_t in_enrollmentId,
                                                           int32_t in_remaining) {
    return runtime::call<&ISessionCallback::onEnrollmentProgress>(*this, in_enrollmentId,
                                                                  in_remaining);
}

// The token goes by reference up to this call and is copied into the parcel for a remote receiver,
// so the caller may change it once the call returns.
ndk::ScopedAStatus BpSessionCallback::onAuthenticationSucceeded(
        int32_t in_enrollmentId, const keymaster::HardwareAuthToken& in_hat) {
    return runtime::call<&ISessionCallback::onAuthenticationSucceeded>(*this, in_enrollmentId,
                                                                       in_hat);
}

ndk::ScopedAStatus BpSessionCallback::onAuthenticationFailed() {
    return runtime::call<&ISessionCallback::onAuthenticationFailed>(*this);
}

ndk::ScopedAStatus BpSessionCallback::onLockoutTimed(int64_t in_durationMillis) {
    return runtime::call<&ISessionCallback::onLockoutTimed>(*this, in_durationMillis);
}

ndk::ScopedAStatus BpSessionCallback::onLockoutPermanent() {
    return runtime::call<&ISessionCallback::onLockoutPermanent>(*this);
}

ndk::ScopedAStatus BpSessionCallback::onLockoutCleared() {
    return runtime::call<&ISessionCallback::onLockoutCleared>(*this);
}

ndk::ScopedAStatus BpSessionCallback::onInteractionDetected() {
    return runtime::call<&ISessionCallback::onInteractionDetected>(*this);
}

ndk::ScopedAStatus BpSessionCallback::onEnrollmentsEnumerated(
        const std::vector<int32_t>& in_enrollmentIds) {
    return runtime::call<&ISessionCallback::onEnrollmentsEnumerated>(*this, in_enrollmentIds);
}

// A refusal by the receiver arrives here as the returned status: a callee that answers
// service-specific error 3 makes this call return that same code.
ndk::ScopedAStatus BpSessionCallback::onEnrollmentsRemoved(
        const std::vector<int32_t>& in_enrollmentIds) {
    return runtime::call<&ISessionCallback::onEnrollmentsRemoved>(*this, in_enrollmentIds);
}

ndk::ScopedAStatus BpSessionCallback::onAuthenticatorIdRetrieved(int64_t in_authenticatorId) {
    return runtime::call<&ISessionCallback::onAuthenticatorIdRetrieved>(*this, in_authenticatorId);
}

ndk::ScopedAStatus BpSessionCallback::onAuthenticatorIdInvalidated(int64_t in_newAuthenticatorId) {
    return runtime::call<&ISessionCallback::onAuthenticatorIdInvalidated>(*this,
                                                                          in_newAuthenticatorId);
}

ndk::ScopedAStatus BpSessionCallback::onSessionClosed() {
    return runtime::call<&ISessionCallback::onSessionClosed>(*this);
}

// The cache is a member of the proxy, so each proxy object keeps its own answer.
ndk::ScopedAStatus BpSessionCallback::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::cachedVersion<ISessionCallback>(*this, cached_version, _aidl_return);
}

// A string cannot be read while another thread assigns it, so this cache is passed along with its
// mutex, which the integer version is not.
ndk::ScopedAStatus BpSessionCallback::getInterfaceHash(std::string* _aidl_return) {
    return runtime::cachedHash<ISessionCallback>(*this, cached_hash, cached_hash_mutex,
                                                 _aidl_return);
}

// Stub.

BnSessionCallback::BnSessionCallback() = default;
BnSessionCallback::~BnSessionCallback() = default;

// Answered from the interface's own constants, so a local caller gets the version without a
// transaction.
ndk::ScopedAStatus BnSessionCallback::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::metaVersion<ISessionCallback>(_aidl_return);
}

ndk::ScopedAStatus BnSessionCallback::getInterfaceHash(std::string* _aidl_return) {
    return runtime::metaHash<ISessionCallback>(_aidl_return);
}

// Called by the stub's base class when asBinder() needs a binder for this object. Using kClass
// here is what lets fromBinder() recognise the object later.
ndk::SpAIBinder BnSessionCallback::createBinder() {
    return runtime::createBinder(kClass, this);
}

// Default implementation.

ndk::ScopedAStatus ISessionCallbackDefault::onChallengeGenerated(int64_t) {
    return runtime::unknownTransaction();
}

// Each callback of the default implementation gives this same unknown-transaction status, whatever
// its arguments, which is why the parameters have no names.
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

// Uses a helper of its own instead of the stub's metaVersion(), since no service stands behind
// this object.
ndk::ScopedAStatus ISessionCallbackDefault::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::defaultVersion(_aidl_return);
}

ndk::ScopedAStatus ISessionCallbackDefault::getInterfaceHash(std::string* _aidl_return) {
    return runtime::defaultHash(_aidl_return);
}

// With no binder to offer, a default implementation written to a parcel reads back as an empty
// reference.
ndk::SpAIBinder ISessionCallbackDefault::asBinder() {
    return ndk::SpAIBinder();
}

// False even though asBinder() is empty: calls on this object run in the caller's process.
bool ISessionCallbackDefault::isRemote() {
    return false;
}

}  // namespace aidl::android::hardware::biometrics::fingerprint
