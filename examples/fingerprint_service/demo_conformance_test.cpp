// The demo service passes the conformance suite on every path: in the test's process, over the
// socket transport and in a child process.

#include "demo_fingerprint.h"

#include <fingerprint_testkit/conformance.h>

namespace {

const bool registered = fingerprint_testkit::registerConformanceTests(
        [] { return ndk::SharedRefBase::make<demo::DemoFingerprint>(); });

}  // namespace
