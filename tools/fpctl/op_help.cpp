/*
 * Holds the help texts of the service's operations and finds them by name. The texts sit in one
 * constant table, and findOperationHelp() walks it from the top and hands out a pointer to the
 * matching entry. Nothing here contacts the service or changes after start-up, so lookups need no
 * set-up and no particular order.
 */
#include "op_help.h"

namespace fpctl {
namespace {

// Each entry gives the operation's name, what it does, and which callbacks report on it. The name
// must match the operation's spelling exactly, case included, or its help is not found. Entries do
// not say which interface they belong to, so operations of the same name on two interfaces would
// share one text. Some texts lean on another entry, as "as for enroll" does, so a change to
// enroll's callbacks holds for enrollWithContext too.
const OperationHelp kHelp[] = {
        {"getSensorProps", "The properties of every sensor the service drives.", ""},
        {"createSession",
         "Opens a session for a sensor and a user; the service reports on it through the given "
         "ISessionCallback.",
         ""},
        {"generateChallenge", "A new challenge, to be bound into an auth token for enrolment.",
         "onChallengeGenerated(challenge)"},
        {"revokeChallenge", "Forgets a challenge generateChallenge gave.",
         "onChallengeRevoked(challenge)"},
        {"enroll",
         "Starts enrolling a finger under the auth token; cancel with the returned signal.",
         "onAcquired per touch, onEnrollmentProgress until remaining=0, or onError"},
        {"authenticate",
         "Starts matching a finger for the operation id; cancel with the returned signal.",
         "onAcquired, then onAuthenticationSucceeded (with an auth token), "
         "onAuthenticationFailed, onLockoutTimed/onLockoutPermanent, or onError"},
        {"detectInteraction", "Starts waiting for any finger on the sensor, without matching it.",
         "onInteractionDetected, or onError"},
        {"enumerateEnrollments", "The enrolment ids of the session's user.",
         "onEnrollmentsEnumerated(enrollmentIds)"},
        {"removeEnrollments", "Removes the given enrolments.",
         "onEnrollmentsRemoved(enrollmentIds)"},
        {"getAuthenticatorId", "The user's current authenticator id.",
         "onAuthenticatorIdRetrieved(authenticatorId)"},
        {"invalidateAuthenticatorId", "Replaces the user's authenticator id with a new one.",
         "onAuthenticatorIdInvalidated(newAuthenticatorId)"},
        {"resetLockout", "Ends a lockout under the auth token.", "onLockoutCleared"},
        {"close", "Ends the session; no operation may follow.", "onSessionClosed"},
        {"onPointerDown", "A finger came down at (x, y) on an under-display sensor.",
         "those of the running operation"},
        {"onPointerUp", "The finger went up.", "those of the running operation"},
        {"onUiReady", "The illumination the sensor needs is showing.",
         "those of the running operation"},
        {"authenticateWithContext", "authenticate, with the context of the operation.",
         "as for authenticate"},
        {"enrollWithContext", "enroll, with the context of the operation.", "as for enroll"},
        {"detectInteractionWithContext", "detectInteraction, with the context of the operation.",
         "as for detectInteraction"},
        {"onPointerDownWithContext", "onPointerDown, as a PointerContext.",
         "those of the running operation"},
        {"onPointerUpWithContext", "onPointerUp, as a PointerContext.",
         "those of the running operation"},
        {"onContextChanged", "The context of the running operation changed.", ""},
        {"checkNeedCalibrateFingerPrint", "Whether the sensor needs calibrating.", ""},
        {"checkNeedReEnrollFinger", "Whether a finger needs to be enrolled again.", ""},
        {"getFpOldData", "Old fingerprint data, as a list of ints.", ""},
        {"getTokenLen", "A token length.", ""},
        {"removeUserData", "Removes a user's data kept at the path.", ""},
        {"sendCmdToHal", "Passes a command to the fingerprint HAL.", ""},
        {"sendDataToHal", "Passes a block of bytes of the given type to the fingerprint HAL.", ""},
        {"setCalibrateMode", "Sets the calibration mode.", ""},
        {"setKidsFingerprint", "Sets the children's-fingerprint setting.", ""},
        {"setLivenessSwitch", "Sets the liveness switch.", ""},
        {"updateSecurityId", "Updates the 64-bit security id.", ""},
        {"verifyUser",
         "Starts a FIDO user verification of the app id over the challenge; the int result says "
         "whether it started.",
         "onUserVerificationResult(result, id, data, extra) on fpctl's IFidoAuthenticationCallback "
         "(one-way)"},
};

}  // namespace

// Returns a pointer into the constant table, which lives as long as the program: callers must not
// free it and may keep it. An unknown name gives null, so the result must be tested before use.
const OperationHelp* findOperationHelp(const std::string& name) {
    for (const OperationHelp& help : kHelp) {
        // Compares the whole name, so "enroll" does not match enrollWithContext. The first match
        // wins; a second entry with the same name would never be reached.
        if (name == help.name) return &help;
    }
    return nullptr;
}

}  // namespace fpctl
