#pragma once

// The objects the benchmarks call: they answer and nothing more, so that only the path of a
// call is measured. Defined in their own file so that a direct call stays a real virtual call.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>

#include <cstdint>
#include <memory>

namespace fingerprint_bench {

namespace fp = ::aidl::vendor::velka::hardware::biometrics::fingerprint;

constexpr int32_t kTokenLen = 32;
// The verification result that closes a batch of one-way calls.
constexpr int32_t kEndOfBatch = 1;

// getTokenLen answers kTokenLen, sendDataToHal the byte count it received,
// authenticateWithContext leaves the cancellation signal empty; everything else answers OK.
std::shared_ptr<fp::BnSession> makeSession();

// Counts the results it receives. The one carrying kEndOfBatch writes the count since the
// previous batch (a uint64_t) to completionFd, unless that is -1.
std::shared_ptr<fp::BnFidoAuthenticationCallback> makeCallback(int completionFd);

}  // namespace fingerprint_bench
