// What a person debugging a service with fpctl sees: death during a wait, callbacks as they
// arrive, the interactive session on a terminal, --json, raw transactions, @file arguments,
// per-operation help, bounded dumps and the trace rewriter. Each runs fpctl as a process.

#include "fpctl_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace fpctl_test;
using Clock = std::chrono::steady_clock;

using FpctlToolTest = WithDemoService;

// Everything the user asked about lands on stdout with exit 0; the rest is exit 2.
TEST_F(FpctlToolTest, HelpPerOperationAndVersion) {
    // Each text in shows is looked for from the start of stdout, so their order is not tested. The
    // rows cover the help command, --help or -h after an operation, and an option written with an
    // equals sign.
    const struct {
        std::vector<std::string> args;
        std::vector<const char*> shows;
    } cases[] = {
            {{"help", "enroll"},
             {"ISession.enroll, transaction 3", "<HardwareAuthToken hat> -> ICancellationSignal",
              "callbacks: onAcquired"}},
            {{"session", "enroll", "--help"}, {"ISession.enroll, transaction 3"}},
            {{"call", "getSensorProps", "-h"},
             {"IFingerprint.getSensorProps, transaction 1", "result: SensorProps[]"}},
            {{"help", "verifyUser"},
             {"flags: int", "callback: IFidoAuthenticationCallback (fpctl's own, not given)",
              "fpctl waits for onUserVerificationResult"}},
            {{"help", "raw"}, {"session raw [--oneway] <code> [type:value]..."}},
            {{"--version"}, {"fpctl 1.0\n", "hash b75916e7825ba24efdbfdb86cecbf02a4f466185"}},
            {{"--timeout=10", "--help"}, {"Usage: fpctl [OPTION]... COMMAND"}},
    };
    for (const auto& c : cases) {
        Result result = fpctl(c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args[0] << result.err;
        for (const char* text : c.shows)
            EXPECT_NE(result.out.find(text), std::string::npos) << result.out;
    }
    // Help for a name that does not exist is an error, reported on stderr and not as help text.
    Result unknown = fpctl({"help", "frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("no operation or command 'frobnicate'"), std::string::npos);
}

// raw sends a transaction by its number and prints the reply as undecoded hex, so the expected
// texts here are the bytes of the reply.
TEST_F(FpctlToolTest, RawTransactionsByCode) {
    // Code 24 is getTokenLen: 45000000 is a 32-bit little-endian 0x45, which is the 69 that the
    // named call prints. Code 16777215 is the interface version call, and 01000000 is version 1.
    // Code 25 is removeUserData, as its refusal shows; the row without arguments sends it a
    // request that is too short.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
            {"session vendor query",
             {"session", "raw", "24"},
             0,
             "status: OK\nreply: 45000000\n",
             ""},
            {"service version query", {"raw", "16777215"}, 0, "reply: 01000000\n", ""},
            {"typed arguments",
             {"session", "raw", "25", "int:97", "string:/x y"},
             1,
             "status: EX_SERVICE_SPECIFIC (-8) service-specific 1 \"no data for user 97 at /x y",
             "fpctl: raw 25: status: EX_SERVICE_SPECIFIC"},
            {"unknown code",
             {"session", "raw", "99"},
             1,
             "STATUS_UNKNOWN_TRANSACTION (-74)",
             "fpctl: raw 99: status: STATUS_UNKNOWN_TRANSACTION (-74)"},
            {"short request", {"session", "raw", "25"}, 1, "", "fpctl: raw 25: "},
            {"untyped argument", {"raw", "1", "7"}, 2, "", "raw: '7' is not a type (int, long"},
            {"bad value", {"raw", "1", "int:x"}, 2, "", "raw: int:x: 'x' is not an int"},
            {"no code", {"raw"}, 2, "", "raw [--oneway] <code>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Result result = fpctl(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        // Unlike check() in the other test program, an empty err here accepts anything on stderr,
        // since find("") returns 0.
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

TEST_F(FpctlToolTest, VersionAndHashOfEachInterface) {
    Result version = fpctl({"version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    // Compared whole, so the order of the three interfaces and the absence of other lines are part
    // of the test.
    EXPECT_EQ(version.out, "IFingerprint: 1\nISession: 1\nIFidoAuthenticationCallback: 1\n");
    Result hash = fpctl({"hash"});
    EXPECT_EQ(hash.exitCode, 0) << hash.err;
    // The same hash that --version prints from fpctl itself, here reported for the running
    // service.
    EXPECT_NE(hash.out.find("ISession: b75916e7825ba24efdbfdb86cecbf02a4f466185\n"),
              std::string::npos)
            << hash.out;
}

TEST_F(FpctlToolTest, ByteArgumentFromAFile) {
    const std::string path = service_->root() + "/blob";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before fpctl opens it. The byte 0xa5 is not a hex digit, so the file cannot pass as hex
    // text; its 5000 bytes have to go out as they are.
    std::ofstream(path, std::ios::binary) << std::string(5000, '\xa5');
    Result sent = fpctl({"session", "sendDataToHal", "7", "@" + path});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_NE(sent.out.find("result: 5000\n"), std::string::npos) << sent.out;  // bytes taken

    // The file is read before anything is sent, so a missing one counts as bad usage, exit 2.
    Result missing = fpctl({"session", "sendDataToHal", "7", "@" + path + ".none"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read '" + path + ".none'"), std::string::npos)
            << missing.err;
    // On Linux a directory can be opened for reading, so a failed open would not catch this; the
    // message has to come from a look at the file type.
    Result directory = fpctl({"session", "sendDataToHal", "7", "@" + service_->root()});
    EXPECT_EQ(directory.exitCode, 2);
    EXPECT_NE(directory.err.find("is not a regular file"), std::string::npos) << directory.err;
}

TEST_F(FpctlToolTest, ScriptCommentsQuotesAndEscapes) {
    // The demo service echoes the path in its refusal, so the words arrive as the service saw them.
    const struct {
        // The script line after C++ has removed its own escapes. In the second row fpctl reads \t,
        // \" and \x41, and turns them into a tab, a quote and the letter A. Single quotes keep the
        // backslash, and outside quotes a backslash takes the next character literally.
        const char* line;
        // Ends with the quote that closes the service's message, so nothing may follow the path.
        // In the first row that shows that the comment and the blanks before it were dropped.
        const char* path;
    } cases[] = {
            {"removeUserData 96 \"a b\"  # a comment", "at a b\""},
            {"removeUserData 96 \"tab\\there \\\"q\\\" \\x41\"", "at tab\there \"q\" A\""},
            {"removeUserData 96 'no \\escape'", "at no \\escape\""},
            {"removeUserData 96 back\\ slash\\#", "at back slash#\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Result result = fpctl({"session", "script"}, std::string(c.line) + "\n");
        // The refusal is wanted: user 96 has no data, and the error text is what carries the path
        // back.
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(c.path), std::string::npos) << result.out;
    }
    // A script without a command makes no call that could fail, and succeeds.
    Result comment = fpctl({"session", "script"}, "# only a comment\n   # and another\n");
    EXPECT_EQ(comment.exitCode, 0) << comment.err;
    // fpctl sees \x4 followed by the closing quote, which is one hex digit where two are needed.
    Result badEscape = fpctl({"session", "script"}, "removeUserData 1 \"\\x4\"\n");
    EXPECT_EQ(badEscape.exitCode, 2);
    EXPECT_NE(badEscape.err.find("line 1: \\x needs two hex digits"), std::string::npos);
}

// Callbacks show when they arrive, each with its time, even while fpctl waits for the next
// script line; they are not folded into the output of the command after them.
TEST_F(FpctlToolTest, CallbacksPrintedOnArrivalWithTheirTime) {
    // Started as a Child so that its stdin stays open: fpctl has to sit waiting for a script line
    // while the callback comes in.
    Child client({FPCTL_PATH, "--user", "31", "session", "script"});
    client.write("enroll -\n");
    // The enrolment must be under way before the touch, because the service refuses a touch when
    // no operation wants one.
    ASSERT_TRUE(client.readUntil("result: cancellation signal"));
    // A second fpctl process makes the touch, so the waiting one has sent nothing that could have
    // prompted its output.
    ASSERT_EQ(fpctl({"shell", "touch", "4"}).exitCode, 0);
    // No further script line has been written at this point. If callbacks were held back until the
    // next command, this would wait until the guard ran out.
    ASSERT_TRUE(client.readUntil("callback: onEnrollmentProgress(enrollmentId=4, remaining=2)\n"));
    client.write("getTokenLen\n");
    // The input ends with two touches still to go, and an unfinished enrolment does not count as a
    // failure.
    Result result = client.finish();
    EXPECT_EQ(result.exitCode, 0) << result.err;

    // Time of day with microseconds, as in [12:34:56.000001]. regex_match has to cover the whole
    // line, so a callback glued to other output fails.
    const std::regex callbackLine(R"(\[\d\d:\d\d:\d\d\.\d{6}\] callback: on\w+\(.*\))");
    int callbacks = 0;
    // Set when the echo of the second command goes by; a callback line after that point was
    // printed too late.
    bool afterNextCommand = false;
    for (const std::string& line : lines(result.out)) {
        if (line == "> getTokenLen") afterNextCommand = true;
        if (line.find("callback:") == std::string::npos) continue;
        ++callbacks;
        EXPECT_TRUE(std::regex_match(line, callbackLine)) << line;
        EXPECT_FALSE(afterNextCommand) << result.out;
    }
    EXPECT_EQ(callbacks, 2) << result.out;  // onAcquired, onEnrollmentProgress
}

TEST_F(FpctlToolTest, JsonOutputParsesBackWithTheSameNames) {
    // Three commands of which the last is refused, so one run gives command, callback, result,
    // status and error records.
    Result result = fpctl({"--json", "--user", "32", "session", "script"},
                          "generateChallenge\ngetTokenLen\nremoveUserData 95 x\n");
    EXPECT_EQ(result.exitCode, 1);
    std::vector<nlohmann::json> records;
    for (const std::string& line : lines(result.out)) {
        // With false as the third argument a syntax error gives a discarded value and not an
        // exception, so the assertion below can show the line at fault.
        records.push_back(nlohmann::json::parse(line, nullptr, false));
        ASSERT_FALSE(records.back().is_discarded()) << line;
    }
    // Finds the first record of a type whose key has the given value. value() falls back to the
    // empty string for an absent key, but throws if the key holds something other than a string,
    // so use it for string fields only. The pointer leads into records, which must not grow while
    // it is in use.
    const auto find = [&](const std::string& type, const std::string& key,
                          const std::string& value) -> const nlohmann::json* {
        // Has to be a reference: the address of a copy would be invalid after the return.
        for (const nlohmann::json& record : records) {
            if (record.value("type", "") == type && record.value(key, "") == value) return &record;
        }
        return nullptr;
    };
    ASSERT_NE(find("command", "line", "generateChallenge"), nullptr) << result.out;
    const nlohmann::json* challenge = find("callback", "name", "onChallengeGenerated");
    ASSERT_NE(challenge, nullptr) << result.out;
    // 64-bit values are strings: a JSON reader with doubles keeps them whole.
    ASSERT_TRUE((*challenge)["args"]["challenge"].is_string());
    // The JSON form has the full date and a Z for UTC, where the text form prints the time of day
    // alone.
    EXPECT_TRUE(std::regex_match((*challenge)["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));
    const nlohmann::json* length = find("result", "op", "getTokenLen");
    ASSERT_NE(length, nullptr);
    // A plain number, in contrast to the challenge above: a 32-bit value fits a double exactly.
    EXPECT_EQ((*length)["value"], 69);
    const nlohmann::json* refused = find("status", "op", "removeUserData");
    ASSERT_NE(refused, nullptr);
    // The status line of the text form is split into fields here, so a reader need not take apart
    // "EX_SERVICE_SPECIFIC (-8) service-specific 1".
    EXPECT_EQ((*refused)["status"], "EX_SERVICE_SPECIFIC");
    EXPECT_EQ((*refused)["serviceSpecific"], 1);
    // The message is the text of the stderr line without its "fpctl: " prefix, and it stands among
    // the records on stdout.
    const nlohmann::json* error = find("error", "message",
                                       "line 3: " + std::string("removeUserData: ") +
                                               "status: EX_SERVICE_SPECIFIC (-8) "
                                               "service-specific 1 \"no data for "
                                               "user 95 at x\"");
    ASSERT_NE(error, nullptr) << result.out;
    // The record repeats the exit code of the process.
    EXPECT_EQ((*error)["exit"], 1);

    Result props = fpctl({"--json", "call", "getSensorProps"});
    EXPECT_EQ(props.exitCode, 0);
    // The result is the second line, after the status. at() throws if the output is shorter, which
    // fails the test and does not read past the end.
    const nlohmann::json sensor = nlohmann::json::parse(lines(props.out).at(1))["value"].at(0);
    EXPECT_EQ(sensor["sensorType"], "UNDER_DISPLAY_OPTICAL");
    EXPECT_EQ(sensor["commonProps"]["sensorStrength"], "STRONG");
    // A position inside the sensor is a JSON integer, neither a string nor a fraction.
    EXPECT_TRUE(sensor["sensorLocations"].at(0)["sensorRadius"].is_number_integer());
    Result empty = fpctl({"--json", "session", "getFpOldData"});
    // No bytes are an empty array, not null and not a missing value.
    EXPECT_EQ(nlohmann::json::parse(lines(empty.out).at(1))["value"], nlohmann::json::array());
    Result usage = fpctl({"--json", "frobnicate"});
    EXPECT_EQ(usage.exitCode, 2);
    // parse() throws on anything after the first value, so this also requires the error record to
    // be the sole output.
    EXPECT_EQ(nlohmann::json::parse(usage.out)["type"], "error") << usage.out;
}

namespace {

// The record --json printed for a callback: before the call's status or after it, as the
// callback came before the reply or after it.
nlohmann::json callbackRecord(const std::string& out, const std::string& name) {
    // Goes through the lines and does not count on a position, because the callback and the status
    // can come in either order.
    for (const std::string& line : lines(out)) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        // value() throws on anything but an object, so is_object() is tested first; it also drops
        // lines that did not parse.
        if (record.is_object() && record.value("type", "") == "callback" &&
            record.value("name", "") == name) {
            return record;
        }
    }
    ADD_FAILURE() << "no " << name << " in " << out;
    // The caller goes on after the failure is recorded. It gets an object that is not const, in
    // which [] on an absent key gives null, so looking up "args" does no harm and the caller's own
    // check fails.
    return nlohmann::json::object();
}

}  // namespace

// What --json printed goes back in as -d: the challenge a callback gave, unchanged.
TEST_F(FpctlToolTest, JsonArgumentsFromTheCommandLineAFileAndStdin) {
    Result generated = fpctl({"--json", "session", "generateChallenge"});
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    // Kept as the whole object, because it is passed on unedited below: the names fpctl prints are
    // the names it takes.
    const nlohmann::json args = callbackRecord(generated.out, "onChallengeGenerated")["args"];
    ASSERT_TRUE(args.contains("challenge")) << generated.out;
    const std::string challenge = args["challenge"];

    // @- takes the JSON from stdin, where fpctl() writes args.dump() before it closes the pipe.
    Result revoked = fpctl({"--json", "session", "revokeChallenge", "-d", "@-"}, args.dump());
    ASSERT_EQ(revoked.exitCode, 0) << revoked.err;
    // The callback names the challenge that was revoked. Equality shows that the 64-bit value came
    // through printing, parsing and sending without loss.
    EXPECT_EQ(callbackRecord(revoked.out, "onChallengeRevoked")["args"]["challenge"], challenge);

    const std::string file = service_->root() + "/verify.json";
    // Bytes are an array of numbers in JSON: 202 is 0xca and 254 is 0xfe, so the callback below
    // has to show cafe.
    std::ofstream(file) << R"({"flags": 0, "appId": "app", "challenge": [202, 254]})";
    Result verified = fpctl({"session", "verifyUser", "-d", "@" + file});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_NE(verified.out.find("data=cafe"), std::string::npos) << verified.out;

    // In a script the JSON stands in single quotes, which leave its double quotes alone. The
    // challenge is a string and may be negative. The expect text is found within the callback's
    // arguments: CANCELED is enough, without "error=" before it.
    Result enrolled = fpctl(
            {"session", "script"},
            "enroll -d '{\"hat\": {\"challenge\": \"-1\", \"authenticatorType\": \"PASSWORD\"}}'\n"
            "cancel\nexpect onError CANCELED\n");
    EXPECT_EQ(enrolled.exitCode, 0) << enrolled.out << enrolled.err;

    // Each row breaks one rule: a fraction for an integer, an absent argument, an unknown one, an
    // array in place of an object, broken JSON, an unreadable file, and a wrong type inside a
    // parcelable, which is named by its path, hat.mac.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } refused[] = {
            {{"session", "revokeChallenge", "-d", "{\"challenge\": 1.5}"},
             "revokeChallenge: challenge: expected a 64-bit integer"},
            {{"session", "revokeChallenge", "-d", "{}"},
             "revokeChallenge: no argument 'challenge'"},
            {{"session", "revokeChallenge", "-d", "{\"id\": 1}"},
             "revokeChallenge has no argument 'id'"},
            {{"session", "revokeChallenge", "-d", "[1]"}, "the arguments are one JSON object"},
            {{"session", "revokeChallenge", "-d", "{"}, "{ is not JSON"},
            {{"session", "revokeChallenge", "-d", "@/nonexistent"}, "cannot read '/nonexistent'"},
            {{"session", "enroll", "-d", "{\"hat\": {\"mac\": \"ab\"}}"},
             "enroll: hat.mac: expected an array"},
    };
    for (const auto& c : refused) {
        Result result = fpctl(c.args);
        // Element 3 is the text after -d, the part in which the rows differ; a new row has to keep
        // it there.
        EXPECT_EQ(result.exitCode, 2) << c.args[3];
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    // In a script stdin already carries the commands, so @- would swallow the lines that follow.
    // fpctl refuses it.
    Result fromScriptStdin = fpctl({"session", "script"}, "revokeChallenge -d @-\n");
    EXPECT_EQ(fromScriptStdin.exitCode, 2);
    EXPECT_NE(fromScriptStdin.err.find("holds the script"), std::string::npos);
}

// The rewriter gives one line for each input line, which lets the test compare output and input by
// index.
TEST_F(FpctlToolTest, TraceGetsOperationNames) {
    Result result = fpctl({"trace", TRACE_SAMPLE_PATH});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> out = lines(result.out);
    // line counts from 0. Each kind of interface in the sample has a row, and then come the lines
    // that must stay as they are.
    const struct {
        size_t line;
        const char* shows;  // nullptr: the line passes unchanged
    } cases[] = {
            {0, "ISession code=4 op=authenticate flags=0x10000000"},
            {1, "IFingerprint code=2 op=createSession "},
            {2, "ISessionCallback code=5 op=onEnrollmentProgress "},
            {3, "IFidoAuthenticationCallback code=1 op=onUserVerificationResult "},
            {4, "ICancellationSignal code=1 op=cancel "},
            {5, "code=16777214 op=getInterfaceHash "},
            {6, nullptr},  // a code the interface lacks
            {7, nullptr},  // another package's interface
            {8, nullptr},  // a connection closed for a malformed frame
            {9, nullptr},
    };
    std::ifstream sample(TRACE_SAMPLE_PATH);
    std::vector<std::string> in;
    // getline drops the newline just as lines() does, so the strings in both vectors can be
    // compared directly.
    for (std::string line; std::getline(sample, line);) in.push_back(line);
    // Fatal, because the loop below indexes both vectors without a bounds check.
    ASSERT_EQ(out.size(), in.size()) << result.out;
    for (const auto& c : cases) {
        if (c.shows == nullptr) {
            EXPECT_EQ(out[c.line], in[c.line]);
        } else {
            EXPECT_NE(out[c.line].find(c.shows), std::string::npos) << out[c.line];
        }
    }
    // A lone - reads the trace from stdin, so fpctl can stand at the end of a pipe.
    Result piped = fpctl({"trace", "-"}, in[0] + "\n");
    EXPECT_NE(piped.out.find("op=authenticate"), std::string::npos) << piped.out;

    Result json = fpctl({"--json", "trace", TRACE_SAMPLE_PATH});
    const std::vector<std::string> objects = lines(json.out);
    // In JSON too no input line is left out or split, so objects[8] and objects[9] belong to the
    // last two sample lines.
    ASSERT_EQ(objects.size(), in.size()) << json.out;
    const nlohmann::json first = nlohmann::json::parse(objects[0]);
    EXPECT_EQ(first["op"], "authenticate");
    // The code stays a number beside the added name.
    EXPECT_EQ(first["code"], 4);
    EXPECT_EQ(first["dir"], "send");
    EXPECT_EQ(first["time"], "2026-12-22T19:01:02.123456Z");
    // The text form passes this line unchanged, but the JSON form still takes it apart into event
    // and reason.
    const nlohmann::json closed = nlohmann::json::parse(objects[8]);
    EXPECT_EQ(closed["event"], "close");
    EXPECT_EQ(closed["reason"], "UndeclaredFds");
    // Text that is no trace line is kept whole under "line" and does not stop the run.
    EXPECT_EQ(nlohmann::json::parse(objects[9])["line"], "not a trace line");
}

// The platform's own trace of a real call, named by fpctl trace.
TEST_F(FpctlToolTest, TraceOfARealCall) {
    const std::string path = service_->root() + "/client.trace";
    // Set in the test process, from which the next fpctl inherits it.
    setenv("BINDER_HOST_TRACE", path.c_str(), 1);
    Result call = fpctl({"session", "getTokenLen"});
    // Cleared before the assertion that can leave the test, so that a failure does not keep
    // tracing on for later tests, and before the fpctl that reads this file starts.
    unsetenv("BINDER_HOST_TRACE");
    ASSERT_EQ(call.exitCode, 0) << call.err;
    Result named = fpctl({"trace", path});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    // One command makes two calls: createSession on IFingerprint, then getTokenLen on the session
    // it returned. Code 24 is the one that the raw test uses.
    EXPECT_NE(named.out.find("dir=send desc=vendor.velka.hardware.biometrics.fingerprint."
                             "IFingerprint code=2 op=createSession "),
              std::string::npos)
            << named.out;
    EXPECT_NE(named.out.find("ISession code=24 op=getTokenLen "), std::string::npos) << named.out;
}

TEST_F(FpctlToolTest, MessagesSayWhereTheyLookedAndWhy) {
    const std::string registry = service_->root() + "/registry";
    // Besides the name, the message has to give the directory searched, which shows a user who has
    // the wrong registry set what went wrong.
    Result missing = fpctl({"--service=nobody/default", "call", "getSensorProps"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("nobody/default is not registered in " + registry),
              std::string::npos)
            << missing.err;
    Result wait = fpctl({"--service=nobody/default", "--timeout=20", "wait"});
    EXPECT_NE(wait.err.find("did not appear within 20 ms in " + registry), std::string::npos)
            << wait.err;

    // Inherits the same registry as the suite's service and asks for the same name. The running
    // service has to keep it.
    Child second({DEMO_SERVICE_PATH});
    // Relies on the second service ending by itself. If it stayed, finish() would kill it after
    // the guard time and the exit code would be -9.
    Result taken = second.finish();
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.err.find("IFingerprint/default: the name is taken by a running service"),
              std::string::npos)
            << taken.err;
}

// A service that dies while fpctl waits: the wait ends at once with exit 3, not at its timeout.
TEST(FpctlDeathTest, DeathDuringAWaitEndsItAtOnce) {
    // The first row waits for a callback, the second for the output of a dump that does not end;
    // the stall service provides the latter.
    const struct {
        const char* label;
        const char* service;
        std::vector<std::string> args;
        const char* script;
        const char* err;
        bool deathNotice;  // fpctl printed the notice: it, not a failed call, ended the wait
    } cases[] = {
            {"expect",
             DEMO_SERVICE_PATH,
             {"session", "script"},
             "enroll -\nexpect onEnrollmentProgress remaining=0\n",
             "fpctl: line 2: expect onEnrollmentProgress remaining=0: the service died: "
             "transport: STATUS_DEAD_OBJECT (-32)",
             true},
            // The dump's own call may see the death before the notice comes.
            {"dump", STALL_SERVICE_PATH, {"dump"}, "", "STATUS_DEAD_OBJECT (-32)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new service and registry for each row, as the row kills it. client is declared later
        // and so is destroyed first, before the directory goes.
        DemoService service(c.service);
        ASSERT_TRUE(service.waitUntilRegistered());
        // 60 seconds, far beyond the bound checked below, so a quick end cannot be the timeout.
        std::vector<std::string> argv = {FPCTL_PATH, "--timeout", "60000"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child client(argv);
        // stdin stays open after this, so fpctl does not see the end of its input while it waits.
        // For the dump the script is empty and nothing is written.
        client.write(c.script);
        // Long enough for fpctl to be in its wait; the result does not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Taken before the signal, so the measured time includes the death itself and the reaping.
        const auto killed = Clock::now();
        service.process().kill(SIGKILL);
        service.process().reap();
        // Until fpctl reports the failure; its exit may be slowed by a sanitizer's own exit.
        EXPECT_TRUE(client.readErrUntil("fpctl: "));
        // Tells a wait ended by the death from one that ran on towards its 60 second timeout.
        EXPECT_LT(Clock::now() - killed, std::chrono::seconds(1));
        Result result = client.finish();
        // 3 is the transport failure; 4 would mean that the wait ran out.
        EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_TRUE(oneFpctlLine(result));
        // Checked just for the row in which the notice is certain to come before the failure.
        if (c.deathNotice) {
            EXPECT_NE(result.out.find("] death: vendor.velka.hardware.biometrics.fingerprint."
                                      "IFingerprint/default died"),
                      std::string::npos)
                    << result.out;
        }
    }
}

// A registered service that does not answer (stopped here) is not called unregistered.
TEST(FpctlStallTest, AServiceThatDoesNotAnswerIsNotCalledUnregistered) {
    DemoService service;
    ASSERT_TRUE(service.waitUntilRegistered());
    // A stopped process keeps its registration and its connections but answers nothing, which
    // differs from a dead one.
    service.process().kill(SIGSTOP);
    Result result = fpctl({"call", "getSensorProps"});
    // Lets the service run again before the results are judged. The cleanup does not depend on it,
    // since SIGKILL ends a stopped process too.
    service.process().kill(SIGCONT);
    // A name that is absent from the registry gives 3; this case is kept apart from it.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(
            result.err.find("is registered in " + service.root() + "/registry but did not answer"),
            std::string::npos)
            << result.err;
    // The first check looks for "is registered"; this one makes sure that the message does not
    // also claim the opposite.
    EXPECT_EQ(result.err.find("not registered"), std::string::npos) << result.err;
}

// A service that opens no session still tells its own version.
TEST(FpctlStallTest, VersionOfAServiceWithoutSessions) {
    // The stall service refuses createSession, so the versions of ISession and its callback cannot
    // be asked for.
    DemoService service(STALL_SERVICE_PATH);
    ASSERT_TRUE(service.waitUntilRegistered());
    Result result = fpctl({"version"});
    EXPECT_EQ(result.exitCode, 1);
    // rfind with position 0 tests for a prefix. The first interface has to be printed before the
    // session is tried, or the refusal would hide it.
    EXPECT_EQ(result.out.rfind("IFingerprint: 1\n", 0), 0u) << result.out;
    EXPECT_NE(result.err.find("fpctl: createSession: status: EX_UNSUPPORTED_OPERATION"),
              std::string::npos)
            << result.err;
}

// The stall service's getSensorProps never returns and its dump never ends: --timeout ends
// either with exit 4, and Ctrl-C with 130.
TEST(FpctlStallTest, TimeoutAndCtrlCBoundCallsAndDumps) {
    DemoService service(STALL_SERVICE_PATH);
    ASSERT_TRUE(service.waitUntilRegistered());
    // Two rows end a call that has been delivered, the third a wait for a name that nobody
    // registers. The exit code is the same for all three.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
            {{"--timeout", "300", "call", "getSensorProps"},
             "fpctl: getSensorProps: no reply within 300 ms"},
            {{"--timeout", "300", "dump"}, "fpctl: dump: no end within 300 ms"},
            {{"--timeout", "300", "--service", "nobody/default", "wait"}, "did not appear within"},
    };
    for (const auto& c : cases) {
        Result result = fpctl(c.args);
        EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    // The timeout is far longer than the sleep, so what ends the call is the signal.
    Child client({FPCTL_PATH, "--timeout", "60000", "call", "getSensorProps"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the call, most likely
    client.kill(SIGINT);
    Result interrupted = client.finish();
    // 130 is 128 plus 2, the number of SIGINT, as a shell reports it. fpctl has to exit with it on
    // its own: if the signal killed it, the harness would give -2.
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;
    EXPECT_NE(interrupted.err.find("interrupted"), std::string::npos) << interrupted.err;
}

// A terminal: a prompt, completion, history, and a typo that is reported without ending the
// session.
class Terminal {
  public:
    explicit Terminal(const std::vector<std::string>& argv) {
        // The child gets the new terminal as its controlling terminal and as stdin, stdout and
        // stderr, and the parent gets the master side. On failure pid_ is -1, and the destructor
        // then signals nobody.
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            // Takes args[0] as a path without a search in PATH, and returns only if it fails.
            execv(args[0], args.data());
            // _exit and not exit: this is a copy of the test process, and exit would run its
            // cleanup and write out its buffered output a second time.
            _exit(127);
        }
    }
    // Kills fpctl if exitCode() has not reaped it, as when an assertion left the test early.
    ~Terminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Without this the killed child would stay a zombie until the test program ends.
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    // Sends keys as the bytes a terminal sends: \r is Enter, \t Tab, \x03 Ctrl-C, \x04 Ctrl-D,
    // \x15 Ctrl-U, and \x1b[A the up arrow.
    void type(const std::string& keys) {
        // The result is taken only to satisfy the compiler; keys that got lost show up in the next
        // waitFor().
        [[maybe_unused]] ssize_t n = ::write(master_, keys.data(), keys.size());
    }
    // Reads until the screen so far shows needle count times.
    bool waitFor(const std::string& needle, int count = 1) {
        const auto deadline = Clock::now() + kHangGuard;
        for (;;) {
            // Counted anew over everything received since the start, not since the last call. To
            // wait for new output a caller therefore asks for one more occurrence than before.
            int seen = 0;
            for (size_t at = screen_.find(needle); at != std::string::npos;
                 at = screen_.find(needle, at + 1)) {
                ++seen;
            }
            // Tested before reading, so text that has already arrived is found without waiting for
            // more.
            if (seen >= count) return true;
            pollfd fd{master_, POLLIN, 0};
            if (Clock::now() > deadline) return false;
            // Waits in steps of one second, so that the deadline is looked at again even if the
            // terminal stays silent.
            const int ready = poll(&fd, 1, 1000);
            if (ready < 0) return false;
            if (ready == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            // On Linux, reading the master fails with EIO once no process holds the other side, so
            // an error here is the usual end of output.
            if (n <= 0) return false;
            screen_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads the screen to the end of the output, then reaps fpctl; -1 if it does not end.
    int exitCode() {
        // The text holds control characters that the output is not expected to contain, so
        // waitFor() returns false at the end of the output or at the guard. Reading to the end
        // matters: a child blocked on a full terminal buffer could not exit.
        while (waitFor("\x01never\x01")) {
        }
        int status = 0;
        // 500 tries of 10 ms give about five seconds, so a process that closed its terminal but
        // does not exit cannot hang the test.
        for (int tries = 0; tries < 500; ++tries) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The pid may be used again by the system once it is reaped, so the destructor
                // must not signal it.
                pid_ = -1;
                // Death by a signal gives -1 here, not the negated signal number that
                // Child::reap() gives.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;  // the destructor kills it
    }
    const std::string& screen() const { return screen_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    // The raw bytes, with the echo of typed keys and the editor's control sequences in between.
    std::string screen_;
};

TEST_F(FpctlToolTest, InteractiveSessionOnATerminal) {
    // User 33 is used by no other test here; the service is shared with the whole suite.
    Terminal terminal({FPCTL_PATH, "--user", "33", "session", "script"});
    ASSERT_TRUE(terminal.waitFor("fpctl> "));
    terminal.type("getTok\t\r");  // completion of an operation name
    ASSERT_TRUE(terminal.waitFor("result: 69")) << terminal.screen();
    terminal.type("frobnicate\r");  // reported, and the session goes on
    ASSERT_TRUE(terminal.waitFor("fpctl: unknown command 'frobnicate'")) << terminal.screen();
    // The third prompt follows the one at the start and the one after getTokenLen. Keys are typed
    // after the prompt is back, so that the line editor receives them.
    ASSERT_TRUE(terminal.waitFor("fpctl> ", 3)) << terminal.screen();
    terminal.type("\x1b[A\x1b[A\r");  // history: two lines back is getTokenLen
    // The second 69 can only come from the recalled line, because getTokenLen was typed once.
    ASSERT_TRUE(terminal.waitFor("result: 69", 2)) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("fpctl> ", 4)) << terminal.screen();
    terminal.type("enroll -\r");
    ASSERT_TRUE(terminal.waitFor("result: cancellation signal")) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("fpctl> ", 5)) << terminal.screen();
    terminal.type("getAuth");  // a half-typed line when a callback comes
    // Runs beside the session on the same service, so the callback reaches a terminal where
    // nothing was entered.
    ASSERT_EQ(fpctl({"shell", "touch", "5"}).exitCode, 0);
    ASSERT_TRUE(terminal.waitFor("callback: onEnrollmentProgress(enrollmentId=5, remaining=2)"))
            << terminal.screen();
    // The line has to be empty first, because Ctrl-D means end of input only on an empty line.
    terminal.type("\x15\x04");  // erase the line, then end of input
    // 0 in spite of the unknown command above: at a terminal an error does not set the exit code,
    // while a piped script would have ended with 2.
    EXPECT_EQ(terminal.exitCode(), 0) << terminal.screen();
}

// Ctrl-C at a terminal ends the call under way, not the session; a line typed is kept for the
// next session.
TEST(FpctlTerminalTest, CtrlCEndsTheCallAndHistoryOutlivesTheSession) {
    DemoService service(STALL_SERVICE_PATH);
    ASSERT_TRUE(service.waitUntilRegistered());
    {
        // Lives in an inner block, so the first session is over before its history file is
        // examined.
        Terminal terminal({FPCTL_PATH, "--timeout", "60000", "session", "script"});
        ASSERT_TRUE(terminal.waitFor("fpctl> ")) << terminal.screen();
        terminal.type("call getSensorProps\r");
        // Time for the call to start. The stall service does not answer it, so it is still under
        // way when the key arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        terminal.type("\x03");
        ASSERT_TRUE(terminal.waitFor("fpctl: getSensorProps: interrupted")) << terminal.screen();
        ASSERT_TRUE(terminal.waitFor("fpctl> ", 2)) << terminal.screen();
        terminal.type("half a line");  // at the prompt: the line goes, the session stays
        // The echo shows that the editor holds the text before Ctrl-C is sent; otherwise the key
        // might meet an empty line.
        ASSERT_TRUE(terminal.waitFor("half a line")) << terminal.screen();
        terminal.type("\x03");
        ASSERT_TRUE(terminal.waitFor("fpctl> ", 3)) << terminal.screen();
        terminal.type("version\r");
        ASSERT_TRUE(terminal.waitFor("IFingerprint: 1")) << terminal.screen();
        ASSERT_TRUE(terminal.waitFor("fpctl> ", 4)) << terminal.screen();
        terminal.type("\x04");
        EXPECT_EQ(terminal.exitCode(), 0) << terminal.screen();
    }
    // DemoService points XDG_STATE_HOME at root/state, and fpctl keeps its file below that.
    const std::string history = service.root() + "/state/fpctl/history";
    struct stat info {};
    ASSERT_EQ(stat(history.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the owner
    // alone, as typed lines may hold arguments that others should not read.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    Terminal again({FPCTL_PATH, "session", "script"});
    ASSERT_TRUE(again.waitFor("fpctl> ")) << again.screen();
    again.type("\x1b[A\r");  // the last line of the session before
    // This screen started empty and nothing but the up arrow and Enter was typed, so the version
    // output proves that the line came from the file.
    ASSERT_TRUE(again.waitFor("IFingerprint: 1")) << again.screen();
    ASSERT_TRUE(again.waitFor("fpctl> ", 2)) << again.screen();
    again.type("\x04");
    EXPECT_EQ(again.exitCode(), 0) << again.screen();
}

// At a terminal the death of the service is shown when it happens, and the next command finds
// the service that took its place.
TEST(FpctlTerminalTest, ANewServiceAfterADeathIsFoundAgain) {
    DemoService service;
    ASSERT_TRUE(service.waitUntilRegistered());
    Terminal terminal({FPCTL_PATH, "session", "script"});
    ASSERT_TRUE(terminal.waitFor("fpctl> "));
    service.process().kill(SIGKILL);
    // After this the old process is gone, so the name is free for a successor.
    service.process().reap();
    ASSERT_TRUE(
            terminal.waitFor("] death: vendor.velka.hardware.biometrics.fingerprint."
                             "IFingerprint/default died"))
            << terminal.screen();
    // Declared after service, so it is killed before service removes the registry directory they
    // share.
    Child successor({DEMO_SERVICE_PATH});  // in the same registry
    // Runs fpctl wait on the registry named in the environment and does not look at the process
    // service started, so it works for the successor too.
    ASSERT_TRUE(service.waitUntilRegistered());
    // The old session died with its service. An answer means that fpctl looked the name up again
    // and opened a new session.
    terminal.type("getTokenLen\r");
    ASSERT_TRUE(terminal.waitFor("result: 69")) << terminal.screen();
    // End of input at the prompt: typed while a command runs, the terminal is not yet fpctl's.
    ASSERT_TRUE(terminal.waitFor("fpctl> ", 3)) << terminal.screen();
    terminal.type("\x04");
    EXPECT_EQ(terminal.exitCode(), 0) << terminal.screen();
}

}  // namespace
