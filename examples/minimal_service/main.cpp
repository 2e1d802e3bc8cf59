// The smallest fingerprint service: an IFingerprint with one sensor, whose sessions answer the
// challenge, enumeration and close operations through the client's callback and refuse the
// rest. Registered as ".../IFingerprint/minimal"; serves until killed.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace common = ::aidl::android::hardware::biometrics::common;
namespace keymaster = ::aidl::android::hardware::keymaster;
using ndk::ScopedAStatus;
using Signal = std::shared_ptr<common::ICancellationSignal>;

// The shared answer of the operations this service does not offer. The caller gets a status whose
// isOk is false, no callback is made, and output parameters can stay unset because a failed status
// carries no results back.
ScopedAStatus unsupported() {
    return ScopedAStatus::fromExceptionCode(EX_UNSUPPORTED_OPERATION);
}

// One client's session. It keeps the callback and a random source but no enrolments, challenge or
// user, so its answers do not depend on earlier calls.
class Session : public vendor_fp::BnSession {
  public:
    // The callback must not be null, as the operations below call it unchecked; createSession
    // refuses null before it gets here.
    explicit Session(std::shared_ptr<platform_fp::ISessionCallback> callback)
        : callback_(std::move(callback)) {}

    // Results travel through the callback. It is called here, on the binder thread serving the
    // request: the platform nests it into the client's waiting call.
    ScopedAStatus generateChallenge() override {
        // random_device yields an unsigned int, so with 32-bit ints the widened challenge lies
        // between 0 and 4294967295 and is never negative. The callback's own status becomes the
        // status of the operation: if the client is gone or its callback fails, generateChallenge
        // fails too.
        return callback_->onChallengeGenerated(static_cast<int64_t>(random_()));
    }
    // The empty list is the answer for a sensor without fingers; the client still gets its
    // callback and prints 0 enrollments.
    ScopedAStatus enumerateEnrollments() override { return callback_->onEnrollmentsEnumerated({}); }
    // Closing consists of the notice to the client; the object itself lives until its last
    // reference is dropped.
    ScopedAStatus close() override { return callback_->onSessionClosed(); }

    ScopedAStatus revokeChallenge(int64_t) override { return unsupported(); }
    // The Signal output would hand the client a means to cancel. No operation starts here, so it
    // is left untouched, as in the other refusing operations that take one.
    ScopedAStatus enroll(const keymaster::HardwareAuthToken&, Signal*) override {
        return unsupported();
    }
    ScopedAStatus authenticate(int64_t, Signal*) override { return unsupported(); }
    ScopedAStatus detectInteraction(Signal*) override { return unsupported(); }
    ScopedAStatus removeEnrollments(const std::vector<int32_t>&) override { return unsupported(); }
    ScopedAStatus getAuthenticatorId() override { return unsupported(); }
    ScopedAStatus invalidateAuthenticatorId() override { return unsupported(); }
    ScopedAStatus resetLockout(const keymaster::HardwareAuthToken&) override {
        return unsupported();
    }
    ScopedAStatus onPointerDown(int32_t, int32_t, int32_t, float, float) override {
        return unsupported();
    }
    ScopedAStatus onPointerUp(int32_t) override { return unsupported(); }
    ScopedAStatus onUiReady() override { return unsupported(); }
    // The variants with a context are separate interface methods, so each needs its own refusal;
    // they do not fall back to the ones without a context.
    ScopedAStatus authenticateWithContext(int64_t, const common::OperationContext&,
                                          Signal*) override {
        return unsupported();
    }
    ScopedAStatus enrollWithContext(const keymaster::HardwareAuthToken&,
                                    const common::OperationContext&, Signal*) override {
        return unsupported();
    }
    ScopedAStatus detectInteractionWithContext(const common::OperationContext&, Signal*) override {
        return unsupported();
    }
    ScopedAStatus onPointerDownWithContext(const platform_fp::PointerContext&) override {
        return unsupported();
    }
    ScopedAStatus onPointerUpWithContext(const platform_fp::PointerContext&) override {
        return unsupported();
    }
    ScopedAStatus onContextChanged(const common::OperationContext&) override {
        return unsupported();
    }
    // From here on come the vendor's additions to the session. Their int32_t output is left
    // unwritten, so a client has to check the status before it reads the value.
    ScopedAStatus checkNeedCalibrateFingerPrint(int32_t*) override { return unsupported(); }
    ScopedAStatus checkNeedReEnrollFinger(int32_t*) override { return unsupported(); }
    ScopedAStatus getFpOldData(std::vector<int32_t>*) override { return unsupported(); }
    ScopedAStatus getTokenLen(int32_t*) override { return unsupported(); }
    ScopedAStatus removeUserData(int32_t, const std::string&, int32_t*) override {
        return unsupported();
    }
    ScopedAStatus sendCmdToHal(int32_t, int32_t*) override { return unsupported(); }
    ScopedAStatus sendDataToHal(int32_t, const std::vector<uint8_t>&, int32_t*) override {
        return unsupported();
    }
    ScopedAStatus setCalibrateMode(int32_t, int32_t*) override { return unsupported(); }
    ScopedAStatus setKidsFingerprint(int32_t, int32_t*) override { return unsupported(); }
    ScopedAStatus setLivenessSwitch(int32_t, int32_t*) override { return unsupported(); }
    ScopedAStatus updateSecurityId(int64_t, int32_t*) override { return unsupported(); }
    ScopedAStatus verifyUser(const std::shared_ptr<vendor_fp::IFidoAuthenticationCallback>&,
                             int32_t, const std::string&, const std::vector<uint8_t>&,
                             int32_t*) override {
        return unsupported();
    }

  private:
    // Holds a reference to the client's callback for as long as the session exists.
    const std::shared_ptr<platform_fp::ISessionCallback> callback_;
    std::random_device random_;
};

// The entry point clients reach through the service manager. It stores nothing, so any number of
// sessions can exist side by side, each with its own callback.
class Fingerprint : public vendor_fp::BnFingerprint {
  public:
    ScopedAStatus getSensorProps(std::vector<platform_fp::SensorProps>* props) override {
        platform_fp::SensorProps sensor;
        // createSession accepts this id and no other, so the two have to change together.
        sensor.commonProps.sensorId = 0;
        sensor.commonProps.sensorStrength = common::SensorStrength::STRONG;
        // Reported to clients only; no code here counts enrolments against it, since enroll is
        // refused.
        sensor.commonProps.maxEnrollmentsPerUser = 5;
        sensor.sensorType = platform_fp::FingerprintSensorType::REAR;
        *props = {sensor};
        return ScopedAStatus::ok();
    }
    // The user id is ignored: sessions of different users behave alike, as no data is kept for any
    // of them.
    ScopedAStatus createSession(int32_t sensorId, int32_t /*userId*/,
                                const std::shared_ptr<platform_fp::ISessionCallback>& callback,
                                std::shared_ptr<vendor_fp::ISession>* session) override {
        // With sensor id 1, for example, or a null callback, the caller gets EX_ILLEGAL_ARGUMENT
        // and the session output is not assigned.
        if (sensorId != 0 || callback == nullptr) {
            return ScopedAStatus::fromExceptionCode(EX_ILLEGAL_ARGUMENT);
        }
        *session = ndk::SharedRefBase::make<Session>(callback);
        return ScopedAStatus::ok();
    }
};

}  // namespace

int main() {
    // Clients look the service up under this exact name, so a change here needs the same change in
    // the client.
    const std::string instance = std::string(vendor_fp::IFingerprint::descriptor) + "/minimal";
    auto service = ndk::SharedRefBase::make<Fingerprint>();
    // Threads first, so that the first request finds a thread to serve it.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    // asBinder returns a temporary owner that lives to the end of this expression, so the raw
    // pointer stays valid during the call. Registration makes the service reachable, so the object
    // is complete by then.
    if (AServiceManager_addService(service->asBinder().get(), instance.c_str()) != EX_NONE) {
        std::fprintf(stderr, "minimal-service: cannot register %s\n", instance.c_str());
        return 1;
    }
    std::printf("minimal-service: serving %s\n", instance.c_str());
    // The next call blocks for the life of the process; without the flush this line could sit in
    // the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
    ABinderProcess_joinThreadPool();  // the calling thread serves too, until the process ends
    // Reached only if the thread pool gives the main thread back, which counts as a failure
    // because the service is meant to run until killed.
    return 1;
}
