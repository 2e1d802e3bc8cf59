// The kit on a small service, on every path: the waits, the bases and the dying client, and
// that each planted fault is caught with a message that says what arrived.

#include "toy_fingerprint.h"

#include <fingerprint_testkit/service_test.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using fingerprint_testkit::ServicePath;
using platform_fp = ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback;
using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::fingerprint::AcquiredInfo;
using ::aidl::android::hardware::biometrics::fingerprint::Error;
using ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;

using namespace std::chrono_literals;

FINGERPRINT_TESTKIT_SERVICE_TEST(ToyTest, ndk::SharedRefBase::make<toy::ToyFingerprint>());

TEST_P(ToyTest, AChallengeComesBackThroughTheCallback) {
    auto session = openSession();
    ASSERT_TRUE(session->generateChallenge().isOk());
    auto challenge = callback().waitFor(&ISessionCallback::onChallengeGenerated);
    ASSERT_TRUE(challenge);
    ASSERT_TRUE(session->revokeChallenge(std::get<0>(*challenge)).isOk());
    EXPECT_TRUE(callback().waitFor(&ISessionCallback::onChallengeRevoked, [&](int64_t revoked) {
        return revoked == std::get<0>(*challenge);
    }));
}

TEST_P(ToyTest, EnrolmentReportsItsStepsInOrder) {
    auto session = openSession();
    std::shared_ptr<ICancellationSignal> signal;
    ASSERT_TRUE(session->enroll(HardwareAuthToken{}, &signal).isOk());
    auto last = callback().waitFor(&ISessionCallback::onEnrollmentProgress,
                                   [](int32_t, int32_t remaining) { return remaining == 0; });
    ASSERT_TRUE(last);
    EXPECT_EQ(std::get<0>(*last), toy::kEnrollmentId);
    // Those the predicate passed over are still there to take, in order.
    EXPECT_TRUE(callback().expectSequence(
            {&ISessionCallback::onAcquired, &ISessionCallback::onEnrollmentProgress,
             &ISessionCallback::onAcquired, &ISessionCallback::onEnrollmentProgress,
             &ISessionCallback::onAcquired}));
    EXPECT_TRUE(callback().expectNothingWithin(20ms));
    ASSERT_TRUE(session->close().isOk());
    EXPECT_TRUE(callback().waitFor(&ISessionCallback::onSessionClosed));
}

TEST_P(ToyTest, ACallbackDuringAQuietPeriodIsReported) {
    auto session = openSession();
    std::shared_ptr<ICancellationSignal> signal;
    ASSERT_TRUE(session->enroll(HardwareAuthToken{}, &signal).isOk());
    EXPECT_NONFATAL_FAILURE(callback().expectNothingWithin(1s), "onAcquired(GOOD, 0) came");
}

TEST_P(ToyTest, CancellingAnEnrolmentEndsItWithCanceled) {
    auto session = openSession();
    std::shared_ptr<ICancellationSignal> signal;
    ASSERT_TRUE(session->enroll(HardwareAuthToken{}, &signal).isOk());
    ASSERT_TRUE(signal->cancel().isOk());
    auto error = callback().waitFor(&ISessionCallback::onError);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::get<0>(*error), Error::CANCELED);
}

TEST_P(ToyTest, WhatTheServiceDoesNotSupportSaysSo) {
    auto session = openSession();
    int32_t answer = 0;
    EXPECT_EQ(session->checkNeedReEnrollFinger(&answer).getExceptionCode(),
              EX_UNSUPPORTED_OPERATION);
    EXPECT_EQ(session->enumerateEnrollments().getExceptionCode(), EX_UNSUPPORTED_OPERATION);
}

TEST_P(ToyTest, AServiceThatDiesEndsTheWaitAtOnce) {
    if (!hosted().kill()) GTEST_SKIP() << "a local service cannot die apart from the test";
    EXPECT_TRUE(callback().waitForServiceDeath(5s));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NONFATAL_FAILURE(callback().waitFor(&ISessionCallback::onSessionClosed, 5s),
                            "the service died");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(hosted().answers());
}

TEST_P(ToyTest, TheServiceOutlivesAClientThatDiesMidEnrolment) {
    const bool died = hosted().clientDiesDuring([](toy::vendor_fp::ISession& session) {
        std::shared_ptr<ICancellationSignal> signal;
        EXPECT_TRUE(session.enroll(HardwareAuthToken{}, &signal).isOk());
    });
    if (path() == ServicePath::kLocal) GTEST_SKIP() << "no second process on the local path";
    ASSERT_TRUE(died);
    std::this_thread::sleep_for(5 * toy::kStepGap);  // the enrolment's next callbacks fail
    EXPECT_TRUE(hosted().answers());
    EXPECT_NE(openSession(), nullptr);
}

// ---- planted faults: what a failing test says ----

template <toy::Fault F>
class FaultyToyTest : public fingerprint_testkit::ServiceTest {
  protected:
    std::shared_ptr<IFingerprint> makeService() override {
        return ndk::SharedRefBase::make<toy::ToyFingerprint>(F);
    }
};

#define FAULTY_TOY_TEST(Name, fault)                                                       \
    class Name : public FaultyToyTest<fault> {};                                           \
    INSTANTIATE_TEST_SUITE_P(, Name, ::testing::ValuesIn(fingerprint_testkit::allPaths()), \
                             fingerprint_testkit::PathName())

FAULTY_TOY_TEST(MissingChallengeCallback, toy::Fault::kNoChallengeCallback);
TEST_P(MissingChallengeCallback, IsReportedWithWhatArrived) {
    auto session = openSession();
    ASSERT_TRUE(session->generateChallenge().isOk());
    EXPECT_NONFATAL_FAILURE(callback().waitFor(&ISessionCallback::onChallengeGenerated, 50ms),
                            "waited for onChallengeGenerated for 50 ms; arrived (* not yet "
                            "taken): nothing");
}

FAULTY_TOY_TEST(WrongCallbackArgument, toy::Fault::kWrongEnrollmentId);
TEST_P(WrongCallbackArgument, IsReportedWithTheValuesThatCame) {
    auto session = openSession();
    std::shared_ptr<ICancellationSignal> signal;
    ASSERT_TRUE(session->enroll(HardwareAuthToken{}, &signal).isOk());
    EXPECT_NONFATAL_FAILURE(callback().waitFor(
                                    &ISessionCallback::onEnrollmentProgress,
                                    [](int32_t id, int32_t remaining) {
                                        return id == toy::kEnrollmentId && remaining == 0;
                                    },
                                    200ms),
                            "*onEnrollmentProgress(0, 0)");
}

FAULTY_TOY_TEST(CancelWithoutError, toy::Fault::kCancelWithoutError);
TEST_P(CancelWithoutError, IsReportedAsAMissingOnError) {
    auto session = openSession();
    std::shared_ptr<ICancellationSignal> signal;
    ASSERT_TRUE(session->enroll(HardwareAuthToken{}, &signal).isOk());
    ASSERT_TRUE(signal->cancel().isOk());
    EXPECT_NONFATAL_FAILURE(callback().expectSequence({&ISessionCallback::onError}, 100ms),
                            "expected onError");
}

FAULTY_TOY_TEST(CrashWhenTheClientDies, toy::Fault::kCrashWhenClientDies);
TEST_P(CrashWhenTheClientDies, IsSeenOnlyAcrossProcesses) {
    // In the test's own process the crash would be the test's: only the child shows it.
    if (path() != ServicePath::kChildProcess) GTEST_SKIP() << "the crash would end the test";
    ASSERT_TRUE(hosted().clientDiesDuring([](toy::vendor_fp::ISession& session) {
        std::shared_ptr<ICancellationSignal> signal;
        EXPECT_TRUE(session.enroll(HardwareAuthToken{}, &signal).isOk());
    }));
    EXPECT_TRUE(callback().waitForServiceDeath(5s));
    EXPECT_FALSE(hosted().answers());
}

}  // namespace
