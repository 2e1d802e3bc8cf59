// The flows in which interface objects cross between client and service: a session handed out by
// createSession, the client's session callback and FIDO callback handed to the service. Each runs
// over a proxy on the service object's own binder (the service's own context) and over a remote
// binder from a client context.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "recording_impl.h"
#include "test_objects.h"

namespace {

using namespace ::aidl::vendor::velka::hardware::biometrics::fingerprint;
using namespace ::recording;
using ::test_objects::CallbackObject;
using ::test_objects::VerificationResult;

// Each test body runs once per Path. The aliases CreateSessionTest and VerifyUserTest both name
// this class, which gives googletest two separately instantiated suites on one fixture.
class FlowTest : public testing::TestWithParam<Path> {
  protected:
    bool remote() const { return GetParam() == Path::kRemote; }

    Link link_{GetParam()};
};

// ---- createSession ----

// Hands out the same session on every call and keeps the session callbacks it receives.
class SessionHandingFingerprint : public test_objects::FingerprintObject {
  public:
    explicit SessionHandingFingerprint(std::shared_ptr<ISession> session)
        : session_(std::move(session)) {}

    ndk::ScopedAStatus createSession(int32_t, int32_t,
                                     const std::shared_ptr<ISessionCallback>& callback,
                                     std::shared_ptr<ISession>* result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(callback);
        *result = session_;
        return ndk::ScopedAStatus::ok();
    }

    // Returns a copy taken under the lock, so the test can walk it afterwards without holding
    // mutex_.
    std::vector<std::shared_ptr<ISessionCallback>> callbacks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_;
    }

  private:
    const std::shared_ptr<ISession> session_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ISessionCallback>> callbacks_;
};

using CreateSessionTest = FlowTest;

// The interface pointer a client gets is no identity for a session: a remote client builds a new
// proxy for each returned binder, whereas in the service's own context the binder resolves to the
// object behind it.
TEST_P(CreateSessionTest, SameSessionTwiceIsTwoProxiesInAClientAndTheObjectItselfAtHome) {
    auto journal = std::make_shared<Journal>();
    auto session = ndk::SharedRefBase::make<RecordingSession>(journal);
    auto service = ndk::SharedRefBase::make<SessionHandingFingerprint>(session);
    std::shared_ptr<IFingerprint> fingerprint =
            link_.proxy<IFingerprint, BpFingerprint>(service->asBinder());
    std::shared_ptr<ISessionCallback> callback = ndk::SharedRefBase::make<SessionCallbackObject>();

    std::shared_ptr<ISession> first;
    std::shared_ptr<ISession> second;
    // Asserted rather than expected, since the lines below use both sessions. The 1 and 2 have no
    // effect here: SessionHandingFingerprint ignores both integers.
    ASSERT_TRUE(fingerprint->createSession(1, 2, callback, &first).isOk());
    ASSERT_TRUE(fingerprint->createSession(1, 2, callback, &second).isOk());
    const std::vector<std::shared_ptr<ISessionCallback>> received = service->callbacks();
    ASSERT_EQ(received.size(), 2u);

    if (remote()) {
        // A null session has to stop the test here, because both pointers are dereferenced below
        // and again after the branch.
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Two proxy objects, yet one AIBinder underneath: comparing asBinder() is how a client can
        // tell that both stand for the same session.
        EXPECT_NE(first, second);
        EXPECT_EQ(first->asBinder().get(), second->asBinder().get());  // for one binder
        EXPECT_NE(dynamic_cast<BpSession*>(first.get()), nullptr);
        EXPECT_NE(dynamic_cast<BpSession*>(second.get()), nullptr);
        // The callback crosses the other way, so here it is the service that holds proxies, one
        // entry per createSession call.
        for (const auto& proxy : received) {
            EXPECT_TRUE(proxy != nullptr && proxy->isRemote());
        }
    } else {
        EXPECT_EQ(first, session);
        EXPECT_EQ(second, session);
        EXPECT_EQ(received[0], callback);
        EXPECT_EQ(received[1], callback);
    }

    // Both lead to the service's one session.
    int32_t length = 0;
    EXPECT_TRUE(first->getTokenLen(&length).isOk());
    EXPECT_TRUE(second->getTokenLen(&length).isOk());
    // RecordingSession logs to the one journal, so one entry per getTokenLen call gives 2.
    EXPECT_EQ(journal->takeCalls().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, CreateSessionTest,
                         testing::Values(Path::kLocal, Path::kRemote), pathName);

// ---- verifyUser ----

const VerificationResult kVerdict{-5, int64_t{1} << 40, {1, 2, 3}, {}};

// Reports kVerdict through the callback it is given while the call is in progress, and keeps
// what it received and what the report returned.
class VerifyingSession : public test_objects::SessionObject {
  public:
    // ScopedAStatus can be moved but not copied, which makes this struct move-only too; that is
    // why entries are moved in and taken out whole.
    struct Received {
        std::shared_ptr<IFidoAuthenticationCallback> callback;
        ndk::ScopedAStatus report;
    };

    ndk::ScopedAStatus verifyUser(const std::shared_ptr<IFidoAuthenticationCallback>& callback,
                                  int32_t, const std::string&, const std::vector<uint8_t>&,
                                  int32_t* result) override {
        // Stays OK when no callback is given, so a null callback is recorded as {nullptr, OK}.
        ndk::ScopedAStatus report = ndk::ScopedAStatus::ok();
        if (callback != nullptr) {
            report = callback->onUserVerificationResult(kVerdict.result, kVerdict.id, kVerdict.data,
                                                        kVerdict.extra);
        }
        // Locked only after the callback has returned, so mutex_ is not held during a call out of
        // this object.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back({callback, std::move(report)});
        *result = 1;
        // OK whatever the report said: with the local callback the report carries error 3, yet
        // verifyUser still succeeds with result 1.
        return ndk::ScopedAStatus::ok();
    }

    std::vector<Received> takeReceived() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moves the entries out and leaves the list empty, so a second take returns only later
        // calls.
        return std::exchange(received_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<Received> received_;
};

using VerifyUserTest = FlowTest;

TEST_P(VerifyUserTest, ServiceReportsThroughTheClientsCallback) {
    auto service = ndk::SharedRefBase::make<VerifyingSession>();
    std::shared_ptr<ISession> session = link_.proxy<ISession, BpSession>(service->asBinder());
    // Answers every report with a service-specific error.
    auto callback = ndk::SharedRefBase::make<CallbackObject>();

    int32_t result = 0;
    ndk::ScopedAStatus status = session->verifyUser(callback, 11, "user", {9}, &result);
    ASSERT_TRUE(status.isOk()) << status.getDescription();
    EXPECT_EQ(result, 1);

    // Needed on the remote path, where the one-way report may still be under way when verifyUser
    // returns; locally the delivery is already recorded and this returns at once.
    const std::vector<VerificationResult> delivered = callback->waitForDeliveries(1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].result, kVerdict.result);
    // The id is 2^40, or 1,099,511,627,776; cut to 32 bits it would arrive as 0 and fail here.
    EXPECT_EQ(delivered[0].id, kVerdict.id);
    EXPECT_EQ(delivered[0].data, kVerdict.data);
    EXPECT_EQ(delivered[0].extra, kVerdict.extra);

    std::vector<VerifyingSession::Received> received = service->takeReceived();
    ASSERT_EQ(received.size(), 1u);
    if (remote()) {
        // A one-way proxy: the client's error never comes back.
        ASSERT_NE(received[0].callback, nullptr);
        EXPECT_TRUE(received[0].callback->isRemote());
        // OK here tells only that the transaction was sent, not how the client handled it.
        EXPECT_TRUE(received[0].report.isOk()) << received[0].report.getDescription();
    } else {
        // The client's object itself, called like any object.
        EXPECT_EQ(received[0].callback, callback);
        EXPECT_EQ(received[0].report.getServiceSpecificError(), 3);
    }
}

// Null has to survive the crossing as null rather than as a proxy on nothing; VerifyingSession
// then skips the report and still answers 1.
TEST_P(VerifyUserTest, EmptyCallbackReachesTheServiceEmpty) {
    auto service = ndk::SharedRefBase::make<VerifyingSession>();
    std::shared_ptr<ISession> session = link_.proxy<ISession, BpSession>(service->asBinder());
    int32_t result = 0;
    EXPECT_TRUE(session->verifyUser(nullptr, 11, "user", {9}, &result).isOk());
    EXPECT_EQ(result, 1);
    std::vector<VerifyingSession::Received> received = service->takeReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].callback, nullptr);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, VerifyUserTest,
                         testing::Values(Path::kLocal, Path::kRemote), pathName);

}  // namespace
