// The JSON form of every value type the package passes: each goes out and comes back unchanged,
// int64 survives as text, and a wrong member is named by its path.

#include "../fpctl/json_mapping.h"

#include <aidl/android/hardware/biometrics/common/OperationContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/AcquiredInfo.h>
#include <aidl/android/hardware/biometrics/fingerprint/Error.h>
#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace common = ::aidl::android::hardware::biometrics::common;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
using fpctl::json::fromJson;
using fpctl::json::Json;
using fpctl::json::toJson;

// Out as JSON text, parsed back as a JSON reader would, and read as T again.
template <class T>
T roundTrip(const T& value) {
    const Json parsed = Json::parse(toJson(value).dump());
    T back{};
    std::string error;
    EXPECT_TRUE(fromJson(parsed, &back, &error)) << error << " in " << parsed.dump();
    return back;
}

keymaster::HardwareAuthToken sampleToken() {
    keymaster::HardwareAuthToken hat;
    hat.challenge = std::numeric_limits<int64_t>::min();
    hat.userId = 9007199254740993;  // 2^53 + 1: a double would round it
    hat.authenticatorId = -1;
    hat.authenticatorType = keymaster::HardwareAuthenticatorType::ANY;
    hat.timestamp.milliSeconds = std::numeric_limits<int64_t>::max();
    hat.mac = {0, 1, 0x7f, 0x80, 0xff};
    return hat;
}

platform_fp::SensorProps sampleProps() {
    platform_fp::SensorProps props;
    props.commonProps.sensorId = 7;
    props.commonProps.sensorStrength = common::SensorStrength::STRONG;
    props.commonProps.maxEnrollmentsPerUser = 5;
    props.commonProps.componentInfo = {{"fp", "hw1", "fw2", "sn\"3\"", "sw\xc3\xa9"}, {}};
    props.sensorType = platform_fp::FingerprintSensorType::UNDER_DISPLAY_OPTICAL;
    props.sensorLocations = {{1, 540, 1600, 100, "built-in"}};
    props.supportsDetectInteraction = true;
    props.halControlsIllumination = true;
    return props;
}

TEST(JsonMappingTest, EveryTypeRoundTrips) {
    EXPECT_EQ(roundTrip(true), true);
    EXPECT_EQ(roundTrip(int8_t{-128}), -128);
    EXPECT_EQ(roundTrip(std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::min());
    for (int64_t value : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0},
                          std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(roundTrip(value), value);
    }
    EXPECT_EQ(roundTrip(1.5f), 1.5f);
    EXPECT_EQ(roundTrip(-std::numeric_limits<float>::infinity()),
              -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(roundTrip(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(roundTrip(std::string("a \"b\"\n\xc3\xa9")), "a \"b\"\n\xc3\xa9");
    EXPECT_EQ(roundTrip(std::vector<uint8_t>{0, 0xff}), (std::vector<uint8_t>{0, 0xff}));
    EXPECT_EQ(roundTrip(std::vector<int32_t>{}), std::vector<int32_t>{});
    EXPECT_EQ(roundTrip(std::vector<int32_t>{-1, 2}), (std::vector<int32_t>{-1, 2}));

    EXPECT_EQ(roundTrip(platform_fp::AcquiredInfo::RETRYING_CAPTURE),
              platform_fp::AcquiredInfo::RETRYING_CAPTURE);
    EXPECT_EQ(roundTrip(platform_fp::Error::BAD_CALIBRATION), platform_fp::Error::BAD_CALIBRATION);
    EXPECT_EQ(roundTrip(platform_fp::FingerprintSensorType::HOME_BUTTON),
              platform_fp::FingerprintSensorType::HOME_BUTTON);
    EXPECT_EQ(roundTrip(common::SensorStrength::WEAK), common::SensorStrength::WEAK);
    EXPECT_EQ(roundTrip(common::OperationReason::KEYGUARD), common::OperationReason::KEYGUARD);
    EXPECT_EQ(roundTrip(keymaster::HardwareAuthenticatorType::ANY),
              keymaster::HardwareAuthenticatorType::ANY);
    // A vendor value without a name goes out as its number.
    EXPECT_EQ(toJson(static_cast<platform_fp::Error>(42)), Json(42));
    EXPECT_EQ(roundTrip(static_cast<platform_fp::Error>(42)), static_cast<platform_fp::Error>(42));

    EXPECT_EQ(roundTrip(sampleToken()), sampleToken());
    EXPECT_EQ(roundTrip(sampleToken().timestamp), sampleToken().timestamp);
    EXPECT_EQ(roundTrip(sampleProps()), sampleProps());
    EXPECT_EQ(roundTrip(sampleProps().commonProps), sampleProps().commonProps);
    EXPECT_EQ(roundTrip(sampleProps().commonProps.componentInfo[0]),
              sampleProps().commonProps.componentInfo[0]);
    EXPECT_EQ(roundTrip(sampleProps().sensorLocations[0]), sampleProps().sensorLocations[0]);
    EXPECT_EQ(roundTrip(std::vector<platform_fp::SensorProps>{sampleProps(), {}}),
              (std::vector<platform_fp::SensorProps>{sampleProps(), {}}));
    common::OperationContext context;
    context.id = -3;
    context.reason = common::OperationReason::BIOMETRIC_PROMPT;
    context.isCrypto = true;
    EXPECT_EQ(roundTrip(context), context);
    platform_fp::PointerContext pointer;
    pointer.pointerId = 2;
    pointer.x = 10.25f;
    pointer.orientation = -0.5f;
    pointer.isAod = true;
    pointer.time = -7;
    pointer.gestureStart = 1LL << 60;
    EXPECT_EQ(roundTrip(pointer), pointer);
}

TEST(JsonMappingTest, TheFormIsNamedAndLossless) {
    const Json hat = toJson(sampleToken());
    EXPECT_EQ(hat.dump(),
              R"({"challenge":"-9223372036854775808","userId":"9007199254740993",)"
              R"("authenticatorId":"-1","authenticatorType":"ANY",)"
              R"("timestamp":{"milliSeconds":"9223372036854775807"},"mac":[0,1,127,128,255]})");
    EXPECT_EQ(toJson(sampleProps())["commonProps"]["sensorStrength"], "STRONG");
}

TEST(JsonMappingTest, InputInEitherFormAndMissingFieldsDefault) {
    keymaster::HardwareAuthToken hat;
    std::string error;
    ASSERT_TRUE(fromJson(Json::parse(R"({"challenge": 5, "userId": "-6",
                                         "authenticatorType": 2, "timestamp": {}})"),
                         &hat, &error))
            << error;
    EXPECT_EQ(hat.challenge, 5);
    EXPECT_EQ(hat.userId, -6);
    EXPECT_EQ(hat.authenticatorType, keymaster::HardwareAuthenticatorType::FINGERPRINT);
    EXPECT_EQ(hat.authenticatorId, 0);
    EXPECT_TRUE(hat.mac.empty());
    int64_t big = 0;
    EXPECT_TRUE(fromJson(Json::parse("18446744073709551615"), &big, &error) == false);
    EXPECT_TRUE(fromJson(Json::parse("\"9223372036854775807\""), &big, &error));
    EXPECT_EQ(big, std::numeric_limits<int64_t>::max());
}

TEST(JsonMappingTest, ErrorsNameTheMemberAndWhatWasWrong) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
            {R"({"timestamp": {"milliSeconds": 1.5}})",
             "timestamp.milliSeconds: expected a 64-bit integer (a string or a number), not 1.5"},
            {R"({"mac": [1, 256]})", "mac[1]: expected an integer in [0, 255], not 256"},
            {R"({"mac": "cafe"})", "mac: expected an array, not the string \"cafe\""},
            {R"({"authenticatorType": "THUMB"})",
             "authenticatorType: expected an enumerator's name or number, not the string "
             "\"THUMB\""},
            {R"({"challenge": "12x"})",
             "challenge: expected a 64-bit integer (a string or a number), not the string \"12x\""},
            {R"({"userID": 1})",
             "no field 'userID' in android.hardware.keymaster.HardwareAuthToken"},
            {"[1]",
             "expected an object with the fields of android.hardware.keymaster.HardwareAuthToken, "
             "not an array"},
    };
    for (const auto& c : cases) {
        keymaster::HardwareAuthToken hat;
        std::string error;
        EXPECT_FALSE(fromJson(Json::parse(c.json), &hat, &error)) << c.json;
        EXPECT_EQ(error, c.error) << c.json;
    }
    int32_t small = 0;
    std::string error;
    EXPECT_FALSE(fromJson(Json::parse("2147483648"), &small, &error));
    EXPECT_FALSE(fromJson(Json::parse("true"), &small, &error));
}

}  // namespace
