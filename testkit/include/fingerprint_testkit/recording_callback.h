#pragma once

// A session callback that records every callback with its arguments and the time it arrived, and
// lets a test wait for them by member pointer:
//
//   auto callback = ndk::SharedRefBase::make<RecordingSessionCallback>();
//   ...session->enroll(hat, &signal)...
//   auto progress = callback->waitFor(&ISessionCallback::onEnrollmentProgress,
//                                     [](int32_t, int32_t remaining) { return remaining == 0; });
//   ASSERT_TRUE(progress);
//   auto [enrollmentId, remaining] = *progress;
//
// A wait that fails reports a GoogleTest failure that lists what did arrive, and every wait ends
// at once when a watched service dies.

#include <fingerprint_testkit/bases.h>

#include <android/binder_auto_utils.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace fingerprint_testkit {

using std::chrono_literals::operator""ms;

// How long a wait lasts unless the test says otherwise.
constexpr std::chrono::milliseconds kDefaultWait{5000};

template <class... P>
using CallbackMember = ndk::ScopedAStatus (platform_fp::ISessionCallback::*)(P...);

// The callbacks' names, each found from its member pointer; "" for a member that is not one.
template <class... P>
const char* callbackName(CallbackMember<P...> member);

// A callback named by its member pointer, for lists of callbacks of different types.
class CallbackId {
  public:
    template <class... P>
    CallbackId(CallbackMember<P...> member) : name_(callbackName(member)) {}  // NOLINT: implicit
    const char* name() const { return name_; }

  private:
    const char* name_;
};

// One callback as it arrived.
struct Arrival {
    const char* callback;  // "onEnrollmentProgress"
    std::string text;      // "onEnrollmentProgress(1, 2)", values by their toString()
    std::chrono::steady_clock::time_point at;
    std::any arguments;  // std::tuple of the decayed argument types
    bool taken;          // a wait has returned it
};

class RecordingSessionCallback : public NullSessionCallback {
  public:
    RecordingSessionCallback();
    ~RecordingSessionCallback() override;

    // The next callback of that kind not yet taken by a wait, as its arguments; nullopt (and a
    // test failure naming what arrived) when none comes within timeout or the service dies.
    template <class... P>
    std::optional<std::tuple<std::decay_t<P>...>> waitFor(
            CallbackMember<P...> member, std::chrono::milliseconds timeout = kDefaultWait) {
        return waitFor(
                member, [](const std::decay_t<P>&...) { return true; }, timeout);
    }
    // The same, for the next one whose arguments satisfy matches(const P&...).
    template <class... P, class Matches,
              class = std::enable_if_t<
                      std::is_invocable_r_v<bool, Matches, const std::decay_t<P>&...>>>
    std::optional<std::tuple<std::decay_t<P>...>> waitFor(
            CallbackMember<P...> member, Matches matches,
            std::chrono::milliseconds timeout = kDefaultWait) {
        using Args = std::tuple<std::decay_t<P>...>;
        std::optional<std::any> found = take(
                callbackName(member),
                [&matches](const std::any& arguments) {
                    return std::apply(matches, std::any_cast<const Args&>(arguments));
                },
                timeout);
        if (!found) return std::nullopt;
        return std::any_cast<Args>(*found);
    }

    // True when the next callbacks not yet taken are exactly these, in this order (taking them);
    // otherwise a test failure that shows what arrived.
    bool expectSequence(std::initializer_list<CallbackId> callbacks,
                        std::chrono::milliseconds timeout = kDefaultWait);
    // True when no callback arrives within period from now.
    bool expectNothingWithin(std::chrono::milliseconds period);

    // Makes every wait end as soon as the service behind binder dies.
    void watchService(const ndk::SpAIBinder& binder);
    // True once a watched service has died within timeout; a test failure otherwise.
    bool waitForServiceDeath(std::chrono::milliseconds timeout = kDefaultWait);
    bool serviceDied() const;

    // Everything that arrived so far, in order.
    std::vector<Arrival> arrivals() const;
    // "onAcquired(GOOD, 0), *onEnrollmentProgress(1, 2)": a star marks those not yet taken.
    std::string describeArrivals() const;

    ndk::ScopedAStatus onChallengeGenerated(int64_t challenge) override;
    ndk::ScopedAStatus onChallengeRevoked(int64_t challenge) override;
    ndk::ScopedAStatus onAcquired(platform_fp::AcquiredInfo info, int32_t vendorCode) override;
    ndk::ScopedAStatus onError(platform_fp::Error error, int32_t vendorCode) override;
    ndk::ScopedAStatus onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) override;
    ndk::ScopedAStatus onAuthenticationSucceeded(int32_t enrollmentId,
                                                 const keymaster::HardwareAuthToken& hat) override;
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

    // The recording, shared with the death notification's cookie.
    struct State;

  private:
    template <class... P, class... A>
    ndk::ScopedAStatus record(CallbackMember<P...> member, const A&... arguments);
    void add(const char* callback, std::string text, std::any arguments);
    std::optional<std::any> take(const char* callback,
                                 const std::function<bool(const std::any&)>& matches,
                                 std::chrono::milliseconds timeout);

    std::shared_ptr<State> state_;
};

// ---- the callbacks' names ----

namespace detail {

template <class Member>
struct Named {
    Member member;
    const char* name;
};
template <class Member>
constexpr Named<Member> named(Member member, const char* name) {
    return {member, name};
}

// Every callback of ISessionCallback once, by member pointer and name.
inline auto sessionCallbacks() {
    using C = platform_fp::ISessionCallback;
    return std::make_tuple(named(&C::onChallengeGenerated, "onChallengeGenerated"),
                           named(&C::onChallengeRevoked, "onChallengeRevoked"),
                           named(&C::onAcquired, "onAcquired"), named(&C::onError, "onError"),
                           named(&C::onEnrollmentProgress, "onEnrollmentProgress"),
                           named(&C::onAuthenticationSucceeded, "onAuthenticationSucceeded"),
                           named(&C::onAuthenticationFailed, "onAuthenticationFailed"),
                           named(&C::onLockoutTimed, "onLockoutTimed"),
                           named(&C::onLockoutPermanent, "onLockoutPermanent"),
                           named(&C::onLockoutCleared, "onLockoutCleared"),
                           named(&C::onInteractionDetected, "onInteractionDetected"),
                           named(&C::onEnrollmentsEnumerated, "onEnrollmentsEnumerated"),
                           named(&C::onEnrollmentsRemoved, "onEnrollmentsRemoved"),
                           named(&C::onAuthenticatorIdRetrieved, "onAuthenticatorIdRetrieved"),
                           named(&C::onAuthenticatorIdInvalidated, "onAuthenticatorIdInvalidated"),
                           named(&C::onSessionClosed, "onSessionClosed"));
}

}  // namespace detail

template <class... P>
const char* callbackName(CallbackMember<P...> member) {
    const char* name = "";
    std::apply(
            [&](const auto&... entries) {
                (..., [&](const auto& entry) {
                    if constexpr (std::is_same_v<decltype(entry.member), CallbackMember<P...>>) {
                        if (entry.member == member) name = entry.name;
                    }
                }(entries));
            },
            detail::sessionCallbacks());
    return name;
}

}  // namespace fingerprint_testkit
