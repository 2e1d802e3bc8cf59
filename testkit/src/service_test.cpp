/*
 * Gives a parameterised test a service hosted on the path under test and a recording callback that
 * also watches for the service's death.
 */
#include <fingerprint_testkit/service_test.h>

namespace fingerprint_testkit {

void ServiceTest::SetUp() {
    hosted_ = host(GetParam(), [this] { return makeService(); });
    callback_ = ndk::SharedRefBase::make<RecordingSessionCallback>();
    ASSERT_NE(hosted_->fingerprint(), nullptr) << "the service could not be hosted";
    callback_->watchService(hosted_->binder());
}

void ServiceTest::TearDown() {
    // The test's proxies go before the service, and the service before the callback it holds.
    hosted_.reset();
    callback_.reset();
}

// A failed call is recorded as a non-fatal failure and gives null, so callers have to check the
// result before using it. The session reports to callback_, which SetUp() made.
std::shared_ptr<ServiceTest::ISession> ServiceTest::openSession(int32_t sensorId, int32_t userId) {
    std::shared_ptr<ISession> session;
    const ndk::ScopedAStatus status =
            fingerprint().createSession(sensorId, userId, callback_, &session);
    EXPECT_TRUE(status.isOk()) << "createSession(" << sensorId << ", " << userId
                               << "): " << status.getDescription();
    EXPECT_NE(session, nullptr) << "createSession gave no session";
    return status.isOk() ? session : nullptr;
}

}  // namespace fingerprint_testkit
