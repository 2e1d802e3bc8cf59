// The conformance suite on a service that keeps the contract (every case passes on every path)
// and on the same service with one fault planted (the case that checks it fails, saying what).

#include "contract_fingerprint.h"
#include "toy_fingerprint.h"

#include <fingerprint_testkit/conformance.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using contract::Fault;
using fingerprint_testkit::ConformanceOptions;
using fingerprint_testkit::ServicePath;
using namespace std::chrono_literals;

// Initialised before main, because the cases must be registered before GoogleTest starts running
// tests. The child process of a hosted service goes through the same initialisation, so it knows
// the same tests.
const bool registered = fingerprint_testkit::registerConformanceTests(
        [] { return ndk::SharedRefBase::make<contract::Fingerprint>(); });

// The failures run reports, from any thread, kept from the test itself.
std::vector<std::string> failuresOf(const std::function<void()>& run) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        // The reporter is in force for this block alone; its destructor restores normal reporting,
        // so checks made on the returned list count for the calling test.
        run();
    }
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i) {
        // Keeps fatal and non-fatal failures and drops other results, such as skips.
        if (results.GetTestPartResult(i).failed())
            failures.emplace_back(results.GetTestPartResult(i).message());
    }
    return failures;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n---\n";
    return text;
}

// Pins the sizes of both lists, so adding or removing an operation or a case has to be matched
// here on purpose.
TEST(ConformanceSuite, ListsItsCasesAndTheOperations) {
    ASSERT_TRUE(registered);
    EXPECT_EQ(fingerprint_testkit::sessionOperationNames().size(), 32u);
    EXPECT_EQ(fingerprint_testkit::sessionOperationNames().back(), "verifyUser");
    const std::vector<std::string> cases = fingerprint_testkit::conformanceCaseNames();
    EXPECT_EQ(cases.size(), 28u);
    EXPECT_NE(std::find(cases.begin(), cases.end(), "ServiceSurvivesAClientThatDiesMidOperation"),
              cases.end());
}

TEST(ConformanceSuite, RefusesAnUnknownOperationName) {
    ConformanceOptions options;
    // One letter short of "enroll". Registration has to refuse it, or a misspelt entry would go
    // unnoticed and the operation would count as supported.
    options.unsupported = {"enrol"};
    EXPECT_FALSE(fingerprint_testkit::registerConformanceTests(
            [] { return ndk::SharedRefBase::make<contract::Fingerprint>(); }, options));
}

// The toy of the kit's own tests, which lists all but five operations as unsupported, passes the
// cases its enrolment allows: it finishes by itself 15 ms after it starts, so a cancel may come
// too late for onError(CANCELED) and a close may be followed by its last callbacks.
class ToyConformanceTest : public ::testing::TestWithParam<std::tuple<const char*, ServicePath>> {};

// Of the 32 operation names, 27 end up in unsupported. Building the set from the full list means
// that a new operation is treated as unsupported by the toy until it is named here.
TEST_P(ToyConformanceTest, Passes) {
    ConformanceOptions options;
    for (const std::string& operation : fingerprint_testkit::sessionOperationNames()) {
        if (operation != "generateChallenge" && operation != "revokeChallenge" &&
            operation != "enroll" && operation != "close" && operation != "getTokenLen") {
            options.unsupported.insert(operation);
        }
    }
    fingerprint_testkit::runConformanceCase(
            std::get<0>(GetParam()), std::get<1>(GetParam()),
            [] { return ndk::SharedRefBase::make<toy::ToyFingerprint>(); }, options);
}

// Nine cases on three paths make 27 tests. The cases left out need operations or timing that the
// toy does not offer.
INSTANTIATE_TEST_SUITE_P(
        , ToyConformanceTest,
        ::testing::Combine(
                ::testing::Values(
                        "InterfaceHashIsThePackageHashOnTheServiceAndItsSessions",
                        "GenerateChallengeIsAnsweredByOnChallengeGenerated",
                        "RevokeChallengeIsAnsweredByOnChallengeRevokedWithTheSameChallenge",
                        "CloseEndsWithOnSessionClosedAndNothingAfter",
                        "VendorOperationsAnswerInTheirReplyWithoutACallback",
                        "OperationsListedUnsupportedAnswerUnsupportedAndNoOthersDo",
                        "ServiceSurvivesMalformedTransactionsOnEveryCode",
                        "ServiceSurvivesNullCallbacks",
                        "ServiceSurvivesAClientThatDiesMidOperation"),
                ::testing::ValuesIn(fingerprint_testkit::allPaths())),
        [](const ::testing::TestParamInfo<std::tuple<const char*, ServicePath>>& info) {
            // Gives names such as ServiceSurvivesNullCallbacks_Socket. They keep to letters and an
            // underscore, as GoogleTest requires, and so hold none of the characters that have a
            // meaning in the filter passed to a child.
            return std::string(std::get<0>(info.param)) + "_" +
                   fingerprint_testkit::toString(std::get<1>(info.param));
        });

// One row of the table below: a fault, the case that has to notice it, the path to host on, and
// text that must occur in a failure.
struct PlantedFault {
    // Becomes the test's name, so it has to be unique in the table and made of letters, digits or
    // underscores.
    const char* name;
    Fault fault;
    const char* conformanceCase;
    ServicePath path;
    // Operations declared unsupported for this row; left empty except where the declaration itself
    // is the mistake to be caught.
    std::vector<std::string> unsupported;
    const char* expected;  // in one of the failures
};

class PlantedFaultTest : public ::testing::TestWithParam<PlantedFault> {};

// Succeeds when the conformance case fails for the right reason. A child service reruns this same
// test with the same parameter, so the fault must follow from GetParam() alone for the child to
// plant it too.
TEST_P(PlantedFaultTest, IsCaughtByItsCase) {
    const PlantedFault& planted = GetParam();
    ConformanceOptions options;
    options.unsupported.insert(planted.unsupported.begin(), planted.unsupported.end());
    // A hanging call is waited for in full, so its bound is cut from 5000 to 500 ms. The expected
    // texts of the hanging rows quote the 500.
    options.callBound = planted.fault == Fault::kHangingTokenLen ? 500ms : 5000ms;
    // Quoted as "for 1000 ms" in the expected text of the CallbackThatNeverComes row, so the two
    // change together.
    options.callbackBound = 1000ms;
    options.settlePeriod = 1000ms;  // for a crash that a dying client causes, on a loaded machine
    const Fault fault = planted.fault;
    // Intercepting the failures keeps the ones provoked here from failing this test itself.
    const std::vector<std::string> failures = failuresOf([&] {
        fingerprint_testkit::runConformanceCase(
                planted.conformanceCase, planted.path,
                [fault] { return ndk::SharedRefBase::make<contract::Fingerprint>(fault); },
                options);
    });
    ASSERT_FALSE(failures.empty()) << planted.conformanceCase << " passed";
    // One failure with the expected text is enough, as a single fault may set off several.
    bool found = false;
    for (const std::string& failure : failures)
        found = found || failure.find(planted.expected) != std::string::npos;
    EXPECT_TRUE(found) << "no failure says \"" << planted.expected << "\"; they are:\n"
                       << joined(failures);
}

// The expected texts are pieces of real failure messages, so rewording a message means changing
// its row. For the first row, take() writes "waited for ", the name, " for 1000 ms" and the
// arrivals, which read "nothing" when none came; the star in the second marks an untaken callback.
// Faults that crash are hosted in a child, because on the other two paths the service shares the
// test's process and would take it down. The row with Fault::kNone plants its mistake in the
// options instead, listing an operation that the service does answer.
INSTANTIATE_TEST_SUITE_P(
        , PlantedFaultTest,
        ::testing::Values(
                PlantedFault{"CallbackThatNeverComes",
                             Fault::kNoChallengeCallback,
                             "GenerateChallengeIsAnsweredByOnChallengeGenerated",
                             ServicePath::kSocket,
                             {},
                             "waited for onChallengeGenerated for 1000 ms; arrived (* not yet "
                             "taken): nothing"},
                PlantedFault{"WrongCallbackArgument",
                             Fault::kWrongRevokedChallenge,
                             "RevokeChallengeIsAnsweredByOnChallengeRevokedWithTheSameChallenge",
                             ServicePath::kLocal,
                             {},
                             "*onChallengeRevoked(1002)"},
                PlantedFault{"HangingCall",
                             Fault::kHangingTokenLen,
                             "VendorOperationsAnswerInTheirReplyWithoutACallback",
                             ServicePath::kChildProcess,
                             {},
                             "ISession::getTokenLen did not return within 500 ms"},
                PlantedFault{"HangingCallOverTheSocket",
                             Fault::kHangingTokenLen,
                             "VendorOperationsAnswerInTheirReplyWithoutACallback",
                             ServicePath::kSocket,
                             {},
                             "ISession::getTokenLen did not return within 500 ms"},
                PlantedFault{"HangingCallInTheTestProcess",
                             Fault::kHangingTokenLen,
                             "OperationsListedUnsupportedAnswerUnsupportedAndNoOthersDo",
                             ServicePath::kLocal,
                             {},
                             "ISession::getTokenLen did not return within 500 ms"},
                PlantedFault{"CrashWhenTheClientDiesMidEnrol",
                             Fault::kCrashWhenClientDies,
                             "ServiceSurvivesAClientThatDiesMidOperation",
                             ServicePath::kChildProcess,
                             {},
                             "after a client that dies during "},
                PlantedFault{"ClaimsSupportButAnswersUnsupported",
                             Fault::kFalselyUnsupported,
                             "VendorOperationsAnswerInTheirReplyWithoutACallback",
                             ServicePath::kSocket,
                             {},
                             "getFpOldData answered EX_UNSUPPORTED_OPERATION but is not listed"},
                PlantedFault{"ListedUnsupportedButSupported",
                             Fault::kNone,
                             "OperationsListedUnsupportedAnswerUnsupportedAndNoOthersDo",
                             ServicePath::kLocal,
                             {"getTokenLen"},
                             "getTokenLen is listed as unsupported but answered"},
                PlantedFault{"CancelWithoutOnError",
                             Fault::kCancelWithoutError,
                             "EnrollHandsBackASignalAndCancelEndsItWithCanceled",
                             ServicePath::kChildProcess,
                             {},
                             "cancel() of enroll must end it with onError(CANCELED)"},
                PlantedFault{"CrashOnANullCallback",
                             Fault::kCrashOnNullCallback,
                             "ServiceSurvivesNullCallbacks",
                             ServicePath::kChildProcess,
                             {},
                             "after createSession with a null callback"}),
        [](const ::testing::TestParamInfo<PlantedFault>& info) { return info.param.name; });

}  // namespace
