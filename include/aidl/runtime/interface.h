#pragma once

// Interface references and default implementations, shared by every interface I with proxy Bp:
//
//   std::shared_ptr<I> I::fromBinder(const ndk::SpAIBinder& b)
//       { return runtime::fromBinder<I, Bp>(kClass, b); }
//   binder_status_t I::writeToParcel(AParcel* p, const std::shared_ptr<I>& i)
//       { return runtime::writeInterface(p, i); }
//   binder_status_t I::readFromParcel(const AParcel* p, std::shared_ptr<I>* i)
//       { return runtime::readInterface(p, i); }
//   bool I::setDefaultImpl(const std::shared_ptr<I>& impl)
//       { return runtime::setDefaultImpl(default_impl, impl); }

#include <aidl/runtime/stub.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <memory>
#include <string>

namespace aidl::runtime {

// The local object itself for a binder of this process, a new proxy (never cached) for one of
// another process, empty for a null binder or a binder of another interface.
template <class I, class Bp>
std::shared_ptr<I> fromBinder(const BinderClass& clazz, const ndk::SpAIBinder& binder) {
    if (binder.get() == nullptr || clazz.get() == nullptr) return nullptr;
    if (!AIBinder_associateClass(binder.get(), clazz.get())) return nullptr;
    if (std::shared_ptr<ndk::ICInterface> local = ndk::ICInterface::asInterface(binder.get())) {
        return std::static_pointer_cast<I>(local);
    }
    return ndk::SharedRefBase::make<Bp>(binder);
}

// One binder field: the object's binder, or null for an empty reference (or an object without
// a binder, like a default implementation).
template <class I>
binder_status_t writeInterface(AParcel* parcel, const std::shared_ptr<I>& ref) {
    if (ref == nullptr) return AParcel_writeStrongBinder(parcel, nullptr);
    ndk::SpAIBinder binder = ref->asBinder();
    return AParcel_writeStrongBinder(parcel, binder.get());
}

// A failed read leaves the caller's reference as it was; a binder that is not of I reads as an
// empty reference and still succeeds.
template <class I>
binder_status_t readInterface(const AParcel* parcel, std::shared_ptr<I>* ref) {
    ndk::SpAIBinder binder;
    binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());
    if (status != STATUS_OK) return status;
    if (binder.get() == nullptr) {
        *ref = nullptr;  // what fromBinder makes of it, without the call
    } else {
        *ref = I::fromBinder(binder);
    }
    return STATUS_OK;
}

// The slot has no lock: a default is registered before other threads use the proxies.
template <class I>
bool setDefaultImpl(std::shared_ptr<I>& slot, const std::shared_ptr<I>& impl) {
    if (impl == nullptr) return false;
    slot = impl;
    return true;
}

// The answers of a default implementation (INameDefault): it knows no operation.
inline ndk::ScopedAStatus unknownTransaction() {
    return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}

inline ndk::ScopedAStatus defaultVersion(int32_t* version) {
    *version = 0;
    return ndk::ScopedAStatus::ok();
}

inline ndk::ScopedAStatus defaultHash(std::string* hash) {
    hash->clear();
    return ndk::ScopedAStatus::ok();
}

}  // namespace aidl::runtime
