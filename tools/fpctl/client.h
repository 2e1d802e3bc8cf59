#pragma once

// fpctl's side of a connection to the fingerprint service: the service and session it talks
// to, the callback objects it hands the service, the log of callbacks received, the death
// notice of the service, and how statuses are shown and turned into exit codes.

#include <aidl/android/hardware/biometrics/common/ICancellationSignal.h>
#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include "json_mapping.h"
#include "values.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace fpctl {

namespace vendor_fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;
using Json = json::Json;

// Exit statuses of fpctl (the table in docs/fpctl.md and the man page).
enum ExitCode : int {
    kExitOk = 0,
    kExitServiceError = 1,  // the service answered with an error status
    kExitUsage = 2,         // fpctl refused the command, a script line or an argument
    kExitFailure = kExitUsage,
    kExitUnreachable = 3,    // not registered, not an IFingerprint, died, or the transport failed
    kExitTimedOut = 4,       // a call, wait, callback, dump or shell command outlasted --timeout
    kExitInterrupted = 130,  // Ctrl-C (128 + SIGINT, as a shell reports it)
};

// "status: OK", "status: EX_SERVICE_SPECIFIC (-8) service-specific 3 \"message\"",
// "transport: STATUS_DEAD_OBJECT (-32)".
std::string describeStatus(const ndk::ScopedAStatus& status);
int exitCodeFor(const ndk::ScopedAStatus& status);
// The same for the plain status codes of dump, shell and raw transactions.
std::string describeStatusCode(binder_status_t status);
int exitCodeFor(binder_status_t status);
// The status as the fields of a JSON object (status, code, serviceSpecific, message).
Json statusFields(const ndk::ScopedAStatus& status);

// One callback received from the service; args keep the callback's parameter names and hold
// the values' JSON forms, text is the call as a person reads it.
struct Event {
    std::string name;
    Json args;
    std::string text;
    std::chrono::system_clock::time_point time;
    bool printed = false;
    bool claimed = false;
};

// One argument of a callback, in both forms.
struct EventArg {
    template <class T>
    EventArg(const char* name, const T& value)
        : name(name), json(json::toJson(value)), text(textOf(value)) {}

    const char* name;
    Json json;
    std::string text;

  private:
    template <class T>
    static std::string textOf(const T& value) {
        if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
            return formatBytes(value);
        } else {
            return ::aidl::runtime::valueToString(value);
        }
    }
};

// Callbacks arrive on binder threads; only the main thread prints. Each received callback is
// kept until it is printed, and until an `expect` (or an operation that waits for its
// completion callback) has claimed it. Every arrival, and the service's death, makes wakeFd()
// readable so that a main thread waiting on input or on a callback prints at once.
class EventLog {
  public:
    EventLog();
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Records "name(arg=text, ...)", what `expect` matches against.
    void add(std::string name, std::initializer_list<EventArg> args = {});
    void serviceDied();
    void forgetDeath() { dead_.store(false, std::memory_order_release); }
    bool dead() const { return dead_.load(std::memory_order_acquire); }

    int wakeFd() const { return wakeFd_; }
    // Empties the wake descriptor; the caller then looks at what arrived.
    void clearWake();
    // Hands every callback not printed yet to print, oldest first.
    void drain(const std::function<void(const Event&)>& print);
    // Claims the oldest unclaimed callback called name whose text contains match.
    bool claim(const std::string& name, const std::string& match);

  private:
    void wake();

    std::mutex mutex_;
    std::deque<Event> events_;
    std::atomic<bool> dead_{false};
    int wakeFd_ = -1;
};

class SessionCallback
    : public ::aidl::android::hardware::biometrics::fingerprint::BnSessionCallback {
  public:
    explicit SessionCallback(EventLog* log) : log_(log) {}

    ndk::ScopedAStatus onChallengeGenerated(int64_t challenge) override;
    ndk::ScopedAStatus onChallengeRevoked(int64_t challenge) override;
    ndk::ScopedAStatus onAcquired(
            ::aidl::android::hardware::biometrics::fingerprint::AcquiredInfo info,
            int32_t vendorCode) override;
    ndk::ScopedAStatus onError(::aidl::android::hardware::biometrics::fingerprint::Error error,
                               int32_t vendorCode) override;
    ndk::ScopedAStatus onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) override;
    ndk::ScopedAStatus onAuthenticationSucceeded(
            int32_t enrollmentId,
            const ::aidl::android::hardware::keymaster::HardwareAuthToken& hat) override;
    ndk::ScopedAStatus onAuthenticationFailed() override;
    ndk::ScopedAStatus onLockoutTimed(int64_t durationMillis) override;
    ndk::ScopedAStatus onLockoutPermanent() override;
    ndk::ScopedAStatus onLockoutCleared() override;
    ndk::ScopedAStatus onInteractionDetected() override;
    ndk::ScopedAStatus onEnrollmentsEnumerated(const std::vector<int32_t>& enrollmentIds) override;
    ndk::ScopedAStatus onEnrollmentsRemoved(const std::vector<int32_t>& enrollmentIds) override;
    ndk::ScopedAStatus onAuthenticatorIdRetrieved(int64_t authenticatorId) override;
    ndk::ScopedAStatus onAuthenticatorIdInvalidated(int64_t newAuthenticatorId) override;
    ndk::ScopedAStatus onSessionClosed() override;

  private:
    ndk::ScopedAStatus record(const char* name, std::initializer_list<EventArg> args = {});
    EventLog* const log_;
};

class FidoCallback : public vendor_fp::BnFidoAuthenticationCallback {
  public:
    explicit FidoCallback(EventLog* log) : log_(log) {}

    ndk::ScopedAStatus onUserVerificationResult(int32_t result, int64_t id,
                                                const std::vector<uint8_t>& data,
                                                const std::vector<uint8_t>& extra) override;

  private:
    EventLog* const log_;
};

// The objects a call goes to and hands over, held for as long as the call runs: a call that
// outlasts its timeout keeps them alive after fpctl has moved on.
struct Peers {
    std::shared_ptr<vendor_fp::IFingerprint> fingerprint;
    std::shared_ptr<vendor_fp::ISession> session;
    std::shared_ptr<::aidl::android::hardware::biometrics::fingerprint::ISessionCallback>
            sessionCallback;
    std::shared_ptr<vendor_fp::IFidoAuthenticationCallback> fidoCallback;
};

// Everything one fpctl run holds on to.
struct Client {
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Takes the service's binder and links the death notice to it.
    void attach(ndk::SpAIBinder service);
    // Lets go of a dead service and everything of it, so that the next call finds it anew.
    void detach();
    Peers peers() const { return {fingerprint, session, sessionCallback, fidoCallback}; }

    EventLog events;
    ndk::SpAIBinder binder;  // the service's
    std::shared_ptr<vendor_fp::IFingerprint> fingerprint;
    std::shared_ptr<vendor_fp::ISession> session;
    std::shared_ptr<SessionCallback> sessionCallback =
            ndk::SharedRefBase::make<SessionCallback>(&events);
    std::shared_ptr<FidoCallback> fidoCallback = ndk::SharedRefBase::make<FidoCallback>(&events);
    // The signal the last enrol, authenticate or detect operation returned.
    std::shared_ptr<::aidl::android::hardware::biometrics::common::ICancellationSignal> signal;

  private:
    AIBinder_DeathRecipient* deathRecipient_;
};

}  // namespace fpctl
