#pragma once

// How the frames see an operation `ndk::ScopedAStatus (I::*)(P...)`: its parameters in order are
// arguments (by value or const reference) that travel in the request, and optionally, given
// last as a pointer to the caller's holder, the one result that travels in the reply.

#include <aidl/runtime/codec.h>

#include <android/binder_auto_utils.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

namespace aidl::runtime {

template <class P>
struct Param {
    using Local = std::decay_t<P>;  // what the argument is held in
    using Served = Local;           // what a dispatcher reads it into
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

// A byte array argument is read into a vector that the serving thread keeps for its next call:
// the room is there already, so a large argument is neither zero-filled nor given fresh pages
// (a 512 KiB one faulted in anew on every call, a third of the call's time). A thread keeps a
// few, for operations with several byte arrays and calls nested in another on the same thread;
// what they keep together stays within a transaction's largest, the largest vectors kept first.
class ServedBytes {
  public:
    ServedBytes() {
        Spares& spares = threadSpares();
        if (spares.count == 0) return;
        std::vector<uint8_t>& kept = spares.kept[--spares.count];
        spares.bytes -= kept.capacity();
        bytes_.swap(kept);
    }
    ~ServedBytes() {
        Spares& spares = threadSpares();
        const size_t capacity = bytes_.capacity();
        if (capacity == 0 || capacity > kKeptBytes) return;
        if (spares.count < kKeptVectors && spares.bytes + capacity <= kKeptBytes) {
            spares.bytes += capacity;
            bytes_.swap(spares.kept[spares.count++]);
            return;
        }
        // Full: it takes the place of a smaller one, if the total allows.
        for (size_t i = 0; i < spares.count; ++i) {
            const size_t smaller = spares.kept[i].capacity();
            if (smaller < capacity && spares.bytes - smaller + capacity <= kKeptBytes) {
                spares.bytes += capacity - smaller;
                bytes_.swap(spares.kept[i]);
                return;
            }
        }
    }
    ServedBytes(const ServedBytes&) = delete;
    ServedBytes& operator=(const ServedBytes&) = delete;
    std::vector<uint8_t>& get() { return bytes_; }

  private:
    static constexpr size_t kKeptBytes = 1024 * 1024;  // a transaction's largest
    static constexpr size_t kKeptVectors = 4;
    struct Spares {
        std::vector<uint8_t> kept[kKeptVectors];
        size_t count = 0;
        size_t bytes = 0;  // capacity of those kept
    };
    static Spares& threadSpares() {
        thread_local Spares spares;
        return spares;
    }
    std::vector<uint8_t> bytes_;
};

template <>
struct Param<const std::vector<uint8_t>&> {
    using Local = std::vector<uint8_t>;
    using Served = ServedBytes;
    static constexpr bool isResult = false;
    static const Local& pass(const Local& local) { return local; }
    static const Local& pass(Served& served) { return served.get(); }
    static binder_status_t writeArgument(AParcel* parcel, const Local& value) {
        return writeValue(parcel, value);
    }
    static binder_status_t readArgument(const AParcel* parcel, Local* value) {
        return readValue(parcel, value);
    }
    static binder_status_t readArgument(const AParcel* parcel, Served* served) {
        return readValue(parcel, &served->get());
    }
    static binder_status_t writeResult(AParcel*, const Served&) { return STATUS_OK; }
    static binder_status_t readResult(const AParcel*, const std::vector<uint8_t>&) {
        return STATUS_OK;
    }
};

template <class R>
struct Param<R*> {
    using Local = R;  // the dispatcher's result holder
    using Served = Local;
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
