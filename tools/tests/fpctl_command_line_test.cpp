// What CI leans on: arguments that reach the service as they are, scripts from a file that
// expect a refusal, the device's type names, help on every word, and the exit statuses as
// docs/fpctl.md lists them.

#include "fpctl_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fpctl_test;

using FpctlCommandLineTest = WithDemoService;

// The words of a section of --help: the first word of each line indented by two, up to "(".
std::vector<std::string> helpSection(const std::string& heading) {
    const std::string text = fpctl({"--help"}).out;
    std::vector<std::string> words;
    bool inside = false;
    for (const std::string& line : lines(text)) {
        if (line.rfind(heading, 0) == 0) {
            inside = true;
        } else if (inside && line.empty()) {
            break;
        } else if (inside && line.size() > 2 && line[2] != ' ' && line[0] == ' ') {
            words.push_back(line.substr(2, line.find_first_of(" (", 2) - 2));
        }
    }
    return words;
}

TEST_F(FpctlCommandLineTest, WordsAfterTheCommandReachTheService) {
    // The demo's dump takes no options: "-a" is its to refuse or ignore, not fpctl's.
    Result dump = fpctl({"dump", "-a"});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("fingerprint-demo-service: sensor 0"), std::string::npos);
    Result shell = fpctl({"shell", "--", "--timeout"});
    EXPECT_EQ(shell.exitCode, 1) << shell.err;  // the service's own refusal of the word
    EXPECT_NE(shell.err.find("fpctl: shell --timeout: status: STATUS_BAD_VALUE"), std::string::npos)
            << shell.err;
    // fpctl's own options still work right after the command, and -- ends them.
    Result options = fpctl({"session", "--timeout=2000", "--user", "40", "--", "getTokenLen"});
    EXPECT_EQ(options.exitCode, 0) << options.err;
    Result unknown = fpctl({"--colour", "dump"});  // before the command every option is fpctl's
    EXPECT_EQ(unknown.exitCode, 2);
}

TEST_F(FpctlCommandLineTest, ScriptFromAFileExpectsStatuses) {
    const std::string path = service_->root() + "/refusals.fpctl";
    std::ofstream(path) << "expect-status EX_SERVICE_SPECIFIC:1 removeUserData 98 x\n"
                           "expect-status EX_SERVICE_SPECIFIC removeUserData 98 x\n"
                           "expect-status EX_ILLEGAL_ARGUMENT setLivenessSwitch 7\n"
                           "expect-status -3 setLivenessSwitch 7\n"
                           "expect-status OK getTokenLen\n"
                           "expect-status STATUS_UNKNOWN_TRANSACTION raw 99\n"
                           "expect-status STATUS_BAD_VALUE shell frobnicate\n"
                           "getTokenLen\n";
    Result passed = fpctl({"--user", "41", "session", "script", path});
    EXPECT_EQ(passed.exitCode, 0) << passed.out << passed.err;
    EXPECT_EQ(passed.err.find("fpctl:"), std::string::npos) << passed.err;
    EXPECT_NE(passed.out.find("as expected: status: EX_SERVICE_SPECIFIC (-8) service-specific 1"),
              std::string::npos)
            << passed.out;
    EXPECT_NE(passed.out.find("result: 69"), std::string::npos);

    const struct {
        const char* script;
        int exitCode;
        const char* err;
    } failing[] = {
            {"expect-status EX_SERVICE_SPECIFIC:2 removeUserData 98 x\n", 1,
             "fpctl: line 1: expect-status EX_SERVICE_SPECIFIC:2: removeUserData gave status: "
             "EX_SERVICE_SPECIFIC (-8) service-specific 1"},
            {"expect-status EX_ILLEGAL_ARGUMENT getTokenLen\n", 1,
             "expect-status EX_ILLEGAL_ARGUMENT: getTokenLen gave status: OK"},
            {"expect-status EX_NOPE getTokenLen\n", 2, "'EX_NOPE' is no status"},
            {"expect-status OK\n", 2, "expect-status <status> <command>"},
            {"expect-status OK frobnicate\n", 2, "unknown command 'frobnicate'"},
            {"expect-status OK wait\n", 2, "expect-status OK: wait gives no status"},
    };
    for (const auto& c : failing) {
        Result result = fpctl({"--user", "41", "session", "script", "-"}, c.script);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.script << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        EXPECT_TRUE(oneFpctlLine(result));
    }
    Result missing = fpctl({"session", "script", service_->root() + "/none"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

TEST_F(FpctlCommandLineTest, DeviceTypeNamesInRawTransactions) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* shows;
    } cases[] = {
            {{"session", "raw", "25", "i32", "97", "s16", "/x y"},
             1,
             "no data for user 97 at /x y"},
            {{"session", "raw", "25", "i32:97", "string:/x"}, 1, "no data for user 97 at /x"},
            {{"session", "raw", "31", "i64", "0x10"}, 0, "status: OK"},
            {{"session", "raw", "25", "q32", "97"}, 2, "'q32' is not a type (int, long"},
            {{"session", "raw", "25", "i32"}, 2, "i32 needs a value"},
            {{"session", "raw", "25", "i32", "x"}, 2, "i32 x: 'x' is not an int"},
    };
    for (const auto& c : cases) {
        Result result = fpctl(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[3] << result.err;
        EXPECT_NE((result.out + result.err).find(c.shows), std::string::npos)
                << result.out << result.err;
    }
}

TEST_F(FpctlCommandLineTest, HelpOnEveryScriptCommandAndCallback) {
    const std::vector<std::string> commands = helpSection("Script commands");
    const std::vector<std::string> callbacks = helpSection("Callbacks fpctl prints");
    ASSERT_GE(commands.size(), 14u);
    ASSERT_EQ(callbacks.size(), 17u);
    for (const std::vector<std::string>* topics : {&commands, &callbacks}) {
        for (const std::string& topic : *topics) {
            if (topic == "<ISession") continue;
            Result result = fpctl({"help", topic});
            EXPECT_EQ(result.exitCode, 0) << topic << result.err;
            EXPECT_NE(result.out.find(topic), std::string::npos) << result.out;
        }
    }
    Result inScript = fpctl({"session", "script"}, "help expect-status\nhelp onSessionClosed\n");
    EXPECT_EQ(inScript.exitCode, 0) << inScript.err;
    EXPECT_NE(inScript.out.find("EX_SERVICE_SPECIFIC:<code>"), std::string::npos);
    EXPECT_NE(inScript.out.find("ISessionCallback.onSessionClosed()"), std::string::npos);
}

// The completion of a script line (the interactive session's Tab) from the same tables: every
// script command, every callback after expect, the statuses and commands of expect-status.
TEST(FpctlCompletionTest, EveryScriptCommandAndCallbackCompletes) {
    const auto complete = [](std::vector<std::string> words) {
        words.insert(words.begin(), {"complete", "script-line"});
        Result result = fpctl(words);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return lines(result.out);
    };
    const auto holds = [](const std::vector<std::string>& candidates, const std::string& word) {
        return std::find(candidates.begin(), candidates.end(), word) != candidates.end();
    };
    for (const std::string& command : helpSection("Script commands")) {
        if (command == "<ISession") continue;
        EXPECT_TRUE(holds(complete({command.substr(0, 3)}), command)) << command;
    }
    const std::vector<std::string> callbacks = helpSection("Callbacks fpctl prints");
    EXPECT_EQ(complete({"expect", ""}), callbacks);
    for (const std::string& callback : callbacks) {
        EXPECT_TRUE(holds(complete({"help", callback}), callback)) << callback;
    }
    EXPECT_TRUE(holds(complete({"getT"}), "getTokenLen"));  // a session operation on its own
    EXPECT_TRUE(holds(complete({"call", ""}), "getSensorProps"));
    EXPECT_FALSE(holds(complete({"call", ""}), "getTokenLen"));
    EXPECT_TRUE(holds(complete({"expect-status", "EX_SERVICE_S"}), "EX_SERVICE_SPECIFIC"));
    EXPECT_TRUE(holds(complete({"expect-status", "OK", "removeU"}), "removeUserData"));
    EXPECT_EQ(fpctl({"complete", "tcsh"}).exitCode, 2);
}

// The man page has the sections a reader looks for, and an entry of its own for each operation.
TEST(FpctlManPageTest, SectionsAndOneEntryPerOperation) {
    Result page = fpctl({"man-page"});
    ASSERT_EQ(page.exitCode, 0);
    for (const char* section : {".SH NAME\n", ".SH SYNOPSIS\n", ".SH OPTIONS\n", ".SH COMMANDS\n",
                                ".SH EXIT STATUS\n", ".SH ENVIRONMENT\n", ".SH FILES\n"}) {
        EXPECT_NE(page.out.find(section), std::string::npos) << section;
    }
    int operations = 0;
    for (const char* target : {"call", "session"}) {
        for (const std::string& op : lines(fpctl({"complete", "line", target, ""}).out)) {
            if (op == "raw" || op == "script") continue;
            ++operations;
            const size_t at = page.out.find(".TP\n.B " + op);
            ASSERT_NE(at, std::string::npos) << op;
            EXPECT_FALSE(std::isalnum(page.out[at + 7 + op.size()])) << op;  // not a longer name
        }
    }
    EXPECT_EQ(operations, 34);
    EXPECT_NE(page.out.find(".TP\n.B 4\n"), std::string::npos);  // the exit statuses
}

// The table in docs/fpctl.md is the one fpctl prints, and the man page is made from --help.
TEST(FpctlExitStatusTest, DocsTableIsTheToolsOwn) {
    std::ifstream docs(DOCS_PATH);
    ASSERT_TRUE(docs) << DOCS_PATH;
    std::stringstream text;
    text << docs.rdbuf();
    const std::string page = text.str();
    const size_t section = page.find("## Exit status");
    ASSERT_NE(section, std::string::npos);
    const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
    std::string help = fpctl({"--help"}).out;
    help = help.substr(help.find("Exit status:"));
    // Words only: the help wraps its lines and the docs mark up --timeout.
    const auto words = [](std::string s) {
        s = std::regex_replace(s, std::regex("`"), "");
        return std::regex_replace(s, std::regex(R"(\s+)"), " ");
    };
    const std::string flatHelp = words(help);
    int rows = 0;
    std::istringstream in(page.substr(section, page.find("\n## ", section + 1) - section));
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, row)) continue;
        ++rows;
        EXPECT_NE(flatHelp.find(" " + match[1].str() + " " + words(match[2].str())),
                  std::string::npos)
                << line << "\nnot in:\n"
                << help;
    }
    EXPECT_EQ(rows, 6);
}

TEST_F(FpctlCommandLineTest, ListShowsWhetherEachServiceAnswersAndWhatItIs) {
    Result text = fpctl({"list"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("IFingerprint/default  answers  "
                            "vendor.velka.hardware.biometrics.fingerprint.IFingerprint"),
              std::string::npos)
            << text.out;
    Result json = fpctl({"--json", "list"});
    const nlohmann::json record = nlohmann::json::parse(lines(json.out).at(0));
    EXPECT_EQ(record["answers"], true);
    EXPECT_EQ(record["descriptor"], "vendor.velka.hardware.biometrics.fingerprint.IFingerprint");
}

}  // namespace
