#include "client.h"

#include "values.h"

#include <binder_host/status_names.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace fpctl {
namespace {

// The number is kept beside the name, so a code without a name stays readable: a null name with
// code 7 gives "UNNAMED (7)".
std::string named(const char* name, int32_t code) {
    return std::string(name != nullptr ? name : "UNNAMED") + " (" + std::to_string(code) + ")";
}

// The cookie is the address of the Client's events member, as passed to AIBinder_linkToDeath, so
// the cast must match that type.
void onServiceDied(void* cookie) {
    static_cast<EventLog*>(cookie)->serviceDied();
}

}  // namespace

std::string describeStatus(const ndk::ScopedAStatus& status) {
    if (status.isOk()) return "status: OK";
    const binder_exception_t exception = status.getExceptionCode();
    // With this exception the transaction itself failed, so the useful detail is the status code
    // and not the exception code. Other exceptions came back as a reply and are named by exception
    // below.
    if (exception == EX_TRANSACTION_FAILED) {
        return "transport: " +
               named(binder_host::statusName(status.getStatus()), status.getStatus());
    }
    std::string text = "status: " + named(binder_host::exceptionName(exception), exception);
    // The service-specific number only carries meaning with this exception, so it is left out for
    // the others.
    if (exception == EX_SERVICE_SPECIFIC) {
        text += " service-specific " + std::to_string(status.getServiceSpecificError());
    }
    const std::string message = status.getMessage();
    if (!message.empty()) text += " \"" + message + "\"";
    return text;
}

// Follows the same three cases as describeStatus, so text and JSON output agree. Keys appear only
// when they apply: a success has "status" alone, and "transport" is present only, as true, when
// the transaction failed.
Json statusFields(const ndk::ScopedAStatus& status) {
    Json fields = Json::object();
    if (status.isOk()) {
        fields["status"] = "OK";
        return fields;
    }
    const binder_exception_t exception = status.getExceptionCode();
    if (exception == EX_TRANSACTION_FAILED) {
        const char* name = binder_host::statusName(status.getStatus());
        fields["status"] = name != nullptr ? name : "UNNAMED";
        fields["code"] = status.getStatus();
        fields["transport"] = true;
        return fields;
    }
    const char* name = binder_host::exceptionName(exception);
    fields["status"] = name != nullptr ? name : "UNNAMED";
    fields["code"] = exception;
    if (exception == EX_SERVICE_SPECIFIC) {
        fields["serviceSpecific"] = status.getServiceSpecificError();
    }
    const std::string message = status.getMessage();
    if (!message.empty()) fields["message"] = message;
    return fields;
}

int exitCodeFor(const ndk::ScopedAStatus& status) {
    if (status.isOk()) return kExitOk;
    return status.getExceptionCode() == EX_TRANSACTION_FAILED ? kExitUnreachable
                                                              : kExitServiceError;
}

std::string describeStatusCode(binder_status_t status) {
    if (status == STATUS_OK) return "status: OK";
    const char* kind = exitCodeFor(status) == kExitUnreachable ? "transport: " : "status: ";
    return kind + named(binder_host::statusName(status), status);
}

int exitCodeFor(binder_status_t status) {
    switch (status) {
        case STATUS_OK:
            return kExitOk;
        case STATUS_DEAD_OBJECT:
        case STATUS_FAILED_TRANSACTION:
            return kExitUnreachable;
        default:
            return kExitServiceError;  // the service's handler said no
    }
}

// Non-blocking mode keeps clearWake() from hanging when nothing has arrived, and wake() from
// stalling a binder thread on a full counter.
EventLog::EventLog() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventLog::~EventLog() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void EventLog::wake() {
    // An eventfd takes exactly eight bytes and adds them to its counter, so several wakes before a
    // read merge into one readable state.
    const uint64_t one = 1;
    // A full counter still reads as readable: nothing is lost when the write fails.
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
}

// One read returns the whole count and resets it to zero. Clear first and look at the log
// afterwards: an event added in between raises the descriptor again, whereas clearing last could
// swallow its wake.
void EventLog::clearWake() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
}

void EventLog::add(std::string name, std::initializer_list<EventArg> args) {
    Json fields = Json::object();
    std::string text = name + "(";
    const char* separator = "";
    for (const EventArg& arg : args) {
        fields[arg.name] = arg.json;
        text += separator + std::string(arg.name) + "=" + arg.text;
        separator = ", ";
    }
    text += ")";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(Event{std::move(name), std::move(fields), std::move(text),
                                std::chrono::system_clock::now()});
    }
    wake();
}

void EventLog::serviceDied() {
    // The flag is stored before the wake, so a thread woken by it sees dead() return true.
    dead_.store(true, std::memory_order_release);
    wake();
}

// print runs with the mutex held, so it must not call add, drain or claim on this log, which would
// deadlock. Binder threads adding events wait until printing is done.
void EventLog::drain(const std::function<void(const Event&)>& print) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Event& event : events_) {
        if (event.printed) continue;
        print(event);
        event.printed = true;
    }
    // Removal stops at the first event still unclaimed. If A is unclaimed and B behind it is
    // printed and claimed, both stay; once A is claimed, the next drain removes both.
    while (!events_.empty() && events_.front().printed && events_.front().claimed) {
        events_.pop_front();
    }
}

bool EventLog::claim(const std::string& name, const std::string& match) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Event& event : events_) {
        if (!event.claimed && event.name == name && event.text.find(match) != std::string::npos) {
            event.claimed = true;
            return true;
        }
    }
    return false;
}

Client::Client() : deathRecipient_(AIBinder_DeathRecipient_new(onServiceDied)) {}

Client::~Client() {
    // The cookie points at events, so the link is taken back here, before the members are
    // destroyed.
    if (binder.get() != nullptr) AIBinder_unlinkToDeath(binder.get(), deathRecipient_, &events);
    AIBinder_DeathRecipient_delete(deathRecipient_);
}

// Expects no binder to be held: an earlier one is replaced without being unlinked, so call
// detach() first.
void Client::attach(ndk::SpAIBinder service) {
    binder = std::move(service);
    // A service already gone is seen by the first call; the notice is for waits.
    AIBinder_linkToDeath(binder.get(), deathRecipient_, &events);
}

// Unlinking needs the old binder, so it comes before the binder is dropped. The death flag is
// cleared last, or the next connection would start out looking dead. Logged events are kept and
// can still be printed or claimed.
void Client::detach() {
    if (binder.get() != nullptr) AIBinder_unlinkToDeath(binder.get(), deathRecipient_, &events);
    signal.reset();
    session.reset();
    fingerprint.reset();
    binder.set(nullptr);
    events.forgetDeath();
}

ndk::ScopedAStatus SessionCallback::record(const char* name, std::initializer_list<EventArg> args) {
    log_->add(name, args);
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus SessionCallback::onChallengeGenerated(int64_t challenge) {
    // A braced list of pairs that start with a string becomes a JSON object, so the key is what
    // eventText shows before "=".
    return record("onChallengeGenerated", {{"challenge", challenge}});
}

ndk::ScopedAStatus SessionCallback::onChallengeRevoked(int64_t challenge) {
    return record("onChallengeRevoked", {{"challenge", challenge}});
}

ndk::ScopedAStatus SessionCallback::onAcquired(platform_fp::AcquiredInfo info, int32_t vendorCode) {
    return record("onAcquired", {{"info", info}, {"vendorCode", vendorCode}});
}

ndk::ScopedAStatus SessionCallback::onError(platform_fp::Error error, int32_t vendorCode) {
    return record("onError", {{"error", error}, {"vendorCode", vendorCode}});
}

ndk::ScopedAStatus SessionCallback::onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) {
    return record("onEnrollmentProgress",
                  {{"enrollmentId", enrollmentId}, {"remaining", remaining}});
}

ndk::ScopedAStatus SessionCallback::onAuthenticationSucceeded(
        int32_t enrollmentId, const keymaster::HardwareAuthToken& hat) {
    return record("onAuthenticationSucceeded", {{"enrollmentId", enrollmentId}, {"hat", hat}});
}

ndk::ScopedAStatus SessionCallback::onAuthenticationFailed() {
    return record("onAuthenticationFailed");
}

ndk::ScopedAStatus SessionCallback::onLockoutTimed(int64_t durationMillis) {
    return record("onLockoutTimed", {{"durationMillis", durationMillis}});
}

ndk::ScopedAStatus SessionCallback::onLockoutPermanent() {
    return record("onLockoutPermanent");
}

ndk::ScopedAStatus SessionCallback::onLockoutCleared() {
    return record("onLockoutCleared");
}

ndk::ScopedAStatus SessionCallback::onInteractionDetected() {
    return record("onInteractionDetected");
}

ndk::ScopedAStatus SessionCallback::onEnrollmentsEnumerated(
        const std::vector<int32_t>& enrollmentIds) {
    // The vector becomes a JSON array, which argText later shows as "[1, 2]".
    return record("onEnrollmentsEnumerated", {{"enrollmentIds", enrollmentIds}});
}

ndk::ScopedAStatus SessionCallback::onEnrollmentsRemoved(
        const std::vector<int32_t>& enrollmentIds) {
    return record("onEnrollmentsRemoved", {{"enrollmentIds", enrollmentIds}});
}

ndk::ScopedAStatus SessionCallback::onAuthenticatorIdRetrieved(int64_t authenticatorId) {
    return record("onAuthenticatorIdRetrieved", {{"authenticatorId", authenticatorId}});
}

ndk::ScopedAStatus SessionCallback::onAuthenticatorIdInvalidated(int64_t newAuthenticatorId) {
    return record("onAuthenticatorIdInvalidated", {{"newAuthenticatorId", newAuthenticatorId}});
}

ndk::ScopedAStatus SessionCallback::onSessionClosed() {
    return record("onSessionClosed");
}

ndk::ScopedAStatus FidoCallback::onUserVerificationResult(int32_t result, int64_t id,
                                                          const std::vector<uint8_t>& data,
                                                          const std::vector<uint8_t>& extra) {
    log_->add("onUserVerificationResult",
              {{"result", result}, {"id", id}, {"data", data}, {"extra", extra}});
    return ndk::ScopedAStatus::ok();
}

}  // namespace fpctl
