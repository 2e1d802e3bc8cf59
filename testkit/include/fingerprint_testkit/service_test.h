#pragma once

// A parameterised GoogleTest fixture that runs each test body against a service author's
// IFingerprint on every path of hosting.h:
//
//   FINGERPRINT_TESTKIT_SERVICE_TEST(MyServiceTest, ndk::SharedRefBase::make<MyFingerprint>());
//
//   TEST_P(MyServiceTest, ChallengeComesBack) {
//       auto session = openSession();
//       ASSERT_TRUE(session->generateChallenge().isOk());
//       EXPECT_TRUE(callback().waitFor(&ISessionCallback::onChallengeGenerated));
//   }
//
// gives MyServiceTest.ChallengeComesBack/Local, /Socket and /ChildProcess.

#include <fingerprint_testkit/bases.h>
#include <fingerprint_testkit/hosting.h>
#include <fingerprint_testkit/recording_callback.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fingerprint_testkit {

class ServiceTest : public ::testing::TestWithParam<ServicePath> {
  public:
    using IFingerprint = HostedFingerprint::IFingerprint;
    using ISession = HostedFingerprint::ISession;
    using ISessionCallback = platform_fp::ISessionCallback;

  protected:
    // The service under test, made afresh for each test (in the child, on that path).
    virtual std::shared_ptr<IFingerprint> makeService() = 0;

    void SetUp() override;
    void TearDown() override;

    ServicePath path() const { return GetParam(); }
    HostedFingerprint& hosted() { return *hosted_; }
    // The service as the test's client sees it.
    IFingerprint& fingerprint() { return *hosted_->fingerprint(); }
    // The callback every openSession() passes; it watches the service for death.
    RecordingSessionCallback& callback() { return *callback_; }
    const std::shared_ptr<RecordingSessionCallback>& callbackObject() { return callback_; }
    // createSession with callback(); a test failure and null when it fails.
    std::shared_ptr<ISession> openSession(int32_t sensorId = 0, int32_t userId = 0);

  private:
    std::unique_ptr<HostedFingerprint> hosted_;
    std::shared_ptr<RecordingSessionCallback> callback_;
};

// The test-name suffix of each path: "Local", "Socket", "ChildProcess".
struct PathName {
    std::string operator()(const ::testing::TestParamInfo<ServicePath>& info) const {
        return toString(info.param);
    }
};

}  // namespace fingerprint_testkit

// Declares the fixture Name over the service that expression makes, on every path.
#define FINGERPRINT_TESTKIT_SERVICE_TEST(Name, ...)                                          \
    class Name : public ::fingerprint_testkit::ServiceTest {                                 \
      protected:                                                                             \
        std::shared_ptr<IFingerprint> makeService() override { return __VA_ARGS__; }         \
    };                                                                                       \
    INSTANTIATE_TEST_SUITE_P(, Name, ::testing::ValuesIn(::fingerprint_testkit::allPaths()), \
                             ::fingerprint_testkit::PathName())
