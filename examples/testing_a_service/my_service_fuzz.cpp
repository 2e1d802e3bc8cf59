// A fuzz target for MyFingerprint: every input drives a fresh service with well-formed calls.

#include "my_fingerprint.h"

#include <fingerprint_testkit/fuzz_target.h>

FINGERPRINT_TESTKIT_FUZZ_TARGET(ndk::SharedRefBase::make<my_service::MyFingerprint>());
