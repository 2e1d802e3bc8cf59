// Parcels: the wire form of each value, round trips, and what a malformed or hostile parcel
// gets from every reader.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "parcel_internal.h"
#include "test_binders.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the whole data buffer whatever the read position is, so a test can compare the complete
// wire image at any point without moving the parcel.
Bytes bytesOf(const AParcel& parcel) {
    return Bytes(parcel.data.begin(), parcel.data.end());
}

// Shifts the bytes out lowest first, so the expected image doesn't depend on the host's own byte
// order. For example 0xfffffffe becomes fe ff ff ff. Negative values are cast to uint32_t by the
// caller.
Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Joins the parts with nothing in between, so any padding or terminator a field needs has to be
// spelled out in the parts themselves.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Replaces whatever the parcel held and leaves the position at 0, ready to read. The ASSERT
// returns from this helper alone: a failure is recorded, but the calling test carries on.
void load(AParcel* parcel, const Bytes& bytes) {
    ASSERT_EQ(AParcel_unmarshal(parcel, bytes.data(), bytes.size()), STATUS_OK);
}

// Stands in for a reader's allocator: records every length it is asked for and hands out its
// own storage, unless told to refuse.
struct Sink {
    explicit Sink(bool accept = true) : accept(accept) {}

    // Consulted after the length has been recorded, so a refused request still shows up in asked.
    // stringElement doesn't look at it and judges by the length alone.
    bool accept;
    // Holds -1 for a null field. The lengths of single strings inside a string array are not
    // recorded here, since stringElement leaves this list alone.
    std::vector<int32_t> asked;
    // Includes the terminating zero, because the string reader asks for the UTF-8 bytes plus one.
    std::vector<char> chars;
    std::vector<int8_t> bytes;
    std::vector<int32_t> ints;
    std::vector<int32_t> elements;  // parcelable array elements, one int32 each
    std::vector<uint32_t> uints;
    std::vector<int64_t> longs;
    std::vector<uint64_t> ulongs;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<char16_t> units;
    // A vector of bool packs its values and can't hand out a bool pointer, so this one is sized by
    // external and filled through setFlag.
    std::vector<bool> flags;
    std::vector<std::string> strings;

    // Common body of the callbacks that hand out a buffer. It logs the length, then refuses or
    // sizes the storage and points the reader at it. The storage is zero-filled first, so
    // leftovers of an earlier read can't pass for received data.
    template <typename T>
    static bool allocate(Sink* sink, std::vector<T>* storage, int32_t length, T** buffer) {
        sink->asked.push_back(length);
        if (!sink->accept) return false;
        // A null field arrives as -1 and has no buffer to give: storage and the out pointer stay
        // as they were, and the null is accepted. A length of 0 does go through here and empties
        // the storage.
        if (length >= 0) {
            storage->assign(static_cast<size_t>(length), T{});
            *buffer = storage->data();
        }
        return true;
    }
    static bool string(void* data, int32_t length, char** buffer) {
        auto* sink = static_cast<Sink*>(data);
        return allocate(sink, &sink->chars, length, buffer);
    }
    static bool byteArray(void* data, int32_t length, int8_t** buffer) {
        auto* sink = static_cast<Sink*>(data);
        return allocate(sink, &sink->bytes, length, buffer);
    }
    static bool intArray(void* data, int32_t length, int32_t** buffer) {
        auto* sink = static_cast<Sink*>(data);
        return allocate(sink, &sink->ints, length, buffer);
    }
    // The member pointer is a template argument, so each element type gets its own plain function
    // that fits the reader's callback type, while the Sink itself travels through the void
    // pointer. Sink::array<float, &Sink::floats> fills floats, for instance.
    template <typename T, std::vector<T> Sink::*storage>
    static bool array(void* data, int32_t length, T** buffer) {
        auto* sink = static_cast<Sink*>(data);
        return allocate(sink, &(sink->*storage), length, buffer);
    }
    // For the arrays whose elements are set one at a time.
    template <typename T, std::vector<T> Sink::*storage>
    static bool external(void* data, int32_t length) {
        auto* sink = static_cast<Sink*>(data);
        sink->asked.push_back(length);
        if (!sink->accept) return false;
        // Creates every element up front, because setFlag and stringElement index into the vector
        // with at() and would throw on an element that doesn't exist yet.
        if (length >= 0) (sink->*storage).assign(static_cast<size_t>(length), T{});
        return true;
    }
    // at() throws on an index past the length that was granted, so a reader that delivers too many
    // elements makes the test fail instead of writing out of bounds.
    static void setFlag(void* data, size_t index, bool value) {
        static_cast<Sink*>(data)->flags.at(index) = value;
    }
    // The length counts the terminator: "one" arrives as 4 and the string is resized to 3, so a
    // zero written by the reader lands on the string's own terminator. An empty string arrives as
    // 1 and becomes size 0.
    static bool stringElement(void* data, size_t index, int32_t length, char** buffer) {
        std::string& element = static_cast<Sink*>(data)->strings.at(index);
        // Turns away a null element, which arrives as -1. A real string has a length of at least
        // 1, so nothing valid is lost here.
        if (length <= 0) return false;
        element.resize(static_cast<size_t>(length - 1));
        *buffer = element.data();
        return true;
    }
    static bool parcelableArray(void* data, int32_t length) {
        auto* sink = static_cast<Sink*>(data);
        sink->asked.push_back(length);
        if (!sink->accept) return false;
        // Zero-fills the elements, so those that a failed read never reached can be told from
        // those it filled.
        if (length >= 0) sink->elements.assign(static_cast<size_t>(length), 0);
        return true;
    }
    // Reads one element straight into its slot. Its status is what the array reader sees for that
    // index, so a failing element can end the whole read.
    static binder_status_t element(const AParcel* parcel, void* data, size_t index) {
        return AParcel_readInt32(parcel, &static_cast<Sink*>(data)->elements.at(index));
    }

    // Stops at the first zero, so it suits texts without embedded zeros. The round-trip test
    // compares chars directly for that reason. With no chars stored it gives an empty string.
    std::string text() const { return chars.empty() ? "" : std::string(chars.data()); }
};

// Here data is the address of a vector of int32_t, not of its first element. A call that passes
// null for it therefore works only if the writer never gets as far as an element.
binder_status_t writeElement(AParcel* parcel, const void* data, size_t index) {
    return AParcel_writeInt32(parcel, static_cast<const std::vector<int32_t>*>(data)->at(index));
}

// Passes the stored size and does not measure up to a zero, so "a\0b" is written as three
// characters.
binder_status_t writeString(AParcel* parcel, const std::string& text) {
    return AParcel_writeString(parcel, text.data(), static_cast<int32_t>(text.size()));
}

// ---- values ----

TEST(ParcelValues, EveryTypeRoundTripsWithItsExtremes) {
    // Built by copying the bits, since a numeric conversion couldn't set the payload of the NaN.
    const float nanBits = [] {
        const uint32_t bits = 0x7fc01234;  // a NaN with a payload that must survive
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }();
    AParcel parcel;
    // The statuses of these writes are not checked one by one. A write that failed would show in
    // the total size checked below, and in the values read back.
    for (int32_t v : {INT32_MIN, -1, 0, INT32_MAX}) AParcel_writeInt32(&parcel, v);
    for (uint32_t v : {0u, UINT32_MAX}) AParcel_writeUint32(&parcel, v);
    for (int64_t v : {INT64_MIN, int64_t{-1}, INT64_MAX}) AParcel_writeInt64(&parcel, v);
    AParcel_writeUint64(&parcel, UINT64_MAX);
    for (float v : {-0.0f, nanBits, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::denorm_min()}) {
        AParcel_writeFloat(&parcel, v);
    }
    for (double v : {-0.0, std::numeric_limits<double>::quiet_NaN(), DBL_MAX}) {
        AParcel_writeDouble(&parcel, v);
    }
    AParcel_writeBool(&parcel, true);
    AParcel_writeBool(&parcel, false);
    AParcel_writeByte(&parcel, INT8_MIN);
    AParcel_writeByte(&parcel, INT8_MAX);
    // Four int32, two uint32, four 64-bit integers, four floats, three doubles, then two bools and
    // two bytes at a word each: 16 + 8 + 32 + 16 + 24 + 16 = 112 bytes.
    EXPECT_EQ(AParcel_getDataSize(&parcel), 4 * 4 + 2 * 4 + 4 * 8 + 4 * 4 + 3 * 8 + 4 * 4);

    // Writing left the position at the end. The reads below must follow the order of the writes,
    // since the plain values carry no type or name on the wire.
    ASSERT_EQ(AParcel_setDataPosition(&parcel, 0), STATUS_OK);
    for (int32_t expected : {INT32_MIN, -1, 0, INT32_MAX}) {
        // Starts from 7, which is none of the expected values, so a read that returns OK without
        // storing anything is caught.
        int32_t v = 7;
        ASSERT_EQ(AParcel_readInt32(&parcel, &v), STATUS_OK);
        EXPECT_EQ(v, expected);
    }
    for (uint32_t expected : {0u, UINT32_MAX}) {
        uint32_t v = 7;
        ASSERT_EQ(AParcel_readUint32(&parcel, &v), STATUS_OK);
        EXPECT_EQ(v, expected);
    }
    for (int64_t expected : {INT64_MIN, int64_t{-1}, INT64_MAX}) {
        int64_t v = 7;
        ASSERT_EQ(AParcel_readInt64(&parcel, &v), STATUS_OK);
        EXPECT_EQ(v, expected);
    }
    uint64_t u64 = 0;
    ASSERT_EQ(AParcel_readUint64(&parcel, &u64), STATUS_OK);
    EXPECT_EQ(u64, UINT64_MAX);
    for (float expected : {-0.0f, nanBits, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::denorm_min()}) {
        float v = 7;
        ASSERT_EQ(AParcel_readFloat(&parcel, &v), STATUS_OK);
        // Compares bits, not values: == would take -0.0f for 0.0f and would call a NaN different
        // from itself.
        EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << expected;
    }
    for (double expected : {-0.0, std::numeric_limits<double>::quiet_NaN(), DBL_MAX}) {
        double v = 7;
        ASSERT_EQ(AParcel_readDouble(&parcel, &v), STATUS_OK);
        EXPECT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << expected;
    }
    bool b = false;
    ASSERT_EQ(AParcel_readBool(&parcel, &b), STATUS_OK);
    EXPECT_TRUE(b);
    // The variable still holds true from the read before, so this read has to store false for the
    // check to pass.
    ASSERT_EQ(AParcel_readBool(&parcel, &b), STATUS_OK);
    EXPECT_FALSE(b);
    int8_t byte = 0;
    ASSERT_EQ(AParcel_readByte(&parcel, &byte), STATUS_OK);
    EXPECT_EQ(byte, INT8_MIN);
    ASSERT_EQ(AParcel_readByte(&parcel, &byte), STATUS_OK);
    EXPECT_EQ(byte, INT8_MAX);
    // Ending exactly at the size shows that the readers consumed as many bytes as the writers
    // produced.
    EXPECT_EQ(AParcel_getDataPosition(&parcel), AParcel_getDataSize(&parcel));
}

TEST(ParcelValues, WireFormIsLittleEndianInFourByteUnits) {
    struct Case {
        const char* name;
        // A std::function and not a bare function pointer, because some of the writers capture the
        // arrays declared below.
        std::function<binder_status_t(AParcel*)> write;
        Bytes wire;
    };
    // Three bytes don't fill a word, so the array needs one byte of zero padding: the count 3,
    // then 01 02 ff 00.
    const int8_t three[] = {1, 2, -1};
    const int32_t ints[] = {1, -2};
    // A string is a count of UTF-16 units, the units, a zero unit and padding: "hi" gives 2, then
    // 6 bytes padded to 8. An empty string still carries its terminator and takes 8 bytes in all,
    // while null is a bare -1 of 4 bytes. A byte is sign-extended into its word, so -1 fills it
    // with ff.
    const Case cases[] = {
            {"int32", [](AParcel* p) { return AParcel_writeInt32(p, 0x01020304); }, {4, 3, 2, 1}},
            {"int64",
             [](AParcel* p) { return AParcel_writeInt64(p, 0x0102030405060708); },
             {8, 7, 6, 5, 4, 3, 2, 1}},
            {"bool", [](AParcel* p) { return AParcel_writeBool(p, true); }, le32(1)},
            {"byte", [](AParcel* p) { return AParcel_writeByte(p, -1); }, le32(0xffffffff)},
            {"string", [](AParcel* p) { return writeString(p, "hi"); },
             cat({le32(2), {'h', 0, 'i', 0, 0, 0, 0, 0}})},
            {"empty string", [](AParcel* p) { return writeString(p, ""); },
             cat({le32(0), {0, 0, 0, 0}})},
            {"null string", [](AParcel* p) { return AParcel_writeString(p, nullptr, -1); },
             le32(0xffffffff)},
            {"byte array", [&](AParcel* p) { return AParcel_writeByteArray(p, three, 3); },
             cat({le32(3), {1, 2, 0xff, 0}})},
            {"empty byte array from null",
             [](AParcel* p) { return AParcel_writeByteArray(p, nullptr, 0); }, le32(0)},
            {"null byte array", [](AParcel* p) { return AParcel_writeByteArray(p, nullptr, -1); },
             le32(0xffffffff)},
            {"int32 array", [&](AParcel* p) { return AParcel_writeInt32Array(p, ints, 2); },
             cat({le32(2), le32(1), le32(0xfffffffe)})},
    };
    for (const Case& c : cases) {
        AParcel parcel;
        ASSERT_EQ(c.write(&parcel), STATUS_OK) << c.name;
        EXPECT_EQ(bytesOf(parcel), c.wire) << c.name;
        // A write must leave the position behind its last padding byte, or the next field would
        // land inside this one.
        EXPECT_EQ(AParcel_getDataPosition(&parcel), AParcel_getDataSize(&parcel)) << c.name;
    }
}

TEST(ParcelValues, PatchingAnEarlierFieldKeepsTheRest) {
    AParcel parcel;
    AParcel_writeInt32(&parcel, 0);  // size placeholder
    AParcel_writeInt64(&parcel, 42);
    // The placeholder takes 4 bytes and the int64 takes 8, so end is 12.
    const int32_t end = AParcel_getDataPosition(&parcel);
    ASSERT_EQ(AParcel_setDataPosition(&parcel, 0), STATUS_OK);
    AParcel_writeInt32(&parcel, end);
    // Writing at an earlier position advances by the size of the new value and doesn't cut off
    // what follows, so the size is still 12.
    EXPECT_EQ(AParcel_getDataPosition(&parcel), 4);
    EXPECT_EQ(AParcel_getDataSize(&parcel), end);
    // The end itself is a valid position and is how appending resumes. One past it is refused
    // further down.
    ASSERT_EQ(AParcel_setDataPosition(&parcel, end), STATUS_OK);
    AParcel_writeInt32(&parcel, 7);
    EXPECT_EQ(bytesOf(parcel), cat({le32(12), {42, 0, 0, 0, 0, 0, 0, 0}, le32(7)}));

    EXPECT_EQ(AParcel_setDataPosition(&parcel, -1), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_setDataPosition(&parcel, AParcel_getDataSize(&parcel) + 1), STATUS_BAD_VALUE);
    // Both refused moves, to -1 and to 17, must leave the position where the last write put it.
    EXPECT_EQ(AParcel_getDataPosition(&parcel), 16);

    // Padding written over old data is zero again.
    const int8_t one = 1;
    ASSERT_EQ(AParcel_setDataPosition(&parcel, 4), STATUS_OK);
    // Fills bytes 4 to 11 with ff, so padding that was skipped and not written would show up as ff
    // in the comparison below.
    ASSERT_EQ(AParcel_writeInt64(&parcel, -1), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(&parcel, 4), STATUS_OK);
    ASSERT_EQ(AParcel_writeByteArray(&parcel, &one, 1), STATUS_OK);
    // The count goes to offset 4 and the single byte with its three padding bytes to offset 8. The
    // 7 at offset 12 lies just past the write and must survive.
    EXPECT_EQ(bytesOf(parcel), cat({le32(12), le32(1), {1, 0, 0, 0}, le32(7)}));

    ASSERT_EQ(AParcel_reset(&parcel), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(&parcel), 0);
    EXPECT_EQ(AParcel_getDataPosition(&parcel), 0);
}

// ---- strings ----

TEST(ParcelStrings, Utf8RoundTripsThroughUtf16) {
    struct Case {
        std::string text;
        // UTF-16 units without the terminator, which is the count the wire carries.
        int32_t units;
    };
    // The last row packs the code points on both sides of each change in encoded length and of the
    // surrogate gap: U+007F, U+0080, U+07FF, U+0800, U+D7FF and U+E000, one unit each.
    const Case cases[] = {
            {"", 0},
            {"fingerprint", 11},
            {"h\xc3\xa9llo", 5},          // é: two bytes, one unit
            {"\xe2\x82\xac", 1},          // €: three bytes, one unit
            {"\xf0\x9f\x98\x80", 2},      // U+1F600: four bytes, a surrogate pair
            {"\xf4\x8f\xbf\xbf", 2},      // U+10FFFF, the last code point
            {"\xef\xbf\xbf", 1},          // U+FFFF
            {std::string("a\0b", 3), 3},  // an embedded zero is data
            {"\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80", 6},  // edges around
    };
    for (const Case& c : cases) {
        AParcel parcel;
        ASSERT_EQ(writeString(&parcel, c.text), STATUS_OK) << c.text;
        int32_t units = 0;
        // Takes the count straight from the buffer, so a writer and a reader that agree on a wrong
        // count can't hide it.
        std::memcpy(&units, parcel.data.data(), sizeof units);
        EXPECT_EQ(units, c.units) << c.text;
        // Four bytes of count, then the units and terminator rounded up to a whole word. One unit
        // gives 4 + 4 = 8 bytes; two units are 6 bytes padded to 8, so 12; eleven units give 4 +
        // 24 = 28.
        EXPECT_EQ(parcel.data.size(), 4 + ((c.units + 1) * 2 + 3) / 4 * 4) << c.text;

        AParcel_setDataPosition(&parcel, 0);
        Sink sink;
        ASSERT_EQ(AParcel_readString(&parcel, &sink, Sink::string), STATUS_OK) << c.text;
        // The request is in UTF-8 bytes plus a terminator, not in wire units: the three-byte euro
        // sign counts 1 on the wire but asks for 4.
        EXPECT_EQ(sink.asked, std::vector<int32_t>{int32_t(c.text.size() + 1)}) << c.text;
        // Built from pointer and size, so the embedded zero and the terminator both take part in
        // the comparison.
        EXPECT_EQ(std::string(sink.chars.data(), sink.chars.size()), c.text + '\0') << c.text;
        EXPECT_EQ(AParcel_getDataPosition(&parcel), AParcel_getDataSize(&parcel)) << c.text;
    }
}

TEST(ParcelStrings, InvalidUtf8IsRefusedAndWritesNothing) {
    const std::string cases[] = {
            "\x80",              // continuation without a lead
            "\xc0\x80",          // overlong zero
            "\xc1\xbf",          // overlong two bytes
            "\xe0\x9f\xbf",      // overlong three bytes
            "\xf0\x8f\xbf\xbf",  // overlong four bytes
            "\xed\xa0\x80",      // high surrogate
            "\xed\xbf\xbf",      // low surrogate
            "\xf4\x90\x80\x80",  // above U+10FFFF
            "\xf5\x80\x80\x80",  // lead byte beyond any code point
            "\xff",              // never valid
            "ok\xe2\x82",        // cut short at the end
            "\xe2\x28\xa1",      // bad continuation
            "\xf0\x9f\x98",      // four-byte sequence cut short
    };
    for (const std::string& text : cases) {
        AParcel parcel;
        // A valid word goes in first, so the checks below can tell that a refused string leaves
        // earlier data and the position alone, with not even its count written.
        AParcel_writeInt32(&parcel, 1);
        // The text isn't valid UTF-8, so it is printed through gtest, which escapes the bytes.
        EXPECT_EQ(writeString(&parcel, text), STATUS_BAD_VALUE) << testing::PrintToString(text);
        EXPECT_EQ(bytesOf(parcel), le32(1));
        EXPECT_EQ(AParcel_getDataPosition(&parcel), 4);
    }
}

TEST(ParcelStrings, InvalidUtf16IsRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes wire;
    };
    // Units are written low byte first, so {0x00, 0xd8} is 0xD800 and {0x00, 0xdc} is 0xDC00.
    // Every row has all the bytes its count calls for, so the failure comes from the content and
    // not from missing data. The last row has 'b' where the zero unit belongs.
    const Case cases[] = {
            {"lone high surrogate", cat({le32(1), {0x00, 0xd8, 0, 0}})},
            {"lone low surrogate", cat({le32(1), {0x00, 0xdc, 0, 0}})},
            {"high surrogate then a letter", cat({le32(2), {0x00, 0xd8, 'a', 0, 0, 0, 0, 0}})},
            {"low before high", cat({le32(2), {0x00, 0xdc, 0x00, 0xd8, 0, 0, 0, 0}})},
            {"high surrogate ending the text", cat({le32(2), {'a', 0, 0x00, 0xd8, 0, 0, 0, 0}})},
            {"no zero terminator", cat({le32(1), {'a', 0, 'b', 0}})},
    };
    for (const Case& c : cases) {
        AParcel parcel;
        load(&parcel, c.wire);
        Sink sink;
        EXPECT_EQ(AParcel_readString(&parcel, &sink, Sink::string), STATUS_BAD_VALUE) << c.name;
        // The text has to be checked in full before the allocator is called, or the caller would
        // be left with a buffer for a string that never arrives.
        EXPECT_TRUE(sink.asked.empty()) << c.name;
        EXPECT_EQ(AParcel_getDataPosition(&parcel), 0) << c.name;
    }
}

TEST(ParcelStrings, RefusingAllocatorFailsTheRead) {
    AParcel parcel;
    // The null string is a bare count of 4 bytes, so "text" begins at offset 4. The repositioning
    // below relies on that.
    AParcel_writeString(&parcel, nullptr, -1);
    writeString(&parcel, "text");

    Sink refusing{false};
    AParcel_setDataPosition(&parcel, 0);
    // The same refusal gives two different errors: for a null field it means the caller doesn't
    // take null, for a real length it means there was no memory.
    EXPECT_EQ(AParcel_readString(&parcel, &refusing, Sink::string), STATUS_UNEXPECTED_NULL);
    AParcel_setDataPosition(&parcel, 4);
    EXPECT_EQ(AParcel_readString(&parcel, &refusing, Sink::string), STATUS_NO_MEMORY);
    // The null asks with -1, and "text" asks for its four bytes plus the terminator.
    EXPECT_EQ(refusing.asked, (std::vector<int32_t>{-1, 5}));

    Sink accepting;
    AParcel_setDataPosition(&parcel, 0);
    EXPECT_EQ(AParcel_readString(&parcel, &accepting, Sink::string), STATUS_OK);
    // No repositioning here: the accepted null read moved the position to 4, where the second
    // string starts.
    EXPECT_EQ(AParcel_readString(&parcel, &accepting, Sink::string), STATUS_OK);
    EXPECT_EQ(accepting.asked, (std::vector<int32_t>{-1, 5}));
    EXPECT_EQ(accepting.text(), "text");
}

TEST(ParcelStrings, WriterRefusesBadLengths) {
    AParcel parcel;
    EXPECT_EQ(AParcel_writeString(&parcel, "x", -2), STATUS_BAD_VALUE);
    // A null pointer is an error of its own once the length claims content. With a length of -1
    // the same pointer would be a valid null string.
    EXPECT_EQ(AParcel_writeString(&parcel, nullptr, 3), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_writeByteArray(&parcel, nullptr, 1), STATUS_UNEXPECTED_NULL);
    // The length is judged before the pointer: a null pointer with a negative length other than -1
    // gives bad value, not unexpected null.
    EXPECT_EQ(AParcel_writeInt32Array(&parcel, nullptr, INT32_MIN), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_writeParcelableArray(&parcel, nullptr, -2, writeElement), STATUS_BAD_VALUE);
    // Every refusal above must come before the count is written, so the parcel is still empty.
    EXPECT_EQ(AParcel_getDataSize(&parcel), 0);
}

// ---- arrays ----

TEST(ParcelArrays, RoundTripIntoStorageOfTheReceivedLength) {
    const std::vector<int8_t> bytes = {INT8_MIN, 0, 1, INT8_MAX, -1};
    const std::vector<int32_t> ints = {INT32_MIN, 0, INT32_MAX};
    const std::vector<int32_t> elements = {10, 20, 30};
    AParcel parcel;
    ASSERT_EQ(AParcel_writeByteArray(&parcel, bytes.data(), 5), STATUS_OK);
    ASSERT_EQ(AParcel_writeByteArray(&parcel, nullptr, 0), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32Array(&parcel, ints.data(), 3), STATUS_OK);
    ASSERT_EQ(AParcel_writeParcelableArray(&parcel, &elements, 3, writeElement), STATUS_OK);
    ASSERT_EQ(AParcel_writeParcelableArray(&parcel, &elements, 0, writeElement), STATUS_OK);
    // The five bytes are padded to 8, three elements take 12, and an empty array is just its
    // count: 12 + 4 + 16 + 16 + 4 = 52.
    EXPECT_EQ(AParcel_getDataSize(&parcel), (4 + 8) + 4 + (4 + 12) + (4 + 12) + 4);

    AParcel_setDataPosition(&parcel, 0);
    Sink sink;
    ASSERT_EQ(AParcel_readByteArray(&parcel, &sink, Sink::byteArray), STATUS_OK);
    EXPECT_EQ(sink.bytes, bytes);
    // Goes into the same sink on purpose: the empty array must ask for length 0 and so clear the
    // five bytes of the read before.
    ASSERT_EQ(AParcel_readByteArray(&parcel, &sink, Sink::byteArray), STATUS_OK);
    EXPECT_TRUE(sink.bytes.empty());
    ASSERT_EQ(AParcel_readInt32Array(&parcel, &sink, Sink::intArray), STATUS_OK);
    EXPECT_EQ(sink.ints, ints);
    ASSERT_EQ(AParcel_readParcelableArray(&parcel, &sink, Sink::parcelableArray, Sink::element),
              STATUS_OK);
    EXPECT_EQ(sink.elements, elements);
    ASSERT_EQ(AParcel_readParcelableArray(&parcel, &sink, Sink::parcelableArray, Sink::element),
              STATUS_OK);
    EXPECT_TRUE(sink.elements.empty());
    EXPECT_EQ(sink.asked, (std::vector<int32_t>{5, 0, 3, 3, 0}));
    EXPECT_EQ(AParcel_getDataPosition(&parcel), AParcel_getDataSize(&parcel));
}

// Ignores its data pointer, so the test can pass null. Index 0 writes a word and index 1 fails,
// which leaves visible how far the writer got.
binder_status_t failAtOne(AParcel* parcel, const void*, size_t index) {
    return index == 1 ? STATUS_BAD_VALUE : AParcel_writeInt32(parcel, 0);
}

// Reads index 0 normally and fails at index 1 with a status the array reader wouldn't give for
// short data, so the test can see it passed through unchanged.
binder_status_t readFailingAtOne(const AParcel* parcel, void* data, size_t index) {
    return index == 1 ? STATUS_UNEXPECTED_NULL : Sink::element(parcel, data, index);
}

TEST(ParcelArrays, FailingElementEndsTheArray) {
    AParcel parcel;
    EXPECT_EQ(AParcel_writeParcelableArray(&parcel, nullptr, 3, failAtOne), STATUS_BAD_VALUE);
    // The count and the first element stay in the parcel after the failure. Unlike a refused
    // string, a failed array write isn't taken back, so its caller has to discard the parcel.
    EXPECT_EQ(bytesOf(parcel), cat({le32(3), le32(0)}));

    load(&parcel, cat({le32(3), le32(1), le32(2), le32(3)}));
    Sink sink;
    EXPECT_EQ(AParcel_readParcelableArray(&parcel, &sink, Sink::parcelableArray, readFailingAtOne),
              STATUS_UNEXPECTED_NULL);
    // Index 0 was read as 1. The others still hold the zeros set when the array was sized, which
    // shows that no element after the failing one was read.
    EXPECT_EQ(sink.elements, (std::vector<int32_t>{1, 0, 0}));
}

bool flagAt(const void* data, size_t index) {
    return static_cast<const std::vector<bool>*>(data)->at(index);
}

// Null elements come out as null with -1.
const char* stringAt(const void* data, size_t index, int32_t* length) {
    // at() checks the index first, so the unchecked accesses after it are in range. Lengths come
    // from strlen, so the texts here can't contain zeros.
    const auto& strings = *static_cast<const std::vector<const char*>*>(data);
    *length = strings.at(index) == nullptr ? -1 : static_cast<int32_t>(strlen(strings[index]));
    return strings[index];
}

// Wide elements are packed as their single values are; a char or a bool takes a word of its own.
TEST(ParcelArrays, EveryElementTypeRoundTripsInItsWireForm) {
    const std::vector<uint32_t> uints = {0, UINT32_MAX};
    const std::vector<int64_t> longs = {INT64_MIN, INT64_MAX};
    const std::vector<uint64_t> ulongs = {UINT64_MAX};
    const std::vector<float> floats = {-0.5f, FLT_MAX};
    const std::vector<double> doubles = {DBL_MIN, -1.25};
    // 0xd83d is half of a surrogate pair. A string holding it alone would be refused, but a char
    // array carries units as they are.
    const std::vector<char16_t> units = {u'a', 0xd83d, 0xffff};
    const std::vector<bool> flags = {true, false, true};
    const std::vector<const char*> strings = {"one", "", "\xc3\xa9"};
    AParcel parcel;
    ASSERT_EQ(AParcel_writeUint32Array(&parcel, uints.data(), 2), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt64Array(&parcel, longs.data(), 2), STATUS_OK);
    ASSERT_EQ(AParcel_writeUint64Array(&parcel, ulongs.data(), 1), STATUS_OK);
    ASSERT_EQ(AParcel_writeFloatArray(&parcel, floats.data(), 2), STATUS_OK);
    ASSERT_EQ(AParcel_writeDoubleArray(&parcel, doubles.data(), 2), STATUS_OK);
    // Marks where the packed arrays end, so the one-word-per-element arrays after them can be
    // compared on their own.
    const size_t packedEnd = parcel.data.size();
    // Each array is its count followed by its elements at their natural size, 12 + 20 + 12 + 12 +
    // 20 = 76 bytes.
    EXPECT_EQ(packedEnd, (4 + 8) + (4 + 16) + (4 + 8) + (4 + 8) + (4 + 16));
    ASSERT_EQ(AParcel_writeCharArray(&parcel, units.data(), 3), STATUS_OK);
    ASSERT_EQ(AParcel_writeBoolArray(&parcel, &flags, 3, flagAt), STATUS_OK);
    // A char is zero-extended into its word, so 0xffff becomes ff ff 00 00 and not -1.
    EXPECT_EQ(Bytes(parcel.data.begin() + static_cast<long>(packedEnd), parcel.data.end()),
              cat({le32(3), le32('a'), le32(0xd83d), le32(0xffff), le32(3), le32(1), le32(0),
                   le32(1)}));
    const size_t stringsAt = parcel.data.size();
    ASSERT_EQ(AParcel_writeStringArray(&parcel, &strings, 3, stringAt), STATUS_OK);
    // Builds the expected bytes with the single-string writer, whose own wire form is checked in
    // the value tests.
    AParcel each;  // the string array is its count, then its strings one by one
    AParcel_writeInt32(&each, 3);
    for (const char* text : strings) AParcel_writeString(&each, text, int32_t(strlen(text)));
    EXPECT_EQ(Bytes(parcel.data.begin() + static_cast<long>(stringsAt), parcel.data.end()),
              bytesOf(each));

    AParcel_setDataPosition(&parcel, 0);
    Sink sink;
    ASSERT_EQ(AParcel_readUint32Array(&parcel, &sink, Sink::array<uint32_t, &Sink::uints>),
              STATUS_OK);
    ASSERT_EQ(AParcel_readInt64Array(&parcel, &sink, Sink::array<int64_t, &Sink::longs>),
              STATUS_OK);
    ASSERT_EQ(AParcel_readUint64Array(&parcel, &sink, Sink::array<uint64_t, &Sink::ulongs>),
              STATUS_OK);
    ASSERT_EQ(AParcel_readFloatArray(&parcel, &sink, Sink::array<float, &Sink::floats>), STATUS_OK);
    ASSERT_EQ(AParcel_readDoubleArray(&parcel, &sink, Sink::array<double, &Sink::doubles>),
              STATUS_OK);
    ASSERT_EQ(AParcel_readCharArray(&parcel, &sink, Sink::array<char16_t, &Sink::units>),
              STATUS_OK);
    ASSERT_EQ(AParcel_readBoolArray(&parcel, &sink, Sink::external<bool, &Sink::flags>,
                                    Sink::setFlag),
              STATUS_OK);
    ASSERT_EQ(AParcel_readStringArray(&parcel, &sink, Sink::external<std::string, &Sink::strings>,
                                      Sink::stringElement),
              STATUS_OK);
    EXPECT_EQ(AParcel_getDataPosition(&parcel), AParcel_getDataSize(&parcel));
    EXPECT_EQ(sink.uints, uints);
    EXPECT_EQ(sink.longs, longs);
    EXPECT_EQ(sink.ulongs, ulongs);
    EXPECT_EQ(sink.floats, floats);
    EXPECT_EQ(sink.doubles, doubles);
    EXPECT_EQ(sink.units, units);
    EXPECT_EQ(sink.flags, flags);
    EXPECT_EQ(sink.strings, (std::vector<std::string>{"one", "", "\xc3\xa9"}));
}

TEST(ParcelArrays, NullElementsAndBadElementsOfAStringArray) {
    const std::vector<const char*> withNull = {"a", nullptr};
    const std::vector<const char*> badUtf8 = {"a", "\xff"};
    AParcel parcel;
    ASSERT_EQ(AParcel_writeStringArray(&parcel, &withNull, 2, stringAt), STATUS_OK);
    // Fails at its second element and leaves whatever it wrote behind the first array. The read
    // below starts at 0 and ends within the first array, so those leftovers don't matter.
    EXPECT_EQ(AParcel_writeStringArray(&parcel, &badUtf8, 2, stringAt), STATUS_BAD_VALUE);
    AParcel_setDataPosition(&parcel, 0);
    // The element allocator refuses the null element: the read fails where it began.
    Sink sink;
    // The array length 2 and the element "a" are accepted, then the null element asks with -1 and
    // stringElement says no. The position must return to the start of the array, not stay at the
    // failing element.
    EXPECT_EQ(AParcel_readStringArray(&parcel, &sink, Sink::external<std::string, &Sink::strings>,
                                      Sink::stringElement),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AParcel_getDataPosition(&parcel), 0);
}

// ---- hostile input, for every reader that takes a length ----

struct CountedReader {
    const char* name;
    std::function<binder_status_t(const AParcel*, Sink*)> read;
    // 2 for a string, which needs room for its terminator, and 1 for the arrays.
    int32_t askedForOne;  // what the allocator is asked for a field of one element
};

// The truncation test picks entries by index (0 to 3, 5, 9 and 10), so the order matters: add new
// readers at the end, or update those indexes as well.
const CountedReader kCountedReaders[] = {
        {"string", [](const AParcel* p, Sink* s) { return AParcel_readString(p, s, Sink::string); },
         2},
        {"byte array",
         [](const AParcel* p, Sink* s) { return AParcel_readByteArray(p, s, Sink::byteArray); }, 1},
        {"int32 array",
         [](const AParcel* p, Sink* s) { return AParcel_readInt32Array(p, s, Sink::intArray); }, 1},
        {"parcelable array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readParcelableArray(p, s, Sink::parcelableArray, Sink::element);
         },
         1},
        {"uint32 array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readUint32Array(p, s, Sink::array<uint32_t, &Sink::uints>);
         },
         1},
        {"int64 array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readInt64Array(p, s, Sink::array<int64_t, &Sink::longs>);
         },
         1},
        {"uint64 array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readUint64Array(p, s, Sink::array<uint64_t, &Sink::ulongs>);
         },
         1},
        {"float array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readFloatArray(p, s, Sink::array<float, &Sink::floats>);
         },
         1},
        {"double array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readDoubleArray(p, s, Sink::array<double, &Sink::doubles>);
         },
         1},
        {"char array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readCharArray(p, s, Sink::array<char16_t, &Sink::units>);
         },
         1},
        {"bool array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readBoolArray(p, s, Sink::external<bool, &Sink::flags>, Sink::setFlag);
         },
         1},
        {"string array",
         [](const AParcel* p, Sink* s) {
             return AParcel_readStringArray(p, s, Sink::external<std::string, &Sink::strings>,
                                            Sink::stringElement);
         },
         1},
};

TEST(ParcelHostileInput, ImpossibleLengthNeverReachesTheAllocator) {
    // Each count claims more than the 8 bytes after it. The byte size of 0x40000000 int32
    // elements, or of a string of 0x7fffffff units with its terminator, wraps in 32 bits.
    for (uint32_t count : {0x7fffffffu, 0x40000000u, 0x3fffffffu, 9u}) {
        for (const CountedReader& reader : kCountedReaders) {
            AParcel parcel;
            load(&parcel, cat({le32(count), le32(0), le32(0)}));
            Sink sink;
            EXPECT_EQ(reader.read(&parcel, &sink), STATUS_NOT_ENOUGH_DATA)
                    << reader.name << " " << count;
            // The count has to be weighed against the remaining bytes first; otherwise a parcel of
            // 12 bytes could make the caller allocate gigabytes.
            EXPECT_TRUE(sink.asked.empty()) << reader.name << " " << count;
            EXPECT_EQ(AParcel_getDataPosition(&parcel), 0) << reader.name;
        }
    }
}

TEST(ParcelHostileInput, NegativeLengthOtherThanNullIsBadValue) {
    for (int32_t count : {-2, -100, INT32_MIN}) {
        for (const CountedReader& reader : kCountedReaders) {
            AParcel parcel;
            // Eight bytes follow the count, so the status shows the sign being judged and not the
            // amount of data.
            load(&parcel, cat({le32(static_cast<uint32_t>(count)), le32(0), le32(0)}));
            Sink sink;
            EXPECT_EQ(reader.read(&parcel, &sink), STATUS_BAD_VALUE) << reader.name << count;
            EXPECT_TRUE(sink.asked.empty()) << reader.name;
            EXPECT_EQ(AParcel_getDataPosition(&parcel), 0) << reader.name;
        }
    }
}

TEST(ParcelHostileInput, NullMeetsTheAllocatorsVerdict) {
    for (const CountedReader& reader : kCountedReaders) {
        AParcel parcel;
        // The -1 is the whole parcel, so a reader must recognise null before it looks for a
        // payload.
        load(&parcel, le32(0xffffffff));
        Sink refusing{false};
        EXPECT_EQ(reader.read(&parcel, &refusing), STATUS_UNEXPECTED_NULL) << reader.name;
        EXPECT_EQ(refusing.asked, std::vector<int32_t>{-1}) << reader.name;
        // The refused null must not be consumed. The accepting read below depends on it, as it
        // starts again from the same field without repositioning.
        EXPECT_EQ(AParcel_getDataPosition(&parcel), 0) << reader.name;

        Sink accepting;
        EXPECT_EQ(reader.read(&parcel, &accepting), STATUS_OK) << reader.name;
        EXPECT_EQ(accepting.asked, std::vector<int32_t>{-1}) << reader.name;
        // Once accepted, the null field is consumed, and it is just its count.
        EXPECT_EQ(AParcel_getDataPosition(&parcel), 4) << reader.name;
    }
}

TEST(ParcelHostileInput, RefusingAllocatorOfARealArrayIsNoMemory) {
    for (const CountedReader& reader : kCountedReaders) {
        AParcel parcel;
        // The same 12 bytes suit every reader: a string finds the unit 'a' and a zero unit, and an
        // array of 64-bit elements finds its 8 bytes. The string array would find 97 as the length
        // of its element, but the refusal comes before any element is read.
        load(&parcel, cat({le32(1), {'a', 0, 0, 0}, le32(0)}));  // room for one wide element
        Sink refusing{false};
        EXPECT_EQ(reader.read(&parcel, &refusing), STATUS_NO_MEMORY) << reader.name;
        // Exactly one request: a reader must not try again after being refused.
        EXPECT_EQ(refusing.asked, std::vector<int32_t>{reader.askedForOne}) << reader.name;
        EXPECT_EQ(AParcel_getDataPosition(&parcel), 0) << reader.name;
    }
}

// Every reader, given each proper prefix of a valid field, fails without moving or allocating.
TEST(ParcelHostileInput, EveryReaderRefusesATruncatedField) {
    struct Case {
        const char* name;
        std::function<void(AParcel*)> write;
        std::function<binder_status_t(const AParcel*, Sink*)> read;
    };
    const int32_t ints[] = {1, 2, 3};
    const std::vector<int32_t> elements = {4, 5};
    // The readers of the scalar rows leave their variable uninitialised, as only the status
    // matters here. Rows for counted fields borrow their reader from kCountedReaders by index.
    const Case cases[] = {
            {"int32", [](AParcel* p) { AParcel_writeInt32(p, 1); },
             [](const AParcel* p, Sink*) {
                 int32_t v;
                 return AParcel_readInt32(p, &v);
             }},
            {"uint32", [](AParcel* p) { AParcel_writeUint32(p, 1); },
             [](const AParcel* p, Sink*) {
                 uint32_t v;
                 return AParcel_readUint32(p, &v);
             }},
            {"int64", [](AParcel* p) { AParcel_writeInt64(p, 1); },
             [](const AParcel* p, Sink*) {
                 int64_t v;
                 return AParcel_readInt64(p, &v);
             }},
            {"uint64", [](AParcel* p) { AParcel_writeUint64(p, 1); },
             [](const AParcel* p, Sink*) {
                 uint64_t v;
                 return AParcel_readUint64(p, &v);
             }},
            {"float", [](AParcel* p) { AParcel_writeFloat(p, 1); },
             [](const AParcel* p, Sink*) {
                 float v;
                 return AParcel_readFloat(p, &v);
             }},
            {"double", [](AParcel* p) { AParcel_writeDouble(p, 1); },
             [](const AParcel* p, Sink*) {
                 double v;
                 return AParcel_readDouble(p, &v);
             }},
            {"bool", [](AParcel* p) { AParcel_writeBool(p, true); },
             [](const AParcel* p, Sink*) {
                 bool v;
                 return AParcel_readBool(p, &v);
             }},
            {"byte", [](AParcel* p) { AParcel_writeByte(p, 1); },
             [](const AParcel* p, Sink*) {
                 int8_t v;
                 return AParcel_readByte(p, &v);
             }},
            {"string", [](AParcel* p) { writeString(p, "ab\xf0\x9f\x98\x80"); },
             kCountedReaders[0].read},
            {"byte array",
             [&](AParcel* p) {
                 // Uses the first five bytes of ints, 01 00 00 00 02, for a length that needs
                 // padding.
                 AParcel_writeByteArray(p, reinterpret_cast<const int8_t*>(ints), 5);
             },
             kCountedReaders[1].read},
            {"int32 array", [&](AParcel* p) { AParcel_writeInt32Array(p, ints, 3); },
             kCountedReaders[2].read},
            {"parcelable array",
             [&](AParcel* p) { AParcel_writeParcelableArray(p, &elements, 2, writeElement); },
             kCountedReaders[3].read},
            {"int64 array",
             [](AParcel* p) {
                 const int64_t longs[] = {1, 2};
                 AParcel_writeInt64Array(p, longs, 2);
             },
             kCountedReaders[5].read},
            {"char array",
             [](AParcel* p) {
                 const char16_t units[] = {u'x', u'y'};
                 AParcel_writeCharArray(p, units, 2);
             },
             kCountedReaders[9].read},
            {"bool array",
             [](AParcel* p) {
                 const std::vector<bool> flags = {true, false};
                 AParcel_writeBoolArray(p, &flags, 2, flagAt);
             },
             kCountedReaders[10].read},
            {"status header",
             [](AParcel* p) {
                 // Has both a message and an error code, the longest form of the header: 4 for the
                 // exception, 4 + 8 for "why" and 4 for the code, 20 bytes in all. Cuts can then
                 // fall inside each part.
                 AStatus* status = AStatus_fromServiceSpecificErrorWithMessage(3, "why");
                 AParcel_writeStatusHeader(p, status);
                 AStatus_delete(status);
             },
             [](const AParcel* p, Sink*) {
                 AStatus* status = nullptr;
                 binder_status_t result = AParcel_readStatusHeader(p, &status);
                 // The out pointer must stay null on failure, even when the cut leaves the
                 // exception and message complete, so the caller has nothing to delete.
                 EXPECT_EQ(status, nullptr);
                 return result;
             }},
    };
    for (const Case& c : cases) {
        AParcel full;
        c.write(&full);
        // Covers every length from 0 to one byte short. For the byte array, cuts 9 to 11 hold all
        // five data bytes and lack just padding, and still have to be refused.
        for (size_t cut = 0; cut < full.data.size(); ++cut) {
            AParcel parcel;
            load(&parcel, Bytes(full.data.begin(), full.data.begin() + cut));
            Sink sink;
            EXPECT_EQ(c.read(&parcel, &sink), STATUS_NOT_ENOUGH_DATA) << c.name << " " << cut;
            // Strict for the parcelable array: a cut at 11 leaves 7 bytes for two elements, and
            // the reader must see that this is too little, at four bytes each, before it asks for
            // storage.
            EXPECT_TRUE(sink.asked.empty()) << c.name << " " << cut;
            EXPECT_EQ(AParcel_getDataPosition(&parcel), 0) << c.name << " " << cut;
        }
    }
}

// ---- binder fields ----

// A binder field and plain data never stand in for one another.
TEST(ParcelObjects, BinderFieldsAndPlainDataAreKeptApart) {
    AParcel parcel;
    AParcel_writeInt32(&parcel, 1);
    // A null binder is still a binder field: it takes its full size and gets an entry in the
    // object table.
    ASSERT_EQ(AParcel_writeStrongBinder(&parcel, nullptr), STATUS_OK);
    AParcel_writeInt32(&parcel, 2);
    ASSERT_EQ(parcel.objects.size(), 1u);
    EXPECT_EQ(parcel.objects[0].offset, 4u);
    EXPECT_EQ(AParcel_getDataSize(&parcel), 8 + static_cast<int32_t>(kBinderFieldSize));

    struct Case {
        int32_t at;
        std::function<binder_status_t(const AParcel*)> read;
    };
    // The field follows the first int32 and covers bytes 4 to 11. The rows read at its start, from
    // its middle, and from 0 across its first bytes. The last row takes the 1 at offset 0 as an
    // array count and then finds the field where its element should be.
    const Case plainReadsOverTheField[] = {
            {4,
             [](const AParcel* p) {
                 int32_t v;
                 return AParcel_readInt32(p, &v);
             }},
            {8,
             [](const AParcel* p) {
                 int32_t v;
                 return AParcel_readInt32(p, &v);
             }},
            {0,
             [](const AParcel* p) {
                 int64_t v;
                 return AParcel_readInt64(p, &v);
             }},
            {8,
             [](const AParcel* p) {
                 int64_t v;
                 return AParcel_readInt64(p, &v);
             }},
            {0,
             [](const AParcel* p) {
                 Sink s;
                 return AParcel_readInt32Array(p, &s, Sink::intArray);
             }},
    };
    for (const Case& c : plainReadsOverTheField) {
        AParcel_setDataPosition(&parcel, c.at);
        EXPECT_EQ(c.read(&parcel), STATUS_BAD_TYPE) << c.at;
        EXPECT_EQ(AParcel_getDataPosition(&parcel), c.at);
    }

    // A read that ends where the field begins is plain data.
    AParcel_setDataPosition(&parcel, 0);
    int32_t before = 0;
    ASSERT_EQ(AParcel_readInt32(&parcel, &before), STATUS_OK);
    EXPECT_EQ(before, 1);
    AParcel_setDataPosition(&parcel, 0);
    bool set = false;
    // A bool takes a whole word, so it ends exactly at offset 4 and doesn't touch the field.
    ASSERT_EQ(AParcel_readBool(&parcel, &set), STATUS_OK);
    EXPECT_TRUE(set);
    EXPECT_EQ(AParcel_getDataPosition(&parcel), 4);

    // A dummy non-null pointer that is never followed. It lets the check after the successful read
    // show that null was really stored.
    AIBinder* binder = reinterpret_cast<AIBinder*>(1);
    // Offset 0 is plain data, 8 is the middle of the field and 12 is just past it. A binder is
    // accepted only at the exact offset recorded in the table.
    for (int32_t at : {0, 8, 12}) {
        AParcel_setDataPosition(&parcel, at);
        EXPECT_EQ(AParcel_readStrongBinder(&parcel, &binder), STATUS_BAD_TYPE) << at;
    }
    AParcel_setDataPosition(&parcel, 4);
    ASSERT_EQ(AParcel_readStrongBinder(&parcel, &binder), STATUS_OK);
    EXPECT_EQ(binder, nullptr);
    int32_t after = 0;
    ASSERT_EQ(AParcel_readInt32(&parcel, &after), STATUS_OK);
    EXPECT_EQ(after, 2);

    AParcel plain;
    // Eight zero bytes with no entry in the object table: what makes a binder field is the entry,
    // not the bytes, so this can't even be read as a null binder.
    AParcel_writeInt64(&plain, 0);
    AParcel_setDataPosition(&plain, 0);
    EXPECT_EQ(AParcel_readStrongBinder(&plain, &binder), STATUS_BAD_TYPE);
}

TEST(ParcelObjects, MarshalAndUnmarshalCarryOnlyPlainData) {
    AParcel source;
    AParcel_writeInt32(&source, 5);
    writeString(&source, "x");
    Bytes buffer(AParcel_getDataSize(&source));
    ASSERT_EQ(AParcel_marshal(&source, buffer.data(), 0, buffer.size()), STATUS_OK);
    EXPECT_EQ(buffer, bytesOf(source));
    uint8_t tail[4];
    // The source is 12 bytes: the int32 5, the string's count 1, then 'x' with its terminator.
    // Four bytes from offset 4 are therefore the count.
    ASSERT_EQ(AParcel_marshal(&source, tail, 4, 4), STATUS_OK);
    EXPECT_EQ(Bytes(tail, tail + 4), le32(1));
    EXPECT_EQ(AParcel_marshal(&source, tail, 9, 4), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_marshal(&source, tail, 13, 0), STATUS_BAD_VALUE);
    // 9 + 4 runs one byte past the 12, and 13 is beyond the end even for zero bytes. SIZE_MAX + 2
    // wraps around to 1, so a range check that simply adds offset and length would let this one
    // through.
    EXPECT_EQ(AParcel_marshal(&source, tail, SIZE_MAX, 2), STATUS_BAD_VALUE);

    AParcel copy;
    // Unmarshalling has to replace this value, not append to it, and put the position at 0, or the
    // 99 would be read first.
    AParcel_writeInt32(&copy, 99);
    ASSERT_EQ(AParcel_unmarshal(&copy, buffer.data(), buffer.size()), STATUS_OK);
    EXPECT_EQ(AParcel_getDataPosition(&copy), 0);
    int32_t value = 0;
    Sink sink;
    ASSERT_EQ(AParcel_readInt32(&copy, &value), STATUS_OK);
    ASSERT_EQ(AParcel_readString(&copy, &sink, Sink::string), STATUS_OK);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(sink.text(), "x");

    AParcel withBinder;
    AParcel_writeStrongBinder(&withBinder, nullptr);
    // Refused although the range would fit: a binder field stands for a counted reference, which a
    // raw byte copy can't carry.
    EXPECT_EQ(AParcel_marshal(&withBinder, buffer.data(), 0, 4), STATUS_INVALID_OPERATION);
    EXPECT_EQ(AParcel_unmarshal(&withBinder, buffer.data(), buffer.size()),
              STATUS_INVALID_OPERATION);
    // The refused unmarshal must leave the parcel as it was, with its binder entry still in place.
    EXPECT_EQ(withBinder.objects.size(), 1u);
}

// Gives each test a binder on which the fixture holds one reference. TearDown drops it and expects
// the binder to be destroyed once, so a reference leaked by the test or by a parcel shows up
// there. A parcel local to the test is already gone by then, which covers its destructor too.
class ParcelBinderTest : public ::testing::Test {
  protected:
    void SetUp() override { binder = testing_binders::newBinder(&state); }
    void TearDown() override {
        AIBinder_decStrong(binder);
        EXPECT_EQ(state.destroyed, 1);
    }
    testing_binders::State state;
    AIBinder* binder = nullptr;
};

TEST_F(ParcelBinderTest, ParcelHoldsOneReferencePerFieldUntilReleased) {
    AParcel* parcel = AParcel_create();
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, binder), STATUS_OK);
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, binder), STATUS_OK);
    // One reference is the fixture's and each of the two fields adds its own, even though both
    // name the same binder.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3);

    AParcel_setDataPosition(parcel, 0);
    AIBinder* read = nullptr;
    ASSERT_EQ(AParcel_readStrongBinder(parcel, &read), STATUS_OK);
    EXPECT_EQ(read, binder);
    // Reading hands out a new reference and the parcel keeps the one it has, so the reader has to
    // release what it got.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 4);
    AIBinder_decStrong(read);

    AParcel_reset(parcel);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    // Puts a reference back after the reset, so deleting the parcel has something to release.
    AParcel_writeStrongBinder(parcel, binder);
    AParcel_delete(parcel);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    AParcel_delete(nullptr);
}

TEST_F(ParcelBinderTest, OverwritingAFieldDropsItsReference) {
    AParcel parcel;
    AParcel_writeStrongBinder(&parcel, binder);
    AParcel_writeStrongBinder(&parcel, nullptr);
    AParcel_writeStrongBinder(&parcel, binder);
    // The fixture's reference plus the first and third fields. The null in the middle counts for
    // nothing here but still has a table entry.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3);

    // Half of the first field and none of the second.
    AParcel_setDataPosition(&parcel, 4);
    AParcel_writeInt32(&parcel, 7);
    // Damaging part of a field removes the whole field: its entry goes and its reference is
    // released, leaving the fixture's and the last field's.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    ASSERT_EQ(parcel.objects.size(), 2u);
    EXPECT_EQ(parcel.objects[0].offset, kBinderFieldSize);

    // A binder written back in the middle keeps the table in order.
    AParcel_setDataPosition(&parcel, 0);
    // The entry for offset 0 has to go in before the two that remain. Appending it would give the
    // order 8, 16, 0.
    ASSERT_EQ(AParcel_writeStrongBinder(&parcel, binder), STATUS_OK);
    ASSERT_EQ(parcel.objects.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(parcel.objects[i].offset, i * kBinderFieldSize);

    // One int64 over the middle field replaces it with plain data.
    AParcel_writeInt64(&parcel, -1);
    EXPECT_EQ(parcel.objects.size(), 2u);
    AParcel_setDataPosition(&parcel, kBinderFieldSize);
    int64_t value = 0;
    ASSERT_EQ(AParcel_readInt64(&parcel, &value), STATUS_OK);
    EXPECT_EQ(value, -1);
    AIBinder* read = nullptr;
    // The int64 ended where the third field begins, so this read also proves that the neighbour's
    // entry and reference survived.
    ASSERT_EQ(AParcel_readStrongBinder(&parcel, &read), STATUS_OK);
    EXPECT_EQ(read, binder);
    AIBinder_decStrong(read);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 3);
}

// ---- status header ----

AStatus* roundTrip(const AStatus* status, Bytes* wire) {
    AParcel parcel;
    EXPECT_EQ(AParcel_writeStatusHeader(&parcel, status), STATUS_OK);
    *wire = bytesOf(parcel);
    AParcel_setDataPosition(&parcel, 0);
    AStatus* read = nullptr;
    EXPECT_EQ(AParcel_readStatusHeader(&parcel, &read), STATUS_OK);
    EXPECT_EQ(AParcel_getDataPosition(&parcel), AParcel_getDataSize(&parcel));
    return read;
}

TEST(ParcelStatusHeader, StatusesRoundTripInTheirWireForm) {
    struct Case {
        const char* name;
        AStatus* status;
        Bytes wire;
    };
    // A header is the exception code, the message, and for a service-specific status also its
    // error code; OK is a single zero word. A missing message travels as an empty string, not as
    // null. The unknown code -42 must be carried as it is, not mapped to a known one.
    const Case cases[] = {
            {"ok", AStatus_newOk(), le32(0)},
            {"exception with message",
             AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "no"),
             cat({le32(uint32_t(EX_ILLEGAL_ARGUMENT)), le32(2), {'n', 0, 'o', 0, 0, 0, 0, 0}})},
            {"exception without message", AStatus_fromExceptionCode(EX_SECURITY),
             cat({le32(uint32_t(EX_SECURITY)), le32(0), {0, 0, 0, 0}})},
            {"service specific", AStatus_fromServiceSpecificErrorWithMessage(-5, "e"),
             cat({le32(uint32_t(EX_SERVICE_SPECIFIC)),
                  le32(1),
                  {'e', 0, 0, 0},
                  le32(uint32_t(-5))})},
            {"unknown exception kept", AStatus_fromExceptionCodeWithMessage(-42, "?"),
             cat({le32(uint32_t(-42)), le32(1), {'?', 0, 0, 0}})},
    };
    for (const Case& c : cases) {
        Bytes wire;
        AStatus* read = roundTrip(c.status, &wire);
        EXPECT_EQ(wire, c.wire) << c.name;
        ASSERT_NE(read, nullptr) << c.name;
        EXPECT_EQ(AStatus_getExceptionCode(read), AStatus_getExceptionCode(c.status)) << c.name;
        EXPECT_EQ(AStatus_getServiceSpecificError(read), AStatus_getServiceSpecificError(c.status))
                << c.name;
        EXPECT_STREQ(AStatus_getMessage(read), AStatus_getMessage(c.status)) << c.name;
        AStatus_delete(read);
        // The table holds the statuses as raw pointers, so the loop deletes each one after its
        // comparison, along with the copy that was read back.
        AStatus_delete(c.status);
    }
}

TEST(ParcelStatusHeader, TransportFailureIsNeverAReply) {
    AParcel parcel;
    AStatus* dead = AStatus_fromStatus(STATUS_DEAD_OBJECT);
    // The write returns the transport status itself and doesn't encode it, so the sender learns of
    // the failure directly.
    EXPECT_EQ(AParcel_writeStatusHeader(&parcel, dead), STATUS_DEAD_OBJECT);
    AStatus_delete(dead);
    AStatus* failed = AStatus_fromExceptionCode(EX_TRANSACTION_FAILED);
    // This status was made from the exception code alone and names no particular transport error,
    // so the general one is returned.
    EXPECT_EQ(AParcel_writeStatusHeader(&parcel, failed), STATUS_FAILED_TRANSACTION);
    AStatus_delete(failed);
    EXPECT_EQ(AParcel_getDataSize(&parcel), 0);

    // A peer claiming one is refused.
    load(&parcel, cat({le32(uint32_t(EX_TRANSACTION_FAILED)), le32(0), {0, 0, 0, 0}}));
    AStatus* read = nullptr;
    // Well formed apart from its code, so it is the code that gets it refused. The position and
    // the out pointer stay untouched, as with any other failed read here.
    EXPECT_EQ(AParcel_readStatusHeader(&parcel, &read), STATUS_BAD_VALUE);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(AParcel_getDataPosition(&parcel), 0);
}

TEST(ParcelStatusHeader, MessageThatIsNotUtf8TravelsEmpty) {
    // Written as a plain string this message would be refused with bad value. In a header it is
    // dropped, so that the exception code still reaches the caller.
    AStatus* status = AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "bad \xff");
    Bytes wire;
    AStatus* read = roundTrip(status, &wire);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(AStatus_getExceptionCode(read), EX_ILLEGAL_STATE);
    EXPECT_STREQ(AStatus_getMessage(read), "");
    AStatus_delete(read);
    AStatus_delete(status);
}

}  // namespace
