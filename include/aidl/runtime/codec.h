#pragma once

// The parcel encoding of every value type an interface carries: Codec<T>::write(parcel, value)
// and Codec<T>::read(parcel, &value) return the platform's status. A type without an encoding
// does not compile.
//
// Every type the platform's helpers encode goes to them (ndk::AParcel_writeData / readData in
// android/binder_parcel_utils.h), so each encoding is written there once:
//
//   bool, int8_t (byte), int32_t (int), int64_t (long), float   one platform call each
//   enumerations                                                as their underlying type
//   std::string (String, UTF-8)                                 never null either way
//   std::vector<uint8_t> (byte[]), std::vector<int32_t> (int[]) never null either way
//   a parcelable P (members readFromParcel / writeToParcel)     presence marker, then the body
//   std::vector<P> of parcelables                               never null; elements as above
//
// The runtime adds what the helpers leave to the interfaces:
//
//   std::shared_ptr<I> of an interface (statics of I)           one strong binder field

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace aidl::runtime {

// The bytes a value of T takes in a parcel when every value takes the same: one word for bool,
// int8_t and int32_t (the smaller ones widened) and float, two for int64_t, an enumeration as its
// underlying type; 0 for every type whose size varies.
template <class T>
constexpr size_t fixedWireSize() {
    if constexpr (std::is_enum_v<T>) {
        return fixedWireSize<std::underlying_type_t<T>>();
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int8_t> ||
                         std::is_same_v<T, int32_t> || std::is_same_v<T, float>) {
        return sizeof(int32_t);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return sizeof(int64_t);
    } else {
        return 0;
    }
}

template <class T>
struct Codec {
    static binder_status_t write(AParcel* parcel, const T& value) {
        return ndk::AParcel_writeData(parcel, value);
    }
    static binder_status_t read(const AParcel* parcel, T* value) {
        return ndk::AParcel_readData(parcel, value);
    }
};

// An interface reference goes through the interface's own statics (see interface.h for the
// package's), so the platform's interfaces and ours are carried alike.
template <class I>
struct Codec<std::shared_ptr<I>> {
    static binder_status_t write(AParcel* parcel, const std::shared_ptr<I>& value) {
        return I::writeToParcel(parcel, value);
    }
    static binder_status_t read(const AParcel* parcel, std::shared_ptr<I>* value) {
        return I::readFromParcel(parcel, value);
    }
};

template <class T>
binder_status_t writeValue(AParcel* parcel, const T& value) {
    return Codec<T>::write(parcel, value);
}

template <class T>
binder_status_t readValue(const AParcel* parcel, T* value) {
    return Codec<T>::read(parcel, value);
}

}  // namespace aidl::runtime
