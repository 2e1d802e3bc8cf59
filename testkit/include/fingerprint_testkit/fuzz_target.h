#pragma once

// A fuzz target for a service author's IFingerprint in one line:
//
//   FINGERPRINT_TESTKIT_FUZZ_TARGET(ndk::SharedRefBase::make<MyFingerprint>());
//
// defines the libFuzzer entry point: each input gets a fresh service from the expression (so a
// finding replays alone, and what the service leaks shows as a leak) and goes to the typed
// harness of fuzz_service.h. Link it with -fsanitize=fuzzer for libFuzzer, or with the kit's
// fuzz main (FingerprintNdk::testkit_fuzz_main) to run a corpus and a fixed number of edited
// inputs with any compiler; fingerprint_testkit_add_fuzz_target() in CMake builds both.

#include <fingerprint_testkit/fuzz_service.h>

#include <cstddef>
#include <cstdint>

#define FINGERPRINT_TESTKIT_FUZZ_TARGET(...)                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        ::fingerprint_testkit::fuzzService(__VA_ARGS__, data, size);          \
        return 0;                                                             \
    }                                                                         \
    static_assert(true, "a semicolon may follow")
