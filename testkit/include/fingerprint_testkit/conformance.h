#pragma once

// The conformance suite: GoogleTest cases that check an IFingerprint service against the contract
// the package's headers document for each operation (which callback follows which operation and
// with what, close, cancellation, version and hash, dump and shell), that every call returns
// within a bound, that operations the service lists as unsupported answer
// EX_UNSUPPORTED_OPERATION and no others do, and that the service survives malformed
// transactions, null callbacks and a client that dies mid-operation.
//
// Two ways to run it:
//
//   fingerprint-conformance [--service NAME] [--unsupported OP,OP...]     a running service
//
// or, inside a test binary of one's own, against a factory of one's IFingerprint on the paths of
// hosting.h, registered before RUN_ALL_TESTS (a static initialiser suits gtest_main):
//
//   static const bool registered = fingerprint_testkit::registerConformanceTests(
//           [] { return ndk::SharedRefBase::make<MyFingerprint>(); }, myOptions);
//
// which gives Conformance.<Case>/Local, /Socket and /ChildProcess. The child-process path re-runs
// the binary with only a test filter, so the registration must come out the same on every run.
//
// Every call the suite makes runs on a thread of its own: one that does not return within
// ConformanceOptions::callBound is a failure that names the operation, and its thread is left
// behind with everything it uses (on the socket path the hosted service is then never torn down,
// since its threads could not be joined). The suite uses the session user
// ConformanceOptions::userId, and changes that user's state as the operations do: it generates,
// revokes and invalidates ids, removes an enrolment id that does not exist, removes the user's data
// and sets the vendor settings to 0 (the liveness switch to 1). No finger touches the sensor: an
// operation that waits for one must still be waiting when the suite cancels it or closes its
// session. An operation that starts one asks for a challenge first where generateChallenge is
// supported, and its token carries that challenge (with a mac of zeros, which no key signed).
// One case runs inside a test of one's own with runConformanceCase.

#include <fingerprint_testkit/hosting.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace fingerprint_testkit {

struct ConformanceOptions {
    // ISession operations (by name: "verifyUser") that the service does not support: each must
    // answer EX_UNSUPPORTED_OPERATION, and every other one must not.
    std::set<std::string> unsupported;
    // How long one call may take to return, and one expected callback to arrive.
    std::chrono::milliseconds callBound{5000};
    std::chrono::milliseconds callbackBound{5000};
    // How long the suite watches for a callback that must not come.
    std::chrono::milliseconds quietPeriod{50};
    // How long a service has, after a client died, before it must still answer.
    std::chrono::milliseconds settlePeriod{200};
    // How long a named service may take to appear in the registry.
    std::chrono::milliseconds serviceWait{10000};
    int32_t userId = 0;
    // The paths of a factory's service (a named service has none).
    std::vector<ServicePath> paths = allPaths();
    std::string suiteName = "Conformance";
};

// ISession's operations by name, in transaction-code order.
const std::vector<std::string>& sessionOperationNames();
// The cases, by the name each test carries.
std::vector<std::string> conformanceCaseNames();

// Registers every case on every path of options.paths as <suiteName>.<Case>/<Path>. False when
// an option names no operation of ISession (nothing is registered then).
bool registerConformanceTests(const FingerprintFactory& factory, ConformanceOptions options = {});
// Registers every case against the service registered under serviceName as <suiteName>.<Case>.
// The case for a dying client re-runs this program as that client: call this early in main.
bool registerConformanceTests(const std::string& serviceName, ConformanceOptions options = {});

// Runs one case inside the current test, against factory's service on path (for a fixture of
// one's own, and for testing the suite itself).
void runConformanceCase(const std::string& caseName, ServicePath path,
                        const FingerprintFactory& factory, const ConformanceOptions& options = {});

// The main of fingerprint-conformance: GoogleTest's flags, then
//   --service NAME          (default <IFingerprint::descriptor>/default)
//   --unsupported OP,OP...  operations the service does not support
//   --timeout MS            callBound and callbackBound
//   --wait MS               serviceWait
//   --user ID               the session user
// 0 only when every case passed; 2 for a bad command line.
int conformanceMain(int argc, char** argv);

}  // namespace fingerprint_testkit
