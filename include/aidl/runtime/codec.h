#pragma once

// The parcel encoding of every value type an interface carries, each in one place:
// Codec<T>::write(parcel, value) and Codec<T>::read(parcel, &value) return the platform's status.
// A type without an encoding has no Codec and does not compile.
//
//   bool, int8_t (byte), int32_t (int), int64_t (long), float   one platform call each
//   enumerations                                                as their underlying type
//   std::string (String, UTF-8)                                 never null either way
//   std::vector<uint8_t> (byte[]), std::vector<int32_t> (int[]) never null either way
//   a parcelable P (members readFromParcel / writeToParcel)     presence marker, then the body
//   std::vector<P> of parcelables                               never null; elements as above
//   std::shared_ptr<I> of an interface (statics of I)           one strong binder field

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

#include <aidl/runtime/wire.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace aidl::runtime {

template <class T, class = void>
struct Codec;

template <class T>
binder_status_t writeValue(AParcel* parcel, const T& value) {
    return Codec<T>::write(parcel, value);
}

template <class T>
binder_status_t readValue(const AParcel* parcel, T* value) {
    return Codec<T>::read(parcel, value);
}

template <class T, binder_status_t (*Write)(AParcel*, T),
          binder_status_t (*Read)(const AParcel*, T*)>
struct ScalarCodec {
    static binder_status_t write(AParcel* parcel, const T& value) { return Write(parcel, value); }
    static binder_status_t read(const AParcel* parcel, T* value) { return Read(parcel, value); }
};

template <>
struct Codec<bool> : ScalarCodec<bool, AParcel_writeBool, AParcel_readBool> {};
template <>
struct Codec<int8_t> : ScalarCodec<int8_t, AParcel_writeByte, AParcel_readByte> {};
template <>
struct Codec<int32_t> : ScalarCodec<int32_t, AParcel_writeInt32, AParcel_readInt32> {};
template <>
struct Codec<int64_t> : ScalarCodec<int64_t, AParcel_writeInt64, AParcel_readInt64> {};
template <>
struct Codec<float> : ScalarCodec<float, AParcel_writeFloat, AParcel_readFloat> {};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
    using Underlying = std::underlying_type_t<E>;
    static binder_status_t write(AParcel* parcel, const E& value) {
        return Codec<Underlying>::write(parcel, static_cast<Underlying>(value));
    }
    static binder_status_t read(const AParcel* parcel, E* value) {
        Underlying raw{};
        binder_status_t status = Codec<Underlying>::read(parcel, &raw);
        if (status == STATUS_OK) *value = static_cast<E>(raw);
        return status;
    }
};

// The platform's string allocator refuses a null string (length -1) and sizes the destination
// to exactly the received text.
template <>
struct Codec<std::string> {
    static binder_status_t write(AParcel* parcel, const std::string& value) {
        return AParcel_writeString(parcel, value.data(), static_cast<int32_t>(value.size()));
    }
    static binder_status_t read(const AParcel* parcel, std::string* value) {
        return AParcel_readString(parcel, value, ndk::AParcel_stdStringAllocator);
    }
};

// byte[] is held unsigned and travels as the platform's signed bytes, bit for bit. The allocator
// is our own so that the destination is addressed as the std::vector<uint8_t> it is.
template <>
struct Codec<std::vector<uint8_t>> {
    static binder_status_t write(AParcel* parcel, const std::vector<uint8_t>& value) {
        return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(value.data()),
                                      static_cast<int32_t>(value.size()));
    }
    static binder_status_t read(const AParcel* parcel, std::vector<uint8_t>* value) {
        return AParcel_readByteArray(parcel, value, allocate);
    }
    // Refuses a null array (length -1); otherwise sizes the destination to exactly length.
    static bool allocate(void* vector, int32_t length, int8_t** buffer) {
        if (length < 0) return false;
        auto* bytes = static_cast<std::vector<uint8_t>*>(vector);
        bytes->resize(static_cast<size_t>(length));
        *buffer = reinterpret_cast<int8_t*>(bytes->data());
        return true;
    }
};

template <>
struct Codec<std::vector<int32_t>> {
    static binder_status_t write(AParcel* parcel, const std::vector<int32_t>& value) {
        return AParcel_writeInt32Array(parcel, value.data(), static_cast<int32_t>(value.size()));
    }
    static binder_status_t read(const AParcel* parcel, std::vector<int32_t>* value) {
        return AParcel_readInt32Array(parcel, value, ndk::AParcel_stdVectorAllocator<int32_t>);
    }
};

template <class T, class = void>
struct IsParcelable : std::false_type {};
template <class T>
struct IsParcelable<
        T, std::void_t<decltype(std::declval<T&>().readFromParcel(std::declval<const AParcel*>())),
                       decltype(std::declval<const T&>().writeToParcel(std::declval<AParcel*>()))>>
    : std::true_type {};

// A non-null parcelable: the marker, then the body the type itself writes. The reader's
// destination holds a default-constructed value or the caller's own.
template <class P>
struct Codec<P, std::enable_if_t<IsParcelable<P>::value>> {
    static binder_status_t write(AParcel* parcel, const P& value) {
        binder_status_t status = AParcel_writeInt32(parcel, kParcelablePresent);
        if (status != STATUS_OK) return status;
        return value.writeToParcel(parcel);
    }
    static binder_status_t read(const AParcel* parcel, P* value) {
        int32_t marker = kParcelableAbsent;
        binder_status_t status = AParcel_readInt32(parcel, &marker);
        if (status != STATUS_OK) return status;
        if (marker == kParcelableAbsent) return STATUS_UNEXPECTED_NULL;
        return value->readFromParcel(parcel);
    }
};

// An array of non-null parcelables: the platform writes the count and calls back per element.
// A null array is refused by the allocator; an element marked absent fails the read, leaving the
// vector at the length the allocator gave it.
template <class P>
struct Codec<std::vector<P>, std::enable_if_t<IsParcelable<P>::value>> {
    static binder_status_t write(AParcel* parcel, const std::vector<P>& value) {
        return AParcel_writeParcelableArray(parcel, &value, static_cast<int32_t>(value.size()),
                                            writeElement);
    }
    static binder_status_t read(const AParcel* parcel, std::vector<P>* value) {
        return AParcel_readParcelableArray(parcel, value,
                                           ndk::AParcel_stdVectorExternalAllocator<P>, readElement);
    }
    static binder_status_t writeElement(AParcel* parcel, const void* vector, size_t index) {
        return Codec<P>::write(parcel, (*static_cast<const std::vector<P>*>(vector))[index]);
    }
    static binder_status_t readElement(const AParcel* parcel, void* vector, size_t index) {
        return Codec<P>::read(parcel, &(*static_cast<std::vector<P>*>(vector))[index]);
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

}  // namespace aidl::runtime
