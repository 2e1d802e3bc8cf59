// Recordings of fpctl sessions against the demo service: decoded by name, drawn as a timeline,
// and replayed against a fresh service and against one changed on purpose.

#include "fpctl_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace fpctl_test;

std::string readText(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A file of tools/tests/data, beside the trace sample.
std::string dataFile(const std::string& name) {
    std::string path = TRACE_SAMPLE_PATH;
    return path.replace(path.rfind('/') + 1, std::string::npos, name);
}

// Each test gets a service of its own, so that the session's enrolment starts from nothing.
class RecordingTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service_.waitUntilRegistered()); }

    // Runs the demo's scripted session with fpctl recording it.
    std::string recordDemoSession() {
        const std::string path = service_.root() + "/session.rec";
        Result session =
                fpctl({"--record", path, "session", "script"}, readText(DEMO_SESSION_PATH));
        EXPECT_EQ(session.exitCode, 0) << session.out << session.err;
        return path;
    }

    DemoService service_;
};

bool hasLineWith(const std::string& text, const std::vector<std::string>& parts) {
    for (const std::string& line : lines(text)) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
    }
    return false;
}

TEST_F(RecordingTest, DemoSessionDecodesByName) {
    const std::string path = recordDemoSession();
    Result decoded = fpctl({"decode", path});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    const std::vector<std::vector<std::string>> expected = {
            {" send  IFingerprint.createSession(sensorId=0, userId=0, callback=ISessionCallback#",
             ") -> ISession#"},
            {" send  ISession.authenticate(operationId=4242) -> ICancellationSignal#"},
            {" send  ISession.authenticateWithContext(operationId=4243, "
             "context=OperationContext{id: "
             "1, reason: KEYGUARD"},
            {" send  oneway ICancellationSignal.cancel()"},
            {" serve ISessionCallback.onError(error=CANCELED, vendorCode=0) -> OK"},
            {" serve ISessionCallback.onEnrollmentProgress(enrollmentId=7, remaining=0) -> OK"},
            {" send  IFingerprint.shell(args=[\"touch\",\"7\"]) -> OK"},
            {" send  ISession.getTokenLen() -> 69"},
            {" send  ISession.sendDataToHal(type=3, data=00112233445566778899aabbccddeeff) -> 16"},
            {" serve oneway IFidoAuthenticationCallback.onUserVerificationResult(result=0, id="},
    };
    for (const auto& parts : expected) {
        EXPECT_TRUE(hasLineWith(decoded.out, parts)) << parts[0] << "\n" << decoded.out;
    }
    EXPECT_EQ(decoded.out.find("not decoded"), std::string::npos) << decoded.out;

    // In JSON the callback binder handed over in createSession is the one called back.
    Result json = fpctl({"decode", "--json", path});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<nlohmann::json> calls;
    for (const std::string& line : lines(json.out)) calls.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(calls.size(), lines(decoded.out).size());
    const auto& created = calls.front();
    EXPECT_EQ(created["operation"], "createSession");
    EXPECT_EQ(created["status"], "OK");
    const std::string callback = created["args"]["callback"];
    const std::string handle = callback.substr(callback.find('#') + 1);
    size_t callbacks = 0;
    for (const auto& call : calls) {
        if (call["interface"] != "ISessionCallback") continue;
        EXPECT_EQ(call["direction"], "serve");
        EXPECT_EQ(std::to_string(call["target"].get<uint64_t>()), handle);
        ++callbacks;
    }
    EXPECT_GT(callbacks, 10u);
}

// Any process records from its start with BINDER_HOST_RECORD, with no help from its code.
TEST_F(RecordingTest, EnvironmentRecordsAnyProcess) {
    const std::string path = service_.root() + "/env.rec";
    setenv("BINDER_HOST_RECORD", path.c_str(), 1);
    Result call = fpctl({"session", "getTokenLen"});
    unsetenv("BINDER_HOST_RECORD");
    ASSERT_EQ(call.exitCode, 0) << call.err;
    Result decoded = fpctl({"decode", path});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_NE(decoded.out.find(" send  ISession.getTokenLen() -> 69"), std::string::npos)
            << decoded.out;
}

// The client's and the service's recordings as one timeline: the service's handling inside the
// client's call, on the client's thread; callbacks served by the client inside the service's
// sending of them; one-way calls as instants.
TEST(RecordingTimelineTest, DemoSessionAsTraceEvents) {
    char root[] = "/tmp/fpctl-timeline-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string serviceRecording = std::string(root) + "/service.rec";
    const std::string clientRecording = std::string(root) + "/client.rec";
    {
        setenv("BINDER_HOST_RECORD", serviceRecording.c_str(), 1);
        DemoService service;
        unsetenv("BINDER_HOST_RECORD");
        ASSERT_TRUE(service.waitUntilRegistered());
        Result session = fpctl({"--record", clientRecording, "session", "script"},
                               readText(DEMO_SESSION_PATH));
        ASSERT_EQ(session.exitCode, 0) << session.err;
    }
    const std::string out = std::string(root) + "/trace.json";
    Result drawn = fpctl({"timeline", clientRecording, serviceRecording, "-o", out});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    const nlohmann::json trace = nlohmann::json::parse(readText(out));
    const nlohmann::json& events = trace["traceEvents"];
    const auto find = [&](const std::string& name, const std::string& cat) {
        for (const auto& event : events) {
            if (event.value("name", "") == name && event.value("cat", "") == cat) return event;
        }
        return nlohmann::json();
    };
    const auto inside = [](const nlohmann::json& inner, const nlohmann::json& outer) {
        return inner["pid"] == outer["pid"] && inner["tid"] == outer["tid"] &&
               inner["ts"].get<double>() >= outer["ts"].get<double>() &&
               inner["ts"].get<double>() + inner["dur"].get<double>() <=
                       outer["ts"].get<double>() + outer["dur"].get<double>();
    };

    const nlohmann::json sent = find("ISession.authenticate", "send");
    ASSERT_FALSE(sent.is_null());
    EXPECT_EQ(sent["ph"], "X");
    EXPECT_EQ(sent["args"]["operationId"], "4242");  // a long, as a decimal string
    EXPECT_EQ(sent["args"]["status"], "OK");
    const nlohmann::json served = find("ISession.authenticate", "serve");
    ASSERT_FALSE(served.is_null());
    EXPECT_TRUE(inside(served, sent)) << served << sent;
    EXPECT_NE(served["args"]["servedBy"], nullptr);

    const nlohmann::json progress = find("ISessionCallback.onEnrollmentProgress", "serve");
    const nlohmann::json progressSent = find("ISessionCallback.onEnrollmentProgress", "send");
    ASSERT_FALSE(progress.is_null() || progressSent.is_null());
    EXPECT_TRUE(inside(progress, progressSent)) << progress << progressSent;

    const nlohmann::json cancel = find("ICancellationSignal.cancel", "send");
    ASSERT_FALSE(cancel.is_null());
    EXPECT_EQ(cancel["ph"], "i");
    const nlohmann::json verdict =
            find("IFidoAuthenticationCallback.onUserVerificationResult", "serve");
    ASSERT_FALSE(verdict.is_null());
    EXPECT_EQ(verdict["ph"], "i");
    EXPECT_EQ(verdict["args"]["result"], 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// What the demo service chooses afresh each run.
const std::vector<std::string> kFreshValues = {
        "--ignore", "onChallengeGenerated.challenge",
        "--ignore", "onAuthenticatorIdRetrieved.authenticatorId",
        "--ignore", "onAuthenticationSucceeded.hat",
        "--ignore", "onUserVerificationResult.extra",
};

std::vector<std::string> replayArgs(const std::string& path) {
    std::vector<std::string> args = {"replay", path};
    args.insert(args.end(), kFreshValues.begin(), kFreshValues.end());
    return args;
}

TEST_F(RecordingTest, ReplayAgainstAFreshServiceMatches) {
    const std::string path = recordDemoSession();
    DemoService fresh;  // the processes started from here on find this one
    ASSERT_TRUE(fresh.waitUntilRegistered());
    Result replayed = fpctl(replayArgs(path));
    EXPECT_EQ(replayed.exitCode, 0) << replayed.out << replayed.err;
    EXPECT_NE(replayed.out.find("replayed 23 calls: 0 differences"), std::string::npos)
            << replayed.out;

    // The same named in a rule file, with the recorded gaps between calls kept.
    const std::string rules = service_.root() + "/fresh-values";
    std::ofstream(rules) << "# chosen afresh by the demo service\n"
                            "onChallengeGenerated.challenge\n"
                            "onAuthenticatorIdRetrieved.authenticatorId  # per user\n"
                            "\n"
                            "onAuthenticationSucceeded.hat\n"
                            "onUserVerificationResult.extra\n";
    DemoService timed;
    ASSERT_TRUE(timed.waitUntilRegistered());
    Result withRules = fpctl({"replay", path, "--timing", "--rules", rules});
    EXPECT_EQ(withRules.exitCode, 0) << withRules.out << withRules.err;

    // Without naming them, the values chosen afresh are differences, by name.
    DemoService another;
    ASSERT_TRUE(another.waitUntilRegistered());
    Result strict = fpctl({"replay", path});
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_TRUE(hasLineWith(strict.out, {"call 2 ISession.generateChallenge: "
                                         "onChallengeGenerated.challenge: recorded "}))
            << strict.out;
}

TEST_F(RecordingTest, ReplayAgainstAChangedServiceShowsTheDifferenceByName) {
    const std::string path = recordDemoSession();
    DemoService changed(CHANGED_SERVICE_PATH);
    ASSERT_TRUE(changed.waitUntilRegistered());
    Result replayed = fpctl(replayArgs(path));
    EXPECT_EQ(replayed.exitCode, 1) << replayed.err;
    for (const char* difference :
         {"IFingerprint.shell: onEnrollmentProgress.remaining: recorded 2, replayed 3",
          "IFingerprint.shell: onEnrollmentProgress.remaining: recorded 1, replayed 2",
          "IFingerprint.shell: onEnrollmentProgress.remaining: recorded 0, replayed 1"}) {
        EXPECT_NE(replayed.out.find(difference), std::string::npos) << replayed.out;
    }
    EXPECT_NE(replayed.out.find("replayed 23 calls: 3 differences"), std::string::npos)
            << replayed.out;
}

// A challenge the service chose, passed back by the client, is passed back as the one the
// service chose this time.
TEST_F(RecordingTest, ReplayPassesBackTheValueTheServiceChoseNow) {
    const std::string path = service_.root() + "/challenge.rec";
    {
        Child client({FPCTL_PATH, "--record", path, "session", "script"});
        client.write("generateChallenge\n");
        ASSERT_TRUE(client.readUntil("onChallengeGenerated(challenge="));
        ASSERT_TRUE(client.readUntil(")"));
        const std::string& out = client.outSoFar();
        const size_t at = out.find("challenge=") + 10;
        const std::string challenge = out.substr(at, out.find(')', at) - at);
        client.write("revokeChallenge " + challenge + "\n");
        ASSERT_EQ(client.finish().exitCode, 0);
    }
    char root[] = "/tmp/fpctl-replay-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string serviceRecording = std::string(root) + "/service.rec";
    {
        setenv("BINDER_HOST_RECORD", serviceRecording.c_str(), 1);
        DemoService fresh;
        unsetenv("BINDER_HOST_RECORD");
        ASSERT_TRUE(fresh.waitUntilRegistered());
        Result replayed = fpctl({"replay", path, "--ignore", "onChallengeGenerated.challenge"});
        EXPECT_EQ(replayed.exitCode, 0) << replayed.out << replayed.err;
    }
    Result decoded = fpctl({"decode", "--json", serviceRecording});
    int64_t generated = 0;
    int64_t revoked = -1;
    for (const std::string& line : lines(decoded.out)) {
        const nlohmann::json call = nlohmann::json::parse(line);
        // A long is a decimal string in fpctl's JSON.
        const auto challenge = [&] {
            return std::stoll(call["args"]["challenge"].get<std::string>());
        };
        if (call["operation"] == "onChallengeGenerated") generated = challenge();
        if (call["operation"] == "revokeChallenge") revoked = challenge();
    }
    EXPECT_EQ(revoked, generated) << decoded.out;
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

TEST_F(RecordingTest, ReplayThatCannotRunExitsTwo) {
    const std::string path = recordDemoSession();
    Result missing = fpctl({"replay", path, "-s", "nobody/default"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("nobody/default is not registered"), std::string::npos)
            << missing.err;
    Result unreadable = fpctl({"replay", service_.root() + "/absent.rec"});
    EXPECT_EQ(unreadable.exitCode, 2);
    const std::string rules = service_.root() + "/bad-rules";
    std::ofstream(rules) << "onChallengeGenerated.challenge\nno field here\n";
    Result badRules = fpctl({"replay", path, "--rules", rules});
    EXPECT_EQ(badRules.exitCode, 2);
    EXPECT_NE(badRules.err.find(rules + ":2: expected Operation.field, not 'no field here'"),
              std::string::npos)
            << badRules.err;
    // A recording whose checksums hold but whose request puts a binder past its data.
    Result refused = fpctl({"replay", dataFile("binder-past-the-data.rec")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("call 1 IFingerprint.createSession: the recorded request has a "
                               "binder at byte 4000, where none can be"),
              std::string::npos)
            << refused.err;
}

// A callback served by the thread that waits for its own call is indented under that call
// (tests/data/nested.rec: two records of a demo session, moved onto one thread so).
TEST(RecordingDecodeTest, NestedCallsIndentedUnderTheirCall) {
    const std::string path = dataFile("nested.rec");
    Result decoded = fpctl({"decode", path});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::vector<std::string> got = lines(decoded.out);
    ASSERT_EQ(got.size(), 2u) << decoded.out;
    EXPECT_NE(got[0].find(" tid=4242 send  ISession.getTokenLen() -> 69"), std::string::npos);
    EXPECT_NE(got[1].find(" tid=4242 serve   ISessionCallback.onAcquired(info=GOOD, vendorCode=0)"),
              std::string::npos)
            << got[1];
    Result json = fpctl({"decode", "--json", path});
    EXPECT_EQ(nlohmann::json::parse(lines(json.out).at(1))["depth"], 1);
}

TEST_F(RecordingTest, CutOrDamagedRecordingsSayWhere) {
    const std::string path = recordDemoSession();
    const std::string bytes = readText(path);
    const std::string cut = service_.root() + "/cut.rec";
    std::ofstream(cut) << bytes.substr(0, bytes.size() - 5);
    Result decoded = fpctl({"decode", cut});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_NE(decoded.err.find("record cut short at byte "), std::string::npos) << decoded.err;
    EXPECT_NE(decoded.out.find("ISession.getTokenLen() -> 69"), std::string::npos);

    const std::string other = service_.root() + "/other";
    std::ofstream(other) << "not a recording at all";
    Result refused = fpctl({"decode", other});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("not a binder recording (bad magic) at byte 0"), std::string::npos)
            << refused.err;
}

}  // namespace
