// fpctl: command-line client of the vendor.velka.hardware.biometrics.fingerprint service.
// Exit status: 0 success, 1 an error status from the service, 2 bad usage or a transport
// failure (a missing or dead service included); every failure also gets one line on stderr.

#include "client.h"
#include "operations.h"

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/binder_host.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace fpctl {
namespace {

struct Options {
    std::string service = std::string(vendor_fp::IFingerprint::descriptor) + "/default";
    int32_t sensorId = 0;
    int32_t userId = 0;
    std::chrono::milliseconds timeout{5000};
};

std::string join(const std::vector<std::string>& words, size_t from = 0) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i) text += (i == from ? "" : " ") + words[i];
    return text;
}

// Splits a script line into words; "..." and '...' keep spaces and may be empty.
bool tokenize(const std::string& line, std::vector<std::string>* words, std::string* error) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '"' || line[i] == '\'') {
                const char quote = line[i];
                const size_t close = line.find(quote, i + 1);
                if (close == std::string::npos) {
                    *error = "unterminated quote";
                    return false;
                }
                word += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                word += line[i++];
            }
        }
        words->push_back(std::move(word));
    }
    return true;
}

class Tool {
  public:
    explicit Tool(Options options) : options_(std::move(options)) {}

    int list();
    int wait();
    int call(Target target, const std::vector<std::string>& words);
    int script();
    int dump(const std::vector<std::string>& args);
    int shell(const std::vector<std::string>& args, int in);

  private:
    // Reports a failure on one stderr line and returns its exit code.
    int fail(int code, const std::string& message);
    int connect();
    int openSession();
    int run(const Operation& operation, const std::vector<std::string>& words);
    int runScriptLine(const std::vector<std::string>& words);

    const Options options_;
    Client client_;
    std::string where_;  // "line N: " while a script runs
};

int Tool::fail(int code, const std::string& message) {
    client_.events.flush();
    std::fflush(stdout);
    std::fprintf(stderr, "fpctl: %s%s\n", where_.c_str(), message.c_str());
    return code;
}

int Tool::list() {
    std::vector<std::string> names;
    std::string error;
    if (!binder_host::listServices(&names, &error)) {
        return fail(kExitFailure, "cannot list services: " + error);
    }
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return kExitOk;
}

int Tool::wait() {
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    for (;;) {
        ndk::SpAIBinder binder(AServiceManager_checkService(options_.service.c_str()));
        if (binder.get() != nullptr) {
            std::printf("%s is registered\n", options_.service.c_str());
            return kExitOk;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail(kExitFailure, options_.service + " did not appear within " +
                                              std::to_string(options_.timeout.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Tool::connect() {
    if (client_.fingerprint != nullptr) return kExitOk;
    client_.binder.set(AServiceManager_checkService(options_.service.c_str()));
    if (client_.binder.get() == nullptr) {
        return fail(kExitFailure, "service " + options_.service + " is not registered");
    }
    client_.fingerprint = vendor_fp::IFingerprint::fromBinder(client_.binder);
    if (client_.fingerprint == nullptr) {
        return fail(kExitFailure, options_.service + " is not an IFingerprint");
    }
    return kExitOk;
}

int Tool::openSession() {
    if (int code = connect(); code != kExitOk) return code;
    if (client_.session != nullptr) return kExitOk;
    ndk::ScopedAStatus status = client_.fingerprint->createSession(
            options_.sensorId, options_.userId, client_.sessionCallback, &client_.session);
    if (!status.isOk()) {
        std::printf("%s\n", describeStatus(status).c_str());
        return fail(exitCodeFor(status), "createSession: " + describeStatus(status));
    }
    if (client_.session == nullptr) return fail(kExitServiceError, "createSession gave no session");
    return kExitOk;
}

int Tool::run(const Operation& operation, const std::vector<std::string>& words) {
    Args args;
    std::string error;
    if (!parseArguments(operation, words, &args, &error)) return fail(kExitFailure, error);
    int code = operation.target == Target::kSession ? openSession() : connect();
    if (code != kExitOk) return code;

    Outcome outcome = operation.invoke(client_, args);
    const std::string status = describeStatus(outcome.status);
    std::printf("%s\n", status.c_str());
    if (!outcome.status.isOk()) {
        return fail(exitCodeFor(outcome.status), std::string(operation.name) + ": " + status);
    }
    if (!outcome.result.empty()) std::printf("result: %s\n", outcome.result.c_str());
    std::fflush(stdout);
    if (operation.awaits != nullptr &&
        !client_.events.await(operation.awaits, "", options_.timeout)) {
        return fail(kExitServiceError, std::string(operation.name) + ": no " + operation.awaits +
                                               " within " +
                                               std::to_string(options_.timeout.count()) + " ms");
    }
    client_.events.flush();
    return kExitOk;
}

int Tool::call(Target target, const std::vector<std::string>& words) {
    if (words.empty()) return fail(kExitFailure, "which operation? (see --help)");
    const Operation* operation = findOperation(target, words[0]);
    if (operation == nullptr) {
        return fail(kExitFailure,
                    "no " + std::string(target == Target::kSession ? "ISession" : "IFingerprint") +
                            " operation '" + words[0] + "' (see --help)");
    }
    return run(*operation, std::vector<std::string>(words.begin() + 1, words.end()));
}

int Tool::dump(const std::vector<std::string>& args) {
    if (int code = connect(); code != kExitOk) return code;
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::fflush(stdout);
    binder_status_t status = AIBinder_dump(client_.binder.get(), STDOUT_FILENO, argv.data(),
                                           static_cast<uint32_t>(argv.size()));
    if (status != STATUS_OK)
        return fail(exitCodeFor(status), "dump: " + describeStatusCode(status));
    return kExitOk;
}

int Tool::shell(const std::vector<std::string>& args, int in) {
    if (int code = connect(); code != kExitOk) return code;
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::fflush(stdout);
    binder_status_t status =
            binder_host::shellCommand(client_.binder.get(), in, STDOUT_FILENO, STDERR_FILENO,
                                      argv.data(), static_cast<uint32_t>(argv.size()));
    if (status != STATUS_OK) {
        return fail(exitCodeFor(status), "shell " + join(args) + ": " + describeStatusCode(status));
    }
    return kExitOk;
}

int Tool::runScriptLine(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    std::printf("> %s\n", join(words).c_str());
    std::fflush(stdout);
    if (command == "expect") {
        if (rest.empty()) return fail(kExitFailure, "expect <callback> [text]");
        if (!client_.events.await(rest[0], join(rest, 1), options_.timeout)) {
            return fail(kExitServiceError, "no " + join(rest) + " within " +
                                                   std::to_string(options_.timeout.count()) +
                                                   " ms");
        }
        return kExitOk;
    }
    if (command == "cancel") {
        if (client_.signal == nullptr) return fail(kExitFailure, "no operation to cancel");
        ndk::ScopedAStatus status = client_.signal->cancel();
        std::printf("%s\n", describeStatus(status).c_str());
        if (!status.isOk()) return fail(exitCodeFor(status), "cancel: " + describeStatus(status));
        return kExitOk;
    }
    if (command == "shell") {
        // The script is on stdin; the service's command gets nothing to read.
        int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int code = shell(rest, devNull);
        if (devNull >= 0) ::close(devNull);
        return code;
    }
    if (command == "dump") return dump(rest);
    if (command == "call") return call(Target::kFingerprint, rest);
    if (findOperation(Target::kSession, command) == nullptr) {
        return fail(kExitFailure, "unknown command '" + command + "' (see --help)");
    }
    return call(Target::kSession, words);
}

int Tool::script() {
    if (int code = openSession(); code != kExitOk) return code;
    std::string line;
    for (int number = 1; std::getline(std::cin, line); ++number) {
        where_ = "line " + std::to_string(number) + ": ";
        // echo prints the rest of its line as it stands, quotes and all.
        const size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 4, "echo") == 0 &&
            (line.size() == start + 4 || line[start + 4] == ' ' || line[start + 4] == '\t')) {
            const size_t text = line.find_first_not_of(" \t", start + 4);
            std::printf("%s\n", text == std::string::npos ? "" : line.c_str() + text);
            continue;
        }
        std::vector<std::string> words;
        std::string error;
        if (!tokenize(line, &words, &error)) return fail(kExitFailure, error);
        if (words.empty() || words[0].rfind('#', 0) == 0) continue;
        if (int code = runScriptLine(words); code != kExitOk) return code;
        client_.events.flush();
    }
    where_.clear();
    client_.events.flush();
    return kExitOk;
}

std::string help() {
    std::string text =
            "usage: fpctl [options] <command> [arguments]\n"
            "\n"
            "Talks to the fingerprint service across processes and prints what comes back:\n"
            "each call's status (with the status and exception names), its result, and every\n"
            "callback fpctl's own ISessionCallback and IFidoAuthenticationCallback receive.\n"
            "\n"
            "options (before the command or right after it):\n"
            "  --service NAME  the service (default "
            "vendor.velka.hardware.biometrics.fingerprint.IFingerprint/default)\n"
            "  --sensor ID     sensor of the session fpctl opens (default 0)\n"
            "  --user ID       user of that session (default 0)\n"
            "  --timeout MS    how long to wait for the service or a callback (default 5000)\n"
            "\n"
            "commands:\n"
            "  list                    the registered services\n"
            "  wait                    wait until the service is registered\n"
            "  call <op> [args]        an IFingerprint operation\n"
            "  session <op> [args]     open a session (createSession(sensor, user, callback))\n"
            "                          and call an ISession operation in it\n"
            "  session script          open a session and run the commands on stdin in it\n"
            "  dump [args]             the service's dump\n"
            "  shell [args]            a shell command of the service ('shell help' lists them)\n"
            "  help                    this text\n"
            "\n"
            "IFingerprint operations (call):\n";
    for (Target target : {Target::kFingerprint, Target::kSession}) {
        if (target == Target::kSession) text += "\nISession operations (session, script):\n";
        for (const Operation& operation : operations()) {
            if (operation.target == target) text += "  " + signature(operation) + "\n";
        }
    }
    text += "\nAn operation followed by \"then <callback>\" waits for that callback.\n"
            "\nargument types:\n" +
            describeArgumentSyntax() +
            "\n"
            "script commands, one per line (# starts a comment):\n"
            "  <ISession op> [args]    as for session\n"
            "  call <op> [args]        as for call (createSession switches the script's session)\n"
            "  expect <callback> [text]  wait for that callback, with text in its arguments\n"
            "  cancel                  cancel the last operation that gave a cancellation signal\n"
            "  shell [args], dump [args], echo [text]\n"
            "  the script stops at the first failure, with that failure's exit status\n"
            "\n"
            "exit status: 0 success, 1 an error status from the service (or an expected callback\n"
            "that did not come), 2 bad usage or a transport failure (a missing service included)\n";
    return text;
}

bool parseMillis(const std::string& text, std::chrono::milliseconds* out) {
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0) return false;
    *out = std::chrono::milliseconds(value);
    return true;
}

bool parseId(const std::string& text, int32_t* out) {
    Value value;
    std::string error;
    if (!parseValue(ArgType::kInt, text, &value, &error)) return false;
    *out = std::get<int32_t>(value);
    return true;
}

// Consumes the options at words[*next...]; false (with *error set) on a bad one.
bool parseOptions(const std::vector<std::string>& words, size_t* next, Options* options,
                  std::string* error) {
    while (*next < words.size() && words[*next].rfind("--", 0) == 0 && words[*next] != "--help") {
        const std::string option = words[(*next)++];
        if (*next >= words.size()) {
            *error = option + " needs a value";
            return false;
        }
        const std::string value = words[(*next)++];
        bool ok = true;
        if (option == "--service") {
            options->service = value;
        } else if (option == "--sensor") {
            ok = parseId(value, &options->sensorId);
        } else if (option == "--user") {
            ok = parseId(value, &options->userId);
        } else if (option == "--timeout") {
            ok = parseMillis(value, &options->timeout);
        } else {
            *error = "unknown option " + option + " (see --help)";
            return false;
        }
        if (!ok) {
            *error = "bad value '" + value + "' for " + option;
            return false;
        }
    }
    return true;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "fpctl: %s\n", message.c_str());
    return kExitFailure;
}

int runCommand(const std::vector<std::string>& words) {
    Options options;
    std::string error;
    size_t next = 0;
    if (!parseOptions(words, &next, &options, &error)) return usageError(error);
    if (next >= words.size()) return usageError("no command (see --help)");
    const std::string command = words[next++];
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(help().c_str(), stdout);
        return kExitOk;
    }
    if (!parseOptions(words, &next, &options, &error)) return usageError(error);
    const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(next),
                                        words.end());

    Tool tool(options);
    if (command == "list")
        return rest.empty() ? tool.list() : usageError("list takes no arguments");
    if (command == "wait")
        return rest.empty() ? tool.wait() : usageError("wait takes no arguments");
    if (command == "call") return tool.call(Target::kFingerprint, rest);
    if (command == "session") {
        if (rest.size() == 1 && rest[0] == "script") return tool.script();
        return tool.call(Target::kSession, rest);
    }
    if (command == "dump") return tool.dump(rest);
    if (command == "shell") return tool.shell(rest, STDIN_FILENO);
    return usageError("unknown command '" + command + "' (see --help)");
}

}  // namespace
}  // namespace fpctl

int main(int argc, char** argv) {
    // A service that dies while fpctl writes to it must be a status, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // Callbacks from the service arrive on the binder threads.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    const int code = fpctl::runCommand(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    std::fflush(stderr);
    // Binder threads may still be delivering a late callback; leave without running static
    // destructors under them.
    _exit(code);
}
