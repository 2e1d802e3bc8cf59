// The typed fuzz harness on the toy service: a hang is reported with the operation's name, the
// argument a planted crash needs gets through, altered encodings reach the service as the input
// asks, and no input makes the harness fail on its own.

#include "toy_fingerprint.h"

#include <fingerprint_testkit/fuzz_service.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Inputs in the layout fuzz_service.h gives.
namespace input {

constexpr uint8_t kLocal = 0;
constexpr uint8_t kAcrossSocket = 1;
// Operations by table position (code - 1).
constexpr uint8_t kCreateSession = 1;
constexpr uint8_t kEnroll = 2;
constexpr uint8_t kGetTokenLen = 23;
constexpr uint8_t kRemoveUserData = 24;

const Bytes kZero = {0};  // an integer or enum of value 0
const Bytes kRecordingCallback = {2};
const Bytes kOpenSession = Bytes{0, kCreateSession} + kZero + kZero + kRecordingCallback;

Bytes sessionCall(uint8_t op, const Bytes& arguments = {}) {
    return Bytes{1, 0, op} + arguments;
}

// A HardwareAuthToken of zeros but for its mac of macLength bytes, then the alteration byte.
Bytes authToken(uint8_t macLength, uint8_t alteration = 0) {
    Bytes token = kZero + kZero + kZero + kZero + kZero + Bytes{1, macLength};
    token.resize(token.size() + macLength, 0xAB);
    return token + Bytes{alteration};
}

Bytes printable(const std::string& text, uint8_t alteration = 0) {
    Bytes bytes = {1, static_cast<uint8_t>(text.size())};
    for (char c : text) bytes.push_back(static_cast<uint8_t>(c - ' '));
    return bytes + Bytes{alteration};
}

}  // namespace input

void fuzz(const std::shared_ptr<toy::vendor_fp::IFingerprint>& service, const Bytes& bytes) {
    fingerprint_testkit::fuzzService(service, bytes.data(), bytes.size());
}

std::shared_ptr<toy::ToyFingerprint> toyWith(toy::Fault fault) {
    return ndk::SharedRefBase::make<toy::ToyFingerprint>(fault);
}

class FuzzPathTest : public ::testing::TestWithParam<uint8_t> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    Bytes start() const { return {GetParam()}; }
};

INSTANTIATE_TEST_SUITE_P(, FuzzPathTest, ::testing::Values(input::kLocal, input::kAcrossSocket),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             return info.param == input::kLocal ? "Local" : "Socket";
                         });

TEST_P(FuzzPathTest, AHangIsReportedWithTheOperationsName) {
    // Read by the child the death test starts, which inherits it.
    setenv("FINGERPRINT_TESTKIT_FUZZ_CALL_MS", "300", 1);
    const Bytes hang = start() + input::kOpenSession + input::sessionCall(input::kGetTokenLen);
    EXPECT_DEATH(fuzz(toyWith(toy::Fault::kHangingTokenLen), hang),
                 "fuzzService: ISession::getTokenLen did not return within 300 ms");
}

TEST_P(FuzzPathTest, AMacPastItsBoundReachesTheService) {
    const Bytes boundary = start() + input::kOpenSession +
                           input::sessionCall(input::kEnroll, input::authToken(32));
    fuzz(toyWith(toy::Fault::kCrashOnLongMac), boundary);  // survives
    const Bytes past = start() + input::kOpenSession +
                       input::sessionCall(input::kEnroll, input::authToken(33));
    EXPECT_DEATH(fuzz(toyWith(toy::Fault::kCrashOnLongMac), past), "");
}

// A session that keeps the arguments it was given.
class SpySession : public fingerprint_testkit::UnsupportedSession {
  public:
    ndk::ScopedAStatus enroll(const toy::keymaster::HardwareAuthToken& hat,
                              std::shared_ptr<toy::common::ICancellationSignal>*) override {
        std::lock_guard<std::mutex> lock(mutex);
        token = hat;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus removeUserData(int32_t, const std::string& name, int32_t*) override {
        std::lock_guard<std::mutex> lock(mutex);
        path = name;
        return ndk::ScopedAStatus::ok();
    }
    std::mutex mutex;
    std::optional<toy::keymaster::HardwareAuthToken> token;
    std::optional<std::string> path;
};

class SpyFingerprint : public toy::vendor_fp::BnFingerprint {
  public:
    ndk::ScopedAStatus getSensorProps(std::vector<toy::platform_fp::SensorProps>*) override {
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus createSession(int32_t, int32_t,
                                     const std::shared_ptr<toy::platform_fp::ISessionCallback>&,
                                     std::shared_ptr<toy::vendor_fp::ISession>* out) override {
        *out = session;
        return ndk::ScopedAStatus::ok();
    }
    const std::shared_ptr<SpySession> session = ndk::SharedRefBase::make<SpySession>();
};

TEST(FuzzServiceTest, AlteredEncodingsReachTheServiceAsTheInputSays) {
    struct Case {
        const char* what;
        Bytes call;
        bool received;
        size_t macLength;  // of the token received
    };
    using input::authToken;
    using input::printable;
    using input::sessionCall;
    const Case cases[] = {
            {"token as drawn", sessionCall(input::kEnroll, authToken(40)), true, 40},
            {"size word 0", sessionCall(input::kEnroll, authToken(40, 1)), false, 0},
            {"empty body", sessionCall(input::kEnroll, authToken(40, 2)), true, 0},
            {"size word -1", sessionCall(input::kEnroll, authToken(40, 4)), false, 0},
            {"size past the parcel", sessionCall(input::kEnroll, authToken(40, 6)), false, 0},
            {"size INT32_MAX", sessionCall(input::kEnroll, authToken(40, 7)), false, 0},
            {"string as drawn", sessionCall(input::kRemoveUserData, input::kZero + printable("ab")),
             true, 0},
            {"lone low surrogate",
             sessionCall(input::kRemoveUserData, input::kZero + printable("ab", 1)), false, 0},
            {"lone high surrogate",
             sessionCall(input::kRemoveUserData, input::kZero + printable("abc", 2)), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto spy = ndk::SharedRefBase::make<SpyFingerprint>();
        fuzz(spy, Bytes{input::kLocal} + input::kOpenSession + c.call);
        const bool received = spy->session->token.has_value() || spy->session->path.has_value();
        EXPECT_EQ(received, c.received);
        if (spy->session->token) {
            EXPECT_EQ(spy->session->token->mac.size(), c.macLength);
        }
        if (spy->session->path) {
            EXPECT_EQ(*spy->session->path, "ab");
        }
    }
}

TEST(FuzzServiceTest, NoInputMakesEitherHarnessFailOnItsOwn) {
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        Bytes bytes(random() % 300);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        const auto service = toyWith(toy::Fault::kNone);
        fuzz(service, bytes);
        fingerprint_testkit::fuzzService(service->asBinder().get(), bytes.data(), bytes.size());
    }
}

}  // namespace
