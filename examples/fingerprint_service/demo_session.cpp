/*
 * Simulates one client's session on the sensor: requests arrive as binder calls, change state and
 * are answered through callbacks queued on the session's own worker. At most one operation waits
 * for a finger at a time; start() sets it up, touch() drives it, and its outcome, cancel() or
 * close() ends it. mutex_ guards the session's fields and stays held while the store is entered,
 * so the lock order is session first, store second. Users, lockouts and vendor settings live in
 * that store, which other sessions share. After close() further session requests fail with an
 * illegal-state status.
 */
#include "demo_session.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <utility>

namespace demo {
namespace {

using platform_fp::AcquiredInfo;
using platform_fp::Error;
using platform_fp::ISessionCallback;

// A signal bound to one operation of one session; cancelling a finished operation does nothing.
class DemoCancellationSignal : public common::BnCancellationSignal {
  public:
    DemoCancellationSignal(std::weak_ptr<DemoSession> session, uint64_t sequence)
        : session_(std::move(session)), sequence_(sequence) {}

    // Reports success whether or not the session still exists; lock() keeps it alive for the
    // length of the call.
    ndk::ScopedAStatus cancel() override {
        if (std::shared_ptr<DemoSession> session = session_.lock()) session->cancel(sequence_);
        return ndk::ScopedAStatus::ok();
    }

  private:
    // Weak, so a client that holds on to a signal does not keep the session alive.
    const std::weak_ptr<DemoSession> session_;
    const uint64_t sequence_;
};

ndk::ScopedAStatus illegalArgument(const std::string& message) {
    return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, message.c_str());
}

ndk::ScopedAStatus illegalState(const std::string& message) {
    return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, message.c_str());
}

// Read from the steady clock, so changing the wall clock neither shortens nor lengthens a lockout.
// The values mean nothing as dates.
int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint64_t mix(uint64_t x) {  // splitmix64 finaliser
    // Without this addition an input of 0 would come out as 0. Overflow wraps, as unsigned
    // arithmetic does.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A 32-byte tag over some words and bytes. Stands in for the HMAC a real sensor computes with a
// key shared with the keystore; it only has to be stable and depend on every input.
std::vector<uint8_t> demoTag(std::initializer_list<uint64_t> words,
                             const std::vector<uint8_t>& bytes = {}) {
    // Each word and byte is folded into the running state, so their order counts as well as their
    // values. The fixed start value gives even empty input a tag.
    uint64_t state = 0x76656c6b61667021ULL;
    for (uint64_t word : words) state = mix(state ^ word);
    for (uint8_t byte : bytes) state = mix(state ^ byte);
    std::vector<uint8_t> tag;
    tag.reserve(32);
    // Four rounds of eight bytes make up the 32. Shifting takes the low byte first, so the tag
    // does not depend on the machine's byte order.
    for (int block = 0; block < 4; ++block) {
        state = mix(state + static_cast<uint64_t>(block));
        for (int shift = 0; shift < 64; shift += 8) tag.push_back(uint8_t(state >> shift));
    }
    return tag;
}

// No timer ends a lockout: the first check at or after its end clears it. With lockoutEndMillis at
// 5000, a check at 4999 returns true, and one at 5000 resets the flag and the failure count and
// returns false. Because it may write to the record, call it from inside a store call.
bool isLockedOut(UserRecord& record, int64_t now) {
    if (record.lockedOut && now >= record.lockoutEndMillis) {
        record.lockedOut = false;
        record.failedAttempts = 0;
    }
    return record.lockedOut;
}

}  // namespace

// Each session has a worker of its own, so a client that is slow to take callbacks delays only its
// own deliveries.
DemoSession::DemoSession(int32_t sensorId, int32_t userId,
                         std::shared_ptr<ISessionCallback> callback,
                         std::shared_ptr<SensorStore> store)
    : sensorId_(sensorId),
      userId_(userId),
      callback_(std::move(callback)),
      store_(std::move(store)),
      worker_(SerialWorker::make(kMaxQueuedCallbacks)) {}

void DemoSession::notifyLocked(const char* what, Notify notify) {
    // The task holds the callback, not the session: a session its client has dropped goes at
    // once, not after its queued callbacks have run.
    deliverLocked(what,
                  [callback = callback_, notify = std::move(notify)] { return notify(*callback); });
}

// Call with mutex_ held: it guards dropping_, and posting under it keeps callbacks in the order of
// the state changes they report. The task runs later without mutex_, so a client can call back
// into the session from its callback. The pointer what is kept until then without a copy of the
// text, so pass a string literal.
void DemoSession::deliverLocked(const char* what, std::function<ndk::ScopedAStatus()> call) {
    const bool queued = worker_->post([what, call = std::move(call)] {
        ndk::ScopedAStatus status = call();
        if (!status.isOk()) {
            std::fprintf(stderr, "fingerprint-demo-service: %s to the client failed: %s\n", what,
                         status.getDescription().c_str());
        }
    });
    // As a device refuses one-way calls to a client whose buffer is full, a client that does
    // not take its callbacks loses the newest; said once for each run of them.
    if (!queued && !dropping_) {
        std::fprintf(stderr,
                     "fingerprint-demo-service: %s to the client dropped: %zu callbacks wait for "
                     "it already, or no thread could deliver them\n",
                     what, kMaxQueuedCallbacks);
    }
    // Three drops in a row print one line. The next task that is queued clears the flag, so a
    // later run of drops is reported again.
    dropping_ = !queued;
}

// Requests call this right after taking mutex_, so the answer holds until they release it.
ndk::ScopedAStatus DemoSession::checkOpenLocked() const {
    if (closed_) return illegalState("session is closed");
    return ndk::ScopedAStatus::ok();
}

// Shared path of enroll(), authenticate() and detectInteraction(). A closed or busy session fails
// the call itself. A full enrolment list or a lockout returns ok instead, is reported through a
// callback and yields a signal that cancels nothing.
ndk::ScopedAStatus DemoSession::start(Kind kind, int64_t operationId,
                                      std::shared_ptr<common::ICancellationSignal>* signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    if (operation_.kind != Kind::kNone) {
        return illegalState("another operation is in progress; cancel it first");
    }
    // A signal of sequence 0 refers to no operation: for requests that end at once.
    uint64_t sequence = 0;
    const int64_t now = nowMillis();
    bool refused = store_->with([&](SensorState& state) {
        // Null for a user without a record, who has neither enrolments nor a lockout and is
        // therefore not refused.
        UserRecord* record = state.find(userId_);
        if (kind == Kind::kEnroll && record != nullptr &&
            record->enrollments.size() >= SensorState::kMaxEnrollmentsPerUser) {
            notifyLocked("onError",
                         [](ISessionCallback& cb) { return cb.onError(Error::NO_SPACE, 0); });
            return true;
        }
        if (kind == Kind::kAuthenticate && record != nullptr && isLockedOut(*record, now)) {
            // Positive here, because isLockedOut() has just cleared any lockout whose end is not
            // after now.
            const int64_t remaining = record->lockoutEndMillis - now;
            notifyLocked("onLockoutTimed", [remaining](ISessionCallback& cb) {
                return cb.onLockoutTimed(remaining);
            });
            return true;
        }
        return false;
    });
    if (!refused) {
        // A fresh number for each accepted operation lets cancel() tell a stale signal from the
        // current one.
        sequence = nextSequence_++;
        // Starting from a new Operation forgets the finger of an earlier enrolment.
        operation_ = Operation{};
        operation_.kind = kind;
        operation_.sequence = sequence;
        operation_.operationId = operationId;
        operation_.remaining = kEnrollmentSteps;
    }
    *signal = ndk::SharedRefBase::make<DemoCancellationSignal>(ref<DemoSession>(), sequence);
    return ndk::ScopedAStatus::ok();
}

// True means that the session took the finger, even if the touch was rejected or matched nothing;
// false means that no operation was waiting. A detect operation ends on any touch, recognised or
// not.
bool DemoSession::touch(std::optional<int32_t> finger) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (operation_.kind) {
        case Kind::kNone:
            return false;
        case Kind::kEnroll:
            touchEnrollLocked(finger);
            return true;
        case Kind::kAuthenticate:
            touchAuthenticateLocked(finger);
            return true;
        case Kind::kDetect:
            notifyLocked("onInteractionDetected",
                         [](ISessionCallback& cb) { return cb.onInteractionDetected(); });
            endOperationLocked();
            return true;
    }
    return false;
}

// The first good touch fixes the finger and later ones must match it. With three touches to go,
// good ones report 2 and then 1, and the third stores the finger before reporting 0. Rejected
// touches leave the count alone.
void DemoSession::touchEnrollLocked(std::optional<int32_t> finger) {
    // An unreadable image, or a second finger in the middle of an enrolment, does not count.
    if (!finger || (operation_.finger >= 0 && *finger != operation_.finger)) {
        notifyLocked("onAcquired", [](ISessionCallback& cb) {
            return cb.onAcquired(AcquiredInfo::INSUFFICIENT, 0);
        });
        return;
    }
    operation_.finger = *finger;
    const int32_t id = *finger;
    const int32_t remaining = --operation_.remaining;
    notifyLocked("onAcquired",
                 [](ISessionCallback& cb) { return cb.onAcquired(AcquiredInfo::GOOD, 0); });
    if (remaining > 0) {
        notifyLocked("onEnrollmentProgress", [id, remaining](ISessionCallback& cb) {
            return cb.onEnrollmentProgress(id, remaining);
        });
        return;
    }
    // The limit is checked again because start() looked at it several touches ago, and another
    // session of the same user may have enrolled a finger since. A finger that is already enrolled
    // is replaced and needs no new room.
    bool stored = store_->with([&](SensorState& state) {
        UserRecord& record = state.user(userId_);
        if (record.enrollments.count(id) == 0 &&
            record.enrollments.size() >= SensorState::kMaxEnrollmentsPerUser) {
            return false;
        }
        // Records the security id the finger was enrolled under; getFpOldData() compares it with
        // the user's current one.
        record.enrollments[id] = record.securityId;
        record.authenticatorId = state.newAuthenticatorId();
        return true;
    });
    if (stored) {
        // Progress 0 tells the client that the enrolment is complete, so it is sent only once the
        // finger is stored.
        notifyLocked("onEnrollmentProgress",
                     [id](ISessionCallback& cb) { return cb.onEnrollmentProgress(id, 0); });
    } else {
        notifyLocked("onError",
                     [](ISessionCallback& cb) { return cb.onError(Error::NO_SPACE, 0); });
    }
    endOperationLocked();
}

// A match yields a token and ends the operation, while a failure leaves it waiting unless it
// brings on a lockout. Failures are counted in the user's record, so attempts made through
// different sessions add up.
void DemoSession::touchAuthenticateLocked(std::optional<int32_t> finger) {
    notifyLocked("onAcquired",
                 [](ISessionCallback& cb) { return cb.onAcquired(AcquiredInfo::GOOD, 0); });
    const int64_t now = nowMillis();
    std::optional<keymaster::HardwareAuthToken> token;
    bool lockedOut = false;
    store_->with([&](SensorState& state) {
        UserRecord& record = state.user(userId_);
        // An empty finger fails this test and goes on to count as a failed attempt.
        if (finger && record.enrollments.count(*finger) != 0) {
            record.failedAttempts = 0;
            // Minted inside the store call, so that both ids come from the same state of the
            // record.
            token = mintTokenLocked(operation_.operationId, record.authenticatorId,
                                    record.securityId);
            return;
        }
        // The count rises before the comparison: with a limit of 5, the fifth failure since the
        // last reset sets the lockout.
        if (++record.failedAttempts >= SensorState::kFailuresBeforeLockout) {
            record.lockedOut = true;
            record.lockoutEndMillis = now + kLockoutMillis;
            lockedOut = true;
        }
    });
    if (token) {
        // A token exists only if finger held a value, so the dereference needs no test of its own.
        const int32_t id = *finger;
        notifyLocked("onAuthenticationSucceeded",
                     [id, hat = std::move(*token)](ISessionCallback& cb) {
                         return cb.onAuthenticationSucceeded(id, hat);
                     });
        endOperationLocked();
        return;
    }
    notifyLocked("onAuthenticationFailed",
                 [](ISessionCallback& cb) { return cb.onAuthenticationFailed(); });
    if (lockedOut) {
        notifyLocked("onLockoutTimed",
                     [](ISessionCallback& cb) { return cb.onLockoutTimed(kLockoutMillis); });
        endOperationLocked();
    }
    // Otherwise the operation keeps waiting for the next finger, as a sensor does.
}

// userId carries the security id, not the Android user number. The tag comes last because it
// covers the challenge, both ids and the timestamp, which must be set by then.
keymaster::HardwareAuthToken DemoSession::mintTokenLocked(int64_t challenge,
                                                          int64_t authenticatorId,
                                                          int64_t securityId) {
    keymaster::HardwareAuthToken hat;
    hat.challenge = challenge;
    hat.userId = securityId;
    hat.authenticatorId = authenticatorId;
    hat.authenticatorType = keymaster::HardwareAuthenticatorType::FINGERPRINT;
    hat.timestamp.milliSeconds = nowMillis();
    // The casts are required: a braced list of uint64_t does not accept signed variables without
    // them.
    hat.mac = demoTag({uint64_t(hat.challenge), uint64_t(hat.userId), uint64_t(authenticatorId),
                       uint64_t(hat.timestamp.milliSeconds)});
    return hat;
}

// An operation that has ended or been followed by another is left alone: a signal for sequence 3
// does nothing once sequence 4 is running.
void DemoSession::cancel(uint64_t sequence) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (operation_.kind == Kind::kNone || operation_.sequence != sequence) return;
    notifyLocked("onError", [](ISessionCallback& cb) { return cb.onError(Error::CANCELED, 0); });
    endOperationLocked();
}

std::string DemoSession::describe() {
    // Indexed by the numeric value of Kind, so the names must stay in the enum's order and a new
    // kind needs a name here.
    static const char* const kKindNames[] = {"idle", "enrolling", "authenticating",
                                             "detecting interaction"};
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    out << "  session sensor=" << sensorId_ << " user=" << userId_ << ": "
        << (closed_ ? "closed" : kKindNames[static_cast<int>(operation_.kind)]);
    // A negative finger in this text means that no good touch has come yet.
    if (operation_.kind == Kind::kEnroll) {
        out << " (finger " << operation_.finger << ", " << operation_.remaining
            << " touches to go)";
    }
    if (operation_.kind == Kind::kAuthenticate)
        out << " (operation " << operation_.operationId << ")";
    out << ", challenges=" << challenges_.size() << ", context: " << lastContext_
        << ", pointer: " << lastPointer_ << "\n";
    return out.str();
}

// Standard operations.

ndk::ScopedAStatus DemoSession::generateChallenge() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    // The shift clears the top bit, so the challenge does not turn negative when it becomes a
    // signed number.
    const int64_t challenge = store_->with(
            [](SensorState& state) { return static_cast<int64_t>(state.random() >> 1); });
    // Remembered until revokeChallenge() takes it out; describe() prints how many are left.
    challenges_.insert(challenge);
    notifyLocked("onChallengeGenerated",
                 [challenge](ISessionCallback& cb) { return cb.onChallengeGenerated(challenge); });
    return ndk::ScopedAStatus::ok();
}

// Revoking a challenge that is unknown or already revoked erases nothing and is still answered
// with the callback.
ndk::ScopedAStatus DemoSession::revokeChallenge(int64_t challenge) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    challenges_.erase(challenge);
    notifyLocked("onChallengeRevoked",
                 [challenge](ISessionCallback& cb) { return cb.onChallengeRevoked(challenge); });
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::enroll(const keymaster::HardwareAuthToken& /*hat*/,
                                       std::shared_ptr<common::ICancellationSignal>* signal) {
    // The demo has no keystore to check the token against.
    return start(Kind::kEnroll, 0, signal);
}

// operationId comes back to the client as the challenge of the token minted on a match.
ndk::ScopedAStatus DemoSession::authenticate(int64_t operationId,
                                             std::shared_ptr<common::ICancellationSignal>* signal) {
    return start(Kind::kAuthenticate, operationId, signal);
}

ndk::ScopedAStatus DemoSession::detectInteraction(
        std::shared_ptr<common::ICancellationSignal>* signal) {
    return start(Kind::kDetect, 0, signal);
}

// A user without a record is answered with an empty list, not with an error.
ndk::ScopedAStatus DemoSession::enumerateEnrollments() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    std::vector<int32_t> ids = store_->with([this](SensorState& state) {
        std::vector<int32_t> result;
        if (const UserRecord* record = state.find(userId_)) {
            for (const auto& entry : record->enrollments) result.push_back(entry.first);
        }
        return result;
    });
    notifyLocked("onEnrollmentsEnumerated", [ids = std::move(ids)](ISessionCallback& cb) {
        return cb.onEnrollmentsEnumerated(ids);
    });
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::removeEnrollments(const std::vector<int32_t>& enrollmentIds) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    std::vector<int32_t> removed = store_->with([&](SensorState& state) {
        std::vector<int32_t> result;
        UserRecord* record = state.find(userId_);
        if (record == nullptr) return result;
        for (int32_t id : enrollmentIds) {
            // Only ids that were really there are reported: asking for 3, 3 and 9 with just 3
            // enrolled gives back a single 3.
            if (record->enrollments.erase(id) != 0) result.push_back(id);
        }
        // With the last finger gone the id returns to 0, which getAuthenticatorId() also gives for
        // a user without a record. While other fingers remain, the id is unchanged.
        if (record->enrollments.empty()) record->authenticatorId = 0;
        return result;
    });
    notifyLocked("onEnrollmentsRemoved", [removed = std::move(removed)](ISessionCallback& cb) {
        return cb.onEnrollmentsRemoved(removed);
    });
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::getAuthenticatorId() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    const int64_t id = store_->with([this](SensorState& state) {
        const UserRecord* record = state.find(userId_);
        return record != nullptr ? record->authenticatorId : 0;
    });
    notifyLocked("onAuthenticatorIdRetrieved",
                 [id](ISessionCallback& cb) { return cb.onAuthenticatorIdRetrieved(id); });
    return ndk::ScopedAStatus::ok();
}

// Only the id is replaced. The enrolments stay, and tokens minted afterwards carry the new id.
ndk::ScopedAStatus DemoSession::invalidateAuthenticatorId() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    const int64_t id = store_->with([this](SensorState& state) {
        UserRecord& record = state.user(userId_);
        record.authenticatorId = state.newAuthenticatorId();
        return record.authenticatorId;
    });
    notifyLocked("onAuthenticatorIdInvalidated",
                 [id](ISessionCallback& cb) { return cb.onAuthenticatorIdInvalidated(id); });
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::resetLockout(const keymaster::HardwareAuthToken& /*hat*/) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    // lockoutEndMillis can keep its old value, since it is read only while lockedOut is true. The
    // callback below follows even when there was nothing to clear.
    store_->with([this](SensorState& state) {
        if (UserRecord* record = state.find(userId_)) {
            record->failedAttempts = 0;
            record->lockedOut = false;
        }
    });
    notifyLocked("onLockoutCleared", [](ISessionCallback& cb) { return cb.onLockoutCleared(); });
    return ndk::ScopedAStatus::ok();
}

// A waiting operation is cancelled first, so onError is queued ahead of onSessionClosed. Nothing
// is posted after that one, because later requests, a second close() included, fail the open
// check.
ndk::ScopedAStatus DemoSession::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    if (operation_.kind != Kind::kNone) {
        notifyLocked("onError",
                     [](ISessionCallback& cb) { return cb.onError(Error::CANCELED, 0); });
        endOperationLocked();
    }
    closed_ = true;
    notifyLocked("onSessionClosed", [](ISessionCallback& cb) { return cb.onSessionClosed(); });
    return ndk::ScopedAStatus::ok();
}

// The display tells the sensor where the finger is; the demo's touches come from the shell, so
// these are only recorded for the dump.

ndk::ScopedAStatus DemoSession::onPointerDown(int32_t pointerId, int32_t x, int32_t y, float minor,
                                              float major) {
    // Locking is left to onPointerDownWithContext(); taking mutex_ here as well would deadlock, as
    // a std::mutex is not recursive.
    platform_fp::PointerContext pointer;
    pointer.pointerId = pointerId;
    pointer.x = static_cast<float>(x);
    pointer.y = static_cast<float>(y);
    pointer.minor = minor;
    pointer.major = major;
    return onPointerDownWithContext(pointer);
}

ndk::ScopedAStatus DemoSession::onPointerUp(int32_t pointerId) {
    // Fields other than the pointer id keep their defaults, and the dump shows them that way.
    platform_fp::PointerContext pointer;
    pointer.pointerId = pointerId;
    return onPointerUpWithContext(pointer);
}

ndk::ScopedAStatus DemoSession::onUiReady() {
    // There is no state to change, so the call only tells the client whether the session is still
    // open.
    std::lock_guard<std::mutex> lock(mutex_);
    return checkOpenLocked();
}

ndk::ScopedAStatus DemoSession::authenticateWithContext(
        int64_t operationId, const common::OperationContext& context,
        std::shared_ptr<common::ICancellationSignal>* signal) {
    // onContextChanged() releases mutex_ before authenticate() takes it, so another call can come
    // in between. The context stays recorded even if the operation is then turned down.
    if (ndk::ScopedAStatus status = onContextChanged(context); !status.isOk()) return status;
    return authenticate(operationId, signal);
}

ndk::ScopedAStatus DemoSession::enrollWithContext(
        const keymaster::HardwareAuthToken& hat, const common::OperationContext& context,
        std::shared_ptr<common::ICancellationSignal>* signal) {
    // Two separately locked steps, as in authenticateWithContext(); a closed session fails at the
    // first and leaves signal untouched.
    if (ndk::ScopedAStatus status = onContextChanged(context); !status.isOk()) return status;
    return enroll(hat, signal);
}

ndk::ScopedAStatus DemoSession::detectInteractionWithContext(
        const common::OperationContext& context,
        std::shared_ptr<common::ICancellationSignal>* signal) {
    if (ndk::ScopedAStatus status = onContextChanged(context); !status.isOk()) return status;
    return detectInteraction(signal);
}

ndk::ScopedAStatus DemoSession::onPointerDownWithContext(
        const platform_fp::PointerContext& context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    // Down and up events share this one string, so the newest replaces the one before it.
    lastPointer_ = "down " + context.toString();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::onPointerUpWithContext(const platform_fp::PointerContext& context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    lastPointer_ = "up " + context.toString();
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::onContextChanged(const common::OperationContext& context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    lastContext_ = context.toString();
    return ndk::ScopedAStatus::ok();
}

// Vendor operations. Each answers from the sensor's state; an int result of 0 means done.

ndk::ScopedAStatus DemoSession::checkNeedCalibrateFingerPrint(int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    *result = store_->with([](SensorState& state) { return state.settings.calibrated ? 0 : 1; });
    return ndk::ScopedAStatus::ok();
}

// One finger enrolled under another security id is enough to answer 1. mutex_ is not taken here
// because getFpOldData() takes it.
ndk::ScopedAStatus DemoSession::checkNeedReEnrollFinger(int32_t* result) {
    std::vector<int32_t> old;
    if (ndk::ScopedAStatus status = getFpOldData(&old); !status.isOk()) return status;
    *result = old.empty() ? 0 : 1;
    return ndk::ScopedAStatus::ok();
}

// Old means enrolled under a security id other than the user's current one. Finger 5, enrolled
// under id 10, is listed after updateSecurityId(20); enrolling 5 again stores 20 with it and takes
// it off the list.
ndk::ScopedAStatus DemoSession::getFpOldData(std::vector<int32_t>* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    *result = store_->with([this](SensorState& state) {
        std::vector<int32_t> old;
        if (const UserRecord* record = state.find(userId_)) {
            for (const auto& [id, securityId] : record->enrollments) {
                if (securityId != record->securityId) old.push_back(id);
            }
        }
        return old;
    });
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::getTokenLen(int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    *result = kAuthTokenLength;
    return ndk::ScopedAStatus::ok();
}

// Works on the userId passed in, which may differ from the session's own. The whole record goes,
// lockout state and security id included.
ndk::ScopedAStatus DemoSession::removeUserData(int32_t userId, const std::string& path,
                                               int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    const int32_t removed = store_->with([userId](SensorState& state) {
        auto it = state.users.find(userId);
        // -1 marks a missing record, to tell it from one without enrolments, which is erased and
        // gives 0.
        if (it == state.users.end()) return -1;
        const auto count = static_cast<int32_t>(it->second.enrollments.size());
        state.users.erase(it);
        return count;
    });
    if (removed < 0) {
        // path serves only to complete the message; nothing is looked up there.
        const std::string message =
                "no data for user " + std::to_string(userId) + (path.empty() ? "" : " at " + path);
        return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(kErrorNoUserData,
                                                                       message.c_str());
    }
    *result = removed;
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::sendCmdToHal(int32_t command, int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    if (command < 0) return illegalArgument("HAL commands are not negative");
    // The command is noted and counted, and nothing acts on it.
    store_->with([command](SensorState& state) {
        state.settings.lastHalCommand = command;
        ++state.settings.halCommands;
    });
    *result = 0;
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::sendDataToHal(int32_t type, const std::vector<uint8_t>& data,
                                              int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    // The payload is not kept, only its type and a running total: calls with 100 and 50 bytes add
    // 150 to halDataBytes.
    store_->with([&](SensorState& state) {
        state.settings.lastHalDataType = type;
        state.settings.halDataBytes += static_cast<int64_t>(data.size());
    });
    *result = static_cast<int32_t>(data.size());  // bytes taken
    return ndk::ScopedAStatus::ok();
}

// Common path of the range-checked setters. The bounds are inclusive and tested before the store
// is entered, so a bad value changes nothing: 2 for setKidsFingerprint fails with
// "setKidsFingerprint takes 0..1, not 2". apply runs with mutex_ held and must not call back into
// the session.
ndk::ScopedAStatus DemoSession::setSetting(const char* name, int32_t value, int32_t lowest,
                                           int32_t highest,
                                           const std::function<void(VendorSettings&)>& apply,
                                           int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    if (value < lowest || value > highest) {
        return illegalArgument(std::string(name) + " takes " + std::to_string(lowest) + ".." +
                               std::to_string(highest) + ", not " + std::to_string(value));
    }
    store_->with([&](SensorState& state) { apply(state.settings); });
    *result = 0;
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoSession::setCalibrateMode(int32_t mode, int32_t* result) {
    // 0 normal, 1 calibrate, 2 factory calibration; either calibration satisfies the check.
    return setSetting(
            "setCalibrateMode", mode, 0, 2,
            [mode](VendorSettings& settings) {
                settings.calibrateMode = mode;
                // Going back to mode 0 does not clear this, so checkNeedCalibrateFingerPrint()
                // keeps answering 0 after one calibration.
                if (mode != 0) settings.calibrated = true;
            },
            result);
}

// Like the other vendor settings, this belongs to the sensor's state and not to the session's
// user, so it outlasts the session.
ndk::ScopedAStatus DemoSession::setKidsFingerprint(int32_t value, int32_t* result) {
    return setSetting(
            "setKidsFingerprint", value, 0, 1,
            [value](VendorSettings& settings) { settings.kidsFingerprint = value; }, result);
}

ndk::ScopedAStatus DemoSession::setLivenessSwitch(int32_t value, int32_t* result) {
    return setSetting(
            "setLivenessSwitch", value, 0, 1,
            [value](VendorSettings& settings) { settings.livenessSwitch = value; }, result);
}

// Enrolments keep the id they were made under, so a change makes them show up in getFpOldData().
// Tokens minted afterwards carry the new id.
ndk::ScopedAStatus DemoSession::updateSecurityId(int64_t securityId, int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    store_->with([&](SensorState& state) { state.user(userId_).securityId = securityId; });
    *result = 0;
    return ndk::ScopedAStatus::ok();
}

// Needs no finger and leaves a waiting operation as it is: the verdict comes from the stored
// record alone.
ndk::ScopedAStatus DemoSession::verifyUser(
        const std::shared_ptr<vendor_fp::IFidoAuthenticationCallback>& callback, int32_t flags,
        const std::string& appId, const std::vector<uint8_t>& challenge, int32_t* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ndk::ScopedAStatus status = checkOpenLocked(); !status.isOk()) return status;
    if (callback == nullptr) return illegalArgument("verifyUser needs a callback");
    // The user counts as verified when they have an enrolled finger and are not locked out;
    // the verdict carries the authenticator id and a tag binding it to the request.
    const int64_t now = nowMillis();
    // Stands if the lambda returns early, so a lack of enrolments is reported ahead of a lockout,
    // with an authenticator id of 0.
    int32_t verdict = kVerifyNoEnrollment;
    int64_t authenticatorId = 0;
    store_->with([&](SensorState& state) {
        UserRecord* record = state.find(userId_);
        if (record == nullptr || record->enrollments.empty()) return;
        authenticatorId = record->authenticatorId;
        // The check also clears a lockout that has run out, so such a user passes.
        verdict = isLockedOut(*record, now) ? kVerifyLockedOut : kVerifyOk;
    });
    // App id first, challenge second: the tag depends on the order, so anyone recomputing it must
    // join them the same way.
    std::vector<uint8_t> request(appId.begin(), appId.end());
    request.insert(request.end(), challenge.begin(), challenge.end());
    std::vector<uint8_t> tag =
            demoTag({uint64_t(verdict), uint64_t(authenticatorId), uint64_t(flags)}, request);
    // Goes straight to deliverLocked() because the answer is for the callback passed in, not the
    // session's own. It still uses the session's queue, so it keeps its place among the other
    // callbacks and is dropped if that queue is full. The task copies what it needs, since the
    // arguments may be gone when it runs.
    deliverLocked("onUserVerificationResult", [callback, verdict, authenticatorId, challenge,
                                               tag = std::move(tag)] {
        return callback->onUserVerificationResult(verdict, authenticatorId, challenge, tag);
    });
    *result = 0;  // accepted; the verdict follows through the callback
    return ndk::ScopedAStatus::ok();
}

}  // namespace demo
