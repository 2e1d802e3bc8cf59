#include "client.h"

#include "values.h"

#include <binder_host/status_names.h>

#include <cstdio>
#include <utility>

namespace fpctl {
namespace {

std::string named(const char* name, int32_t code) {
    return std::string(name != nullptr ? name : "UNNAMED") + " (" + std::to_string(code) + ")";
}

}  // namespace

std::string describeStatus(const ndk::ScopedAStatus& status) {
    if (status.isOk()) return "status: OK";
    const binder_exception_t exception = status.getExceptionCode();
    if (exception == EX_TRANSACTION_FAILED) {
        return "transport: " +
               named(binder_host::statusName(status.getStatus()), status.getStatus());
    }
    std::string text = "status: " + named(binder_host::exceptionName(exception), exception);
    if (exception == EX_SERVICE_SPECIFIC) {
        text += " service-specific " + std::to_string(status.getServiceSpecificError());
    }
    const std::string message = status.getMessage();
    if (!message.empty()) text += " \"" + message + "\"";
    return text;
}

int exitCodeFor(const ndk::ScopedAStatus& status) {
    if (status.isOk()) return kExitOk;
    return status.getExceptionCode() == EX_TRANSACTION_FAILED ? kExitFailure : kExitServiceError;
}

std::string describeStatusCode(binder_status_t status) {
    if (status == STATUS_OK) return "status: OK";
    const char* kind = exitCodeFor(status) == kExitFailure ? "transport: " : "status: ";
    return kind + named(binder_host::statusName(status), status);
}

int exitCodeFor(binder_status_t status) {
    switch (status) {
        case STATUS_OK:
            return kExitOk;
        case STATUS_DEAD_OBJECT:
        case STATUS_FAILED_TRANSACTION:
            return kExitFailure;
        default:
            return kExitServiceError;  // the service's handler said no
    }
}

void EventLog::add(std::string name, std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(Event{std::move(name), std::move(text)});
    }
    arrived_.notify_all();
}

void EventLog::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    flushLocked();
}

void EventLog::flushLocked() {
    for (Event& event : events_) {
        if (event.printed) continue;
        std::printf("callback: %s\n", event.text.c_str());
        event.printed = true;
    }
    std::fflush(stdout);
    while (!events_.empty() && events_.front().printed && events_.front().claimed) {
        events_.pop_front();
    }
}

bool EventLog::claimLocked(const std::string& name, const std::string& match) {
    for (Event& event : events_) {
        if (!event.claimed && event.name == name && event.text.find(match) != std::string::npos) {
            event.claimed = true;
            return true;
        }
    }
    return false;
}

bool EventLog::await(const std::string& name, const std::string& match,
                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        flushLocked();
        if (claimLocked(name, match)) return true;
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
            flushLocked();
            return claimLocked(name, match);  // it may have come just as the wait timed out
        }
    }
}

ndk::ScopedAStatus SessionCallback::record(const char* name, const std::string& arguments) {
    log_->add(name, std::string(name) + "(" + arguments + ")");
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus SessionCallback::onChallengeGenerated(int64_t challenge) {
    return record("onChallengeGenerated", "challenge=" + std::to_string(challenge));
}

ndk::ScopedAStatus SessionCallback::onChallengeRevoked(int64_t challenge) {
    return record("onChallengeRevoked", "challenge=" + std::to_string(challenge));
}

ndk::ScopedAStatus SessionCallback::onAcquired(platform_fp::AcquiredInfo info, int32_t vendorCode) {
    return record("onAcquired", "info=" + formatAcquiredInfo(info) +
                                        ", vendorCode=" + std::to_string(vendorCode));
}

ndk::ScopedAStatus SessionCallback::onError(platform_fp::Error error, int32_t vendorCode) {
    return record("onError",
                  "error=" + formatError(error) + ", vendorCode=" + std::to_string(vendorCode));
}

ndk::ScopedAStatus SessionCallback::onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) {
    return record("onEnrollmentProgress", "enrollmentId=" + std::to_string(enrollmentId) +
                                                  ", remaining=" + std::to_string(remaining));
}

ndk::ScopedAStatus SessionCallback::onAuthenticationSucceeded(
        int32_t enrollmentId, const keymaster::HardwareAuthToken& hat) {
    return record("onAuthenticationSucceeded",
                  "enrollmentId=" + std::to_string(enrollmentId) + ", hat=" + formatAuthToken(hat));
}

ndk::ScopedAStatus SessionCallback::onAuthenticationFailed() {
    return record("onAuthenticationFailed");
}

ndk::ScopedAStatus SessionCallback::onLockoutTimed(int64_t durationMillis) {
    return record("onLockoutTimed", "durationMillis=" + std::to_string(durationMillis));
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
    return record("onEnrollmentsEnumerated", "enrollmentIds=" + formatInts(enrollmentIds));
}

ndk::ScopedAStatus SessionCallback::onEnrollmentsRemoved(
        const std::vector<int32_t>& enrollmentIds) {
    return record("onEnrollmentsRemoved", "enrollmentIds=" + formatInts(enrollmentIds));
}

ndk::ScopedAStatus SessionCallback::onAuthenticatorIdRetrieved(int64_t authenticatorId) {
    return record("onAuthenticatorIdRetrieved",
                  "authenticatorId=" + std::to_string(authenticatorId));
}

ndk::ScopedAStatus SessionCallback::onAuthenticatorIdInvalidated(int64_t newAuthenticatorId) {
    return record("onAuthenticatorIdInvalidated",
                  "newAuthenticatorId=" + std::to_string(newAuthenticatorId));
}

ndk::ScopedAStatus SessionCallback::onSessionClosed() {
    return record("onSessionClosed");
}

ndk::ScopedAStatus FidoCallback::onUserVerificationResult(int32_t result, int64_t id,
                                                          const std::vector<uint8_t>& data,
                                                          const std::vector<uint8_t>& extra) {
    log_->add("onUserVerificationResult",
              "onUserVerificationResult(result=" + std::to_string(result) +
                      ", id=" + std::to_string(id) + ", data=" + formatBytes(data) +
                      ", extra=" + formatBytes(extra) + ")");
    return ndk::ScopedAStatus::ok();
}

}  // namespace fpctl
