// The demo service with one fault seeded on purpose, for replay to find: each enrolment
// progress reaches the client with one step more remaining than the session reports.

#include "demo_fingerprint.h"

#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;
using ndk::ScopedAStatus;

// Passes every callback on, changing one argument of one of them.
class MiscountingCallback : public platform_fp::BnSessionCallback {
  public:
    explicit MiscountingCallback(std::shared_ptr<platform_fp::ISessionCallback> client)
        : client_(std::move(client)) {}

    ScopedAStatus onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) override {
        return client_->onEnrollmentProgress(enrollmentId, remaining + 1);
    }

    ScopedAStatus onChallengeGenerated(int64_t c) override {
        return client_->onChallengeGenerated(c);
    }
    ScopedAStatus onChallengeRevoked(int64_t c) override { return client_->onChallengeRevoked(c); }
    ScopedAStatus onAcquired(platform_fp::AcquiredInfo info, int32_t code) override {
        return client_->onAcquired(info, code);
    }
    ScopedAStatus onError(platform_fp::Error error, int32_t code) override {
        return client_->onError(error, code);
    }
    ScopedAStatus onAuthenticationSucceeded(int32_t id,
                                            const keymaster::HardwareAuthToken& hat) override {
        return client_->onAuthenticationSucceeded(id, hat);
    }
    ScopedAStatus onAuthenticationFailed() override { return client_->onAuthenticationFailed(); }
    ScopedAStatus onLockoutTimed(int64_t ms) override { return client_->onLockoutTimed(ms); }
    ScopedAStatus onLockoutPermanent() override { return client_->onLockoutPermanent(); }
    ScopedAStatus onLockoutCleared() override { return client_->onLockoutCleared(); }
    ScopedAStatus onInteractionDetected() override { return client_->onInteractionDetected(); }
    ScopedAStatus onEnrollmentsEnumerated(const std::vector<int32_t>& ids) override {
        return client_->onEnrollmentsEnumerated(ids);
    }
    ScopedAStatus onEnrollmentsRemoved(const std::vector<int32_t>& ids) override {
        return client_->onEnrollmentsRemoved(ids);
    }
    ScopedAStatus onAuthenticatorIdRetrieved(int64_t id) override {
        return client_->onAuthenticatorIdRetrieved(id);
    }
    ScopedAStatus onAuthenticatorIdInvalidated(int64_t id) override {
        return client_->onAuthenticatorIdInvalidated(id);
    }
    ScopedAStatus onSessionClosed() override { return client_->onSessionClosed(); }

  private:
    const std::shared_ptr<platform_fp::ISessionCallback> client_;
};

class ChangedFingerprint : public demo::DemoFingerprint {
  public:
    ScopedAStatus createSession(int32_t sensorId, int32_t userId,
                                const std::shared_ptr<platform_fp::ISessionCallback>& callback,
                                std::shared_ptr<vendor_fp::ISession>* session) override {
        return DemoFingerprint::createSession(
                sensorId, userId, ndk::SharedRefBase::make<MiscountingCallback>(callback), session);
    }
};

}  // namespace

int main() {
    auto service = ndk::SharedRefBase::make<ChangedFingerprint>();
    const std::string instance = std::string(vendor_fp::IFingerprint::descriptor) + "/default";
    if (AServiceManager_addService(service->asBinder().get(), instance.c_str()) != EX_NONE) {
        return 1;
    }
    ABinderProcess_setThreadPoolMaxThreadCount(4);
    ABinderProcess_joinThreadPool();
    return 1;
}
