#pragma once

// The client side: every proxy operation is one call naming the interface's member pointer and
// passing the method's own parameters in order, e.g.
//
//   return runtime::call<&ISession::authenticate>(*this, in_operationId, _aidl_return);
//
// The member pointer fixes the wire: the code and flags come from the interface's table
// (transactions.h), the arguments are written in parameter order, the result (a trailing
// pointer) is read from the reply after an OK status header. When the remote object does not
// know the code, the same operation of the interface's registered default answers.

#include <aidl/runtime/operation.h>
#include <aidl/runtime/transactions.h>
#include <aidl/runtime/wire.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace aidl::runtime {

// What one call came to; resultFromRemote is true only when the remote object answered OK and
// its result was read without error (the meta caches keep nothing else).
struct Outcome {
    ndk::ScopedAStatus status;
    bool resultFromRemote = false;
};

// Inlined into each operation's proxy, where the code and flags are constants: the call then
// takes no frame of its own besides the proxy method's.
template <class I, class... P>
__attribute__((always_inline)) inline Outcome transact(ndk::BpCInterface<I>& proxy,
                                                       transaction_code_t code,
                                                       binder_flags_t flags,
                                                       ndk::ScopedAStatus (I::*op)(P...),
                                                       Exactly_t<P>... args) {
    // One reference for the whole call: asBinder() hands out a new one each time.
    const ndk::SpAIBinder binder = proxy.asBinder();
    ndk::ScopedAParcel request;
    ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
    if (status == STATUS_OK) {
        static_cast<void>(
                (... && ((status = Param<P>::writeArgument(request.get(), args)) == STATUS_OK)));
    }
    if (status != STATUS_OK) return {ndk::ScopedAStatus::fromStatus(status)};

    status = AIBinder_transact(binder.get(), code, request.getR(), reply.getR(), flags);
    if (status == STATUS_UNKNOWN_TRANSACTION) {
        // Held for the call, so that replacing the slot meanwhile cannot free it.
        if (std::shared_ptr<I> fallback = I::getDefaultImpl()) {
            return {(fallback.get()->*op)(args...)};
        }
    }
    if (status != STATUS_OK || (flags & FLAG_ONEWAY) != 0) {
        return {ndk::ScopedAStatus::fromStatus(status)};
    }

    ndk::ScopedAStatus remote;
    status = AParcel_readStatusHeader(reply.get(), remote.getR());
    if (status != STATUS_OK) return {ndk::ScopedAStatus::fromStatus(status)};
    if (!remote.isOk()) return {std::move(remote)};  // exactly as received; result untouched
    static_cast<void>((... && ((status = Param<P>::readResult(reply.get(), args)) == STATUS_OK)));
    if (status != STATUS_OK) return {ndk::ScopedAStatus::fromStatus(status)};
    return {std::move(remote), true};
}

template <auto Op, class I, class... P>
ndk::ScopedAStatus send(ndk::ScopedAStatus (I::*)(P...), ndk::BpCInterface<I>& proxy,
                        Exactly_t<P>... args) {
    using Table = Transactions<I>;
    return transact(proxy, Table::template code<Op>(), Table::template flags<Op>(), Op, args...)
            .status;
}

// For a one-way operation an OK status means only that the platform took the transaction.
template <auto Op, class... Args>
ndk::ScopedAStatus call(ndk::BpCInterface<typename Operation<decltype(Op)>::Interface>& proxy,
                        Args&&... args) {
    return send<Op>(Op, proxy, std::forward<Args>(args)...);
}

// The meta queries ask once and keep the first answer the remote object gives.
template <class I>
ndk::ScopedAStatus cachedVersion(ndk::BpCInterface<I>& proxy, std::atomic<int32_t>& cache,
                                 int32_t* version) {
    const int32_t known = cache.load(std::memory_order_relaxed);
    if (known != kUnknownVersion) {
        *version = known;
        return ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    Outcome outcome =
            transact(proxy, kGetInterfaceVersion, kTwoWayFlags, &I::getInterfaceVersion, version);
    if (outcome.resultFromRemote) cache.store(*version, std::memory_order_relaxed);
    return std::move(outcome.status);
}

// The mutex is held across the whole query: concurrent first calls send one transaction.
template <class I>
ndk::ScopedAStatus cachedHash(ndk::BpCInterface<I>& proxy, std::string& cache, std::mutex& mutex,
                              std::string* hash) {
    std::lock_guard<std::mutex> lock(mutex);
    if (cache != kUnknownHash) {
        *hash = cache;
        return ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    Outcome outcome = transact(proxy, kGetInterfaceHash, kTwoWayFlags, &I::getInterfaceHash, hash);
    if (outcome.resultFromRemote) cache = *hash;
    return std::move(outcome.status);
}

}  // namespace aidl::runtime
