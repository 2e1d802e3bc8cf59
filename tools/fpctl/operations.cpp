#include "operations.h"

namespace fpctl {
namespace {

using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using A = ArgType;

Outcome done(ndk::ScopedAStatus status) {
    return Outcome{std::move(status), ""};
}

Outcome done(ndk::ScopedAStatus status, int32_t value) {
    return Outcome{std::move(status), std::to_string(value)};
}

Outcome done(ndk::ScopedAStatus status, const std::vector<int32_t>& values) {
    return Outcome{std::move(status), formatInts(values)};
}

Outcome done(ndk::ScopedAStatus status, const std::vector<platform_fp::SensorProps>& props) {
    return Outcome{std::move(status), formatSensorProps(props)};
}

// The session becomes the one later session operations go to.
Outcome keep(Client& client, ndk::ScopedAStatus status,
             std::shared_ptr<vendor_fp::ISession> session) {
    if (!status.isOk()) return done(std::move(status));
    if (session == nullptr) return Outcome{std::move(status), "no session"};
    client.session = std::move(session);
    return Outcome{std::move(status), "session opened"};
}

// The signal is what `cancel` cancels.
Outcome keep(Client& client, ndk::ScopedAStatus status,
             std::shared_ptr<ICancellationSignal> signal) {
    if (!status.isOk()) return done(std::move(status));
    if (signal == nullptr) return Outcome{std::move(status), "no cancellation signal"};
    client.signal = std::move(signal);
    return Outcome{std::move(status), "cancellation signal (cancel with 'cancel')"};
}

const std::vector<Operation> kOperations = {
        // IFingerprint
        {Target::kFingerprint,
         "getSensorProps",
         {},
         "SensorProps[]",
         nullptr,
         [](Client& c, const Args&) {
             std::vector<platform_fp::SensorProps> props;
             ndk::ScopedAStatus status = c.fingerprint->getSensorProps(&props);
             return done(std::move(status), props);
         }},
        {Target::kFingerprint,
         "createSession",
         {{A::kInt, "sensorId"}, {A::kInt, "userId"}, {A::kSessionCallback, "callback"}},
         "ISession",
         nullptr,
         [](Client& c, const Args& a) {
             std::shared_ptr<vendor_fp::ISession> session;
             ndk::ScopedAStatus status =
                     c.fingerprint->createSession(a.i32(0), a.i32(1), c.sessionCallback, &session);
             return keep(c, std::move(status), std::move(session));
         }},

        // ISession, standard operations
        {Target::kSession,
         "generateChallenge",
         {},
         nullptr,
         "onChallengeGenerated",
         [](Client& c, const Args&) { return done(c.session->generateChallenge()); }},
        {Target::kSession,
         "revokeChallenge",
         {{A::kLong, "challenge"}},
         nullptr,
         "onChallengeRevoked",
         [](Client& c, const Args& a) { return done(c.session->revokeChallenge(a.i64(0))); }},
        {Target::kSession,
         "enroll",
         {{A::kAuthToken, "hat"}},
         "ICancellationSignal",
         nullptr,
         [](Client& c, const Args& a) {
             std::shared_ptr<ICancellationSignal> signal;
             ndk::ScopedAStatus status = c.session->enroll(a.token(0), &signal);
             return keep(c, std::move(status), std::move(signal));
         }},
        {Target::kSession,
         "authenticate",
         {{A::kLong, "operationId"}},
         "ICancellationSignal",
         nullptr,
         [](Client& c, const Args& a) {
             std::shared_ptr<ICancellationSignal> signal;
             ndk::ScopedAStatus status = c.session->authenticate(a.i64(0), &signal);
             return keep(c, std::move(status), std::move(signal));
         }},
        {Target::kSession,
         "detectInteraction",
         {},
         "ICancellationSignal",
         nullptr,
         [](Client& c, const Args&) {
             std::shared_ptr<ICancellationSignal> signal;
             ndk::ScopedAStatus status = c.session->detectInteraction(&signal);
             return keep(c, std::move(status), std::move(signal));
         }},
        {Target::kSession,
         "enumerateEnrollments",
         {},
         nullptr,
         "onEnrollmentsEnumerated",
         [](Client& c, const Args&) { return done(c.session->enumerateEnrollments()); }},
        {Target::kSession,
         "removeEnrollments",
         {{A::kIntArray, "enrollmentIds"}},
         nullptr,
         "onEnrollmentsRemoved",
         [](Client& c, const Args& a) { return done(c.session->removeEnrollments(a.ints(0))); }},
        {Target::kSession,
         "getAuthenticatorId",
         {},
         nullptr,
         "onAuthenticatorIdRetrieved",
         [](Client& c, const Args&) { return done(c.session->getAuthenticatorId()); }},
        {Target::kSession,
         "invalidateAuthenticatorId",
         {},
         nullptr,
         "onAuthenticatorIdInvalidated",
         [](Client& c, const Args&) { return done(c.session->invalidateAuthenticatorId()); }},
        {Target::kSession,
         "resetLockout",
         {{A::kAuthToken, "hat"}},
         nullptr,
         "onLockoutCleared",
         [](Client& c, const Args& a) { return done(c.session->resetLockout(a.token(0))); }},
        {Target::kSession,
         "close",
         {},
         nullptr,
         "onSessionClosed",
         [](Client& c, const Args&) { return done(c.session->close()); }},
        {Target::kSession,
         "onPointerDown",
         {{A::kInt, "pointerId"},
          {A::kInt, "x"},
          {A::kInt, "y"},
          {A::kFloat, "minor"},
          {A::kFloat, "major"}},
         nullptr,
         nullptr,
         [](Client& c, const Args& a) {
             return done(
                     c.session->onPointerDown(a.i32(0), a.i32(1), a.i32(2), a.f32(3), a.f32(4)));
         }},
        {Target::kSession,
         "onPointerUp",
         {{A::kInt, "pointerId"}},
         nullptr,
         nullptr,
         [](Client& c, const Args& a) { return done(c.session->onPointerUp(a.i32(0))); }},
        {Target::kSession,
         "onUiReady",
         {},
         nullptr,
         nullptr,
         [](Client& c, const Args&) { return done(c.session->onUiReady()); }},
        {Target::kSession,
         "authenticateWithContext",
         {{A::kLong, "operationId"}, {A::kOperationContext, "context"}},
         "ICancellationSignal",
         nullptr,
         [](Client& c, const Args& a) {
             std::shared_ptr<ICancellationSignal> signal;
             ndk::ScopedAStatus status =
                     c.session->authenticateWithContext(a.i64(0), a.context(1), &signal);
             return keep(c, std::move(status), std::move(signal));
         }},
        {Target::kSession,
         "enrollWithContext",
         {{A::kAuthToken, "hat"}, {A::kOperationContext, "context"}},
         "ICancellationSignal",
         nullptr,
         [](Client& c, const Args& a) {
             std::shared_ptr<ICancellationSignal> signal;
             ndk::ScopedAStatus status =
                     c.session->enrollWithContext(a.token(0), a.context(1), &signal);
             return keep(c, std::move(status), std::move(signal));
         }},
        {Target::kSession,
         "detectInteractionWithContext",
         {{A::kOperationContext, "context"}},
         "ICancellationSignal",
         nullptr,
         [](Client& c, const Args& a) {
             std::shared_ptr<ICancellationSignal> signal;
             ndk::ScopedAStatus status =
                     c.session->detectInteractionWithContext(a.context(0), &signal);
             return keep(c, std::move(status), std::move(signal));
         }},
        {Target::kSession,
         "onPointerDownWithContext",
         {{A::kPointerContext, "context"}},
         nullptr,
         nullptr,
         [](Client& c, const Args& a) {
             return done(c.session->onPointerDownWithContext(a.pointer(0)));
         }},
        {Target::kSession,
         "onPointerUpWithContext",
         {{A::kPointerContext, "context"}},
         nullptr,
         nullptr,
         [](Client& c, const Args& a) {
             return done(c.session->onPointerUpWithContext(a.pointer(0)));
         }},
        {Target::kSession,
         "onContextChanged",
         {{A::kOperationContext, "context"}},
         nullptr,
         nullptr,
         [](Client& c, const Args& a) { return done(c.session->onContextChanged(a.context(0))); }},

        // ISession, vendor operations
        {Target::kSession,
         "checkNeedCalibrateFingerPrint",
         {},
         "int",
         nullptr,
         [](Client& c, const Args&) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->checkNeedCalibrateFingerPrint(&result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "checkNeedReEnrollFinger",
         {},
         "int",
         nullptr,
         [](Client& c, const Args&) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->checkNeedReEnrollFinger(&result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "getFpOldData",
         {},
         "int[]",
         nullptr,
         [](Client& c, const Args&) {
             std::vector<int32_t> result;
             ndk::ScopedAStatus status = c.session->getFpOldData(&result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "getTokenLen",
         {},
         "int",
         nullptr,
         [](Client& c, const Args&) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->getTokenLen(&result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "removeUserData",
         {{A::kInt, "userId"}, {A::kString, "path"}},
         "int",
         nullptr,
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->removeUserData(a.i32(0), a.str(1), &result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "sendCmdToHal",
         {{A::kInt, "command"}},
         "int",
         nullptr,
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->sendCmdToHal(a.i32(0), &result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "sendDataToHal",
         {{A::kInt, "type"}, {A::kBytes, "data"}},
         "int",
         nullptr,
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->sendDataToHal(a.i32(0), a.bytes(1), &result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "setCalibrateMode",
         {{A::kInt, "mode"}},
         "int",
         nullptr,
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->setCalibrateMode(a.i32(0), &result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "setKidsFingerprint",
         {{A::kInt, "value"}},
         "int",
         nullptr,
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->setKidsFingerprint(a.i32(0), &result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "setLivenessSwitch",
         {{A::kInt, "value"}},
         "int",
         nullptr,
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->setLivenessSwitch(a.i32(0), &result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "updateSecurityId",
         {{A::kLong, "securityId"}},
         "int",
         nullptr,
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status = c.session->updateSecurityId(a.i64(0), &result);
             return done(std::move(status), result);
         }},
        {Target::kSession,
         "verifyUser",
         {{A::kFidoCallback, "callback"},
          {A::kInt, "flags"},
          {A::kString, "appId"},
          {A::kBytes, "challenge"}},
         "int",
         "onUserVerificationResult",
         [](Client& c, const Args& a) {
             int32_t result = 0;
             ndk::ScopedAStatus status =
                     c.session->verifyUser(c.fidoCallback, a.i32(1), a.str(2), a.bytes(3), &result);
             return done(std::move(status), result);
         }},
};

}  // namespace

const std::vector<Operation>& operations() {
    return kOperations;
}

const Operation* findOperation(Target target, const std::string& name) {
    for (const Operation& operation : kOperations) {
        if (operation.target == target && name == operation.name) return &operation;
    }
    return nullptr;
}

bool parseArguments(const Operation& operation, const std::vector<std::string>& words, Args* args,
                    std::string* error) {
    size_t expected = 0;
    for (const Param& param : operation.params) expected += takesArgument(param.type) ? 1 : 0;
    if (words.size() != expected) {
        *error = std::string(operation.name) + " takes " + std::to_string(expected) +
                 (expected == 1 ? " argument" : " arguments") + ", not " +
                 std::to_string(words.size()) + ": " + signature(operation);
        return false;
    }
    std::vector<Value> values;
    size_t next = 0;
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
        values.push_back(std::move(value));
    }
    *args = Args(std::move(values));
    return true;
}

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

uint32_t transactionCode(const Operation& operation) {
    uint32_t code = 0;
    for (const Operation& candidate : kOperations) {
        if (candidate.target == operation.target) ++code;
        if (&candidate == &operation) return code;
    }
    return 0;
}

}  // namespace fpctl
