// The demo service under the test kit's typed fuzz harness, as a service author writes a fuzz
// target for their own service. DEMO_TYPE_BLIND fuzzes its binder type-blind instead, for
// comparison.

#include "demo_fingerprint.h"

#include <fingerprint_testkit/fuzz_target.h>

#ifdef DEMO_TYPE_BLIND
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto service = ndk::SharedRefBase::make<demo::DemoFingerprint>();
    fingerprint_testkit::fuzzService(service->asBinder().get(), data, size);
    return 0;
}
#else
FINGERPRINT_TESTKIT_FUZZ_TARGET(ndk::SharedRefBase::make<demo::DemoFingerprint>());
#endif
