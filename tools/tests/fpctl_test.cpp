// fpctl's exit codes and messages, run as separate processes against a real
// fingerprint-demo-service process that serves a fresh registry directory.

#include "fpctl_harness.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace fpctl_test;

using FpctlTest = WithDemoService;

// One row of a table that check() runs. args leaves out the program path, which fpctl() puts in
// front. An empty out matches whatever stdout holds, because find("") returns 0; rows that are
// about stderr alone use that.
struct Case {
    const char* label;
    std::vector<std::string> args;
    // Picks the branch in check(): for 0 the err field is not looked at, and stderr must be empty.
    int exitCode;
    const char* out;  // stdout contains this
    const char* err;  // stderr contains this ("" for success: stderr empty)
};

// Runs one row and hands the Result back, so that a caller can test more on it. The checks are
// EXPECT_ ones: a failing row does not stop the rows after it, and the ASSERT_ forms do not
// compile in a function that returns a value.
Result check(const Case& c) {
    // Stays in force until check() returns, so it also labels a failure reported inside fpctl(),
    // such as a child that did not start.
    SCOPED_TRACE(c.label);
    Result result = fpctl(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    // Success is held to an empty stderr, so even a harmless warning fails the row. A failure
    // needs the row's text somewhere in stderr.
    if (c.exitCode == 0) {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // Other lines may come earlier, but exactly one line may start with "fpctl: " and it has
        // to be the last one.
        EXPECT_TRUE(oneFpctlLine(result));
    }
    return result;
}

// The rows run against the one service that SetUpTestSuite started. Each fpctl process finds it
// through BINDER_HOST_REGISTRY, which DemoService put into the environment that children inherit.
TEST_F(FpctlTest, SuccessExitsZero) {
    // An out text that spans a newline also fixes the order of the lines: the status comes
    // directly before the result. The callback rows pass only if fpctl stays until the callback
    // has come, since stdout is judged after the process ended.
    const Case cases[] = {
            {"sensor properties",
             {"call", "getSensorProps"},
             0,
             "status: OK\nresult: 1 sensor\n  sensor 0: UNDER_DISPLAY_OPTICAL, STRONG",
             ""},
            {"vendor query", {"session", "getTokenLen"}, 0, "status: OK\nresult: 69\n", ""},
            {"64-bit argument",
             {"session", "updateSecurityId", "0x123456789abcdef0"},
             0,
             "result: 0",
             ""},
            {"waits for the completion callback",
             {"session", "generateChallenge"},
             0,
             "callback: onChallengeGenerated(challenge=",
             ""},
            {"one-way callback",
             {"session", "verifyUser", "0", "app", "cafe"},
             0,
             "callback: onUserVerificationResult(result=1, id=0, data=cafe",
             ""},
            {"registered services",
             {"list"},
             0,
             "vendor.velka.hardware.biometrics.fingerprint.IFingerprint/default  answers",
             ""},
            {"service shell", {"shell", "help"}, 0, "touch <fingerId>", ""},
            {"dump", {"dump"}, 0, "fingerprint-demo-service: sensor 0", ""},
            {"help", {"--help"}, 0, "removeUserData <int userId> <string path> -> int", ""},
    };
    for (const Case& c : cases) check(c);
}

// Here the request got as far as the service and was turned down. For an operation the status is
// printed on stdout and repeated in the closing stderr line, behind the name of what failed.
TEST_F(FpctlTest, ServiceErrorExitsOne) {
    // The refused session is reported under createSession, not under getTokenLen, because that is
    // the call that failed. The shell rows leave out empty, so their stdout is not judged.
    const Case cases[] = {
            {"service-specific error",
             {"session", "removeUserData", "99", "/data/vendor_de/99"},
             1,
             "status: EX_SERVICE_SPECIFIC (-8) service-specific 1 \"no data for user 99",
             "fpctl: removeUserData: status: EX_SERVICE_SPECIFIC (-8) service-specific 1"},
            {"illegal argument",
             {"session", "setLivenessSwitch", "7"},
             1,
             "status: EX_ILLEGAL_ARGUMENT (-3) \"setLivenessSwitch takes 0..1, not 7\"",
             "fpctl: setLivenessSwitch: status: EX_ILLEGAL_ARGUMENT (-3)"},
            {"session refused",
             {"--sensor", "5", "session", "getTokenLen"},
             1,
             "status: EX_ILLEGAL_ARGUMENT (-3) \"no sensor 5\"",
             "fpctl: createSession: "},
            {"shell command refused",
             {"shell", "touch", "1"},
             1,
             "",
             "fpctl: shell touch 1: status: STATUS_INVALID_OPERATION (-38)"},
            {"unknown shell command",
             {"shell", "frobnicate"},
             1,
             "",
             "unknown command 'frobnicate'"},
    };
    for (const Case& c : cases) check(c);
}

// These mistakes can be found from the operation tables and the argument text alone, so they have
// an exit code apart from the service's own refusals.
TEST_F(FpctlTest, BadUsageExitsTwoWithoutCallingTheService) {
    // The bounds are tried just past the edge: 2147483648 is one more than the largest 32-bit int,
    // 2147483647, and "abc" has three hex digits, which leaves half a byte over. getTokenLen
    // exists, but on ISession, so call has to refuse it.
    const Case cases[] = {
            {"no command", {}, 2, "", "fpctl: no command"},
            {"unknown command", {"frobnicate"}, 2, "", "fpctl: unknown command 'frobnicate'"},
            {"unknown option", {"--colour", "red", "list"}, 2, "", "unknown option --colour"},
            {"option without value", {"call", "--service"}, 2, "", "--service needs a value"},
            {"unknown operation",
             {"session", "frobnicate"},
             2,
             "",
             "no ISession operation 'frobnicate'"},
            {"session operation through call",
             {"call", "getTokenLen"},
             2,
             "",
             "no IFingerprint operation 'getTokenLen'"},
            {"too few arguments",
             {"session", "removeUserData", "1"},
             2,
             "",
             "removeUserData takes 2 arguments, not 1"},
            {"not an int",
             {"session", "setCalibrateMode", "one"},
             2,
             "",
             "int mode: 'one' is not an int"},
            {"int out of range",
             {"session", "setCalibrateMode", "2147483648"},
             2,
             "",
             "'2147483648' is not an int"},
            {"odd hex", {"session", "sendDataToHal", "1", "abc"}, 2, "", "'abc' is not hex bytes"},
            {"unknown token field",
             {"session", "resetLockout", "colour=red"},
             2,
             "",
             "unknown field 'colour'"},
            {"bad context value",
             {"session", "onContextChanged", "isAod=maybe"},
             2,
             "",
             "bad value for 'isAod'"},
    };
    // The rows leave out empty, so check() says nothing about stdout; the returned Result is used
    // to add that condition.
    for (const Case& c : cases) {
        // Nothing reached the service, so no status was printed.
        EXPECT_EQ(check(c).out.find("status:"), std::string::npos) << c.label;
    }
}

// The suite's demo service is running in the same registry, so these rows are about one name that
// is absent, not about an empty registry.
TEST_F(FpctlTest, MissingServiceExitsThreeAndAWaitThatRunsOutFour) {
    // The second row gives --service after the command word, where it has to work as well as
    // before it. The last row shortens the timeout to 50 ms, since a wait for a name that never
    // comes lasts until the timeout.
    const Case cases[] = {
            {"call",
             {"--service", "nobody/default", "call", "getSensorProps"},
             3,
             "",
             "fpctl: service nobody/default is not registered"},
            {"session",
             {"session", "--service", "nobody/default", "getTokenLen"},
             3,
             "",
             "is not registered"},
            {"dump", {"--service", "nobody/default", "dump"}, 3, "", "is not registered"},
            {"wait gives up",
             {"--service", "nobody/default", "--timeout", "50", "wait"},
             4,
             "",
             "nobody/default did not appear within 50 ms"},
    };
    for (const Case& c : cases) check(c);
}

// Walks one session through three operations. Enrolment takes three touches of finger 3, with an
// unknown finger between them that must not end it. An expect line passes over callbacks that do
// not match, such as progress with touches still remaining. The challenge 77 given to authenticate
// has to come back inside the token.
TEST_F(FpctlTest, ScriptRunsEnrolmentAuthenticationAndCancellationInOneSession) {
    Result result = fpctl(
            {"--user", "21", "session", "script"},
            "enroll -\n"
            "shell touch 3\n"
            "shell touch-unknown\n"
            "shell touch 3\n"
            "shell touch 3\n"
            "expect onEnrollmentProgress enrollmentId=3, remaining=0\n"
            "authenticate 77\n"
            "shell touch-unknown\n"
            "expect onAuthenticationFailed\n"
            "shell touch 3\n"
            "expect onAuthenticationSucceeded enrollmentId=3, hat=HardwareAuthToken{challenge: 77\n"
            "authenticate 78\n"
            "cancel\n"
            "expect onError error=CANCELED\n"
            "close\n");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // An expect that is not met ends the script with a message, so an empty stderr together with
    // exit 0 means that each one was met.
    EXPECT_EQ(result.err, "");
    // close is the last line, so this also shows that fpctl does not exit before the callback that
    // answers it.
    EXPECT_NE(result.out.find("callback: onSessionClosed()"), std::string::npos) << result.out;
}

// The exit code is that of the line that failed: 1 for a service error, 2 for a usage error, 4 for
// a callback that did not come in time.
TEST_F(FpctlTest, ScriptStopsAtTheFirstFailureWithItsExitCode) {
    const struct {
        const char* label;
        std::vector<std::string> options;
        const char* script;
        int exitCode;
        const char* err;
    } cases[] = {
            {"service error",
             {},
             "getTokenLen\nremoveUserData 98 x\ngetTokenLen\n",
             1,
             "fpctl: line 2: removeUserData: status: EX_SERVICE_SPECIFIC"},
            {"unknown command",
             {},
             "# comment\n\nfrobnicate\n",
             2,
             "fpctl: line 3: unknown command 'frobnicate'"},
            {"nothing to cancel", {}, "cancel\n", 2, "fpctl: line 1: no operation to cancel"},
            {"unterminated quote",
             {},
             "removeUserData 1 \"x\n",
             2,
             "fpctl: line 1: unterminated quote"},
            {"expected callback missing",
             {"--timeout", "100"},
             "detectInteraction\ncancel\nexpect onInteractionDetected\n",
             4,
             "fpctl: line 3: expect onInteractionDetected: no such callback within 100 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.options;
        // The row's options go in front, so the last row runs as fpctl --timeout 100 --user 22
        // session script.
        args.insert(args.end(), {"--user", "22", "session", "script"});
        Result result = fpctl(args, c.script);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_TRUE(oneFpctlLine(result));
    }
    // The first case stopped before its third line.
    Result stopped = fpctl({"session", "script"}, "removeUserData 98 x\ngetTokenLen\n");
    // The table's first row cannot show this, as its own first line already prints 69. Here
    // getTokenLen stands only after the failing line, so a 69 would mean that the script ran on.
    EXPECT_EQ(stopped.out.find("result: 69"), std::string::npos) << stopped.out;
}

// Uses no fixture, because it needs a registry directory of its own with the wrong mode and no
// service in it.
TEST(FpctlRegistryTest, ListOfARegistryThatCannotBeReadExitsThree) {
    char root[] = "/tmp/fpctl-test-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string registry = std::string(root) + "/registry";
    ASSERT_EQ(mkdir(registry.c_str(), 0755), 0);
    // mkdir's mode is cut by the umask: with 077 the directory would come out as 0700, the very
    // mode fpctl accepts. chmod is not subject to the umask and makes it 0755 for certain.
    ASSERT_EQ(chmod(registry.c_str(), 0755), 0);
    // Replaces the value an earlier DemoService may have left behind; its destructor removes the
    // directory but does not unset the variable.
    setenv("BINDER_HOST_REGISTRY", registry.c_str(), 1);
    const Result result = fpctl({"list"});
    EXPECT_EQ(result.exitCode, 3);
    // Nothing on stdout, so a failed listing cannot be taken for an empty one.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("fpctl: cannot list services: registry " + registry +
                              " is not mode 0700 (mode 0755)"),
              std::string::npos)
            << result.err;
    EXPECT_TRUE(oneFpctlLine(result));
    unsetenv("BINDER_HOST_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// A service that dies under an open session: the next call is a transport failure, not a crash,
// and the dead service's name is no longer found.
TEST(FpctlDeadServiceTest, DeadServiceIsATransportFailure) {
    // A service of its own, since the test kills it; the shared one has to last for its whole
    // suite.
    DemoService service;
    ASSERT_TRUE(service.waitUntilRegistered());
    // Child is used directly because fpctl() writes all input and closes stdin at once, while here
    // the service must die between two commands.
    Child client({FPCTL_PATH, "session", "script"});
    client.write("getTokenLen\n");
    // The answer proves that the session is open. Without this wait the kill could come before
    // createSession, and another failure would be seen.
    ASSERT_TRUE(client.readUntil("result: 69\n"));

    service.process().kill(SIGKILL);
    // Returns once the process is gone, so the next command cannot still reach it. It also clears
    // the pid, and the destructor then sends no second signal.
    service.process().reap();
    client.write("getTokenLen\n");
    Result result = client.finish();
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    // "transport:" marks a call that got no answer, where a reply from the service is printed as
    // "status:".
    EXPECT_NE(result.out.find("transport: STATUS_DEAD_OBJECT (-32)"), std::string::npos)
            << result.out;
    EXPECT_NE(result.err.find("fpctl: line 2: getTokenLen: transport: STATUS_DEAD_OBJECT (-32)"),
              std::string::npos)
            << result.err;
    EXPECT_TRUE(oneFpctlLine(result));

    // A new process looks the name up afresh, and has to report the dead service like one that was
    // never there.
    Result missing = fpctl({"call", "getSensorProps"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("is not registered"), std::string::npos) << missing.err;
}

TEST(FpctlDeadServiceTest, ServiceStopsCleanlyOnSigterm) {
    DemoService service;
    ASSERT_TRUE(service.waitUntilRegistered());
    service.process().kill(SIGTERM);
    // reap() returns the exit status after a normal exit and the negated signal number after a
    // kill. A service that did not handle SIGTERM, signal 15, would give -15 here.
    EXPECT_EQ(service.process().reap(), 0);
    Result missing = fpctl({"session", "getTokenLen"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(oneFpctlLine(missing));
}

}  // namespace
