// The platform biometric types: parcelable bodies across versions, their text, and the two
// callback interfaces as references and as real binder calls.

#include <aidl/android/hardware/biometrics/common/BnCancellationSignal.h>
#include <aidl/android/hardware/biometrics/common/BpCancellationSignal.h>
#include <aidl/android/hardware/biometrics/common/CommonProps.h>
#include <aidl/android/hardware/biometrics/common/ComponentInfo.h>
#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>
#include <aidl/android/hardware/biometrics/common/OperationContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/AcquiredInfo.h>
#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/BpSessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/Error.h>
#include <aidl/android/hardware/biometrics/fingerprint/FingerprintSensorType.h>
#include <aidl/android/hardware/biometrics/fingerprint/ISessionCallback.h>
#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorLocation.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>
#include <aidl/android/hardware/keymaster/Timestamp.h>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace aidl::android::hardware::biometrics;
using aidl::android::hardware::keymaster::HardwareAuthenticatorType;
using aidl::android::hardware::keymaster::HardwareAuthToken;
using aidl::android::hardware::keymaster::Timestamp;

// ---- parcelable bodies ----

// A value of each type with every field away from its default.
template <class T>
T sample();

template <>
Timestamp sample() {
    // The types have no constructors, so braces fill the members in declaration order. The value
    // needs more than 32 bits, which shows up a number cut to an int32.
    return Timestamp{1700000000123};
}

// The numbers take in a negative and the largest int64, so a lost sign or a narrowed word makes
// the comparison fail.
template <>
HardwareAuthToken sample() {
    HardwareAuthToken token;
    token.challenge = -5;
    token.userId = 10;
    token.authenticatorId = INT64_MAX;
    token.authenticatorType = HardwareAuthenticatorType::FINGERPRINT;
    token.timestamp = sample<Timestamp>();
    // The bytes lie on both sides of the sign bit, and five of them do not fill whole 4-byte
    // words, so the parcel has to pad and the reader has to step over the padding.
    token.mac = {0x00, 0x7f, 0x80, 0xff, 0x01};
    return token;
}

template <>
common::ComponentInfo sample() {
    // The last string holds a two-byte UTF-8 character. The parcel stores strings as UTF-16, so
    // this one tests the conversion both ways.
    return common::ComponentInfo{"sensor", "hw 2", "fw 3.1", "SN-0042", "sw \xc3\xa9"};
}

template <>
common::CommonProps sample() {
    common::CommonProps props;
    props.sensorId = 3;
    props.sensorStrength = common::SensorStrength::STRONG;
    props.maxEnrollmentsPerUser = 5;
    // Two elements, the second with empty strings in the middle, so an empty string has to survive
    // between filled ones.
    props.componentInfo = {sample<common::ComponentInfo>(),
                           common::ComponentInfo{"matcher", "", "", "", "1.0"}};
    return props;
}

template <>
common::OperationContext sample() {
    // Both flags are true because false is their default and would not show a lost field.
    return common::OperationContext{77, common::OperationReason::KEYGUARD, true, true};
}

template <>
fingerprint::SensorLocation sample() {
    // Four different numbers, so two fields swapped on the way are noticed.
    return fingerprint::SensorLocation{1, 540, 1600, 130, "local:4619827259835644672"};
}

template <>
fingerprint::SensorProps sample() {
    fingerprint::SensorProps props;
    props.commonProps = sample<common::CommonProps>();
    props.sensorType = fingerprint::FingerprintSensorType::UNDER_DISPLAY_OPTICAL;
    // The second location is left at its defaults: a default element must still count as an
    // element and not vanish from the array.
    props.sensorLocations = {sample<fingerprint::SensorLocation>(), {}};
    props.supportsNavigationGestures = true;
    props.supportsDetectInteraction = true;
    props.halHandlesDisplayTouches = true;
    props.halControlsIllumination = true;
    return props;
}

template <>
fingerprint::PointerContext sample() {
    // The fractions 10.5 and -2.25 are exact in binary, so comparing with == and checking the
    // printed text need no tolerance.
    return fingerprint::PointerContext{4, 10.5f, -2.25f, 3.0f, 4.0f, 90.0f, true, 123456789, 42};
}

// Reads one word anywhere in the parcel and puts the position back, so a test can look at the size
// word and go on appending. It uses EXPECT because ASSERT cannot leave a function that returns a
// value.
int32_t int32At(const AParcel* parcel, int32_t position) {
    const int32_t saved = AParcel_getDataPosition(parcel);
    int32_t value = 0;
    EXPECT_EQ(AParcel_setDataPosition(parcel, position), STATUS_OK);
    EXPECT_EQ(AParcel_readInt32(parcel, &value), STATUS_OK);
    EXPECT_EQ(AParcel_setDataPosition(parcel, saved), STATUS_OK);
    return value;
}

// Replaces a word in place without changing the parcel's length. The position is restored at the
// end, so the next write still appends behind the body.
void overwriteInt32(AParcel* parcel, int32_t position, int32_t value) {
    const int32_t saved = AParcel_getDataPosition(parcel);
    ASSERT_EQ(AParcel_setDataPosition(parcel, position), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel, value), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel, saved), STATUS_OK);
}

constexpr int32_t kSentinel = 0x5e47e1;  // what follows a body; it must be read as itself

// Gives each test a new, empty parcel. A test writes a body at position 0, puts the sentinel
// behind it and then calls expectReadBack().
template <class T>
class ParcelableBody : public ::testing::Test {
  protected:
    ndk::ScopedAParcel parcel{AParcel_create()};

    // The body is read from the start, and then the sentinel right after it.
    void expectReadBack(const T& expected) {
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        // A fresh object, so a field that the body does not hold must come out at its default.
        T value;
        ASSERT_EQ(value.readFromParcel(parcel.get()), STATUS_OK);
        EXPECT_TRUE(value == expected);
        // Starting from 0 keeps a failed read from looking like the sentinel.
        int32_t next = 0;
        ASSERT_EQ(AParcel_readInt32(parcel.get(), &next), STATUS_OK);
        // Holds only if the reader stopped at the exact end of the body; one word too few or too
        // many would give another value here.
        EXPECT_EQ(next, kSentinel);
    }
};

using ParcelableTypes =
        ::testing::Types<Timestamp, HardwareAuthToken, common::ComponentInfo, common::CommonProps,
                         common::OperationContext, fingerprint::SensorLocation,
                         fingerprint::SensorProps, fingerprint::PointerContext>;
// Runs each typed test below once for each listed type. A new parcelable has to be added to the
// list and given a sample(), since the general template has no definition.
TYPED_TEST_SUITE(ParcelableBody, ParcelableTypes);

// Checks that the size word counts itself and all the fields, and that the fields survive the
// trip.
TYPED_TEST(ParcelableBody, RoundTripsBehindItsSize) {
    AParcel* parcel = this->parcel.get();
    ASSERT_EQ(sample<TypeParam>().writeToParcel(parcel), STATUS_OK);
    // Taken before the sentinel is added. The body starts at 0 and is alone in the parcel, so the
    // parcel's size equals the body's.
    const int32_t size = AParcel_getDataSize(parcel);
    EXPECT_EQ(int32At(parcel, 0), size);
    ASSERT_EQ(AParcel_writeInt32(parcel, kSentinel), STATUS_OK);
    this->expectReadBack(sample<TypeParam>());
    EXPECT_FALSE(sample<TypeParam>() == TypeParam());  // so the read above proves something
}

// Imitates a peer with one more field by lengthening a normal body. The known fields must read as
// before and the extra one must be stepped over.
TYPED_TEST(ParcelableBody, NewerPeersFieldsAreSkipped) {
    AParcel* parcel = this->parcel.get();
    ASSERT_EQ(sample<TypeParam>().writeToParcel(parcel), STATUS_OK);
    const int32_t size = int32At(parcel, 0);
    ASSERT_EQ(AParcel_writeInt64(parcel, -1), STATUS_OK);  // a field this version lacks
    // The int64 added 8 bytes, so the size word has to grow by 8: for OperationContext it goes
    // from 20 to 28. Without this the extra field would lie outside the body and be read in place
    // of the sentinel.
    overwriteInt32(parcel, 0, size + 8);
    ASSERT_EQ(AParcel_writeInt32(parcel, kSentinel), STATUS_OK);
    this->expectReadBack(sample<TypeParam>());
}

// The other direction: a body that ends before its first field is valid, and the result equals a
// newly built object. For PointerContext that means a pointerId of -1, not 0.
TYPED_TEST(ParcelableBody, OlderPeersMissingFieldsKeepDefaults) {
    AParcel* parcel = this->parcel.get();
    ASSERT_EQ(AParcel_writeInt32(parcel, 4), STATUS_OK);  // a body without fields
    ASSERT_EQ(AParcel_writeInt32(parcel, kSentinel), STATUS_OK);
    this->expectReadBack(TypeParam());
}

// Checks that a body longer than its parcel is refused as a whole, so a caller does not get a
// half-filled value.
TYPED_TEST(ParcelableBody, TruncatedParcelIsRefusedBeforeAnyField) {
    ASSERT_EQ(sample<TypeParam>().writeToParcel(this->parcel.get()), STATUS_OK);
    const size_t size = static_cast<size_t>(AParcel_getDataSize(this->parcel.get()));
    std::vector<uint8_t> bytes(size);
    // Copies the raw bytes out, which works because these types hold no binders; a parcel with
    // binder objects cannot be marshalled.
    ASSERT_EQ(AParcel_marshal(this->parcel.get(), bytes.data(), 0, size), STATUS_OK);

    ndk::ScopedAParcel truncated(AParcel_create());
    // Drops the last word but leaves the size word as it was. For OperationContext the body claims
    // 20 bytes while 16 are there.
    ASSERT_EQ(AParcel_unmarshal(truncated.get(), bytes.data(), size - 4), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(truncated.get(), 0), STATUS_OK);
    TypeParam value;
    EXPECT_EQ(value.readFromParcel(truncated.get()), STATUS_NOT_ENOUGH_DATA);
    // Enough bytes for the first fields were present, so equality with a default object shows that
    // none of them was stored.
    EXPECT_TRUE(value == TypeParam());
}

TEST(ParcelableBodyLayout, FieldsFollowTheSizeInOrderAsInt32Words) {
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(sample<common::OperationContext>().writeToParcel(parcel.get()), STATUS_OK);
    // One size word and four fields of one word each: 4 + 4 * 4 = 20.
    ASSERT_EQ(AParcel_getDataSize(parcel.get()), 20);
    // size, id, reason (a byte enumeration, widened), isAod, isCrypto
    const int32_t expected[] = {20, 77, 2, 1, 1};
    // Word i starts at byte 4 * i. Streaming i names the failing word.
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(int32At(parcel.get(), 4 * i), expected[i]) << i;
}

// A body may end between fields. The data behind it is chosen to look like the next field, so a
// reader that ignores the size would be caught.
TEST(ParcelableBodyLayout, PartialBodyFillsOnlyItsLeadingFields) {
    ndk::ScopedAParcel parcel(AParcel_create());
    // 12 bytes: the size word, pointerId and x, of 4 bytes each.
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 12), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 9), STATUS_OK);     // pointerId
    ASSERT_EQ(AParcel_writeFloat(parcel.get(), 1.5f), STATUS_OK);  // x
    // Starts at offset 12, where y would be. If the reader took it, y would be 7 instead of 0.
    ASSERT_EQ(AParcel_writeFloat(parcel.get(), 7.0f), STATUS_OK);  // beyond the body
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    fingerprint::PointerContext context;
    ASSERT_EQ(context.readFromParcel(parcel.get()), STATUS_OK);
    fingerprint::PointerContext expected;
    expected.pointerId = 9;
    expected.x = 1.5f;
    EXPECT_TRUE(context == expected);
    // The position stops at the end of the body, with the last float still unread.
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 12);
}

// A body whose size ends inside its first field: that field is read whole, the position ends
// where the size says. OperationContext has only fixed-size fields, SensorLocation a string
// after its numbers, so both ways of reading a body are held to it.
TEST(ParcelableBodyLayout, BodyEndingInsideAFieldStopsAtItsEnd) {
    // Takes both values by copy and by deduced type, so the same steps serve two unrelated types.
    const auto readsOnlyTheFirstField = [](auto value, auto expected) {
        ndk::ScopedAParcel parcel(AParcel_create());
        // A size of 6 ends in the middle of the first field, which covers bytes 4 to 8. That field
        // starts before 6 and is read whole; the next would start at 8, past the end, and is left
        // alone.
        ASSERT_EQ(AParcel_writeInt32(parcel.get(), 6), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(parcel.get(), 77), STATUS_OK);  // ends past the body
        ASSERT_EQ(AParcel_writeInt32(parcel.get(), 2), STATUS_OK);   // beyond it
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        ASSERT_EQ(value.readFromParcel(parcel.get()), STATUS_OK);
        EXPECT_TRUE(value == expected);
        // The read went up to 8, so the reader has to move back to 6, the end that the size
        // announces.
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 6);
    };
    common::OperationContext context;
    context.id = 77;
    readsOnlyTheFirstField(common::OperationContext(), context);
    fingerprint::SensorLocation location;
    // Both types begin with an int32, so the 77 written above lands in id for one and in displayId
    // for the other.
    location.displayId = 77;
    readsOnlyTheFirstField(fingerprint::SensorLocation(), location);
}

// Each row is a size word that no valid body can have. The read must fail with the given status
// and leave the object untouched.
TEST(ParcelableBodyLayout, ImpossibleSizesAreRefused) {
    struct Case {
        int32_t prefixWords;  // ahead of the body, to place its start
        int32_t size;
        binder_status_t expected;
    };
    // A size below 4 cannot even hold its own word. The INT32_MAX row needs one word ahead of it:
    // with the body at 4 the end passes the int32 range, while at 0 it would still fit and fail as
    // missing data instead. The row with 64 is well formed, but the parcel holds just 24 bytes.
    const Case cases[] = {
            {0, 0, STATUS_BAD_VALUE},         {0, 3, STATUS_BAD_VALUE},
            {0, -4, STATUS_BAD_VALUE},        {0, INT32_MIN, STATUS_BAD_VALUE},
            {1, INT32_MAX, STATUS_BAD_VALUE},  // start + size overflows
            {0, 64, STATUS_NOT_ENOUGH_DATA},   // more than the parcel holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ndk::ScopedAParcel parcel(AParcel_create());
        for (int32_t i = 0; i < c.prefixWords; ++i) AParcel_writeInt32(parcel.get(), 0);
        ASSERT_EQ(AParcel_writeInt32(parcel.get(), c.size), STATUS_OK);
        // A real body follows the bad size, so there is something to read and the refusal has to
        // come from the size itself.
        ASSERT_EQ(sample<common::OperationContext>().writeToParcel(parcel.get()), STATUS_OK);
        // Skips the prefix words, so the read begins at the bad size.
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 4 * c.prefixWords), STATUS_OK);
        common::OperationContext context;
        EXPECT_EQ(context.readFromParcel(parcel.get()), c.expected);
        EXPECT_TRUE(context == common::OperationContext());
    }
}

// Absence by marker differs from absence by a short body: a body that ends before commonProps
// leaves the default, but a body that says the value is null is an error.
TEST(ParcelableBodyLayout, NestedValueMarkedAbsentFailsTheRead) {
    ndk::ScopedAParcel parcel(AParcel_create());
    // 8 bytes: the size word and the marker that follows.
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 8), STATUS_OK);  // SensorProps body size
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 0), STATUS_OK);  // commonProps absent
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    fingerprint::SensorProps props;
    EXPECT_EQ(props.readFromParcel(parcel.get()), STATUS_UNEXPECTED_NULL);
}

// ---- text ----

// Every field by name, so a field left out of a type's list shows here.
TEST(ParcelableText, NamesEveryFieldInOrderWithNestedValuesInline) {
    // The expected text is put together from the inside out, so each nested type is spelled once
    // and the outer ones reuse it.
    const std::string component =
            "ComponentInfo{componentId: sensor, hardwareVersion: hw 2, firmwareVersion: fw 3.1, "
            "serialNumber: SN-0042, softwareVersion: sw \xc3\xa9}";
    const std::string common =
            "CommonProps{sensorId: 3, sensorStrength: STRONG, maxEnrollmentsPerUser: 5, "
            "componentInfo: [" +
            component +
            ", ComponentInfo{componentId: matcher, hardwareVersion: , firmwareVersion: , "
            "serialNumber: , softwareVersion: 1.0}]}";
    const std::string location =
            "SensorLocation{displayId: 1, sensorLocationX: 540, sensorLocationY: 1600, "
            "sensorRadius: 130, display: local:4619827259835644672}";
    const std::string timestamp = "Timestamp{milliSeconds: 1700000000123}";
    // Pairs of actual and expected text. Whole floats print without a decimal point, as in minor:
    // 3, bytes print as numbers, and empty strings and arrays leave nothing between their
    // delimiters. The last pair covers a token left at its defaults.
    const std::pair<std::string, std::string> cases[] = {
            {sample<Timestamp>().toString(), timestamp},
            {sample<HardwareAuthToken>().toString(),
             "HardwareAuthToken{challenge: -5, userId: 10, authenticatorId: 9223372036854775807, "
             "authenticatorType: FINGERPRINT, timestamp: " +
                     timestamp + ", mac: [0, 127, 128, 255, 1]}"},
            {sample<common::ComponentInfo>().toString(), component},
            {sample<common::CommonProps>().toString(), common},
            {sample<common::OperationContext>().toString(),
             "OperationContext{id: 77, reason: KEYGUARD, isAod: true, isCrypto: true}"},
            {sample<fingerprint::SensorLocation>().toString(), location},
            {sample<fingerprint::SensorProps>().toString(),
             "SensorProps{commonProps: " + common +
                     ", sensorType: UNDER_DISPLAY_OPTICAL, sensorLocations: [" + location +
                     ", SensorLocation{displayId: 0, sensorLocationX: 0, sensorLocationY: 0, "
                     "sensorRadius: 0, display: }], supportsNavigationGestures: true, "
                     "supportsDetectInteraction: true, halHandlesDisplayTouches: true, "
                     "halControlsIllumination: true}"},
            {sample<fingerprint::PointerContext>().toString(),
             "PointerContext{pointerId: 4, x: 10.5, y: -2.25, minor: 3, major: 4, orientation: 90, "
             "isAod: true, time: 123456789, gestureStart: 42}"},
            {HardwareAuthToken().toString(),
             "HardwareAuthToken{challenge: 0, userId: 0, authenticatorId: 0, authenticatorType: "
             "NONE, timestamp: Timestamp{milliSeconds: 0}, mac: []}"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

// A newer peer may send a value that this version has no name for. Its text must then be the
// number, negative ones included, and not an empty string.
TEST(EnumText, EnumeratorNameElseTheNumber) {
    const std::pair<std::string, std::string> cases[] = {
            {toString(common::SensorStrength::WEAK), "WEAK"},
            {toString(static_cast<common::SensorStrength>(9)), "9"},
            {toString(common::OperationReason::BIOMETRIC_PROMPT), "BIOMETRIC_PROMPT"},
            {toString(fingerprint::AcquiredInfo::RETRYING_CAPTURE), "RETRYING_CAPTURE"},
            {toString(static_cast<fingerprint::AcquiredInfo>(-1)), "-1"},
            {toString(fingerprint::Error::BAD_CALIBRATION), "BAD_CALIBRATION"},
            {toString(fingerprint::FingerprintSensorType::HOME_BUTTON), "HOME_BUTTON"},
            {toString(HardwareAuthenticatorType::ANY), "ANY"},
            {toString(static_cast<HardwareAuthenticatorType>(3)), "3"},  // a combination of bits
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

// Covers a parcelable and an enumeration in one stream, since each has its own operator<<.
TEST(ValueText, StreamsWriteTheSameText) {
    std::ostringstream stream;
    stream << sample<common::OperationContext>() << " " << fingerprint::Error::TIMEOUT;
    EXPECT_EQ(stream.str(), sample<common::OperationContext>().toString() + " TIMEOUT");
}

// ---- the callback interfaces ----

class RecordingCallback : public fingerprint::BnSessionCallback {
  public:
    // Guards the recorded values below. Calls through a remote proxy may run on a binder thread
    // while the test thread reads them.
    std::mutex mutex;
    std::vector<int32_t> enumerated;
    int32_t enrollmentId = 0;
    // A copy, because the reference passed to the callback is good only during the call.
    HardwareAuthToken token;
    fingerprint::Error error = fingerprint::Error::UNKNOWN;
    int32_t vendorCode = 0;

    ndk::ScopedAStatus onChallengeGenerated(int64_t) override { return ok(); }
    ndk::ScopedAStatus onChallengeRevoked(int64_t) override { return ok(); }
    ndk::ScopedAStatus onAcquired(fingerprint::AcquiredInfo, int32_t) override { return ok(); }
    // Records both arguments under one lock, so a reader sees the error and the vendor code of the
    // same call.
    ndk::ScopedAStatus onError(fingerprint::Error in_error, int32_t in_vendorCode) override {
        std::lock_guard<std::mutex> lock(mutex);
        error = in_error;
        vendorCode = in_vendorCode;
        return ok();
    }
    ndk::ScopedAStatus onEnrollmentProgress(int32_t, int32_t) override { return ok(); }
    ndk::ScopedAStatus onAuthenticationSucceeded(int32_t in_enrollmentId,
                                                 const HardwareAuthToken& in_hat) override {
        std::lock_guard<std::mutex> lock(mutex);
        enrollmentId = in_enrollmentId;
        token = in_hat;
        return ok();
    }
    ndk::ScopedAStatus onAuthenticationFailed() override { return ok(); }
    ndk::ScopedAStatus onLockoutTimed(int64_t) override { return ok(); }
    ndk::ScopedAStatus onLockoutPermanent() override { return ok(); }
    ndk::ScopedAStatus onLockoutCleared() override { return ok(); }
    ndk::ScopedAStatus onInteractionDetected() override { return ok(); }
    ndk::ScopedAStatus onEnrollmentsEnumerated(const std::vector<int32_t>& ids) override {
        std::lock_guard<std::mutex> lock(mutex);
        enumerated = ids;
        return ok();
    }
    // The one callback here that refuses. Its code 3 lets a test check that an error, and not just
    // success, travels back to the caller.
    ndk::ScopedAStatus onEnrollmentsRemoved(const std::vector<int32_t>&) override {
        return ndk::ScopedAStatus::fromServiceSpecificError(3);
    }
    ndk::ScopedAStatus onAuthenticatorIdRetrieved(int64_t) override { return ok(); }
    ndk::ScopedAStatus onAuthenticatorIdInvalidated(int64_t) override { return ok(); }
    ndk::ScopedAStatus onSessionClosed() override { return ok(); }

  private:
    static ndk::ScopedAStatus ok() { return ndk::ScopedAStatus::ok(); }
};

// Counts cancel() calls and wakes a waiting test. It needs the condition variable because the call
// is one-way: the sender returns before the count has necessarily changed.
class CountingSignal : public common::BnCancellationSignal {
  public:
    std::mutex mutex;
    std::condition_variable cancelled;
    int cancels = 0;

    ndk::ScopedAStatus cancel() override {
        std::lock_guard<std::mutex> lock(mutex);
        // Changed under the mutex that the waiting test holds while checking it, so a wake-up
        // cannot fall between its check and its wait.
        ++cancels;
        cancelled.notify_all();
        return ndk::ScopedAStatus::ok();
    }
};

// Names the types for one run of the reference tests: the interface, a local stub, its default
// implementation, and a second interface with a stub to serve as the foreign object.
struct CallbackInterface {
    using I = fingerprint::ISessionCallback;
    using Stub = RecordingCallback;
    using Default = fingerprint::ISessionCallbackDefault;
    using Other = common::ICancellationSignal;
    using OtherStub = CountingSignal;
};

// The mirror image of CallbackInterface, so each interface is also tested as the wrong one for the
// other.
struct SignalInterface {
    using I = common::ICancellationSignal;
    using Stub = CountingSignal;
    using Default = common::ICancellationSignalDefault;
    using Other = fingerprint::ISessionCallback;
    using OtherStub = RecordingCallback;
};

// Shares one parcel among the helpers. roundTrip() leaves its reference in the parcel, and
// binderField() can then look at the raw binder that was written.
template <class T>
class InterfaceReference : public ::testing::Test {
  protected:
    using I = typename T::I;

    // Writes ref, reads the field back from the start.
    std::shared_ptr<I> roundTrip(const std::shared_ptr<I>& ref) {
        EXPECT_EQ(I::writeToParcel(parcel.get(), ref), STATUS_OK);
        EXPECT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        // Filled with an object beforehand, so an empty result shows that the read cleared the
        // pointer and did not merely leave it alone.
        std::shared_ptr<I> read = ndk::SharedRefBase::make<typename T::Default>();
        EXPECT_EQ(I::readFromParcel(parcel.get(), &read), STATUS_OK);
        return read;
    }

    // Reads the field as a plain binder from the start of the parcel, so a reference must have
    // been written first. getR() lets the binder library store a reference that the returned
    // holder then owns.
    ndk::SpAIBinder binderField() {
        EXPECT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
        ndk::SpAIBinder binder;
        EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), binder.getR()), STATUS_OK);
        return binder;
    }

    ndk::ScopedAParcel parcel{AParcel_create()};
};

using InterfaceTypes = ::testing::Types<CallbackInterface, SignalInterface>;
TYPED_TEST_SUITE(InterfaceReference, InterfaceTypes);

// An empty reference must be written as a null binder, not left out, so that the fields behind it
// keep their places.
TYPED_TEST(InterfaceReference, EmptyTravelsAsNullBinder) {
    EXPECT_EQ(this->roundTrip(nullptr), nullptr);
    EXPECT_EQ(this->binderField().get(), nullptr);
}

// Within one process no proxy comes in between: the pointer read back is the very object written,
// and a call on it is an ordinary virtual call.
TYPED_TEST(InterfaceReference, LocalObjectReadsBackAsItself) {
    auto stub = ndk::SharedRefBase::make<typename TypeParam::Stub>();
    std::shared_ptr<typename TypeParam::I> read = this->roundTrip(stub);
    EXPECT_EQ(read, stub);
    EXPECT_FALSE(read->isRemote());
    EXPECT_EQ(this->binderField(), stub->asBinder());
}

// The reference written is not empty, but its asBinder() is, so the identity is lost and the
// reader gets nothing.
TYPED_TEST(InterfaceReference, DefaultImplementationHasNoBinder) {
    EXPECT_EQ(this->roundTrip(ndk::SharedRefBase::make<typename TypeParam::Default>()), nullptr);
}

// The read reports STATUS_OK even so, because the parcel itself is well formed; the empty pointer
// is the only sign of the mismatch.
TYPED_TEST(InterfaceReference, BinderOfAnotherInterfaceReadsAsEmpty) {
    auto other = ndk::SharedRefBase::make<typename TypeParam::OtherStub>();
    // Written through its own interface, so the parcel holds a valid binder whose descriptor does
    // not match the one read below.
    ASSERT_EQ(TypeParam::Other::writeToParcel(this->parcel.get(), other), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(this->parcel.get(), 0), STATUS_OK);
    std::shared_ptr<typename TypeParam::I> read;
    EXPECT_EQ(TypeParam::I::readFromParcel(this->parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, nullptr);
}

// Asks the stub directly, so no transaction is involved and the answer comes from the interface's
// constants.
TYPED_TEST(InterfaceReference, StubAnswersItsVersion) {
    auto stub = ndk::SharedRefBase::make<typename TypeParam::Stub>();
    int32_t version = 0;
    EXPECT_TRUE(stub->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 2);
}

// Provides proxies whose calls go through real parcels and transactions although both ends are in
// the test.
class RemoteCallbacks : public ::testing::Test {
  protected:
    // Turns a local object into a proxy for it. The holder takes over the binder from remoteOf(),
    // and fromBinder() then makes a proxy because the binder is no longer seen as local.
    template <class I>
    std::shared_ptr<I> remoteProxyOf(const std::shared_ptr<I>& local) {
        ndk::SpAIBinder remote(pair.remoteOf(local->asBinder().get()));
        EXPECT_NE(remote.get(), nullptr);
        return I::fromBinder(remote);
    }

    binder_host::ContextPair pair;
};

// Sends a structured token, a list, an enumeration and a refusal through the proxy, then checks
// what the local object recorded.
TEST_F(RemoteCallbacks, SessionCallbackCarriesArgumentsAndStatus) {
    auto callback = ndk::SharedRefBase::make<RecordingCallback>();
    std::shared_ptr<fingerprint::ISessionCallback> proxy =
            remoteProxyOf(std::static_pointer_cast<fingerprint::ISessionCallback>(callback));
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->isRemote());

    EXPECT_TRUE(proxy->onAuthenticationSucceeded(6, sample<HardwareAuthToken>()).isOk());
    EXPECT_TRUE(proxy->onEnrollmentsEnumerated({1, 2, 3}).isOk());
    EXPECT_TRUE(proxy->onError(fingerprint::Error::VENDOR, -9).isOk());
    // The refusal must keep both its parts: the exception code that marks it as service-specific
    // and the number 3 set by the callee.
    ndk::ScopedAStatus refused = proxy->onEnrollmentsRemoved({4});
    EXPECT_EQ(refused.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(refused.getServiceSpecificError(), 3);

    // These calls are two-way, so each has finished before the proxy returns. The lock is enough
    // here and no waiting is needed.
    std::lock_guard<std::mutex> lock(callback->mutex);
    EXPECT_EQ(callback->enrollmentId, 6);
    EXPECT_TRUE(callback->token == sample<HardwareAuthToken>());
    EXPECT_EQ(callback->enumerated, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(callback->error, fingerprint::Error::VENDOR);
    EXPECT_EQ(callback->vendorCode, -9);

    int32_t version = 0;
    // This answer comes through the proxy and must agree with the constant that this side was
    // built with.
    EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, fingerprint::ISessionCallback::version);
}

// The local object must receive exactly one call, but the test cannot expect it to have arrived
// when the proxy returns.
TEST_F(RemoteCallbacks, CancelIsOneWay) {
    auto signal = ndk::SharedRefBase::make<CountingSignal>();
    std::shared_ptr<common::ICancellationSignal> proxy =
            remoteProxyOf(std::static_pointer_cast<common::ICancellationSignal>(signal));
    ASSERT_NE(proxy, nullptr);
    // For a one-way call, success means that the transaction was accepted, not that cancel() has
    // run.
    EXPECT_TRUE(proxy->cancel().isOk());
    std::unique_lock<std::mutex> lock(signal->mutex);
    // The predicate is checked before sleeping, so a cancel() that ran before this line is not
    // missed, and a spurious wake-up goes back to waiting.
    signal->cancelled.wait(lock, [&] { return signal->cancels == 1; });
}

}  // namespace
