#pragma once

// The body of a structured parcelable as a device lays it out: an int32 holding the body's size
// (that word included), then the fields in declaration order. A reader takes the fields the body
// holds, leaves the rest at their defaults (an older peer) and steps over what it does not know
// (a newer peer), so both sides may be of different versions.
//
// Field encodings: numbers and booleans as the platform writes them, enumerations widened to
// int32, String and byte[] as the platform's string and byte array, a nested parcelable as
// presence marker and body, an array of parcelables as the platform's parcelable array.

#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

#include <climits>
#include <cstdint>
#include <type_traits>

namespace aidl::android::hardware::parcelable_body {

template <class T>
binder_status_t writeField(AParcel* parcel, const T& value) {
    if constexpr (std::is_enum_v<T>) {
        return AParcel_writeInt32(parcel, static_cast<int32_t>(value));
    } else {
        return ndk::AParcel_writeData(parcel, value);
    }
}

template <class T>
binder_status_t readField(const AParcel* parcel, T* value) {
    if constexpr (std::is_enum_v<T>) {
        int32_t raw = 0;
        binder_status_t status = AParcel_readInt32(parcel, &raw);
        if (status == STATUS_OK) *value = static_cast<T>(raw);
        return status;
    } else {
        return ndk::AParcel_readData(parcel, value);
    }
}

template <class... Fields>
binder_status_t write(AParcel* parcel, const Fields&... fields) {
    const int32_t start = AParcel_getDataPosition(parcel);
    binder_status_t status = AParcel_writeInt32(parcel, 0);  // the size, known at the end
    if (status != STATUS_OK) return status;
    if (!(... && ((status = writeField(parcel, fields)) == STATUS_OK))) return status;
    const int32_t end = AParcel_getDataPosition(parcel);
    if ((status = AParcel_setDataPosition(parcel, start)) != STATUS_OK) return status;
    if ((status = AParcel_writeInt32(parcel, end - start)) != STATUS_OK) return status;
    return AParcel_setDataPosition(parcel, end);
}

// A size that cannot hold its own word, or a body that does not fit in the parcel, is refused
// before any field is read.
template <class... Fields>
binder_status_t read(const AParcel* parcel, Fields*... fields) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    if (size < static_cast<int32_t>(sizeof(int32_t)) || start > INT32_MAX - size) {
        return STATUS_BAD_VALUE;
    }
    const int32_t end = start + size;
    if (end > AParcel_getDataSize(parcel)) return STATUS_NOT_ENOUGH_DATA;

    auto readPresent = [&](auto* field) {
        if (AParcel_getDataPosition(parcel) >= end) return true;  // not in this body: default
        return (status = readField(parcel, field)) == STATUS_OK;
    };
    if (!(... && readPresent(fields))) return status;
    return AParcel_setDataPosition(parcel, end);
}

}  // namespace aidl::android::hardware::parcelable_body
