#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/Transactions.h>

#include <aidl/runtime/runtime.h>

#include "package.h"

template class ndk::BnCInterface<
        aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint>;
template class ndk::BpCInterface<
        aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint>;

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

using ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback;
using ::aidl::android::hardware::biometrics::fingerprint::SensorProps;

const char* IFingerprint::descriptor = "vendor.velka.hardware.biometrics.fingerprint.IFingerprint";
// Step 1005, ahead of kClass at 1006 and the default slot at 1007.
const std::string IFingerprint::hash LOAD_STEP(kFingerprintHash) = kPackageHash;

namespace {

binder_status_t _aidl_vendor_velka_hardware_biometrics_fingerprint_IFingerprint_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
    return runtime::dispatch<IFingerprint>(binder, code, in, out);
}

// The unnamed namespace keeps this object apart from the kClass in ISession.cpp.
const runtime::BinderClass kClass LOAD_STEP(kFingerprintClass){
        IFingerprint::descriptor,
        _aidl_vendor_velka_hardware_biometrics_fingerprint_IFingerprint_onTransact};

}  // namespace

// Starts empty. It is built one step after kClass and therefore destroyed before it at unload, so
// an implementation still held here is released while the class exists.
std::shared_ptr<IFingerprint> IFingerprint::default_impl LOAD_STEP(kFingerprintDefault);

// Interface class.

IFingerprint::IFingerprint() = default;
IFingerprint::~IFingerprint() = default;

std::shared_ptr<IFingerprint> IFingerprint::fromBinder(const ndk::SpAIBinder& binder) {
    return runtime::fromBinder<IFingerprint, BpFingerprint>(kClass, binder);
}

binder_status_t IFingerprint::writeToParcel(AParcel* parcel,
                                            const std::shared_ptr<IFingerprint>& instance) {
    return runtime::writeInterface(parcel, instance);
}

binder_status_t IFingerprint::readFromParcel(const AParcel* parcel,
                                             std::shared_ptr<IFingerprint>* instance) {
    return runtime::readInterface(parcel, instance);
}

bool IFingerprint::setDefaultImpl(const std::shared_ptr<IFingerprint>& impl) {
    return runtime::setDefaultImpl(default_impl, impl);
}

// Returns a reference to the slot itself, so a caller that keeps it sees later changes; copy the
// shared_ptr to hold on to one implementation.
const std::shared_ptr<IFingerprint>& IFingerprint::getDefaultImpl() {
    return default_impl;
}

// Proxy: one transaction per operation, sent with the operation's code.

BpFingerprint::BpFingerprint(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpFingerprint::~BpFingerprint() = default;

ndk::ScopedAStatus BpFingerprint::getSensorProps(std::vector<SensorProps>* _aidl_return) {
    return runtime::call<&IFingerprint::getSensorProps>(*this, _aidl_return);
}

// The callback is the platform's ISessionCallback, while ISession is this package's own interface.
ndk::ScopedAStatus BpFingerprint::createSession(int32_t in_first, int32_t in_second,
                                                const std::shared_ptr<ISessionCallback>& in_cb,
                                                std::shared_ptr<ISession>* _aidl_return) {
    return runtime::call<&IFingerprint::createSession>(*this, in_first, in_second, in_cb,
                                                       _aidl_return);
}

ndk::ScopedAStatus BpFingerprint::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::cachedVersion<IFingerprint>(*this, cached_version, _aidl_return);
}

// The hash is a string, so its cache travels with a mutex; the version cache above is passed
// without one.
ndk::ScopedAStatus BpFingerprint::getInterfaceHash(std::string* _aidl_return) {
    return runtime::cachedHash<IFingerprint>(*this, cached_hash, cached_hash_mutex, _aidl_return);
}

// Stub.

BnFingerprint::BnFingerprint() = default;
BnFingerprint::~BnFingerprint() = default;

// Needs no binder and no cache, since the answer comes from the interface type alone.
ndk::ScopedAStatus BnFingerprint::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::metaVersion<IFingerprint>(_aidl_return);
}

ndk::ScopedAStatus BnFingerprint::getInterfaceHash(std::string* _aidl_return) {
    return runtime::metaHash<IFingerprint>(_aidl_return);
}

ndk::SpAIBinder BnFingerprint::createBinder() {
    return runtime::createBinder(kClass, this);
}

// Default implementation: knows no operation.

ndk::ScopedAStatus IFingerprintDefault::getSensorProps(std::vector<SensorProps>*) {
    return runtime::unknownTransaction();
}

// The parameters are unnamed, so nothing is written to the output pointer and the caller's session
// stays as it was.
ndk::ScopedAStatus IFingerprintDefault::createSession(int32_t, int32_t,
                                                      const std::shared_ptr<ISessionCallback>&,
                                                      std::shared_ptr<ISession>*) {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus IFingerprintDefault::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::defaultVersion(_aidl_return);
}

ndk::ScopedAStatus IFingerprintDefault::getInterfaceHash(std::string* _aidl_return) {
    return runtime::defaultHash(_aidl_return);
}

// An empty SpAIBinder holds a null binder: this object has none of its own to hand out.
ndk::SpAIBinder IFingerprintDefault::asBinder() {
    return ndk::SpAIBinder();
}

bool IFingerprintDefault::isRemote() {
    return false;
}

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint
