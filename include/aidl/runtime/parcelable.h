#pragma once

// Structured parcelables. Each lists its fields once, in declaration order, as names and member
// pointers; the list drives the body's write and read, the comparison and toString():
//
//   class P {
//     public:
//       static constexpr const char* descriptor = "package.P";
//       int32_t id = 0;
//       std::string name;
//
//       static constexpr auto fields() {
//           return std::make_tuple(runtime::field("id", &P::id), runtime::field("name", &P::name));
//       }
//       binder_status_t writeToParcel(AParcel* parcel) const;  // runtime::writeBody(parcel, *this)
//       binder_status_t readFromParcel(const AParcel* parcel);  // runtime::readBody(parcel, this)
//       bool operator==(const P& rhs) const { return runtime::sameFields(*this, rhs); }
//       std::string toString() const { return runtime::describe(*this); }
//   };
//
// The body as a device lays it out: an int32 holding the body's size (that word included), then
// the fields in order, each as its Codec writes it. A reader takes the fields the body holds,
// leaves the rest at their defaults (an older peer) and steps over what it does not know (a newer
// peer), so both sides may be of different versions.
//
// toString() prints as a device's NDK types do: `Name{field: value, field: value}` with the
// parcelable's own name (the descriptor's last part); numbers in decimal (bytes too), booleans as
// true or false, strings as they are, arrays as [a, b], enumerations by their toString()
// (the enumerator's name, else the number) and nested parcelables by theirs.

#include <aidl/runtime/codec.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace aidl::runtime {

template <class P, class T>
struct Field {
    const char* name;
    T P::*member;
};

template <class P, class T>
constexpr Field<P, T> field(const char* name, T P::*member) {
    return {name, member};
}

// Runs step on each field of P in order while it returns true; true if it always did.
template <class P, class Step>
inline bool eachField(Step&& step) {
    return std::apply([&](const auto&... fields) { return (... && step(fields)); }, P::fields());
}

template <class F>
struct FieldValue;
template <class P, class T>
struct FieldValue<Field<P, T>> {
    using type = T;
};

// Whether each of P's fields has a fixed size, and then the body's (its size word included):
// such a body's size is known before it is written, and where each field starts before it is
// read, so neither needs the parcel's position.
template <class P, class Fields = decltype(P::fields())>
struct FixedBody;
template <class P, class... F>
struct FixedBody<P, std::tuple<F...>> {
    static constexpr bool fixed = ((fixedWireSize<typename FieldValue<F>::type>() != 0) && ...);
    static constexpr size_t size =
            fixed ? sizeof(int32_t) + (fixedWireSize<typename FieldValue<F>::type>() + ... + 0) : 0;
};

template <class P>
inline binder_status_t writeFields(AParcel* parcel, const P& value) {
    binder_status_t status = STATUS_OK;
    eachField<P>([&](const auto& field) {
        return (status = writeValue(parcel, value.*field.member)) == STATUS_OK;
    });
    return status;
}

template <class P>
inline binder_status_t writeBody(AParcel* parcel, const P& value) {
    if constexpr (FixedBody<P>::fixed) {
        const binder_status_t status =
                AParcel_writeInt32(parcel, static_cast<int32_t>(FixedBody<P>::size));
        return status == STATUS_OK ? writeFields(parcel, value) : status;
    } else {
        const int32_t start = AParcel_getDataPosition(parcel);
        binder_status_t status = AParcel_writeInt32(parcel, 0);  // the size, known at the end
        if (status != STATUS_OK) return status;
        if ((status = writeFields(parcel, value)) != STATUS_OK) return status;
        const int32_t end = AParcel_getDataPosition(parcel);
        if ((status = AParcel_setDataPosition(parcel, start)) != STATUS_OK) return status;
        if ((status = AParcel_writeInt32(parcel, end - start)) != STATUS_OK) return status;
        return AParcel_setDataPosition(parcel, end);
    }
}

// A size that cannot hold its own word, or a body that does not fit in the parcel, is refused
// before any field is read.
template <class P>
inline binder_status_t readBody(const AParcel* parcel, P* value) {
    const int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    if (size < static_cast<int32_t>(sizeof(int32_t)) || start > INT32_MAX - size) {
        return STATUS_BAD_VALUE;
    }
    const int32_t end = start + size;
    if (end > AParcel_getDataSize(parcel)) return STATUS_NOT_ENOUGH_DATA;

    if constexpr (FixedBody<P>::fixed) {
        // Each field starts where the sizes of those before it say: no position to ask for.
        int64_t at = start + int64_t{sizeof(int32_t)};
        if (!eachField<P>([&](const auto& field) {
                if (at >= end) return true;  // not in this body: default
                status = readValue(parcel, &(value->*field.member));
                at += fixedWireSize<typename FieldValue<std::decay_t<decltype(field)>>::type>();
                return status == STATUS_OK;
            })) {
            return status;
        }
        // Already there unless the body ends inside a field or holds fields unknown here.
        return at == end ? STATUS_OK : AParcel_setDataPosition(parcel, end);
    } else {
        if (!eachField<P>([&](const auto& field) {
                if (AParcel_getDataPosition(parcel) >= end) return true;  // not in this body
                return (status = readValue(parcel, &(value->*field.member))) == STATUS_OK;
            })) {
            return status;
        }
        return AParcel_setDataPosition(parcel, end);
    }
}

template <class P>
bool sameFields(const P& lhs, const P& rhs) {
    return eachField<P>([&](const auto& field) { return lhs.*field.member == rhs.*field.member; });
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
std::string valueToString(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::ostringstream text;
        text << value;
        return text.str();
    } else if constexpr (std::is_enum_v<T>) {
        return toString(value);  // the enumeration's own, beside it in its namespace
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (IsVector<T>::value) {
        std::string text = "[";
        for (size_t i = 0; i < value.size(); ++i) {
            if (i != 0) text += ", ";
            text += valueToString(value[i]);
        }
        return text + "]";
    } else {
        return value.toString();
    }
}

template <class P>
std::string describe(const P& value) {
    const char* dot = std::strrchr(P::descriptor, '.');
    std::string text = dot == nullptr ? P::descriptor : dot + 1;
    text += "{";
    const char* separator = "";
    eachField<P>([&](const auto& field) {
        text += separator;
        text += field.name;
        text += ": ";
        text += valueToString(value.*field.member);
        separator = ", ";
        return true;
    });
    return text + "}";
}

}  // namespace aidl::runtime
