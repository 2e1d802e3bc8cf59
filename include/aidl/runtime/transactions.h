#pragma once

// An interface's transactions, each written once: the table of its operations in transaction-code
// order, one entry per operation saying whether it is one-way. The dispatcher serves a received
// code from it, and a proxy takes the code and flags of the operation it sends from it at compile
// time. The interface's source declares the table as a specialisation:
//
//   namespace aidl::runtime {
//   template <>
//   struct Transactions<I> : Table<I,
//           /* 1 */ TwoWay<&I::twoWayOperation>,
//           /* 2 */ OneWay<&I::oneWayOperation>> {};
//   }
//
// A proxy that sends an operation the table lacks, or holds twice, does not compile; since every
// operation has a proxy, the table then holds every operation exactly once.

#include <aidl/runtime/operation.h>
#include <aidl/runtime/stub.h>
#include <aidl/runtime/wire.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

namespace aidl::runtime {

template <class I>
using Handler = binder_status_t (*)(I& impl, const AParcel* in, AParcel* out);

// The same type exactly when the two member pointers name the same member (comparing pointers to
// virtual members with == is not a constant expression).
template <auto Op>
struct OperationKey {};

template <auto Op, bool IsOneWay>
struct Entry {
    using Interface = typename Operation<decltype(Op)>::Interface;
    using Key = OperationKey<Op>;
    static_assert(!IsOneWay || !Operation<decltype(Op)>::returnsResult,
                  "a one-way operation has no result");
    static constexpr binder_flags_t flags = IsOneWay ? kOneWayFlags : kTwoWayFlags;

    static binder_status_t serve(Interface& impl, const AParcel* in, AParcel* out) {
        return serveMember(Op, IsOneWay, in, out,
                           [&impl](auto&&... args) { return (impl.*Op)(args...); });
    }
};

template <auto Op>
using TwoWay = Entry<Op, false>;
template <auto Op>
using OneWay = Entry<Op, true>;

// Specialised by each interface's source with its table.
template <class I>
struct Transactions;

template <class I, class... Entries>
struct Table {
    static_assert((std::is_same_v<typename Entries::Interface, I> && ...),
                  "every entry is an operation of the table's interface");

    static constexpr Handler<I> handlers[] = {&Entries::serve...};

    // The position of Op in the table, or sizeof...(Entries) when it stands there not exactly once.
    template <auto Op>
    static constexpr size_t indexOf() {
        constexpr bool matches[] = {std::is_same_v<typename Entries::Key, OperationKey<Op>>...};
        size_t found = sizeof...(Entries);
        size_t count = 0;
        for (size_t i = 0; i < sizeof...(Entries); ++i) {
            if (matches[i]) {
                found = i;
                ++count;
            }
        }
        return count == 1 ? found : sizeof...(Entries);
    }

    template <auto Op>
    static constexpr size_t checkedIndex() {
        constexpr size_t index = indexOf<Op>();
        static_assert(index < sizeof...(Entries),
                      "the operation must stand in its interface's table exactly once");
        return index;
    }

    template <auto Op>
    static constexpr transaction_code_t code() {
        return FIRST_CALL_TRANSACTION + static_cast<transaction_code_t>(checkedIndex<Op>());
    }

    template <auto Op>
    static constexpr binder_flags_t flags() {
        constexpr binder_flags_t all[] = {Entries::flags...};
        return all[checkedIndex<Op>()];
    }
};

// Answers the two meta transactions itself and refuses every code that is not in I's table.
template <class I>
binder_status_t dispatch(AIBinder* binder, transaction_code_t code, const AParcel* in,
                         AParcel* out) {
    const auto& operations = Transactions<I>::handlers;
    constexpr size_t count = std::size(Transactions<I>::handlers);
    // The table's codes first: one unsigned compare covers both of its ends.
    const transaction_code_t index = code - FIRST_CALL_TRANSACTION;
    if (index >= count) {
        if (code == kGetInterfaceVersion) {
            return serveCall<int32_t*>(false, in, out, &metaVersion<I>);
        }
        if (code == kGetInterfaceHash) {
            return serveCall<std::string*>(false, in, out, &metaHash<I>);
        }
        return STATUS_UNKNOWN_TRANSACTION;
    }
    // Alive for the whole call without a reference of the dispatcher's (carriedObject). A binder
    // that carries no object (never the case for a binder of this class) is answered like a dead
    // one instead of being dereferenced.
    ndk::ICInterface* object = carriedObject(binder);
    if (object == nullptr) return STATUS_DEAD_OBJECT;
    return operations[index](static_cast<I&>(*object), in, out);
}

}  // namespace aidl::runtime
