// The value encodings of the interface runtime: what each writes, what each accepts on reading,
// and what is left in the destination.

#include <aidl/runtime/codec.h>

#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "test_objects.h"

namespace {

using ::aidl::android::hardware::biometrics::fingerprint::SensorProps;
using ::aidl::runtime::readValue;
using ::aidl::runtime::writeValue;

// A parcelable whose body is one int32.
struct Sample {
    // Starts at 0, which none of the tests below use as a body, so a read that stored nothing
    // cannot pass for a correct one.
    int32_t value = 0;
    // Handles the body alone. The presence marker in front of it belongs to readValue and
    // writeValue, which the marker tests below rely on.
    binder_status_t readFromParcel(const AParcel* parcel) {
        return AParcel_readInt32(parcel, &value);
    }
    binder_status_t writeToParcel(AParcel* parcel) const {
        return AParcel_writeInt32(parcel, value);
    }
};

// A negative value checks that the sign survives the one-byte underlying type.
enum class ByteEnum : int8_t { kLow = -2, kHigh = 100 };
// 1 << 20 is 1048576, too large for 8 or 16 bits, so an encoding that narrowed the enumeration
// would lose it.
enum class IntEnum : int32_t { kWide = 1 << 20 };

// Holds one parcel, new for each test because gtest builds a fixture per test. Reading and writing
// share one position, so data has to be rewound before it is read, and the parcel reset before it
// is used for something else.
class CodecTest : public testing::Test {
  protected:
    AParcel* parcel() { return parcel_.get(); }
    // ASSERT leaves only this helper when it fails, not the test that called it.
    void rewind() { ASSERT_EQ(AParcel_setDataPosition(parcel(), 0), STATUS_OK); }

    template <class T>
    void expectRoundTrip(const std::vector<T>& values) {
        ASSERT_EQ(AParcel_reset(parcel()), STATUS_OK);
        for (const T& value : values) ASSERT_EQ(writeValue(parcel(), value), STATUS_OK);
        rewind();
        // Reads in the order of writing, since a parcel has no tags to find a value by. For bool
        // the loop reference binds to a temporary, as vector<bool> stores packed bits, which still
        // gives memcmp a real bool to look at.
        for (const T& value : values) {
            T read{};
            ASSERT_EQ(readValue(parcel(), &read), STATUS_OK);
            EXPECT_EQ(std::memcmp(&read, &value, sizeof(T)), 0);  // bit for bit
        }
        // Catches a reader that takes fewer bytes than its writer produced, even when each value
        // came out right.
        EXPECT_EQ(AParcel_getDataPosition(parcel()), AParcel_getDataSize(parcel()));
    }

    // Writes value, then reads it back into a destination that starts as before.
    template <class T>
    T writeThenRead(const T& value, T before) {
        // EXPECT is used throughout because ASSERT returns without a value and so cannot stand in
        // a function that returns T.
        EXPECT_EQ(AParcel_reset(parcel()), STATUS_OK);
        EXPECT_EQ(writeValue(parcel(), value), STATUS_OK);
        EXPECT_EQ(AParcel_setDataPosition(parcel(), 0), STATUS_OK);
        EXPECT_EQ(readValue(parcel(), &before), STATUS_OK);
        // The destination was taken by value, so the caller's object is not changed; the result is
        // what the reader made of the copy.
        return before;
    }

  private:
    ndk::ScopedAParcel parcel_{AParcel_create()};
};

TEST_F(CodecTest, NumbersAndEnumerationsRoundTripBitForBit) {
    expectRoundTrip<int32_t>({std::numeric_limits<int32_t>::min(), -1, 0, 0x7fffffff});
    // 1 << 40 has its low 32 bits all zero, so a reader or writer limited to 32 bits would turn it
    // into 0.
    expectRoundTrip<int64_t>({std::numeric_limits<int64_t>::min(), int64_t(1) << 40, -1});
    float payloadNan;
    // Exponent bits all set and a non-zero fraction make this a NaN. A NaN never equals itself,
    // which is why the comparison goes by bytes and can also show that the payload survived.
    const uint32_t nanBits = 0x7fc12345;
    std::memcpy(&payloadNan, &nanBits, sizeof(float));
    // Comparing bytes also tells -0.0f from 0.0f, which == would treat as equal.
    expectRoundTrip<float>({-0.0f, std::numeric_limits<float>::denorm_min(), payloadNan,
                            -std::numeric_limits<float>::infinity(), 1.5f});
    expectRoundTrip<bool>({true, false});
    expectRoundTrip<int8_t>({-128, 0, 127});
    expectRoundTrip<ByteEnum>({ByteEnum::kLow, ByteEnum::kHigh});
    expectRoundTrip<IntEnum>({IntEnum::kWide});
}

TEST_F(CodecTest, StringsArriveExactlyWhateverTheDestinationHeld) {
    // 200 characters is longer than the short texts and shorter than the 1000-character one, so
    // the reader has to shrink the destination in some rounds and grow it in another.
    const std::string longer(200, 'z');
    // The third text has UTF-8 sequences of two, three and four bytes. Its letter e is written as
    // \x65 because a plain e directly after \x9f would be read as one more hex digit.
    for (const std::string& text :
         {std::string(), std::string("ascii"),
          std::string("Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x98\x80"),
          std::string(1000, 'x')}) {
        EXPECT_EQ(writeThenRead(text, longer), text);
        EXPECT_EQ(writeThenRead(text, std::string()), text);
    }
}

TEST_F(CodecTest, ArraysArriveExactlyWhateverTheDestinationHeld) {
    const std::vector<uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff};
    const std::vector<int32_t> ints = {std::numeric_limits<int32_t>::min(), -1, 0, 7};
    // Four bytes into a destination of ten must cut it down, and into a destination of one, on the
    // next line, must extend it. A leftover 0xaa would show in the comparison.
    EXPECT_EQ(writeThenRead(bytes, std::vector<uint8_t>(10, 0xaa)), bytes);
    EXPECT_EQ(writeThenRead(bytes, std::vector<uint8_t>(1, 0xaa)), bytes);
    EXPECT_EQ(writeThenRead(std::vector<uint8_t>(), std::vector<uint8_t>(3, 1)).size(), 0u);
    EXPECT_EQ(writeThenRead(ints, std::vector<int32_t>(10, 9)), ints);
    EXPECT_EQ(writeThenRead(ints, std::vector<int32_t>(1, 9)), ints);
    EXPECT_EQ(writeThenRead(std::vector<int32_t>(), std::vector<int32_t>(3, 1)).size(), 0u);
}

TEST_F(CodecTest, EmptyValuesAreWrittenAsEmptyNotNull) {
    ASSERT_EQ(writeValue(parcel(), std::string()), STATUS_OK);
    ASSERT_EQ(writeValue(parcel(), std::vector<uint8_t>()), STATUS_OK);
    ASSERT_EQ(writeValue(parcel(), std::vector<int32_t>()), STATUS_OK);
    ASSERT_EQ(writeValue(parcel(), std::vector<Sample>()), STATUS_OK);
    rewind();
    // A null value here would be refused by the readers (see below); an empty one is not.
    std::string text = "x";
    // The destinations start non-empty, so finding them empty afterwards proves that the reader
    // emptied them.
    std::vector<uint8_t> bytes(2);
    std::vector<int32_t> ints(2);
    std::vector<Sample> samples(2);
    EXPECT_EQ(readValue(parcel(), &text), STATUS_OK);
    EXPECT_EQ(readValue(parcel(), &bytes), STATUS_OK);
    EXPECT_EQ(readValue(parcel(), &ints), STATUS_OK);
    EXPECT_EQ(readValue(parcel(), &samples), STATUS_OK);
    EXPECT_TRUE(text.empty() && bytes.empty() && ints.empty() && samples.empty());
}

// Only there to supply the element writer that the array call requires: a null array has no
// elements to write.
binder_status_t writeSample(AParcel* parcel, const void*, size_t) {
    return writeValue(parcel, Sample{1});
}

TEST_F(CodecTest, NullStringsAndArraysAreRefusedAndLeaveTheDestination) {
    struct NullCase {
        const char* name;
        std::function<binder_status_t(AParcel*)> writeNull;
        // Returns true only if the read failed and the destination kept its content, so one EXPECT
        // covers both.
        std::function<bool(const AParcel*)> readFailsUntouched;
    };
    const NullCase cases[] = {
            {"String", [](AParcel* p) { return AParcel_writeString(p, nullptr, -1); },
             [](const AParcel* p) {
                 std::string value = "kept";
                 return readValue(p, &value) != STATUS_OK && value == "kept";
             }},
            {"byte[]", [](AParcel* p) { return AParcel_writeByteArray(p, nullptr, -1); },
             [](const AParcel* p) {
                 std::vector<uint8_t> value = {9};
                 return readValue(p, &value) != STATUS_OK && value == std::vector<uint8_t>{9};
             }},
            {"int[]", [](AParcel* p) { return AParcel_writeInt32Array(p, nullptr, -1); },
             [](const AParcel* p) {
                 std::vector<int32_t> value = {9};
                 return readValue(p, &value) != STATUS_OK && value == std::vector<int32_t>{9};
             }},
            {"parcelable[]",
             [](AParcel* p) { return AParcel_writeParcelableArray(p, nullptr, -1, writeSample); },
             [](const AParcel* p) {
                 // Only the size is compared, as Sample has no equality operator.
                 std::vector<Sample> value(1);
                 return readValue(p, &value) != STATUS_OK && value.size() == 1;
             }},
    };
    for (const NullCase& nullCase : cases) {
        SCOPED_TRACE(nullCase.name);
        ASSERT_EQ(AParcel_reset(parcel()), STATUS_OK);
        ASSERT_EQ(nullCase.writeNull(parcel()), STATUS_OK);
        rewind();
        EXPECT_TRUE(nullCase.readFailsUntouched(parcel()));
    }
}

TEST_F(CodecTest, ParcelableIsMarkedPresentAndOnlyMarkerZeroReadsAsAbsent) {
    ASSERT_EQ(writeValue(parcel(), Sample{5}), STATUS_OK);
    rewind();
    // Reads the raw word in front of the body, so the marker's exact value is fixed for peers and
    // not merely agreed between this reader and writer.
    int32_t marker = 0;
    ASSERT_EQ(AParcel_readInt32(parcel(), &marker), STATUS_OK);
    EXPECT_EQ(marker, 1);

    // Writers produce 1, but 2 and -1 must count as present too: the reader tests for zero, not
    // for one.
    for (int32_t written : {0, 1, 2, -1}) {
        SCOPED_TRACE(written);
        ASSERT_EQ(AParcel_reset(parcel()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(parcel(), written), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(parcel(), 5), STATUS_OK);
        rewind();
        Sample read;
        if (written == 0) {
            EXPECT_EQ(readValue(parcel(), &read), STATUS_UNEXPECTED_NULL);
            // One int32 marker is 4 bytes, so position 4 means that reading stopped right after
            // it.
            EXPECT_EQ(AParcel_getDataPosition(parcel()), 4);  // the body stays unread
        } else {
            EXPECT_EQ(readValue(parcel(), &read), STATUS_OK);
            EXPECT_EQ(read.value, 5);
        }
    }
}

TEST_F(CodecTest, ParcelableArrayCarriesEachElementMarkedAndArrivesExactly) {
    const std::vector<Sample> samples = {{1}, {-2}, {3}};
    ASSERT_EQ(writeValue(parcel(), samples), STATUS_OK);
    rewind();
    // Three elements give 1 + 3 * 2 = 7 words: 3, then 1 and 1, 1 and -2, 1 and 3. The markers are
    // at the odd indexes.
    int32_t words[7] = {};  // the count, then per element the marker and the body
    for (int32_t& word : words) ASSERT_EQ(AParcel_readInt32(parcel(), &word), STATUS_OK);
    EXPECT_EQ(words[0], 3);
    EXPECT_EQ(words[1], 1);
    EXPECT_EQ(words[3], 1);
    EXPECT_EQ(words[5], 1);

    // The helper resets the parcel first, so the words read above do not matter. Five old elements
    // of 9 must shrink to three.
    std::vector<Sample> read = writeThenRead(samples, std::vector<Sample>(5, Sample{9}));
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].value, samples[i].value);
    EXPECT_TRUE(writeThenRead(std::vector<Sample>(), std::vector<Sample>(2)).empty());
}

// An array of two elements whose second is marked absent.
binder_status_t writeSecondAbsent(AParcel* parcel, const void*, size_t index) {
    // Writes a body of 7 even after the absent marker, so the words are 2, 1, 7, 0, 7 and the
    // failure comes from the marker, not from running out of data.
    binder_status_t status = AParcel_writeInt32(parcel, index == 1 ? 0 : 1);
    return status != STATUS_OK ? status : AParcel_writeInt32(parcel, 7);
}

TEST_F(CodecTest, ArrayElementMarkedAbsentFailsTheRead) {
    // The element writer ignores this pointer; the count of 2 and the index decide what is
    // written.
    const int unused = 0;
    ASSERT_EQ(AParcel_writeParcelableArray(parcel(), &unused, 2, writeSecondAbsent), STATUS_OK);
    rewind();
    std::vector<Sample> samples;
    EXPECT_EQ(readValue(parcel(), &samples), STATUS_UNEXPECTED_NULL);
    // Unlike a null array, this failure comes part-way, so the destination has already been
    // resized and its first element filled. Callers must not take a failed read to mean an
    // untouched vector.
    EXPECT_EQ(samples.size(), 2u);  // as the allocator sized it
    EXPECT_EQ(samples[0].value, 7);

    // The same for the platform's own element type.
    ASSERT_EQ(AParcel_reset(parcel()), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel(), 1), STATUS_OK);  // one element
    ASSERT_EQ(AParcel_writeInt32(parcel(), 0), STATUS_OK);  // marked absent
    rewind();
    std::vector<SensorProps> props;
    EXPECT_EQ(readValue(parcel(), &props), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(props.size(), 1u);
}

TEST_F(CodecTest, SensorPropsArrayRoundTrips) {
    // Compares sizes only: two elements must replace the four in the destination.
    EXPECT_EQ(writeThenRead(std::vector<SensorProps>(2), std::vector<SensorProps>(4)).size(), 2u);
    EXPECT_TRUE(writeThenRead(std::vector<SensorProps>(), std::vector<SensorProps>(1)).empty());
}

TEST_F(CodecTest, EveryReaderFailsOnAnExhaustedParcel) {
    // The numbers are left uninitialised because the reads must fail and only the status is looked
    // at.
    const std::function<binder_status_t(const AParcel*)> readers[] = {
            [](const AParcel* p) {
                int32_t v;
                return readValue(p, &v);
            },
            [](const AParcel* p) {
                int64_t v;
                return readValue(p, &v);
            },
            [](const AParcel* p) {
                float v;
                return readValue(p, &v);
            },
            [](const AParcel* p) {
                std::string v;
                return readValue(p, &v);
            },
            [](const AParcel* p) {
                std::vector<uint8_t> v;
                return readValue(p, &v);
            },
            [](const AParcel* p) {
                std::vector<int32_t> v;
                return readValue(p, &v);
            },
            [](const AParcel* p) {
                Sample v;
                return readValue(p, &v);
            },
            [](const AParcel* p) {
                std::vector<Sample> v;
                return readValue(p, &v);
            },
    };
    // Nothing has been written to this test's parcel, so the first read of each reader already
    // finds no data.
    for (const auto& read : readers) EXPECT_NE(read(parcel()), STATUS_OK);
}

TEST_F(CodecTest, InterfaceReferenceGoesThroughTheInterfacesOwnFunctions) {
    using ::aidl::vendor::velka::hardware::biometrics::fingerprint::ISession;
    // Declared as shared_ptr<ISession> because writeThenRead deduces one T from both arguments.
    // SharedRefBase::make is needed since the object must know its owning shared_ptr to hand out
    // references to itself.
    std::shared_ptr<ISession> session = ndk::SharedRefBase::make<test_objects::SessionObject>();
    // Within one process the reference comes back as the very same object, not as a proxy, so
    // comparing pointers is enough.
    EXPECT_EQ(writeThenRead(session, std::shared_ptr<ISession>()), session);
    // The destination starts with a live session, so nullptr afterwards shows that the null
    // reference really replaced it.
    EXPECT_EQ(writeThenRead(std::shared_ptr<ISession>(), session), nullptr);
}

}  // namespace
