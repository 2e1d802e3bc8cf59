#pragma once

// The typed fuzzer's arguments: a value of each parameter type drawn from the input by that
// type alone (parcelables field by field through their fields() lists), and how the argument is
// written, well-typed or with its encoding altered.
//
// Every value starts with a choice byte c:
//   integers   c % 8: 0, 1, -1 (all ones), the lowest, the highest, a byte, a signed byte, or
//              (7) the type's width of raw bytes
//   float      c % 8: 0, -0, 1, NaN, infinity, -infinity, the largest, or (7) raw bits
//   bool       c & 1
//   enum       as its underlying integer
//   string     c % 8: empty, (1-4) length:u8 printable bytes, (5) multi-byte characters,
//              (6) near the transaction limit, (7) length:u8 bytes as they come (refused when
//              they are not UTF-8)
//   arrays     c % 8: empty, (1-5) count:u8 elements, (6) near the transaction limit, (7) past it
//   parcelable each field in order
//   callbacks  c % 4: null, (1) one that does nothing, (2, 3) a recording one
// A string or parcelable argument is then followed by an alteration byte a, a % 8:
//   string     (1) a lone low surrogate first, (2) a lone high surrogate last
//   parcelable (1) the size word 0, (2) 4 (an empty body), (3) one field short, (4) -1,
//              (5) a word too long, (6) past the parcel, (7) INT32_MAX
// anything else (and 0) writes it as it is.

#include <aidl/runtime/codec.h>
#include <aidl/runtime/parcelable.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/binder_host.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace fingerprint_testkit::fuzzing {

// Reads the input front to back; past its end every byte is zero, so any input parses.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    template <class T>
    T raw() {
        std::make_unsigned_t<T> bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i) bits |= std::make_unsigned_t<T>(byte()) << (8 * i);
        return static_cast<T>(bits);
    }
    float rawFloat() {
        const uint32_t bits = raw<uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::vector<uint8_t> bytes(size_t n) {
        const size_t taken = std::min(n, size_ - std::min(at_, size_));
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + taken);
        at_ += taken;
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Arguments near the limit leave room for the request's header and other arguments.
constexpr size_t kLimitSlack = 512;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
constexpr bool isParcelable() {
    if constexpr (std::is_class_v<T> && !IsVector<T>::value && !IsSharedPtr<T>::value &&
                  !std::is_same_v<T, std::string>) {
        return true;
    }
    return false;
}

// The bytes an array element takes on the wire when all take the same, else 0.
template <class E>
constexpr size_t elementWireSize() {
    if constexpr (std::is_same_v<E, uint8_t>) {
        return 1;  // byte[] is packed
    } else {
        return aidl::runtime::fixedWireSize<E>();
    }
}

template <class T>
T drawInteger(FuzzInput& in) {
    using Limits = std::numeric_limits<T>;
    switch (in.byte() % 8) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return static_cast<T>(~std::make_unsigned_t<T>(0));
        case 3:
            return Limits::min();
        case 4:
            return Limits::max();
        case 5:
            return static_cast<T>(in.byte());
        case 6:
            return static_cast<T>(static_cast<int8_t>(in.byte()));
        default:
            return in.raw<T>();
    }
}

inline float drawFloat(FuzzInput& in) {
    using Limits = std::numeric_limits<float>;
    switch (in.byte() % 8) {
        case 0:
            return 0.0f;
        case 1:
            return -0.0f;
        case 2:
            return 1.0f;
        case 3:
            return Limits::quiet_NaN();
        case 4:
            return Limits::infinity();
        case 5:
            return -Limits::infinity();
        case 6:
            return Limits::max();
        default:
            return in.rawFloat();
    }
}

inline std::string drawString(FuzzInput& in) {
    switch (in.byte() % 8) {
        case 0:
            return "";
        case 5: {
            std::string text;
            for (uint8_t n = in.byte() % 16; n > 0; --n)
                text += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x91\x86";
            return text;
        }
        case 6:  // two bytes per character on the wire
            return std::string((binder_host::kBinderBufferBytes - kLimitSlack) / 2, 'x');
        case 7: {
            const std::vector<uint8_t> bytes = in.bytes(in.byte());
            return std::string(bytes.begin(), bytes.end());
        }
        default: {
            std::vector<uint8_t> bytes = in.bytes(in.byte());
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(' ' + b % 95);
            return std::string(bytes.begin(), bytes.end());
        }
    }
}

// What a parameter type is drawn as; Objects supplies the callback objects for interface types.
template <class T, class Objects>
T draw(FuzzInput& in, Objects& objects);

template <class E, class Objects>
std::vector<E> drawVector(FuzzInput& in, Objects& objects) {
    constexpr size_t wireSize = elementWireSize<E>();
    const uint8_t choice = in.byte() % 8;
    if (choice == 0) return {};
    if (choice >= 6 && wireSize != 0) {
        // The elements' values do not matter here, only how many there are.
        const size_t near = (binder_host::kBinderBufferBytes - kLimitSlack) / wireSize;
        const size_t past = binder_host::kBinderBufferBytes / wireSize + 1;
        return std::vector<E>(choice == 6 ? near : past);
    }
    const size_t count = in.byte();
    if constexpr (std::is_same_v<E, uint8_t>) {
        std::vector<uint8_t> bytes = in.bytes(count);
        bytes.resize(count);
        return bytes;
    } else {
        std::vector<E> values;
        // Arrays of variable-size elements stay short: each element takes input of its own.
        for (size_t i = 0; i < (wireSize != 0 ? count : count % 8); ++i) {
            values.push_back(draw<E>(in, objects));
        }
        return values;
    }
}

template <class T, class Objects>
T draw(FuzzInput& in, Objects& objects) {
    if constexpr (std::is_same_v<T, bool>) {
        return (in.byte() & 1) != 0;
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(drawInteger<std::underlying_type_t<T>>(in));
    } else if constexpr (std::is_integral_v<T>) {
        return drawInteger<T>(in);
    } else if constexpr (std::is_same_v<T, float>) {
        return drawFloat(in);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return drawString(in);
    } else if constexpr (IsVector<T>::value) {
        return drawVector<typename T::value_type>(in, objects);
    } else if constexpr (IsSharedPtr<T>::value) {
        // A parameter of an interface type without such an object does not compile.
        return objects.template objectFor<typename T::element_type>(in.byte());
    } else {
        static_assert(isParcelable<T>(), "a parameter type the fuzzer cannot draw");
        T value;
        aidl::runtime::eachField<T>([&](const auto& field) {
            using Value = typename aidl::runtime::FieldValue<std::decay_t<decltype(field)>>::type;
            value.*field.member = draw<Value>(in, objects);
            return true;
        });
        return value;
    }
}

namespace detail {

inline void rewriteWord(AParcel* parcel, int32_t at, int32_t word) {
    const int32_t end = AParcel_getDataPosition(parcel);
    if (AParcel_setDataPosition(parcel, at) != STATUS_OK) return;
    AParcel_writeInt32(parcel, word);
    AParcel_setDataPosition(parcel, end);
}

inline int32_t wordAt(AParcel* parcel, int32_t at) {
    const int32_t end = AParcel_getDataPosition(parcel);
    int32_t word = 0;
    if (AParcel_setDataPosition(parcel, at) == STATUS_OK) AParcel_readInt32(parcel, &word);
    AParcel_setDataPosition(parcel, end);
    return word;
}

}  // namespace detail

// Writes value as the argument it is, then alters its encoding as the next input byte says.
// The encodings altered are the platform's: a string is its length in UTF-16 units and the
// units, a parcelable a presence word, then its body's size word and fields.
template <class T>
binder_status_t writeArgument(AParcel* parcel, const T& value, FuzzInput& in) {
    const int32_t start = AParcel_getDataPosition(parcel);
    const binder_status_t status = aidl::runtime::writeValue(parcel, value);
    if (status != STATUS_OK) return status;
    if constexpr (std::is_same_v<T, std::string>) {
        const uint8_t alteration = in.byte() % 8;
        if (value.empty() || (alteration != 1 && alteration != 2)) return STATUS_OK;
        // Rewrites the word that holds the first (or last) unit and its neighbour.
        const size_t units = static_cast<size_t>(detail::wordAt(parcel, start));
        const size_t unit = alteration == 1 ? 0 : units - 1;
        const int32_t at = start + 4 + static_cast<int32_t>(unit / 2 * 4);
        uint32_t word = static_cast<uint32_t>(detail::wordAt(parcel, at));
        const uint32_t surrogate = alteration == 1 ? 0xDC00 : 0xD800;
        word = unit % 2 == 0 ? (word & 0xFFFF0000u) | surrogate
                             : (word & 0xFFFFu) | surrogate << 16;
        detail::rewriteWord(parcel, at, static_cast<int32_t>(word));
    } else if constexpr (isParcelable<T>()) {
        const int32_t sizeAt = start + 4;  // after the presence word
        const int32_t size = detail::wordAt(parcel, sizeAt);
        const int32_t past = AParcel_getDataSize(parcel) - start + 64;
        const int32_t sizes[] = {size, 0, 4, size - 4, -1, size + 4, past, INT32_MAX};
        const uint8_t alteration = in.byte() % 8;
        if (alteration != 0) detail::rewriteWord(parcel, sizeAt, sizes[alteration]);
    }
    return STATUS_OK;
}

}  // namespace fingerprint_testkit::fuzzing
