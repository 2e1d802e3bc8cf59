// fingerprint-conformance: the conformance suite of the test kit, run against a fingerprint
// service found by name (fingerprint-conformance --help).

#include <fingerprint_testkit/conformance.h>

int main(int argc, char** argv) {
    return fingerprint_testkit::conformanceMain(argc, argv);
}
