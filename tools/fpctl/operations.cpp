#include "operations.h"

#include <aidl/runtime/operation.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace fpctl {
namespace {

namespace runtime = ::aidl::runtime;

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback;
using vendor_fp::IFidoAuthenticationCallback;
using vendor_fp::IFingerprint;
using vendor_fp::ISession;

// The command-line type of an operation's parameter; a parameter without one does not compile.
template <class T>
struct ArgTypeOf;
// Lets each specialization below inherit a compile-time value, which Signature and resultName read
// as ArgTypeOf<T>::value.
template <ArgType type>
using Is = std::integral_constant<ArgType, type>;
template <>
struct ArgTypeOf<int32_t> : Is<ArgType::kInt> {};
template <>
struct ArgTypeOf<int64_t> : Is<ArgType::kLong> {};
template <>
struct ArgTypeOf<float> : Is<ArgType::kFloat> {};
template <>
struct ArgTypeOf<std::string> : Is<ArgType::kString> {};
template <>
struct ArgTypeOf<std::vector<uint8_t>> : Is<ArgType::kBytes> {};
template <>
struct ArgTypeOf<std::vector<int32_t>> : Is<ArgType::kIntArray> {};
template <>
struct ArgTypeOf<keymaster::HardwareAuthToken> : Is<ArgType::kAuthToken> {};
template <>
struct ArgTypeOf<common::OperationContext> : Is<ArgType::kOperationContext> {};
template <>
struct ArgTypeOf<platform_fp::PointerContext> : Is<ArgType::kPointerContext> {};
// Callbacks get a type although nobody types them in: they still take a place in the parameter
// list and appear in the signature text.
template <>
struct ArgTypeOf<std::shared_ptr<ISessionCallback>> : Is<ArgType::kSessionCallback> {};
template <>
struct ArgTypeOf<std::shared_ptr<IFidoAuthenticationCallback>> : Is<ArgType::kFidoCallback> {};

// What --help shows for an operation's result.
template <class R>
constexpr const char* resultName() {
    // The three types named here can only be results, so they have no ArgTypeOf and need their
    // names spelled out.
    if constexpr (std::is_same_v<R, std::vector<platform_fp::SensorProps>>) {
        return "SensorProps[]";
    } else if constexpr (std::is_same_v<R, std::shared_ptr<ISession>>) {
        return "ISession";
    } else if constexpr (std::is_same_v<R, std::shared_ptr<ICancellationSignal>>) {
        return "ICancellationSignal";
    } else {
        // A result type that is also an argument type shares its name. Any other type fails to
        // compile here, so a new kind of result needs a branch above as well as a done overload.
        return typeName(ArgTypeOf<R>::value);
    }
}

// The argument fpctl passes for parameter index of type P: the parsed value, its own callback
// object, or a fresh holder for the result.
template <class P>
decltype(auto) argument(const Peers& peers, const Args& args, size_t index) {
    using T = typename runtime::Param<P>::Local;
    if constexpr (runtime::Param<P>::isResult) {
        return T{};
    } else if constexpr (std::is_same_v<T, std::shared_ptr<ISessionCallback>>) {
        return T(peers.sessionCallback);
    } else if constexpr (std::is_same_v<T, std::shared_ptr<IFidoAuthenticationCallback>>) {
        return T(peers.fidoCallback);
    } else {
        return args.get<T>(index);
    }
}

Outcome done(ndk::ScopedAStatus status) {
    return Outcome{std::move(status), "", nullptr, nullptr, nullptr};
}

Outcome done(ndk::ScopedAStatus status, int32_t value) {
    return Outcome{std::move(status), std::to_string(value), json::toJson(value), nullptr, nullptr};
}

Outcome done(ndk::ScopedAStatus status, const std::vector<int32_t>& values) {
    return Outcome{std::move(status), formatInts(values), json::toJson(values), nullptr, nullptr};
}

Outcome done(ndk::ScopedAStatus status, const std::vector<platform_fp::SensorProps>& props) {
    return Outcome{std::move(status), formatSensorProps(props), json::toJson(props), nullptr,
                   nullptr};
}

// An interface result has no value to show: what fpctl did with it is the result.
Outcome note(ndk::ScopedAStatus status, const char* text) {
    return Outcome{std::move(status), text, text, nullptr, nullptr};
}

// The session becomes the one later session operations go to.
Outcome done(ndk::ScopedAStatus status, std::shared_ptr<ISession> session) {
    if (!status.isOk()) return done(std::move(status));
    if (session == nullptr) return note(std::move(status), "no session");
    Outcome outcome = note(std::move(status), "session opened");
    outcome.session = std::move(session);
    return outcome;
}

// The signal is what `cancel` cancels.
Outcome done(ndk::ScopedAStatus status, std::shared_ptr<ICancellationSignal> signal) {
    if (!status.isOk()) return done(std::move(status));
    if (signal == nullptr) return note(std::move(status), "no cancellation signal");
    Outcome outcome = note(std::move(status), "cancellation signal (cancel with 'cancel')");
    outcome.signal = std::move(signal);
    return outcome;
}

template <class I>
I& objectOf(const Peers& peers) {
    if constexpr (std::is_same_v<I, IFingerprint>) {
        return *peers.fingerprint;
    } else {
        return *peers.session;
    }
}

// What fpctl takes from an operation's member pointer: its target, its arguments' types and its
// result's (the last parameter when it is a pointer), and the call.
template <class Member>
struct Signature;

template <class I, class... P>
struct Signature<ndk::ScopedAStatus (I::*)(P...)> {
    static constexpr Target target =
            std::is_same_v<I, IFingerprint> ? Target::kFingerprint : Target::kSession;
    static constexpr size_t arguments = (size_t{!runtime::Param<P>::isResult} + ... + 0);

    static std::vector<Param> params(const std::array<const char*, arguments>& names) {
        std::vector<Param> params;
        (..., [&] {
            if constexpr (!runtime::Param<P>::isResult) {
                params.push_back({ArgTypeOf<typename runtime::Param<P>::Local>::value,
                                  names[params.size()]});
            }
        }());
        return params;
    }

    static const char* result() {
        const char* name = nullptr;
        (..., [&] {
            if constexpr (runtime::Param<P>::isResult) {
                name = resultName<typename runtime::Param<P>::Local>();
            }
        }());
        return name;
    }

    template <auto Op>
    static Outcome invoke(const Peers& peers, const Args& args) {
        return call<Op>(peers, args, std::index_sequence_for<P...>());
    }

    template <auto Op, size_t... Index>
    static Outcome call(const Peers& peers, const Args& args, std::index_sequence<Index...>) {
        std::tuple<typename runtime::Param<P>::Local...> locals{argument<P>(peers, args, Index)...};
        ndk::ScopedAStatus status =
                (objectOf<I>(peers).*Op)(runtime::Param<P>::pass(std::get<Index>(locals))...);
        if constexpr (runtime::hasResult<P...>()) {
            return done(std::move(status), std::move(std::get<sizeof...(P) - 1>(locals)));
        } else {
            return done(std::move(status));
        }
    }
};

// One row: the operation, the name fpctl calls it by, the callback that completes it (nullptr
// for none) and a name for each of its arguments.
template <auto Op, class... Names>
Operation row(const char* name, const char* awaits, Names... names) {
    using S = Signature<decltype(Op)>;
    // Catches a forgotten or surplus name when the row is compiled, before names could slip onto
    // the wrong parameters.
    static_assert(sizeof...(Names) == S::arguments, "one name per argument");
    // The names are kept as bare pointers, so rows must pass string literals or other text that
    // lives as long as the table.
    return Operation{S::target,   name,   S::params({names...}),
                     S::result(), awaits, &S::template invoke<Op>};
}

// Row order is part of the data: an operation's transaction code is its position among the rows of
// its target. createSession is 2, generateChallenge starts again at 1, and
// checkNeedCalibrateFingerPrint, after twenty standard rows, is 21. A row inserted, moved or
// removed shifts the codes of those after it. The table is filled during static initialization, so
// initializers in other source files must not rely on it.
const std::vector<Operation> kOperations = {
        // IFingerprint
        row<&IFingerprint::getSensorProps>("getSensorProps", nullptr),
        row<&IFingerprint::createSession>("createSession", nullptr, "sensorId", "userId",
                                          "callback"),
        // ISession, standard operations
        row<&ISession::generateChallenge>("generateChallenge", "onChallengeGenerated"),
        row<&ISession::revokeChallenge>("revokeChallenge", "onChallengeRevoked", "challenge"),
        row<&ISession::enroll>("enroll", nullptr, "hat"),
        row<&ISession::authenticate>("authenticate", nullptr, "operationId"),
        row<&ISession::detectInteraction>("detectInteraction", nullptr),
        row<&ISession::enumerateEnrollments>("enumerateEnrollments", "onEnrollmentsEnumerated"),
        row<&ISession::removeEnrollments>("removeEnrollments", "onEnrollmentsRemoved",
                                          "enrollmentIds"),
        row<&ISession::getAuthenticatorId>("getAuthenticatorId", "onAuthenticatorIdRetrieved"),
        row<&ISession::invalidateAuthenticatorId>("invalidateAuthenticatorId",
                                                  "onAuthenticatorIdInvalidated"),
        row<&ISession::resetLockout>("resetLockout", "onLockoutCleared", "hat"),
        row<&ISession::close>("close", "onSessionClosed"),
        row<&ISession::onPointerDown>("onPointerDown", nullptr, "pointerId", "x", "y", "minor",
                                      "major"),
        row<&ISession::onPointerUp>("onPointerUp", nullptr, "pointerId"),
        row<&ISession::onUiReady>("onUiReady", nullptr),
        row<&ISession::authenticateWithContext>("authenticateWithContext", nullptr, "operationId",
                                                "context"),
        row<&ISession::enrollWithContext>("enrollWithContext", nullptr, "hat", "context"),
        row<&ISession::detectInteractionWithContext>("detectInteractionWithContext", nullptr,
                                                     "context"),
        row<&ISession::onPointerDownWithContext>("onPointerDownWithContext", nullptr, "context"),
        row<&ISession::onPointerUpWithContext>("onPointerUpWithContext", nullptr, "context"),
        row<&ISession::onContextChanged>("onContextChanged", nullptr, "context"),
        // ISession, vendor operations
        row<&ISession::checkNeedCalibrateFingerPrint>("checkNeedCalibrateFingerPrint", nullptr),
        row<&ISession::checkNeedReEnrollFinger>("checkNeedReEnrollFinger", nullptr),
        row<&ISession::getFpOldData>("getFpOldData", nullptr),
        row<&ISession::getTokenLen>("getTokenLen", nullptr),
        row<&ISession::removeUserData>("removeUserData", nullptr, "userId", "path"),
        row<&ISession::sendCmdToHal>("sendCmdToHal", nullptr, "command"),
        row<&ISession::sendDataToHal>("sendDataToHal", nullptr, "type", "data"),
        row<&ISession::setCalibrateMode>("setCalibrateMode", nullptr, "mode"),
        row<&ISession::setKidsFingerprint>("setKidsFingerprint", nullptr, "value"),
        row<&ISession::setLivenessSwitch>("setLivenessSwitch", nullptr, "value"),
        row<&ISession::updateSecurityId>("updateSecurityId", nullptr, "securityId"),
        row<&ISession::verifyUser>("verifyUser", "onUserVerificationResult", "callback", "flags",
                                   "appId", "challenge"),
};

}  // namespace

const std::vector<Operation>& operations() {
    return kOperations;
}

// The name must match exactly, including case, and only within the given target. The returned
// pointer refers to the table itself, so it stays valid while the program runs and can be passed
// to transactionCode.
const Operation* findOperation(Target target, const std::string& name) {
    for (const Operation& operation : kOperations) {
        if (operation.target == target && name == operation.name) return &operation;
    }
    return nullptr;
}

// Writes *args only on success, so a failed parse leaves the caller's old arguments untouched.
bool parseArguments(const Operation& operation, const std::vector<std::string>& words, Args* args,
                    std::string* error) {
    size_t expected = 0;
    for (const Param& param : operation.params) expected += takesArgument(param.type) ? 1 : 0;
    // Checking the count first is what keeps words[next++] below within range.
    if (words.size() != expected) {
        *error = std::string(operation.name) + " takes " + std::to_string(expected) +
                 (expected == 1 ? " argument" : " arguments") + ", not " +
                 std::to_string(words.size()) + ": " + signature(operation);
        return false;
    }
    std::vector<Value> values;
    size_t next = 0;
    // Words and parameters are counted separately. For verifyUser the callback takes no word, so
    // words[0] is parsed as flags but stored at index 1.
    for (const Param& param : operation.params) {
        Value value;
        if (takesArgument(param.type)) {
            std::string why;
            if (!parseValue(param.type, words[next++], &value, &why)) {
                *error = std::string(operation.name) + ": " + typeName(param.type) + " " +
                         param.name + ": " + why;
                return false;
            }
        }
        // A callback's blank value is stored too; without it every later argument would be looked
        // up one place off.
        values.push_back(std::move(value));
    }
    *args = Args(std::move(values));
    return true;
}

bool parseJsonArguments(const Operation& operation, const json::Json& object, Args* args,
                        std::string* error) {
    if (!object.is_object()) {
        *error = std::string(operation.name) + ": the arguments are one JSON object, not " +
                 json::kindOf(object) + ": " + signature(operation);
        return false;
    }
    for (auto item = object.begin(); item != object.end(); ++item) {
        const std::string& key = item.key();
        const bool known = std::any_of(
                operation.params.begin(), operation.params.end(),
                [&](const Param& param) { return takesArgument(param.type) && key == param.name; });
        if (!known) {
            *error = std::string(operation.name) + " has no argument '" + key +
                     "': " + signature(operation);
            return false;
        }
    }
    std::vector<Value> values;
    for (const Param& param : operation.params) {
        Value value;
        if (takesArgument(param.type)) {
            const auto member = object.find(param.name);
            if (member == object.end()) {
                *error = std::string(operation.name) + ": no argument '" + param.name +
                         "': " + signature(operation);
                return false;
            }
            std::string why;
            if (!valueFromJson(param.type, *member, &value, &why, param.name)) {
                *error = std::string(operation.name) + ": " + why;
                return false;
            }
        }
        values.push_back(std::move(value));
    }
    *args = Args(std::move(values));
    return true;
}

// Callbacks appear in square brackets as supplied by fpctl, so that a reader doesn't try to type
// them. The result and the awaited callback follow only where the row has them.
std::string signature(const Operation& operation) {
    std::string text = operation.name;
    for (const Param& param : operation.params) {
        if (takesArgument(param.type)) {
            text += std::string(" <") + typeName(param.type) + " " + param.name + ">";
        } else {
            text += std::string(" [") + typeName(param.type) + ": fpctl's own]";
        }
    }
    if (operation.result != nullptr) text += std::string(" -> ") + operation.result;
    if (operation.awaits != nullptr) text += std::string(", then ") + operation.awaits;
    return text;
}

// Finds the row by address, not by name, so it needs a reference to an element of the table; a
// copy of an Operation yields 0. Counting before comparing makes the first row of a target 1.
uint32_t transactionCode(const Operation& operation) {
    uint32_t code = 0;
    for (const Operation& candidate : kOperations) {
        if (candidate.target == operation.target) ++code;
        if (&candidate == &operation) return code;
    }
    return 0;
}

}  // namespace fpctl
