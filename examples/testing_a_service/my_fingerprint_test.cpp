// Each test runs three times: against the service in this process, over the socket transport,
// and in a child process that registers it by name.

#include "my_fingerprint.h"

#include <fingerprint_testkit/service_test.h>

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::fingerprint::Error;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;
using namespace std::chrono_literals;

FINGERPRINT_TESTKIT_SERVICE_TEST(MyFingerprintTest,
                                 ndk::SharedRefBase::make<my_service::MyFingerprint>());

// Enrols under a fresh challenge, as a client must.
std::shared_ptr<ICancellationSignal> startEnrolment(
        MyFingerprintTest::ISession& session,
        fingerprint_testkit::RecordingSessionCallback& callback) {
    EXPECT_TRUE(session.generateChallenge().isOk());
    auto challenge = callback.waitFor(&MyFingerprintTest::ISessionCallback::onChallengeGenerated);
    HardwareAuthToken hat;
    // If no challenge arrived, the token carries 0, which the service refuses, so the caller's own
    // waits fail instead of an empty result being dereferenced.
    hat.challenge = challenge ? std::get<0>(*challenge) : 0;
    std::shared_ptr<ICancellationSignal> signal;
    EXPECT_TRUE(session.enroll(hat, &signal).isOk());
    return signal;
}

TEST_P(MyFingerprintTest, EnrolsInThreeSteps) {
    auto session = openSession();
    // A refused enrolment returns a signal too, so this alone does not prove that one started; the
    // progress wait below does.
    ASSERT_NE(startEnrolment(*session, callback()), nullptr);
    EXPECT_TRUE(callback().waitFor(&ISessionCallback::onEnrollmentProgress,
                                   [](int32_t, int32_t remaining) { return remaining == 0; }));
    // The service spaces its touches 10 ms apart, so a fourth step would normally show up within
    // this window.
    EXPECT_TRUE(callback().expectNothingWithin(30ms));
}

TEST_P(MyFingerprintTest, CancelledEnrolmentEndsWithCanceled) {
    auto session = openSession();
    auto signal = startEnrolment(*session, callback());
    // The cancel has to land before the third touch, roughly 30 ms after the enrolment began;
    // later than that, the enrolment completes and no CANCELED error comes.
    ASSERT_TRUE(signal->cancel().isOk());
    EXPECT_TRUE(callback().waitFor(&ISessionCallback::onError,
                                   [](Error error, int32_t) { return error == Error::CANCELED; }));
}

TEST_P(MyFingerprintTest, EnrolmentWithoutAChallengeIsRefused) {
    auto session = openSession();
    std::shared_ptr<ICancellationSignal> signal;
    // The default token's challenge is 0, and so is the session's last challenge at this point, so
    // it is the service's explicit zero test that refuses it.
    ASSERT_TRUE(session->enroll(HardwareAuthToken{}, &signal).isOk());
    EXPECT_TRUE(callback().waitFor(&ISessionCallback::onError));
}

TEST_P(MyFingerprintTest, CloseIsAnswered) {
    auto session = openSession();
    ASSERT_TRUE(session->close().isOk());
    EXPECT_TRUE(callback().expectSequence({&ISessionCallback::onSessionClosed}));
}

TEST_P(MyFingerprintTest, SurvivesAClientThatDiesMidEnrolment) {
    // On the local path the service runs inside the test process, so there is no separate client
    // that could die.
    if (path() == fingerprint_testkit::ServicePath::kLocal) GTEST_SKIP();
    ASSERT_TRUE(hosted().clientDiesDuring([](ISession& session) {
        session.generateChallenge();
        HardwareAuthToken hat;
        // A new session's first challenge is 1, so the client can enrol at once without waiting
        // for the callback. Any other value would be refused, and no enrolment would be running
        // when the client dies.
        hat.challenge = 1;
        std::shared_ptr<ICancellationSignal> signal;
        session.enroll(hat, &signal);
    }));
    EXPECT_TRUE(hosted().answers());
}
