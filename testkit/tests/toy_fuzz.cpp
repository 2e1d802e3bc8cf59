// The toy service as a user's fuzz target: TOY_FAULT names the fault planted in it (none unless
// given), and TOY_TYPE_BLIND fuzzes its binder type-blind instead, for comparison.

#include "toy_fingerprint.h"

#include <fingerprint_testkit/fuzz_target.h>

#ifndef TOY_FAULT
#define TOY_FAULT kNone
#endif

#ifdef TOY_TYPE_BLIND
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto service = ndk::SharedRefBase::make<toy::ToyFingerprint>(toy::Fault::TOY_FAULT);
    fingerprint_testkit::fuzzService(service->asBinder().get(), data, size);
    return 0;
}
#else
FINGERPRINT_TESTKIT_FUZZ_TARGET(
        ndk::SharedRefBase::make<toy::ToyFingerprint>(toy::Fault::TOY_FAULT));
#endif
