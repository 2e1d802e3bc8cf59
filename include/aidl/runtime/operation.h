#pragma once

// How the frames see an operation `ndk::ScopedAStatus (I::*)(P...)`: its parameters in order are
// arguments (by value or const reference) that travel in the request, and optionally, given
// last as a pointer to the caller's holder, the one result that travels in the reply.

#include <aidl/runtime/codec.h>

#include <android/binder_auto_utils.h>

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace aidl::runtime {

template <class P>
struct Param {
    using Local = std::decay_t<P>;  // what a dispatcher reads the argument into
    static constexpr bool isResult = false;
    static P pass(Local& local) { return local; }
    static binder_status_t writeArgument(AParcel* parcel, const Local& value) {
        return writeValue(parcel, value);
    }
    static binder_status_t readArgument(const AParcel* parcel, Local* value) {
        return readValue(parcel, value);
    }
    static binder_status_t writeResult(AParcel*, const Local&) { return STATUS_OK; }
    static binder_status_t readResult(const AParcel*, const Local&) { return STATUS_OK; }
};

template <class R>
struct Param<R*> {
    using Local = R;  // the dispatcher's result holder
    static constexpr bool isResult = true;
    static R* pass(Local& local) { return &local; }
    static binder_status_t writeArgument(AParcel*, const R*) { return STATUS_OK; }
    static binder_status_t readArgument(const AParcel*, Local*) { return STATUS_OK; }
    static binder_status_t writeResult(AParcel* parcel, const R& value) {
        return writeValue(parcel, value);
    }
    static binder_status_t readResult(const AParcel* parcel, R* value) {
        return readValue(parcel, value);
    }
};

// Only the last parameter may be the result.
template <class... P>
constexpr bool resultIsLast() {
    constexpr bool isResult[] = {false, Param<P>::isResult...};
    for (size_t i = 1; i + 1 < std::size(isResult); ++i) {
        if (isResult[i]) return false;
    }
    return true;
}

template <class... P>
constexpr bool hasResult() {
    return (Param<P>::isResult || ... || false);
}

template <class Member>
struct Operation;

template <class I, class... P>
struct Operation<ndk::ScopedAStatus (I::*)(P...)> {
    static_assert(resultIsLast<P...>(), "only the last parameter may be a result pointer");
    using Interface = I;
    static constexpr bool returnsResult = hasResult<P...>();
};

// Keeps the frames' parameter lists out of deduction: the member pointer alone fixes the types.
template <class T>
struct Exactly {
    using type = T;
};
template <class T>
using Exactly_t = typename Exactly<T>::type;

}  // namespace aidl::runtime
