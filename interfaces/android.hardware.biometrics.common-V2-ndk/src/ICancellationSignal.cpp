/*
 * Implements both ends of the cancellation interface on top of the shared runtime templates. A
 * client call enters BpCancellationSignal and leaves as a transaction; on the receiving side
 * onTransact() hands it to the dispatcher, which works with the interface's Transactions table.
 * One kClass object ties the descriptor to that handler and serves both the creation of local
 * binders and the conversion of received ones.
 */
#include <aidl/android/hardware/biometrics/common/BnCancellationSignal.h>
#include <aidl/android/hardware/biometrics/common/BpCancellationSignal.h>
#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>

#include <aidl/runtime/runtime.h>

#include "interface_hash.h"

// These are the definitions that the extern template declarations in the Bn and Bp headers refer
// to. Without them, code relying on those declarations could fail to link.
template class ndk::BnCInterface<aidl::android::hardware::biometrics::common::ICancellationSignal>;
template class ndk::BpCInterface<aidl::android::hardware::biometrics::common::ICancellationSignal>;

namespace aidl::runtime {

using android::hardware::biometrics::common::ICancellationSignal;

// This specialization has to stand before the code that uses the table, such as onTransact()
// below. Position sets the code: an entry placed ahead of cancel() would move it from 1 to 2 and
// break peers built with the old order, so new methods belong at the end.
template <>
struct Transactions<ICancellationSignal>  // indexed by transaction code
    : Table<ICancellationSignal,
            /* 1 */ OneWay<&ICancellationSignal::cancel>> {};

}  // namespace aidl::runtime

namespace aidl::android::hardware::biometrics::common {

const char* ICancellationSignal::descriptor =
        "android.hardware.biometrics.common.ICancellationSignal";
const std::string ICancellationSignal::hash = hardware::kUnfrozenInterfaceHash;

namespace {

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    return runtime::dispatch<ICancellationSignal>(binder, code, in, out);
}

// The descriptor is a plain pointer to a literal, set before any dynamic initialization, so it is
// ready when this constructor runs.
const runtime::BinderClass kClass{ICancellationSignal::descriptor, onTransact};

}  // namespace

std::shared_ptr<ICancellationSignal> ICancellationSignal::default_impl;

ICancellationSignal::ICancellationSignal() = default;
ICancellationSignal::~ICancellationSignal() = default;

// Names the proxy type to use and passes the same kClass that createBinder() uses, so both
// directions agree on the binder class.
std::shared_ptr<ICancellationSignal> ICancellationSignal::fromBinder(
        const ndk::SpAIBinder& binder) {
    return runtime::fromBinder<ICancellationSignal, BpCancellationSignal>(kClass, binder);
}

binder_status_t ICancellationSignal::writeToParcel(
        AParcel* parcel, const std::shared_ptr<ICancellationSignal>& instance) {
    return runtime::writeInterface(parcel, instance);
}

binder_status_t ICancellationSignal::readFromParcel(
        const AParcel* parcel, std::shared_ptr<ICancellationSignal>* instance) {
    return runtime::readInterface(parcel, instance);
}

bool ICancellationSignal::setDefaultImpl(const std::shared_ptr<ICancellationSignal>& impl) {
    return runtime::setDefaultImpl(default_impl, impl);
}

const std::shared_ptr<ICancellationSignal>& ICancellationSignal::getDefaultImpl() {
    return default_impl;
}

// Proxy.

BpCancellationSignal::BpCancellationSignal(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpCancellationSignal::~BpCancellationSignal() = default;

// The method is chosen at compile time by the same member pointer that the Transactions table
// lists.
ndk::ScopedAStatus BpCancellationSignal::cancel() {
    return runtime::call<&ICancellationSignal::cancel>(*this);
}

ndk::ScopedAStatus BpCancellationSignal::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::cachedVersion<ICancellationSignal>(*this, cached_version, _aidl_return);
}

// The mutex goes along with the string because several threads may query one proxy.
ndk::ScopedAStatus BpCancellationSignal::getInterfaceHash(std::string* _aidl_return) {
    return runtime::cachedHash<ICancellationSignal>(*this, cached_hash, cached_hash_mutex,
                                                    _aidl_return);
}

// Stub.

BnCancellationSignal::BnCancellationSignal() = default;
BnCancellationSignal::~BnCancellationSignal() = default;

// Needs only the interface type, with no object state and no remote call.
ndk::ScopedAStatus BnCancellationSignal::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::metaVersion<ICancellationSignal>(_aidl_return);
}

ndk::ScopedAStatus BnCancellationSignal::getInterfaceHash(std::string* _aidl_return) {
    return runtime::metaHash<ICancellationSignal>(_aidl_return);
}

ndk::SpAIBinder BnCancellationSignal::createBinder() {
    return runtime::createBinder(kClass, this);
}

// Default implementation.

ndk::ScopedAStatus ICancellationSignalDefault::cancel() {
    return runtime::unknownTransaction();
}

ndk::ScopedAStatus ICancellationSignalDefault::getInterfaceVersion(int32_t* _aidl_return) {
    return runtime::defaultVersion(_aidl_return);
}

ndk::ScopedAStatus ICancellationSignalDefault::getInterfaceHash(std::string* _aidl_return) {
    return runtime::defaultHash(_aidl_return);
}

// An empty SpAIBinder holds a null pointer: this object has no binder that could be handed to
// another process.
ndk::SpAIBinder ICancellationSignalDefault::asBinder() {
    return ndk::SpAIBinder();
}

bool ICancellationSignalDefault::isRemote() {
    return false;
}

}  // namespace aidl::android::hardware::biometrics::common
