#pragma once

// The package's operation tables: each interface's operations in transaction-code order (code 1
// first), each with whether it is one-way. The sources' proxies and dispatchers take codes and
// flags from them; a tool that drives every operation (the test kit's fuzzer) walks them, so
// the package lists its operations in this one place.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>

#include <aidl/runtime/transactions.h>

namespace aidl::runtime {

using vendor::velka::hardware::biometrics::fingerprint::IFidoAuthenticationCallback;
using vendor::velka::hardware::biometrics::fingerprint::IFingerprint;
using vendor::velka::hardware::biometrics::fingerprint::ISession;

template <>
struct Transactions<IFingerprint>  // indexed by transaction code
    : Table<IFingerprint,
            /* 1 */ TwoWay<&IFingerprint::getSensorProps>,
            /* 2 */ TwoWay<&IFingerprint::createSession>> {};

// 1 to 20 are the standard operations, 21 to 32 the vendor's.
template <>
struct Transactions<ISession>  // indexed by transaction code
    : Table<ISession,
            /*  1 */ TwoWay<&ISession::generateChallenge>,
            /*  2 */ TwoWay<&ISession::revokeChallenge>,
            /*  3 */ TwoWay<&ISession::enroll>,
            /*  4 */ TwoWay<&ISession::authenticate>,
            /*  5 */ TwoWay<&ISession::detectInteraction>,
            /*  6 */ TwoWay<&ISession::enumerateEnrollments>,
            /*  7 */ TwoWay<&ISession::removeEnrollments>,
            /*  8 */ TwoWay<&ISession::getAuthenticatorId>,
            /*  9 */ TwoWay<&ISession::invalidateAuthenticatorId>,
            /* 10 */ TwoWay<&ISession::resetLockout>,
            /* 11 */ TwoWay<&ISession::close>,
            /* 12 */ TwoWay<&ISession::onPointerDown>,
            /* 13 */ TwoWay<&ISession::onPointerUp>,
            /* 14 */ TwoWay<&ISession::onUiReady>,
            /* 15 */ TwoWay<&ISession::authenticateWithContext>,
            /* 16 */ TwoWay<&ISession::enrollWithContext>,
            /* 17 */ TwoWay<&ISession::detectInteractionWithContext>,
            /* 18 */ TwoWay<&ISession::onPointerDownWithContext>,
            /* 19 */ TwoWay<&ISession::onPointerUpWithContext>,
            /* 20 */ TwoWay<&ISession::onContextChanged>,
            /* 21 */ TwoWay<&ISession::checkNeedCalibrateFingerPrint>,
            /* 22 */ TwoWay<&ISession::checkNeedReEnrollFinger>,
            /* 23 */ TwoWay<&ISession::getFpOldData>,
            /* 24 */ TwoWay<&ISession::getTokenLen>,
            /* 25 */ TwoWay<&ISession::removeUserData>,
            /* 26 */ TwoWay<&ISession::sendCmdToHal>,
            /* 27 */ TwoWay<&ISession::sendDataToHal>,
            /* 28 */ TwoWay<&ISession::setCalibrateMode>,
            /* 29 */ TwoWay<&ISession::setKidsFingerprint>,
            /* 30 */ TwoWay<&ISession::setLivenessSwitch>,
            /* 31 */ TwoWay<&ISession::updateSecurityId>,
            /* 32 */ TwoWay<&ISession::verifyUser>> {};

template <>
struct Transactions<IFidoAuthenticationCallback>  // indexed by transaction code
    : Table<IFidoAuthenticationCallback,
            /* 1 */ OneWay<&IFidoAuthenticationCallback::onUserVerificationResult>> {};

}  // namespace aidl::runtime
