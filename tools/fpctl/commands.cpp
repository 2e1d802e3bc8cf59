#include "commands.h"

namespace fpctl {

const std::vector<Command>& toolCommands() {
    static const std::vector<Command> commands = {
            {"list", "list", "the registered services: name, whether each answers, its interface"},
            {"wait", "wait", "waits until the service is registered (--timeout)"},
            {"call", "call <op> [args | -d JSON]", "an IFingerprint operation"},
            {"session", "session <op> [args | -d JSON]",
             "opens a session (createSession(sensor, user, callback)) and calls an ISession "
             "operation in it"},
            {"session script", "session script [FILE|-]",
             "opens a session and runs the script in FILE (standard input without one or with "
             "-); at a terminal an interactive session with prompt, history and completion"},
            {"raw", "call raw|session raw [--oneway] <code> [type:value | type value]...",
             "one transaction by code on the service or the session; prints the reply's status "
             "and the bytes after it"},
            {"version", "version", "each interface's version, as the service answers"},
            {"hash", "hash", "each interface's hash, as the service answers"},
            {"dump", "dump [--] [args]", "the service's dump"},
            {"shell", "shell [--] [args]",
             "a shell command of the service ('shell help' lists them)"},
            {"trace", "trace [FILE|-]",
             "a platform transaction trace (BINDER_HOST_TRACE) with the operation name of each "
             "transaction of this package"},
            {"decode", "decode FILE [--json]",
             "a recording (BINDER_HOST_RECORD, --record) as calls by name with the package's "
             "types"},
            {"timeline", "timeline FILE... -o OUT",
             "the recordings as Chrome trace-event JSON (Perfetto): two-way calls as slices, "
             "one-way calls as instants"},
            {"replay", "replay FILE [--timing] [--ignore Op.field]... [--rules FILE]",
             "plays a recorded client's calls against the service (-s) and compares replies and "
             "callbacks by field (exit 1 on a difference)"},
            {"help", "help [topic]", "this text, or one operation, command or callback"},
    };
    return commands;
}

const std::vector<Command>& scriptCommands() {
    static const std::vector<Command> commands = {
            {"call", "call <op> [args | -d JSON]",
             "an IFingerprint operation; createSession switches the script's session"},
            {"cancel", "cancel", "cancels the last operation that gave a cancellation signal"},
            {"dump", "dump [args]", "the service's dump"},
            {"echo", "echo [text]", "prints the rest of the line as it stands"},
            {"expect", "expect <callback> [text]",
             "waits (--timeout) for that callback, with text in its arguments as printed; a "
             "callback is matched once"},
            {"expect-status", "expect-status <status> <command> [args]",
             "runs the command and succeeds when it ends with that status instead of failing: "
             "OK, an exception or transport status by name (EX_ILLEGAL_ARGUMENT, "
             "STATUS_DEAD_OBJECT) or number (-3), or a service-specific error as "
             "EX_SERVICE_SPECIFIC:<code>; another status fails with exit 1"},
            {"hash", "hash", "each interface's hash"},
            {"help", "help [topic]", "an operation, command or callback"},
            {"list", "list", "the registered services"},
            {"quit", "quit", "ends the script (exit ends it too)"},
            {"raw", "raw [--oneway] <code> [type:value | type value]...",
             "one transaction by code on the session"},
            {"shell", "shell [args]", "a shell command of the service (it reads nothing)"},
            {"version", "version", "each interface's version"},
            {"wait", "wait", "waits until the service is registered"},
    };
    return commands;
}

const Command* findScriptCommand(const std::string& name) {
    for (const Command& command : scriptCommands()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

const std::vector<Callback>& callbacks() {
    static const std::vector<Callback> list = {
            {"ISessionCallback", "onChallengeGenerated", "challenge",
             "the challenge generateChallenge asked for"},
            {"ISessionCallback", "onChallengeRevoked", "challenge", "revokeChallenge is done"},
            {"ISessionCallback", "onAcquired", "info, vendorCode",
             "a touch during enrolment or authentication, and how good it was"},
            {"ISessionCallback", "onError", "error, vendorCode",
             "the running operation ended with an error (CANCELED after a cancel)"},
            {"ISessionCallback", "onEnrollmentProgress", "enrollmentId, remaining",
             "enrolment went a step further; remaining=0 ends it"},
            {"ISessionCallback", "onAuthenticationSucceeded", "enrollmentId, hat",
             "a finger matched; hat is the auth token"},
            {"ISessionCallback", "onAuthenticationFailed", "", "a finger did not match"},
            {"ISessionCallback", "onLockoutTimed", "durationMillis", "locked out for a while"},
            {"ISessionCallback", "onLockoutPermanent", "", "locked out until resetLockout"},
            {"ISessionCallback", "onLockoutCleared", "", "the lockout ended"},
            {"ISessionCallback", "onInteractionDetected", "", "detectInteraction saw a finger"},
            {"ISessionCallback", "onEnrollmentsEnumerated", "enrollmentIds",
             "the answer to enumerateEnrollments"},
            {"ISessionCallback", "onEnrollmentsRemoved", "enrollmentIds",
             "removeEnrollments is done"},
            {"ISessionCallback", "onAuthenticatorIdRetrieved", "authenticatorId",
             "the answer to getAuthenticatorId"},
            {"ISessionCallback", "onAuthenticatorIdInvalidated", "newAuthenticatorId",
             "invalidateAuthenticatorId is done"},
            {"ISessionCallback", "onSessionClosed", "", "close is done"},
            {"IFidoAuthenticationCallback", "onUserVerificationResult", "result, id, data, extra",
             "the outcome of verifyUser (one-way)"},
    };
    return list;
}

const Callback* findCallback(const std::string& name) {
    for (const Callback& callback : callbacks()) {
        if (name == callback.name) return &callback;
    }
    return nullptr;
}

}  // namespace fpctl
