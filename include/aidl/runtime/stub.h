#pragma once

// The service side of one operation: serveCall reads the arguments in parameter order into fresh
// locals, calls the implementation and answers with the status header and, after an OK status,
// the result; a one-way call answers nothing. The table that picks the operation for a code is in
// transactions.h.

#include <aidl/runtime/operation.h>
#include <aidl/runtime/wire.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace aidl::runtime {

// The frame of one received transaction for an operation with parameters P...; call runs the
// operation on the locals. A failed read ends the call before the implementation sees it.
template <class... P, class Call>
binder_status_t serveCall(bool oneWay, const AParcel* in, AParcel* out, Call&& call) {
    std::tuple<typename Param<P>::Served...> locals{};  // numbers 0, the rest empty
    return std::apply(
            [&](typename Param<P>::Served&... local) -> binder_status_t {
                binder_status_t status = STATUS_OK;
                if (!(... && ((status = Param<P>::readArgument(in, &local)) == STATUS_OK))) {
                    return status;
                }
                ndk::ScopedAStatus result = call(Param<P>::pass(local)...);
                if (oneWay) return STATUS_OK;  // nobody waits for the status

                status = AParcel_writeStatusHeader(out, result.get());
                if (status != STATUS_OK) return status;
                if (!result.isOk()) return STATUS_OK;  // the header alone carries the failure
                static_cast<void>(
                        (... && ((status = Param<P>::writeResult(out, local)) == STATUS_OK)));
                return status;
            },
            locals);
}

template <class I, class... P, class Call>
binder_status_t serveMember(ndk::ScopedAStatus (I::*)(P...), bool oneWay, const AParcel* in,
                            AParcel* out, Call&& call) {
    return serveCall<P...>(oneWay, in, out, std::forward<Call>(call));
}

// What every stub answers to the meta queries (its final overrides and the dispatcher alike).
template <class I>
ndk::ScopedAStatus metaVersion(int32_t* version) {
    *version = I::version;
    return ndk::ScopedAStatus::ok();
}

template <class I>
ndk::ScopedAStatus metaHash(std::string* hash) {
    *hash = I::hash;
    return ndk::ScopedAStatus::ok();
}

// An interface's binder class, defined when the holder is constructed (at load) and never
// released. The handle is null if the platform refused the class.
class BinderClass {
  public:
    BinderClass(const char* descriptor, AIBinder_Class_onTransact onTransact)
        : handle_(ndk::ICInterface::defineClass(descriptor, onTransact)) {}
    BinderClass(const BinderClass&) = delete;
    BinderClass& operator=(const BinderClass&) = delete;

    const AIBinder_Class* get() const { return handle_; }

  private:
    AIBinder_Class* handle_;
};

// The object a binder of an interface's class carries, without a reference of its own: null for
// a binder without one. The binder's user data owns the object until the binder's last strong
// reference goes, and whoever serves a transaction holds one for the whole call (the platform
// the received frame's target, a local caller the binder it passed in, a proxy its own), so the
// object outlives every call served on that binder.
inline ndk::ICInterface* carriedObject(AIBinder* binder) {
    void* record = AIBinder_getUserData(binder);
    if (record == nullptr) return nullptr;
    // The record (ICInterfaceData, standard layout) holds one field, the owner of the object; it
    // is read in place, since the record's type is private to the helper header on a device.
    return static_cast<const std::shared_ptr<ndk::ICInterface>*>(record)->get();
}

// A new binder of the class for a stub (the stub's createBinder). Every binder a stub hands out
// carries VINTF stability. Without a class, or when the platform makes no binder, it is empty.
inline ndk::SpAIBinder createBinder(const BinderClass& clazz, ndk::ICInterface* stub) {
    if (clazz.get() == nullptr) return ndk::SpAIBinder();
    ndk::SpAIBinder binder(AIBinder_new(clazz.get(), static_cast<void*>(stub)));
    if (binder.get() != nullptr) AIBinder_markVintfStability(binder.get());
    return binder;
}

}  // namespace aidl::runtime
