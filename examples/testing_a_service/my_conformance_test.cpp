// The conformance suite inside the author's own test binary: every case, on the three paths,
// against MyFingerprint, which lists the session operations it does not support.

#include "my_fingerprint.h"

#include <fingerprint_testkit/conformance.h>

namespace {

fingerprint_testkit::ConformanceOptions myOptions() {
    const std::set<std::string> supported = {"generateChallenge", "revokeChallenge", "enroll",
                                             "close"};
    fingerprint_testkit::ConformanceOptions options;
    for (const std::string& operation : fingerprint_testkit::sessionOperationNames()) {
        if (supported.count(operation) == 0) options.unsupported.insert(operation);
    }
    return options;
}

const bool registered = fingerprint_testkit::registerConformanceTests(
        [] { return ndk::SharedRefBase::make<my_service::MyFingerprint>(); }, myOptions());

}  // namespace
