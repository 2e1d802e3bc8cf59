#pragma once

// Fuzzing a service author's own service: every call the input chooses is one the service may
// meet from a client.
//
// fuzzService(service, ...) is typed. It drives the service and every session it opens with a
// sequence of well-formed calls taken from the package's operation tables, each argument drawn by
// its C++ type with edge values (extreme numbers, empty arrays and arrays near the transaction
// limit, strings with invalid UTF-16, parcelables with short and long size prefixes, null and
// recording callbacks), mixed with raw parcels for any code, cancellations at any point, sessions
// dropped and opened again, and the service's dump and shell commands; on the service's own
// binder, or across the platform's socket transport when the input's first byte says so.
//
// fuzzService(binder, ...) is type-blind: raw transactions of any code and payload to the binder
// and to every binder its replies hand back, as a fuzzer that knows nothing of the interface
// sends them.
//
// Both report what the service does wrong by ending the process: a crash or a sanitizer finding
// as such, and a call that does not return within a bound (FINGERPRINT_TESTKIT_FUZZ_CALL_MS,
// 5000 ms unless set) by aborting with the operation's name. Under ASan a leak is reported by
// libFuzzer after the input (or by LeakSanitizer at exit), as everything the harness makes is
// released before it returns. Any input is valid: the harness never fails on its own.
//
// Input layout (any bytes parse; missing bytes read as zeros), for writing seeds by hand:
//   input  := mode:u8 step*            mode bit 0: across the socket transport
//   step   := action:u8 ...            action modulo 8:
//     0 IFingerprint call   op:u8 argument*
//     1 ISession call       session:u8 op:u8 argument*
//     2 cancel              signal:u8
//     3 drop a session      session:u8       (released without close)
//     4 raw transaction     target:u8 code:u8 [code:u32] shape:u8 length:u8 payload{length * 4}
//     5 pause               millis:u8        (modulo 16)
//     6 dump                (none)
//     7 shell command       count:u8 word*   word := length:u8 bytes{length % 16}
// op is taken modulo the interface's operation count (table order: op 0 is code 1). Each
// argument starts with a choice byte; see fuzz_values.h in the kit's sources.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>

#include <android/binder_ibinder.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fingerprint_testkit {

void fuzzService(
        const std::shared_ptr<aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint>&
                service,
        const uint8_t* data, size_t size);

void fuzzService(AIBinder* binder, const uint8_t* data, size_t size);

}  // namespace fingerprint_testkit
