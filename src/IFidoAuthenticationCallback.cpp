/*
 * Ties one callback interface to the shared runtime templates, so that almost every member here
 * only forwards with the interface as a template argument. A call on the proxy goes out through
 * runtime::call; an incoming transaction enters at the onTransact function and goes to
 * runtime::dispatch. kClass joins the two sides, as both createBinder() and fromBinder() pass it.
 * The default implementation, a static shared by the whole process, is separate from the version
 * and hash caches, which belong to a proxy.
 */
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/Transactions.h>

#include <aidl/runtime/runtime.h>

#include "package.h"

// Explicit instantiations emit the members of both ndk base templates for this interface here.
// They must stand outside the aidl namespace below, because the language wants them in a namespace
// that encloses the template.
template class ndk::BnCInterface<
        aidl::vendor::velka::hardware::biometrics::fingerprint::IFidoAuthenticationCallback>;
template class ndk::BpCInterface<
        aidl::vendor::velka::hardware::biometrics::fingerprint::IFidoAuthenticationCallback>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// A pointer to a literal is set before any code runs, so kClass can read it during static
// initialisation. Both ends of a call identify the interface by this string, so changing it breaks
// existing peers.
const char* IFidoAuthenticationCallback::descriptor =
        "vendor.velka.hardware.biometrics.fingerprint.IFidoAuthenticationCallback";
const std::string IFidoAuthenticationCallback::hash LOAD_STEP(kFidoHash) = kPackageHash;

namespace {

// A plain function, since the binder class takes a function pointer: there is no this, and the
// target has to be found from the binder argument.
binder_status_t
_aidl_vendor_velka_hardware_biometrics_fingerprint_IFidoAuthenticationCallback_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    return runtime::dispatch<IFidoAuthenticationCallback>(binder, code, in, out);
}

const runtime::BinderClass kClass LOAD_STEP(kFidoClass){
        IFidoAuthenticationCallback::descriptor,
        _aidl_vendor_velka_hardware_biometrics_fingerprint_IFidoAuthenticationCallback_onTransact};

}  // namespace

// Starts empty. getDefaultImpl() returns a reference to this object and not a copy, so a caller
// that needs to hold on to the value should copy the shared_ptr.
std::shared_ptr<IFidoAuthenticationCallback> IFidoAuthenticationCallback::default_impl LOAD_STEP(
        kFidoDefault);

// IFidoAuthenticationCallback class.

IFidoAuthenticationCallback::IFidoAuthenticationCallback() = default;
IFidoAuthenticationCallback::~IFidoAuthenticationCallback() = default;

std::shared_ptr<IFidoAuthenticationCallback> IFidoAuthenticationCallback::fromBinder(
        const ndk::SpAIBinder& binder) {
    return runtime::fromBinder<IFidoAuthenticationCallback, BpFidoAuthenticationCallback>(kClass,
                                                                                          binder);
}

binder_status_t IFidoAuthenticationCallback::writeToParcel(
        AParcel* parcel, const std::shared_ptr<IFidoAuthenticationCallback>& instance) {
    return runtime::writeInterface(parcel, instance);
}

binder_status_t IFidoAuthenticationCallback::readFromParcel(
        const AParcel* parcel, std::shared_ptr<IFidoAuthenticationCallback>* instance) {
    return runtime::readInterface(parcel, instance);
}

bool IFidoAuthenticationCallback::setDefaultImpl(
        const std::shared_ptr<IFidoAuthenticationCallback>& impl) {
    return runtime::setDefaultImpl(default_impl, impl);
}

const std::shared_ptr<IFidoAuthenticationCallback>& IFidoAuthenticationCallback::getDefaultImpl() {
    return default_impl;
}

// Proxy.

BpFidoAuthenticationCallback::BpFidoAuthenticationCallback(const ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpFidoAuthenticationCallback::~BpFidoAuthenticationCallback() = default;

// The member pointer gives the runtime the signature, so no parcel code is written here. The
// arguments must keep the declared order: in_data and in_extra share a type, and swapping them
// would still compile.
ndk::ScopedAStatus BpFidoAuthenticationCallback::onUserVerificationResult(
        int32_t in_result, int64_t in_id, const std::vector<uint8_t>& in_data,
        const std::vector<uint8_t>& in_extra) {
    return runtime::call<&IFidoAuthenticationCallback::onUserVerificationResult>(
            *this, in_result, in_id, in_data, in_extra);
}

ndk::ScopedAStatus BpFidoAuthenticationCallback::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::cachedVersion<IFidoAuthenticationCallback>(*this, cached_version, _aidl_return);
}

// Unlike the version, the cached hash is passed along with a mutex, as a string cannot be read
// while another thread writes it.
ndk::ScopedAStatus BpFidoAuthenticationCallback::getInterfaceHash(std::string* _aidl_return) {
    return runtime::cachedHash<IFidoAuthenticationCallback>(*this, cached_hash, cached_hash_mutex,
                                                            _aidl_return);
}

// Stub.

BnFidoAuthenticationCallback::BnFidoAuthenticationCallback() = default;
BnFidoAuthenticationCallback::~BnFidoAuthenticationCallback() = default;

// Answered from the interface type alone, with no cache and no transaction, unlike the proxy's
// version.
ndk::ScopedAStatus BnFidoAuthenticationCallback::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::metaVersion<IFidoAuthenticationCallback>(_aidl_return);
}

ndk::ScopedAStatus BnFidoAuthenticationCallback::getInterfaceHash(std::string* _aidl_return) {
    return runtime::metaHash<IFidoAuthenticationCallback>(_aidl_return);
}

ndk::SpAIBinder BnFidoAuthenticationCallback::createBinder() {
    return runtime::createBinder(kClass, this);
}

// Default implementation.

ndk::ScopedAStatus IFidoAuthenticationCallbackDefault::onUserVerificationResult(
        int32_t, int64_t, const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
    // A class derived from this default need override only what it supports; the rest reports an
    // unknown transaction.
    return runtime::unknownTransaction();
}

// Takes no interface type, unlike metaVersion, so the answer does not depend on which interface
// this is.
ndk::ScopedAStatus IFidoAuthenticationCallbackDefault::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::defaultVersion(_aidl_return);
}

ndk::ScopedAStatus IFidoAuthenticationCallbackDefault::getInterfaceHash(std::string* _aidl_return) {
    return runtime::defaultHash(_aidl_return);
}

// Holds a null AIBinder, as nothing backs the default implementation.
ndk::SpAIBinder IFidoAuthenticationCallbackDefault::asBinder() {
    return ndk::SpAIBinder();
}

// False here does not mean that asBinder() gives a usable binder.
bool IFidoAuthenticationCallbackDefault::isRemote() {
    return false;
}

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
