/*
 * Records the callbacks a service makes and lets a test wait for them. An override passes its
 * arguments to record(), which renders them as text, keeps a typed copy and has add() append both
 * to the shared state and wake the waiters. The waiting methods share one scheme: fix a deadline,
 * look at the state under the lock, then sleep for the time that is left. An arrival is marked
 * taken when take() or expectSequence() consumes it, and stays in the list for failure messages. A
 * death notice sets a flag that ends those two waits early.
 */
#include <fingerprint_testkit/recording_callback.h>

#include <aidl/runtime/parcelable.h>

#include <android/binder_ibinder.h>

#include <gtest/gtest.h>

#include <utility>

#include "mutex.h"

namespace fingerprint_testkit {

using binder_host::CondVar;
using binder_host::Mutex;
using binder_host::MutexLock;
using Clock = std::chrono::steady_clock;

// Shared with the death recipient's cookie, which may outlive the callback object by a
// notification already under way.
struct RecordingSessionCallback::State {
    Mutex mutex;
    // Notified after an arrival is added and after serviceDied is set, the two changes a waiter
    // can be waiting for.
    CondVar changed;
    std::vector<Arrival> arrivals GUARDED_BY(mutex);
    bool serviceDied GUARDED_BY(mutex) = false;
    // Made by the first watchService() with a binder and shared by later ones; null until then,
    // which the destructor checks.
    AIBinder_DeathRecipient* recipient = nullptr;
    // Holds a reference to each watched binder, since a death link lasts no longer than the proxy
    // it was made on.
    std::vector<ndk::SpAIBinder> watched;  // the test's thread only

    // Lists arrivals in order with a star on those not yet taken: a taken first and an untaken
    // second give "onChallengeGenerated(5), *onChallengeRevoked(5)".
    std::string describeLocked() const REQUIRES(mutex) {
        std::string text;
        for (const Arrival& arrival : arrivals) {
            if (!text.empty()) text += ", ";
            if (!arrival.taken) text += "*";
            text += arrival.text;
        }
        return text.empty() ? "nothing" : text;
    }
};

namespace {

// cookie is the State that watchService() passed when linking. The flag is never cleared, so later
// waits see the death as well.
void onServiceDied(void* cookie) {
    auto* state = static_cast<RecordingSessionCallback::State*>(cookie);
    MutexLock lock(state->mutex);
    state->serviceDied = true;
    state->changed.notifyAll();
}

std::string millis(std::chrono::milliseconds period) {
    return std::to_string(period.count()) + " ms";
}

}  // namespace

RecordingSessionCallback::RecordingSessionCallback() : state_(std::make_shared<State>()) {}

RecordingSessionCallback::~RecordingSessionCallback() {
    // Deleting the recipient unlinks it from every binder, so no notification reaches a freed
    // state.
    if (state_->recipient != nullptr) AIBinder_DeathRecipient_delete(state_->recipient);
}

void RecordingSessionCallback::watchService(const ndk::SpAIBinder& binder) {
    if (binder.get() == nullptr) return;
    if (state_->recipient == nullptr)
        state_->recipient = AIBinder_DeathRecipient_new(&onServiceDied);
    // A local binder cannot die apart from this process: linking it is refused, and nothing is
    // lost.
    AIBinder_linkToDeath(binder.get(), state_->recipient, state_.get());
    state_->watched.push_back(binder);
}

bool RecordingSessionCallback::serviceDied() const {
    MutexLock lock(state_->mutex);
    return state_->serviceDied;
}

// The flag is tested before the clock, so a death already noticed succeeds even with a zero
// timeout. The loop absorbs wake-ups caused by arriving callbacks.
bool RecordingSessionCallback::waitForServiceDeath(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    MutexLock lock(state_->mutex);
    while (!state_->serviceDied) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            ADD_FAILURE() << "the service did not die within " << millis(timeout);
            return false;
        }
        state_->changed.waitFor(state_->mutex, deadline - now);
    }
    return true;
}

std::vector<Arrival> RecordingSessionCallback::arrivals() const {
    MutexLock lock(state_->mutex);
    return state_->arrivals;
}

std::string RecordingSessionCallback::describeArrivals() const {
    MutexLock lock(state_->mutex);
    return state_->describeLocked();
}

void RecordingSessionCallback::add(const char* callback, std::string text, std::any arguments) {
    MutexLock lock(state_->mutex);
    // The time is read with the lock held, so the times never run backwards along the list.
    state_->arrivals.push_back(
            Arrival{callback, std::move(text), Clock::now(), std::move(arguments), false});
    state_->changed.notifyAll();
}

// Takes the oldest untaken arrival of this name that matches, skipping over others, which stay
// untaken. matches runs with the mutex held, so a slow one holds up incoming callbacks.
std::optional<std::any> RecordingSessionCallback::take(
        const char* callback, const std::function<bool(const std::any&)>& matches,
        std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    MutexLock lock(state_->mutex);
    // An index stays valid when the vector grows during the wait, as a pointer might not. After
    // three arrivals without a match it is 3, and the next round starts with the fourth.
    size_t next = 0;  // arrivals before it have been looked at
    for (;;) {
        for (; next < state_->arrivals.size(); ++next) {
            Arrival& arrival = state_->arrivals[next];
            if (!arrival.taken && arrival.callback == std::string(callback) &&
                matches(arrival.arguments)) {
                arrival.taken = true;
                return arrival.arguments;
            }
        }
        const Clock::time_point now = Clock::now();
        // Checked after the scan, so a callback that came before the service died is still
        // returned.
        if (state_->serviceDied || now >= deadline) {
            ADD_FAILURE() << "waited for " << callback
                          << (state_->serviceDied ? "; the service died"
                                                  : " for " + millis(timeout))
                          << "; arrived (* not yet taken): " << state_->describeLocked();
            return std::nullopt;
        }
        state_->changed.waitFor(state_->mutex, deadline - now);
    }
}

// Compares callbacks with the oldest untaken arrivals, in order and without gaps. Further arrivals
// behind the sequence are allowed and stay untaken; an empty list succeeds at once.
bool RecordingSessionCallback::expectSequence(std::initializer_list<CallbackId> callbacks,
                                              std::chrono::milliseconds timeout) {
    std::string expected;
    for (const CallbackId& id : callbacks)
        expected += (expected.empty() ? "" : ", ") + std::string(id.name());
    const Clock::time_point deadline = Clock::now() + timeout;
    MutexLock lock(state_->mutex);
    for (;;) {
        // Rebuilt every round, because an arrival added during the wait may reallocate the vector
        // and invalidate these pointers.
        std::vector<Arrival*> pending;
        for (Arrival& arrival : state_->arrivals) {
            if (!arrival.taken) pending.push_back(&arrival);
        }
        // Length of the agreeing start. With two callbacks expected and just the first arrived,
        // matched is 1 and equals pending.size(), so waiting goes on; with a wrong second one it
        // is 1 of 2 and the call fails.
        size_t matched = 0;
        for (const CallbackId& id : callbacks) {
            if (matched == pending.size() || pending[matched]->callback != std::string(id.name()))
                break;
            ++matched;
        }
        if (matched == callbacks.size()) {
            for (size_t i = 0; i < matched; ++i) pending[i]->taken = true;
            return true;
        }
        const Clock::time_point now = Clock::now();
        // A mismatch among those that arrived cannot mend itself.
        if (matched < pending.size() || state_->serviceDied || now >= deadline) {
            ADD_FAILURE() << "expected " << expected
                          << "; arrived (* not yet taken): " << state_->describeLocked()
                          << (state_->serviceDied ? "; the service died" : "");
            return false;
        }
        state_->changed.waitFor(state_->mutex, deadline - now);
    }
}

// Counts arrivals from the moment of the call, so earlier untaken ones do not matter. Success
// takes the whole period, and the service's death neither shortens the wait nor fails it.
bool RecordingSessionCallback::expectNothingWithin(std::chrono::milliseconds period) {
    const Clock::time_point deadline = Clock::now() + period;
    MutexLock lock(state_->mutex);
    const size_t before = state_->arrivals.size();
    for (;;) {
        // Arrivals are only appended, so the entry at index before is the first new one.
        if (state_->arrivals.size() != before) {
            ADD_FAILURE() << "expected no callback within " << millis(period) << "; "
                          << state_->arrivals[before].text
                          << " came; arrived (* not yet taken): " << state_->describeLocked();
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return true;
        state_->changed.waitFor(state_->mutex, deadline - now);
    }
}

// P comes from the interface's declaration, and decay strips const and references, so the tuple
// owns copies that outlive the call. Whoever unpacks the std::any has to name exactly that type:
// onEnrollmentProgress(7, 3) is stored as std::tuple<int32_t, int32_t>.
template <class... P, class... A>
ndk::ScopedAStatus RecordingSessionCallback::record(CallbackMember<P...> member,
                                                    const A&... arguments) {
    const char* name = callbackName(member);
    std::string text = std::string(name) + "(";
    [[maybe_unused]] const char* separator = "";
    (..., (text += separator, text += aidl::runtime::valueToString(arguments), separator = ", "));
    text += ")";
    add(name, std::move(text), std::tuple<std::decay_t<P>...>(arguments...));
    return ndk::ScopedAStatus::ok();
}

using C = platform_fp::ISessionCallback;
using R = RecordingSessionCallback;

// This override and those below must pass the member pointer of their own name, because the
// recorded name and tuple type both come from it. They return ok, so the service sees no callback
// fail.
ndk::ScopedAStatus R::onChallengeGenerated(int64_t challenge) {
    return record(&C::onChallengeGenerated, challenge);
}
ndk::ScopedAStatus R::onChallengeRevoked(int64_t challenge) {
    return record(&C::onChallengeRevoked, challenge);
}
ndk::ScopedAStatus R::onAcquired(platform_fp::AcquiredInfo info, int32_t vendorCode) {
    return record(&C::onAcquired, info, vendorCode);
}
ndk::ScopedAStatus R::onError(platform_fp::Error error, int32_t vendorCode) {
    return record(&C::onError, error, vendorCode);
}
ndk::ScopedAStatus R::onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) {
    return record(&C::onEnrollmentProgress, enrollmentId, remaining);
}
ndk::ScopedAStatus R::onAuthenticationSucceeded(int32_t enrollmentId,
                                                const keymaster::HardwareAuthToken& hat) {
    return record(&C::onAuthenticationSucceeded, enrollmentId, hat);
}
ndk::ScopedAStatus R::onAuthenticationFailed() {
    return record(&C::onAuthenticationFailed);
}
ndk::ScopedAStatus R::onLockoutTimed(int64_t durationMillis) {
    return record(&C::onLockoutTimed, durationMillis);
}
ndk::ScopedAStatus R::onLockoutPermanent() {
    return record(&C::onLockoutPermanent);
}
ndk::ScopedAStatus R::onLockoutCleared() {
    return record(&C::onLockoutCleared);
}
ndk::ScopedAStatus R::onInteractionDetected() {
    return record(&C::onInteractionDetected);
}
ndk::ScopedAStatus R::onEnrollmentsEnumerated(const std::vector<int32_t>& enrollmentIds) {
    return record(&C::onEnrollmentsEnumerated, enrollmentIds);
}
ndk::ScopedAStatus R::onEnrollmentsRemoved(const std::vector<int32_t>& enrollmentIds) {
    return record(&C::onEnrollmentsRemoved, enrollmentIds);
}
ndk::ScopedAStatus R::onAuthenticatorIdRetrieved(int64_t authenticatorId) {
    return record(&C::onAuthenticatorIdRetrieved, authenticatorId);
}
ndk::ScopedAStatus R::onAuthenticatorIdInvalidated(int64_t newAuthenticatorId) {
    return record(&C::onAuthenticatorIdInvalidated, newAuthenticatorId);
}
ndk::ScopedAStatus R::onSessionClosed() {
    return record(&C::onSessionClosed);
}

}  // namespace fingerprint_testkit
