#pragma once

// Callbacks that let the platform's string and array readers fill standard containers, and
// AParcel_readData / AParcel_writeData for the value types binder interfaces carry. A device
// build takes the platform's own header of this name; this one is the host's, with the same
// names and behaviour.
//
// Null strings and arrays are refused on reading: these containers have no null state.

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ndk {
namespace impl {

// The allocators are called from inside the platform's C readers, so a length the process
// cannot hold is a refusal, never an exception.
template <class Container>
bool resizeNoThrow(Container* container, int32_t length) {
    try {
        container->resize(static_cast<size_t>(length));
        return true;
    } catch (...) {
        return false;
    }
}

// byte[] lives in std::vector<uint8_t> everywhere (interface values and platform types alike)
// while the platform's byte-array reader deals in int8_t buffers. The int8_t allocator therefore
// works on the std::vector<uint8_t> it is actually given and hands out its bytes as int8_t,
// which may alias them; no vector is ever accessed as a vector of another element type.
template <class T>
struct VectorOf {
    using type = std::vector<T>;
};
template <>
struct VectorOf<int8_t> {
    using type = std::vector<uint8_t>;
};

template <class P, class = void>
struct IsParcelable : std::false_type {};
template <class P>
struct IsParcelable<
        P, std::void_t<decltype(std::declval<P&>().readFromParcel(std::declval<const AParcel*>())),
                       decltype(std::declval<const P&>().writeToParcel(std::declval<AParcel*>()))>>
    : std::true_type {};

template <class P, class R = binder_status_t>
using IfParcelable = std::enable_if_t<IsParcelable<P>::value, R>;

}  // namespace impl

// stringData is a std::string*; length counts the terminating zero, -1 is a null string.
inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
    if (length <= 0) return false;
    auto* string = static_cast<std::string*>(stringData);
    if (!impl::resizeNoThrow(string, length - 1)) return false;
    *buffer = string->data();
    return true;
}

// vectorData is a std::vector<T>* (a std::vector<uint8_t>* for T = int8_t, see VectorOf);
// the vector ends up with exactly length elements for the platform to fill.
template <class T>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    if (length < 0) return false;
    auto* vector = static_cast<typename impl::VectorOf<T>::type*>(vectorData);
    if (!impl::resizeNoThrow(vector, length)) return false;
    *outBuffer = reinterpret_cast<T*>(vector->data());
    return true;
}

// For parcelable arrays: vectorData is a std::vector<P>*, sized before the elements are read.
// Surplus elements go from the last one backwards, as destruction of a vector's tail does on a
// device.
template <class P>
bool AParcel_stdVectorExternalAllocator(void* vectorData, int32_t length) {
    if (length < 0) return false;
    auto* vector = static_cast<std::vector<P>*>(vectorData);
    while (vector->size() > static_cast<size_t>(length)) vector->pop_back();
    return impl::resizeNoThrow(vector, length);
}

// A non-null parcelable: presence marker 1, then the body the type writes itself.
template <class P>
impl::IfParcelable<P> AParcel_writeData(AParcel* parcel, const P& value) {
    binder_status_t status = AParcel_writeInt32(parcel, 1);
    if (status != STATUS_OK) return status;
    return value.writeToParcel(parcel);
}

// A marker of 0 means the peer sent no value, which a non-null parcelable cannot take.
template <class P>
impl::IfParcelable<P> AParcel_readData(const AParcel* parcel, P* value) {
    int32_t marker = 0;
    binder_status_t status = AParcel_readInt32(parcel, &marker);
    if (status != STATUS_OK) return status;
    if (marker == 0) return STATUS_UNEXPECTED_NULL;
    return value->readFromParcel(parcel);
}

// Element callbacks for AParcel_writeParcelableArray / AParcel_readParcelableArray over a
// std::vector<P>; the platform passes only indexes below the array's length.
template <class P>
binder_status_t AParcel_writeStdVectorParcelableElement(AParcel* parcel, const void* vectorData,
                                                        size_t index) {
    return AParcel_writeData(parcel, (*static_cast<const std::vector<P>*>(vectorData))[index]);
}

template <class P>
binder_status_t AParcel_readStdVectorParcelableElement(const AParcel* parcel, void* vectorData,
                                                       size_t index) {
    return AParcel_readData(parcel, &(*static_cast<std::vector<P>*>(vectorData))[index]);
}

template <class P>
impl::IfParcelable<P> AParcel_writeData(AParcel* parcel, const std::vector<P>& value) {
    return AParcel_writeParcelableArray(parcel, &value, static_cast<int32_t>(value.size()),
                                        AParcel_writeStdVectorParcelableElement<P>);
}

template <class P>
impl::IfParcelable<P> AParcel_readData(const AParcel* parcel, std::vector<P>* value) {
    return AParcel_readParcelableArray(parcel, value, AParcel_stdVectorExternalAllocator<P>,
                                       AParcel_readStdVectorParcelableElement<P>);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, int8_t value) {
    return AParcel_writeByte(parcel, value);
}
inline binder_status_t AParcel_readData(const AParcel* parcel, int8_t* value) {
    return AParcel_readByte(parcel, value);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, int32_t value) {
    return AParcel_writeInt32(parcel, value);
}
inline binder_status_t AParcel_readData(const AParcel* parcel, int32_t* value) {
    return AParcel_readInt32(parcel, value);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, int64_t value) {
    return AParcel_writeInt64(parcel, value);
}
inline binder_status_t AParcel_readData(const AParcel* parcel, int64_t* value) {
    return AParcel_readInt64(parcel, value);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, float value) {
    return AParcel_writeFloat(parcel, value);
}
inline binder_status_t AParcel_readData(const AParcel* parcel, float* value) {
    return AParcel_readFloat(parcel, value);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, bool value) {
    return AParcel_writeBool(parcel, value);
}
inline binder_status_t AParcel_readData(const AParcel* parcel, bool* value) {
    return AParcel_readBool(parcel, value);
}

// Never written as null: an empty string has length 0.
inline binder_status_t AParcel_writeData(AParcel* parcel, const std::string& value) {
    return AParcel_writeString(parcel, value.data(), static_cast<int32_t>(value.size()));
}
inline binder_status_t AParcel_readData(const AParcel* parcel, std::string* value) {
    return AParcel_readString(parcel, value, AParcel_stdStringAllocator);
}

// The bytes travel as the platform's signed bytes, bit for bit.
inline binder_status_t AParcel_writeData(AParcel* parcel, const std::vector<uint8_t>& value) {
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(value.data()),
                                  static_cast<int32_t>(value.size()));
}
inline binder_status_t AParcel_readData(const AParcel* parcel, std::vector<uint8_t>* value) {
    return AParcel_readByteArray(parcel, value, AParcel_stdVectorAllocator<int8_t>);
}

inline binder_status_t AParcel_writeData(AParcel* parcel, const std::vector<int32_t>& value) {
    return AParcel_writeInt32Array(parcel, value.data(), static_cast<int32_t>(value.size()));
}
inline binder_status_t AParcel_readData(const AParcel* parcel, std::vector<int32_t>* value) {
    return AParcel_readInt32Array(parcel, value, AParcel_stdVectorAllocator<int32_t>);
}

// ---- strings and vectors by the platform's helper names ----

// stringData is a std::optional<std::string>*; a null string leaves it empty.
inline bool AParcel_nullableStdStringAllocator(void* stringData, int32_t length, char** buffer) {
    auto* string = static_cast<std::optional<std::string>*>(stringData);
    if (length == -1) {
        string->reset();
        *buffer = nullptr;
        return true;
    }
    if (length <= 0) return false;
    string->emplace();
    return AParcel_stdStringAllocator(&**string, length, buffer);
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& value) {
    return AParcel_writeString(parcel, value.data(), static_cast<int32_t>(value.size()));
}
inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* value) {
    return AParcel_readString(parcel, value, AParcel_stdStringAllocator);
}
inline binder_status_t AParcel_writeString(AParcel* parcel,
                                           const std::optional<std::string>& value) {
    if (!value) return AParcel_writeString(parcel, nullptr, -1);
    return AParcel_writeString(parcel, *value);
}
inline binder_status_t AParcel_readString(const AParcel* parcel,
                                          std::optional<std::string>* value) {
    return AParcel_readString(parcel, value, AParcel_nullableStdStringAllocator);
}

// vectorData is a std::optional<std::vector<T>>* (of uint8_t for T = int8_t, see VectorOf); a
// null array leaves it empty.
template <class T>
bool AParcel_nullableStdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
    auto* vector = static_cast<std::optional<typename impl::VectorOf<T>::type>*>(vectorData);
    if (length == -1) {
        vector->reset();
        *outBuffer = nullptr;
        return true;
    }
    vector->emplace();
    return AParcel_stdVectorAllocator<T>(&**vector, length, outBuffer);
}

template <class T>
bool AParcel_nullableStdVectorExternalAllocator(void* vectorData, int32_t length) {
    auto* vector = static_cast<std::optional<std::vector<T>>*>(vectorData);
    if (length == -1) {
        vector->reset();
        return true;
    }
    if (!*vector) vector->emplace();
    return AParcel_stdVectorExternalAllocator<T>(&**vector, length);
}

// Element access for the platform's bool arrays over a std::vector<T>.
template <class T>
T AParcel_stdVectorGetter(const void* vectorData, size_t index) {
    return (*static_cast<const std::vector<T>*>(vectorData))[index];
}
template <class T>
void AParcel_stdVectorSetter(void* vectorData, size_t index, T value) {
    (*static_cast<std::vector<T>*>(vectorData))[index] = value;
}
template <class T>
T AParcel_nullableStdVectorGetter(const void* vectorData, size_t index) {
    return (**static_cast<const std::optional<std::vector<T>>*>(vectorData))[index];
}
template <class T>
void AParcel_nullableStdVectorSetter(void* vectorData, size_t index, T value) {
    (**static_cast<std::optional<std::vector<T>>*>(vectorData))[index] = value;
}

// Element callbacks for the platform's string arrays over a std::vector<std::string>.
inline bool AParcel_stdVectorStringElementAllocator(void* vectorData, size_t index, int32_t length,
                                                    char** buffer) {
    auto* vector = static_cast<std::vector<std::string>*>(vectorData);
    return AParcel_stdStringAllocator(&(*vector)[index], length, buffer);
}
inline const char* AParcel_stdVectorStringElementGetter(const void* vectorData, size_t index,
                                                        int32_t* outLength) {
    const std::string& element = (*static_cast<const std::vector<std::string>*>(vectorData))[index];
    *outLength = static_cast<int32_t>(element.size());
    return element.c_str();
}
inline bool AParcel_nullableStdVectorStringElementAllocator(void* vectorData, size_t index,
                                                            int32_t length, char** buffer) {
    auto& vector = **static_cast<std::optional<std::vector<std::string>>*>(vectorData);
    return AParcel_stdStringAllocator(&vector[index], length, buffer);
}
inline const char* AParcel_nullableStdVectorStringElementGetter(const void* vectorData,
                                                                size_t index, int32_t* outLength) {
    const auto& vector = **static_cast<const std::optional<std::vector<std::string>>*>(vectorData);
    return AParcel_stdVectorStringElementGetter(&vector, index, outLength);
}

namespace impl {

// The platform's array writer and reader of each contiguous element type.
template <class T>
struct ContiguousArray {
    static constexpr bool kExists = false;
};
#define NDK_CONTIGUOUS_ARRAY(T, Name)                             \
    template <>                                                   \
    struct ContiguousArray<T> {                                   \
        static constexpr bool kExists = true;                     \
        static constexpr auto write = AParcel_write##Name##Array; \
        static constexpr auto read = AParcel_read##Name##Array;   \
    }
NDK_CONTIGUOUS_ARRAY(int32_t, Int32);
NDK_CONTIGUOUS_ARRAY(uint32_t, Uint32);
NDK_CONTIGUOUS_ARRAY(int64_t, Int64);
NDK_CONTIGUOUS_ARRAY(uint64_t, Uint64);
NDK_CONTIGUOUS_ARRAY(float, Float);
NDK_CONTIGUOUS_ARRAY(double, Double);
NDK_CONTIGUOUS_ARRAY(char16_t, Char);
#undef NDK_CONTIGUOUS_ARRAY

template <class T, class R = binder_status_t>
using IfContiguous = std::enable_if_t<ContiguousArray<T>::kExists, R>;

}  // namespace impl

template <class T>
impl::IfContiguous<T> AParcel_writeVector(AParcel* parcel, const std::vector<T>& vector) {
    return impl::ContiguousArray<T>::write(parcel, vector.data(),
                                           static_cast<int32_t>(vector.size()));
}
template <class T>
impl::IfContiguous<T> AParcel_readVector(const AParcel* parcel, std::vector<T>* vector) {
    return impl::ContiguousArray<T>::read(parcel, vector, AParcel_stdVectorAllocator<T>);
}
template <class T>
impl::IfContiguous<T> AParcel_writeVector(AParcel* parcel,
                                          const std::optional<std::vector<T>>& vector) {
    if (!vector) return impl::ContiguousArray<T>::write(parcel, nullptr, -1);
    return AParcel_writeVector(parcel, *vector);
}
template <class T>
impl::IfContiguous<T> AParcel_readVector(const AParcel* parcel,
                                         std::optional<std::vector<T>>* vector) {
    return impl::ContiguousArray<T>::read(parcel, vector, AParcel_nullableStdVectorAllocator<T>);
}

// byte[]: std::vector<uint8_t>, as everywhere in interface values.
inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint8_t>& vector) {
    return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(vector.data()),
                                  static_cast<int32_t>(vector.size()));
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint8_t>* vector) {
    return AParcel_readByteArray(parcel, vector, AParcel_stdVectorAllocator<int8_t>);
}
inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                           const std::optional<std::vector<uint8_t>>& vector) {
    if (!vector) return AParcel_writeByteArray(parcel, nullptr, -1);
    return AParcel_writeVector(parcel, *vector);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                          std::optional<std::vector<uint8_t>>* vector) {
    return AParcel_readByteArray(parcel, vector, AParcel_nullableStdVectorAllocator<int8_t>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<bool>& vector) {
    return AParcel_writeBoolArray(parcel, &vector, static_cast<int32_t>(vector.size()),
                                  AParcel_stdVectorGetter<bool>);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<bool>* vector) {
    return AParcel_readBoolArray(parcel, vector, AParcel_stdVectorExternalAllocator<bool>,
                                 AParcel_stdVectorSetter<bool>);
}
inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                           const std::optional<std::vector<bool>>& vector) {
    if (!vector) return AParcel_writeBoolArray(parcel, nullptr, -1, nullptr);
    return AParcel_writeVector(parcel, *vector);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                          std::optional<std::vector<bool>>* vector) {
    return AParcel_readBoolArray(parcel, vector, AParcel_nullableStdVectorExternalAllocator<bool>,
                                 AParcel_nullableStdVectorSetter<bool>);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                           const std::vector<std::string>& vector) {
    return AParcel_writeStringArray(parcel, &vector, static_cast<int32_t>(vector.size()),
                                    AParcel_stdVectorStringElementGetter);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<std::string>* vector) {
    return AParcel_readStringArray(parcel, vector, AParcel_stdVectorExternalAllocator<std::string>,
                                   AParcel_stdVectorStringElementAllocator);
}
inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                           const std::optional<std::vector<std::string>>& vector) {
    if (!vector) return AParcel_writeStringArray(parcel, nullptr, -1, nullptr);
    return AParcel_writeVector(parcel, *vector);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                          std::optional<std::vector<std::string>>* vector) {
    return AParcel_readStringArray(parcel, vector,
                                   AParcel_nullableStdVectorExternalAllocator<std::string>,
                                   AParcel_nullableStdVectorStringElementAllocator);
}

// An enumeration travels as its underlying type, whatever that is.
template <class E>
std::enable_if_t<std::is_enum_v<E>, binder_status_t> AParcel_writeData(AParcel* parcel, E value) {
    return AParcel_writeData(parcel, static_cast<std::underlying_type_t<E>>(value));
}
template <class E>
std::enable_if_t<std::is_enum_v<E>, binder_status_t> AParcel_readData(const AParcel* parcel,
                                                                      E* value) {
    std::underlying_type_t<E> raw{};
    binder_status_t status = AParcel_readData(parcel, &raw);
    if (status == STATUS_OK) *value = static_cast<E>(raw);
    return status;
}

inline binder_status_t AParcel_writeData(AParcel* parcel, const SpAIBinder& value) {
    return AParcel_writeStrongBinder(parcel, value.get());
}
// A failed read leaves the holder as it was.
inline binder_status_t AParcel_readData(const AParcel* parcel, SpAIBinder* value) {
    AIBinder* binder = nullptr;
    binder_status_t status = AParcel_readStrongBinder(parcel, &binder);
    if (status == STATUS_OK) value->set(binder);
    return status;
}

}  // namespace ndk
