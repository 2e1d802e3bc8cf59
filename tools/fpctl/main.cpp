// fpctl: command-line client of the vendor.velka.hardware.biometrics.fingerprint service.
// Exit statuses: ExitCode in client.h (listed for --help in help.cpp); every failure also gets
// one line on stderr.

#include "bounded_call.h"
#include "client.h"
#include "completion.h"
#include "decode.h"
#include "help.h"
#include "input.h"
#include "interrupt.h"
#include "operations.h"
#include "output.h"
#include "record.h"
#include "replay.h"
#include "script.h"
#include "timeline.h"
#include "trace.h"

#include <aidl/runtime/codec.h>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/binder_host.h>
#include <binder_host/status_names.h>

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fpctl {
namespace {

using Clock = std::chrono::steady_clock;

// Filled from the words before the command and those right after it. The timeout bounds one wait,
// not the whole run: with the default 5000 ms, the first session operation can take about 15 s,
// one wait each for createSession, the operation's reply and the callback it awaits.
struct Options {
    std::string service = std::string(vendor_fp::IFingerprint::descriptor) + "/default";
    int32_t sensorId = 0;
    int32_t userId = 0;
    std::chrono::milliseconds timeout{5000};
    bool json = false;
};

// from may lie past the end: for "expect NAME" runScriptLine() calls join(rest, 1) on a single
// word and gets the empty text that expect() takes as its match.
std::string join(const std::vector<std::string>& words, size_t from = 0) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i) text += (i == from ? "" : " ") + words[i];
    return text;
}

std::string millis(std::chrono::milliseconds timeout) {
    return std::to_string(timeout.count()) + " ms";
}

// Where the platform looks for services; the same rule as the platform's service manager.
std::string registryDirectory() {
    // An empty variable counts as unset and falls through to the next place. The result only goes
    // into messages here; the lookups themselves go through AServiceManager and listServices().
    if (const char* dir = std::getenv("BINDER_HOST_REGISTRY"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        return std::string(runtime) + "/binder-host";
    }
    // Counts only if it can be written and searched; otherwise the path under /tmp is named, where
    // the user id keeps users apart.
    if (const std::string runtime = "/run/user/" + std::to_string(geteuid());
        access(runtime.c_str(), W_OK | X_OK) == 0) {
        return runtime + "/binder-host";
    }
    return "/tmp/binder-host-" + std::to_string(geteuid());
}

// A status as fpctl printed it, for expect-status.
struct SeenStatus {
    bool ok;
    binder_exception_t exception;
    binder_status_t transport;  // for EX_TRANSACTION_FAILED
    int32_t serviceSpecific;
    std::string text;
};

// The status an expect-status line names: OK, an exception or status name, a number, or
// EX_SERVICE_SPECIFIC:<code>.
struct ExpectedStatus {
    enum class Kind { kOk, kException, kTransport, kNumber } kind = Kind::kOk;
    // An exception, a transport status or a bare number, as kind says; not looked at for kOk.
    int32_t code = 0;
    // Unset when the line names EX_SERVICE_SPECIFIC without a code, which then matches whatever
    // code the service gave.
    std::optional<int32_t> serviceSpecific;

    bool matches(const SeenStatus& seen) const {
        // A transport failure has EX_TRANSACTION_FAILED as its exception and the real cause in
        // transport, so the two kinds of name are kept apart: an exception name does not match
        // one, and a status name matches nothing else.
        const bool transport = !seen.ok && seen.exception == EX_TRANSACTION_FAILED;
        switch (kind) {
            case Kind::kOk:
                return seen.ok;
            case Kind::kException:
                return !seen.ok && !transport && seen.exception == code &&
                       (!serviceSpecific || *serviceSpecific == seen.serviceSpecific);
            case Kind::kTransport:
                return transport && seen.transport == code;
            case Kind::kNumber:
                // A bare number is held against the transport status of a transport failure and
                // the exception code of any other: -8 matches every EX_SERVICE_SPECIFIC error,
                // whatever its own code. It matches failures only, so success has to be written
                // OK.
                return !seen.ok && (transport ? seen.transport : seen.exception) == code;
        }
        return false;
    }
};

// The code whose name nameOf gives, among the ranges the platform's codes lie in.
template <class Code>
std::optional<Code> codeNamed(const char* (*nameOf)(Code), const std::string& name) {
    // Exceptions and errno-like statuses are small negative numbers, while the platform's own
    // statuses start at INT32_MIN. Both ends are included, so an unknown name costs 257 + 65 = 322
    // lookups before it is turned down. A code without a name gives null, which is tested before
    // the comparison.
    const int64_t ranges[][2] = {{-256, 0}, {INT32_MIN, INT32_MIN + 64}};
    for (const auto& range : ranges) {
        for (int64_t code = range[0]; code <= range[1]; ++code) {
            const char* candidate = nameOf(static_cast<Code>(code));
            if (candidate != nullptr && name == candidate) return static_cast<Code>(code);
        }
    }
    return std::nullopt;
}

// Tries OK, then a number, an exception name and a status name, in that order.
// "EX_SERVICE_SPECIFIC:5" splits at the colon into an exception name, whose code goes into code,
// and 5, which goes into serviceSpecific. The result is empty if nothing fits.
std::optional<ExpectedStatus> parseExpectedStatus(const std::string& text) {
    using Kind = ExpectedStatus::Kind;
    ExpectedStatus expected;
    if (text == "OK") return expected;
    Value number;
    std::string ignored;
    if (parseValue(ArgType::kInt, text, &number, &ignored)) {
        expected.kind = Kind::kNumber;
        expected.code = std::get<int32_t>(number);
        return expected;
    }
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    // EX_TRANSACTION_FAILED is left out because matches() does not let an exception name match a
    // transport failure; the line has to name the status behind it. Without a colon, name is the
    // whole text.
    if (std::optional<binder_exception_t> exception = codeNamed(binder_host::exceptionName, name);
        exception && *exception != EX_TRANSACTION_FAILED) {
        expected.kind = Kind::kException;
        expected.code = *exception;
        if (colon == std::string::npos) return expected;
        // Only EX_SERVICE_SPECIFIC carries a second code, so "EX_SECURITY:3" is refused rather
        // than read as EX_SECURITY.
        if (*exception != EX_SERVICE_SPECIFIC ||
            !parseValue(ArgType::kInt, text.substr(colon + 1), &number, &ignored)) {
            return std::nullopt;
        }
        expected.serviceSpecific = std::get<int32_t>(number);
        return expected;
    }
    // STATUS_OK is refused because kTransport matches failures only; a status name takes no
    // ":code" either.
    if (std::optional<binder_status_t> status = codeNamed(binder_host::statusName, name);
        status && colon == std::string::npos && *status != STATUS_OK) {
        expected.kind = Kind::kTransport;
        expected.code = *status;
        return expected;
    }
    return std::nullopt;
}

// Runs the commands that talk to the service. Each returns an exit code and reports its own
// failure through fail(). Two-way calls run on other threads while this one waits in
// waitForEvent() and prints callbacks as they come, so output stays on one thread. client_ keeps
// the connection, the session and the last cancellation signal from one script line to the next.
class Tool {
  public:
    explicit Tool(Options options) : options_(std::move(options)), out_(options_.json) {}

    int list();
    int wait();
    int call(Target target, const std::vector<std::string>& words);
    int raw(Target target, const std::vector<std::string>& words);
    int versions(bool hash);
    // Runs the script in the file at path ("-": standard input, interactive at a terminal).
    int script(const std::string& path);
    int dump(const std::vector<std::string>& args);
    int shell(const std::vector<std::string>& args, bool withStdin);

  private:
    // kArrived only says that something came, be it a callback or the caller's own descriptor.
    // Callers look for what they want again and go on waiting if it is not there.
    enum class Waited { kArrived, kTimedOut, kDied, kInterrupted };

    // Reports a failure and returns its exit code.
    int fail(int code, const std::string& message);
    int connect();
    int openSession();
    int run(const Operation& operation, const std::vector<std::string>& words);
    // The words after the operation's name: one per argument, or -d and the JSON object.
    bool parseCallArguments(const Operation& operation, const std::vector<std::string>& words,
                            Args* args, std::string* error);
    int runScriptLine(const std::vector<std::string>& words);
    // Runs a script command and judges the status it ends with instead of failing on it.
    int expectStatus(const std::string& expected, const std::vector<std::string>& command);
    // Prints a call's status and keeps it for expect-status.
    void showStatus(const std::string& op, const ndk::ScopedAStatus& status);
    // For calls whose status is not printed on success, such as dump and shell, but which
    // expect-status can still judge.
    void noteStatus(const ndk::ScopedAStatus& status);
    int expect(const std::string& label, const std::string& missing, const std::string& name,
               const std::string& match);
    int bounded(const std::string& label, BoundedCall::Call call, const char* outputType);
    // Runs a two-way call on a thread of its own and waits for its return until --timeout,
    // the service's death or Ctrl-C; the call's result lands in *result.
    template <class R>
    int awaitCall(const std::string& label, std::function<R()> call, R* result);
    // The failure a wait that did not end with its event reports; a wait that ran out says
    // "<label><missing> within <timeout>".
    int failedWait(Waited why, const std::string& label, const std::string& missing);
    // Prints the callbacks (and the death notice) that arrived.
    void printEvents();
    // Waits for a callback or a death notice until deadline; prints what came.
    Waited waitForEvent(Clock::time_point deadline, int alsoFd = -1);
    AIBinder* targetBinder(Target target);

    // Has to stay declared before out_, whose initializer reads options_.json.
    const Options options_;
    Output out_;
    Client client_;
    std::string where_;  // "line N: " while a script runs
    // Keeps the death notice to one per connection; connect() resets it when it lets go of a dead
    // service.
    bool deathPrinted_ = false;
    bool interactive_ = false;  // a person at a terminal: a dead service is found again
    // Set when the script's own lines come from standard input, which the arguments of a call must
    // then not use up; parseCallArguments() passes this on to readArgumentText().
    bool scriptOnStdin_ = false;
    bool expecting_ = false;          // an expect-status command runs
    std::optional<SeenStatus> seen_;  // the last status printed
};

int Tool::fail(int code, const std::string& message) {
    // Callbacks that arrived before the failure are printed ahead of its message.
    printEvents();
    // Under expect-status the service's answer is judged afterwards, by expectStatus().
    if (expecting_ && (code == kExitServiceError || code == kExitUnreachable)) return code;
    out_.error(where_ + message, code);
    return code;
}

void Tool::noteStatus(const ndk::ScopedAStatus& status) {
    // The fields are copied out because a ScopedAStatus can only be moved and the caller still
    // needs it.
    seen_ = SeenStatus{status.isOk(), status.getExceptionCode(), status.getStatus(),
                       status.getServiceSpecificError(), describeStatus(status)};
}

void Tool::showStatus(const std::string& op, const ndk::ScopedAStatus& status) {
    noteStatus(status);
    out_.status(op, status);
}

int Tool::expectStatus(const std::string& expected, const std::vector<std::string>& command) {
    // Nesting would let the inner command clear expecting_ and seen_ under the outer one.
    if (expecting_) return fail(kExitUsage, "expect-status inside expect-status");
    std::optional<ExpectedStatus> wanted = parseExpectedStatus(expected);
    if (!wanted) {
        return fail(kExitUsage, "expect-status: '" + expected +
                                        "' is no status (OK, EX_..., STATUS_..., a number, or "
                                        "EX_SERVICE_SPECIFIC:<code>)");
    }
    // Without this, a command that gives no status would be judged by the one before it.
    seen_.reset();
    expecting_ = true;
    const int code = runScriptLine(command);
    expecting_ = false;
    // Any other code, such as a usage error, a timeout or Ctrl-C, was already reported by fail(),
    // which stays silent only for the two codes let through here.
    if (code != kExitOk && code != kExitServiceError && code != kExitUnreachable) return code;
    // command is not empty here: runScriptLine() asks for at least two words after expect-status.
    const std::string label = "expect-status " + expected + ": " + command[0];
    // Commands such as list and expect succeed without noting a status, so there is nothing to
    // compare.
    if (!seen_) return fail(kExitUsage, label + " gives no status");
    if (!wanted->matches(*seen_)) return fail(kExitServiceError, label + " gave " + seen_->text);
    out_.record("expected", {{"status", expected}}, "as expected: " + seen_->text);
    return kExitOk;
}

void Tool::printEvents() {
    // The wake is cleared before the queue is drained: an event that comes in between then wakes
    // the next poll() again. The other way round its wake could be wiped out while the event still
    // waits in the queue.
    client_.events.clearWake();
    client_.events.drain([this](const Event& event) { out_.callback(event); });
    // Comes after the drain, so the callbacks the service sent before it died are printed ahead of
    // the notice.
    if (client_.events.dead() && !deathPrinted_) {
        deathPrinted_ = true;
        // The text form shows 15 characters from offset 11 of this string, which must therefore be
        // at least 11 long, or substr() throws.
        const std::string time = utcTimestamp(std::chrono::system_clock::now());
        out_.record("death", {{"time", time}, {"service", options_.service}},
                    "[" + time.substr(11, 15) + "] death: " + options_.service + " died");
    }
}

// Death is looked at before the deadline, so a service that died is reported as such even if time
// is up too. On a wake this returns kArrived without printing; the next printEvents(), in the
// caller or at the top of the next wait, does that.
Tool::Waited Tool::waitForEvent(Clock::time_point deadline, int alsoFd) {
    for (;;) {
        printEvents();
        if (client_.events.dead()) return Waited::kDied;
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Waited::kTimedOut;
        pollfd fds[3] = {{client_.events.wakeFd(), POLLIN, 0},
                         {interruptFd(), POLLIN, 0},
                         {alsoFd, POLLIN, 0}};
        // The milliseconds left were rounded down, so one is added: with 12.7 ms to go this sleeps
        // up to 13 ms instead of waking early and turning through the loop. Ctrl-C makes poll()
        // fail with EINTR, which SA_RESTART does not change; the loop then polls again and finds
        // the interrupt pipe readable.
        const int ready = poll(fds, alsoFd >= 0 ? 3 : 2, static_cast<int>(left.count()) + 1);
        // Checked ahead of the other descriptors, so that a steady stream of callbacks cannot hold
        // off Ctrl-C.
        if (ready > 0 && fds[1].revents != 0 && takeInterrupt()) return Waited::kInterrupted;
        if (ready > 0 && fds[0].revents != 0) return Waited::kArrived;
        if (ready > 0 && alsoFd >= 0 && fds[2].revents != 0) return Waited::kArrived;
    }
}

int Tool::failedWait(Waited why, const std::string& label, const std::string& missing) {
    switch (why) {
        case Waited::kDied:
            return fail(kExitUnreachable,
                        label + ": the service died: " + describeStatusCode(STATUS_DEAD_OBJECT));
        case Waited::kInterrupted:
            return fail(kExitInterrupted, label + ": interrupted");
        case Waited::kTimedOut:
        // The callers go on looping at kArrived, so it does not reach this switch; it is listed
        // for completeness.
        case Waited::kArrived:
            break;
    }
    return fail(kExitTimedOut, label + missing + " within " + millis(options_.timeout));
}

// call must own all it touches: after a timeout this returns while the call may still be running
// on its thread. That is why callers capture binders and arguments by value, and why the answer
// comes back as an R instead of being written to the caller's locals. *result is set only when
// this returns kExitOk.
template <class R>
int Tool::awaitCall(const std::string& label, std::function<R()> call, R* result) {
    DetachedCall<R> running(std::move(call));
    if (!running.started()) return fail(kExitUnreachable, label + ": " + std::strerror(errno));
    const auto deadline = Clock::now() + options_.timeout;
    for (;;) {
        // Looked at before each wait, since doneFd() is only one of the things that end a wait
        // with kArrived.
        if (std::optional<R> returned = running.take()) {
            *result = std::move(*returned);
            return kExitOk;
        }
        Waited waited = waitForEvent(deadline, running.doneFd());
        if (waited == Waited::kArrived) continue;
        if (waited == Waited::kDied) {
            // The call fails on its own once the transport sees the death: its status says more.
            const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Waits for the reply alone for the rest of the time, as waitForEvent() would return
            // kDied at once from now on. Ctrl-C in this stretch makes the outcome an interrupt.
            pollfd fds[2] = {{running.doneFd(), POLLIN, 0}, {interruptFd(), POLLIN, 0}};
            if (left.count() > 0 && poll(fds, 2, static_cast<int>(left.count()) + 1) > 0 &&
                fds[1].revents != 0 && takeInterrupt()) {
                waited = Waited::kInterrupted;
            }
        }
        // A last look: a reply that came while the wait was ending wins over the timeout, the
        // death or the interrupt.
        if (std::optional<R> returned = running.take()) {
            *result = std::move(*returned);
            return kExitOk;
        }
        return failedWait(waited, label, ": no reply");
    }
}

int Tool::list() {
    std::vector<std::string> names;
    std::string error;
    if (!binder_host::listServices(&names, &error)) {
        return fail(kExitUnreachable, "cannot list services: " + error);
    }
    for (const std::string& name : names) {
        ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        // A ping of its own per service, bounded like any call: one that hangs is listed as
        // not answering.
        DetachedCall<binder_status_t> ping([binder] {
            // The closure holds a reference of its own to the binder, so a ping that hangs can
            // outlive this turn of the loop.
            return binder.get() == nullptr ? STATUS_DEAD_OBJECT : AIBinder_ping(binder.get());
        });
        // Each service gets the whole timeout: at the default 5000 ms, three that hang take 15 s.
        pollfd done{ping.doneFd(), POLLIN, 0};
        // take() is reached only after poll() saw the ping end. No result, or one other than
        // STATUS_OK, counts as not answering.
        const bool answers = ping.started() &&
                             poll(&done, 1, static_cast<int>(options_.timeout.count())) > 0 &&
                             ping.take() == std::optional<binder_status_t>(STATUS_OK);
        // Not asked of a service that gave no answer, which is therefore listed as "(not an
        // IFingerprint)" whatever it is.
        const bool fingerprint = answers && vendor_fp::IFingerprint::fromBinder(binder) != nullptr;
        const char* descriptor = fingerprint ? vendor_fp::IFingerprint::descriptor : nullptr;
        out_.record("service",
                    {{"name", name},
                     {"answers", answers},
                     {"descriptor", descriptor != nullptr ? Json(descriptor) : Json(nullptr)}},
                    name + "  " + (answers ? "answers" : "does not answer") + "  " +
                            (descriptor != nullptr ? descriptor : "(not an IFingerprint)"));
    }
    // Goes to stderr and leaves the exit code at kExitOk: an empty list is a valid answer, and
    // JSON output simply has no records.
    if (names.empty() && !out_.json()) {
        std::fprintf(stderr, "fpctl: no service is registered in %s\n",
                     registryDirectory().c_str());
    }
    return kExitOk;
}

int Tool::wait() {
    const auto deadline = Clock::now() + options_.timeout;
    for (;;) {
        // The lookup comes before the deadline check, so even "--timeout 0" looks once.
        ndk::SpAIBinder binder(AServiceManager_checkService(options_.service.c_str()));
        if (binder.get() != nullptr) {
            out_.record("registered", {{"service", options_.service}},
                        options_.service + " is registered");
            return kExitOk;
        }
        if (Clock::now() >= deadline) {
            return fail(kExitTimedOut, options_.service + " did not appear within " +
                                               millis(options_.timeout) + " in " +
                                               registryDirectory());
        }
        // Doubles as the pause between two lookups: up to 10 ms, cut short by Ctrl-C. If there is
        // no interrupt pipe, poll() skips the descriptor -1 and only sleeps.
        pollfd interrupt{interruptFd(), POLLIN, 0};
        if (poll(&interrupt, 1, 10) > 0 && takeInterrupt()) {
            return fail(kExitInterrupted, "wait: interrupted");
        }
    }
}

int Tool::connect() {
    // Only a person at a terminal gets a new connection. In a script the dead service stays
    // attached, so later lines fail instead of going on silently with a restarted service.
    if (interactive_ && client_.events.dead()) {
        // Prints the last callbacks and the death notice while they still belong to the old
        // connection; deathPrinted_ may be reset only after that.
        printEvents();
        client_.detach();
        deathPrinted_ = false;
    }
    if (client_.fingerprint != nullptr) return kExitOk;
    ndk::SpAIBinder binder(AServiceManager_checkService(options_.service.c_str()));
    // No binder for a name that is declared means that the entry is there but nothing behind it
    // answered. That gives kExitFailure, whereas a missing entry gives kExitUnreachable.
    if (binder.get() == nullptr && AServiceManager_isDeclared(options_.service.c_str())) {
        return fail(kExitFailure, "service " + options_.service + " is registered in " +
                                          registryDirectory() + " but did not answer");
    }
    if (binder.get() == nullptr) {
        return fail(kExitUnreachable, "service " + options_.service + " is not registered in " +
                                              registryDirectory() + " (see fpctl list)");
    }
    client_.attach(std::move(binder));
    // Stays null when the binder is of another interface, so the next connect() does not take the
    // early return and looks the service up again.
    client_.fingerprint = vendor_fp::IFingerprint::fromBinder(client_.binder);
    if (client_.fingerprint == nullptr) {
        return fail(kExitUnreachable, options_.service + " is not an IFingerprint");
    }
    return kExitOk;
}

int Tool::openSession() {
    // Runs even when a session is held, because in an interactive session connect() may first have
    // to let go of a service that died.
    if (int code = connect(); code != kExitOk) return code;
    if (client_.session != nullptr) return kExitOk;
    using Opened = std::pair<ndk::ScopedAStatus, std::shared_ptr<vendor_fp::ISession>>;
    Opened opened;
    // The proxy, the callback and both ids are captured by value, and the new session travels back
    // inside Opened, so a createSession that outlasts the timeout touches nothing of this frame.
    const int code = awaitCall<Opened>(
            "createSession",
            [peers = client_.peers(), sensor = options_.sensorId, user = options_.userId] {
                Opened answer;
                answer.first = peers.fingerprint->createSession(sensor, user, peers.sessionCallback,
                                                                &answer.second);
                return answer;
            },
            &opened);
    if (code != kExitOk) return code;
    const ndk::ScopedAStatus& status = opened.first;
    client_.session = std::move(opened.second);
    // Only a failure is printed; on success the operation that needed the session follows without
    // an extra status line.
    if (!status.isOk()) {
        showStatus("createSession", status);
        return fail(exitCodeFor(status), "createSession: " + describeStatus(status));
    }
    // An OK status can still come with no session, and the callers rely on client_.session being
    // set after kExitOk.
    if (client_.session == nullptr) return fail(kExitServiceError, "createSession gave no session");
    return kExitOk;
}

int Tool::expect(const std::string& label, const std::string& missing, const std::string& name,
                 const std::string& match) {
    const auto deadline = Clock::now() + options_.timeout;
    for (;;) {
        printEvents();
        // Claimed before waiting, so a callback that came before the expect line was read
        // satisfies it at once.
        if (client_.events.claim(name, match)) return kExitOk;
        const Waited waited = waitForEvent(deadline);
        if (waited == Waited::kArrived) continue;
        // The wait may end just as the callback comes. If it arrives together with a death, for
        // example, waitForEvent() prints both and returns kDied, and this second claim still finds
        // the callback.
        printEvents();
        if (client_.events.claim(name, match)) return kExitOk;
        return failedWait(waited, label, missing);
    }
}

bool Tool::parseCallArguments(const Operation& operation, const std::vector<std::string>& words,
                              Args* args, std::string* error) {
    // Without -d the words are taken one per argument; an operation without arguments ends up here
    // too.
    if (words.empty() || (words[0] != "-d" && words[0] != "--data")) {
        return parseArguments(operation, words, args, error);
    }
    if (words.size() != 2) {
        *error = std::string(operation.name) + ": " + words[0] +
                 " takes one JSON object, '@FILE' or '@-', and nothing after it";
        return false;
    }
    std::string text;
    if (!readArgumentText(words[1], !scriptOnStdin_, &text, error)) {
        *error = std::string(operation.name) + ": " + *error;
        return false;
    }
    // With exceptions turned off, a syntax error gives a discarded value, which is tested next.
    // Valid JSON that is not an object passes here and is left to parseJsonArguments().
    const Json object = Json::parse(text, nullptr, false);
    if (object.is_discarded()) {
        *error = std::string(operation.name) + ": " + words[1] + " is not JSON";
        return false;
    }
    return parseJsonArguments(operation, object, args, error);
}

int Tool::run(const Operation& operation, const std::vector<std::string>& words) {
    Args args;
    std::string error;
    // Arguments are parsed before connecting, so a mistyped command is a usage error even with no
    // service running.
    if (!parseCallArguments(operation, words, &args, &error)) return fail(kExitUsage, error);
    int code = operation.target == Target::kSession ? openSession() : connect();
    if (code != kExitOk) return code;

    Outcome outcome;
    // peers and args are copied into the closure, because the call may go on after a timeout has
    // ended run().
    code = awaitCall<Outcome>(
            operation.name,
            [peers = client_.peers(), args, invoke = operation.invoke] {
                return invoke(peers, args);
            },
            &outcome);
    if (code != kExitOk) return code;
    // Replaced only when the operation gave a new one: a later cancel line then acts on the most
    // recent signal, and operations that return none leave it alone.
    if (outcome.session != nullptr) client_.session = std::move(outcome.session);
    if (outcome.signal != nullptr) client_.signal = std::move(outcome.signal);
    printEvents();  // callbacks that came before the reply are printed before it
    showStatus(operation.name, outcome.status);
    if (!outcome.status.isOk()) {
        return fail(exitCodeFor(outcome.status),
                    std::string(operation.name) + ": " + describeStatus(outcome.status));
    }
    if (operation.result != nullptr) out_.result(operation.name, outcome.result, outcome.value);
    // The operation is complete only when its callback has come. expect() sets a new deadline, so
    // the callback gets the full timeout again after the reply.
    if (operation.awaits != nullptr) {
        return expect(operation.name, std::string(": no ") + operation.awaits, operation.awaits,
                      "");
    }
    printEvents();
    return kExitOk;
}

int Tool::call(Target target, const std::vector<std::string>& words) {
    if (words.empty()) return fail(kExitUsage, "which operation? (see --help)");
    // "raw" is taken before the operations are searched, so an operation of that name could not be
    // reached.
    if (words[0] == "raw") return raw(target, {words.begin() + 1, words.end()});
    const Operation* operation = findOperation(target, words[0]);
    if (operation == nullptr) {
        return fail(kExitUsage,
                    "no " + std::string(target == Target::kSession ? "ISession" : "IFingerprint") +
                            " operation '" + words[0] + "' (see --help)");
    }
    // Only a help flag standing alone counts; with other words beside it, it is parsed as an
    // argument. The service is not contacted for this.
    if (words.size() == 2 && (words[1] == "--help" || words[1] == "-h")) {
        out_.record("help", {{"op", operation->name}}, operationHelp(*operation));
        return kExitOk;
    }
    return run(*operation, std::vector<std::string>(words.begin() + 1, words.end()));
}

// The pointer is borrowed from client_. For kSession the session must be set, so openSession() has
// to succeed first.
AIBinder* Tool::targetBinder(Target target) {
    if (target == Target::kFingerprint) return client_.binder.get();
    return client_.session->asBinder().get();
}

// raw [--oneway] <code> [type:value ...]: one transaction as the caller writes it.
int Tool::raw(Target target, const std::vector<std::string>& words) {
    // next is the word being read. Everything is parsed before the connection is made, so a usage
    // error sends nothing.
    size_t next = 0;
    const bool oneway = !words.empty() && words[0] == "--oneway";
    if (oneway) ++next;
    if (next >= words.size()) {
        return fail(kExitUsage, "raw [--oneway] <code> [type:value ...] (see fpctl help raw)");
    }
    Value codeValue;
    std::string error;
    // Parsed as a 64-bit value because transaction codes are unsigned 32-bit: 4294967295 is
    // accepted, while -1 and 4294967296 are refused.
    if (!parseValue(ArgType::kLong, words[next], &codeValue, &error) ||
        std::get<int64_t>(codeValue) < 0 || std::get<int64_t>(codeValue) > UINT32_MAX) {
        return fail(kExitUsage, "raw: '" + words[next] + "' is not a transaction code");
    }
    const auto code = static_cast<transaction_code_t>(std::get<int64_t>(codeValue));
    std::vector<Value> values;
    // Each field is type:value, or type and value as two words as a device's `service call`
    // takes them (i32 97 s16 text).
    for (++next; next < words.size(); ++next) {
        const std::string& word = words[next];
        // Only the first colon splits: "i32:97" gives the type i32 and the text 97, and "s16:a:b"
        // the text "a:b". Without a colon the next word is used up as the value, so "i32 97" means
        // the same as "i32:97".
        const size_t colon = word.find(':');
        const std::string typeWord = word.substr(0, colon);
        const std::optional<ArgType> type = argTypeNamed(typeWord);
        if (!type) {
            return fail(kExitUsage,
                        "raw: '" + typeWord + "' is not a type (" + argTypeNames() + ")");
        }
        std::string text;
        if (colon != std::string::npos) {
            text = word.substr(colon + 1);
        } else if (next + 1 < words.size()) {
            text = words[++next];
        } else {
            return fail(kExitUsage, "raw: " + typeWord + " needs a value");
        }
        Value value;
        if (!parseValue(*type, text, &value, &error)) {
            // Repeats the field as it was typed, in one word or two.
            const std::string given = colon != std::string::npos ? word : typeWord + " " + text;
            return fail(kExitUsage, "raw: " + given + ": " + error);
        }
        values.push_back(std::move(value));
    }
    if (int c = target == Target::kSession ? openSession() : connect(); c != kExitOk) return c;

    ndk::SpAIBinder binder(targetBinder(target));
    AIBinder_incStrong(binder.get());  // the SpAIBinder takes over a reference of its own
    const std::string label = "raw " + std::to_string(code);
    ndk::ScopedAParcel in;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), in.getR());
    for (const Value& value : values) {
        // The first write that fails ends the loop; the transaction is then skipped and the status
        // reported below like a transport failure.
        if (status != STATUS_OK) break;
        status = std::visit(
                [&](const auto& v) -> binder_status_t {
                    using T = std::decay_t<decltype(v)>;
                    // An empty Value adds nothing to the parcel.
                    if constexpr (std::is_same_v<T, std::monostate>) {
                        return STATUS_OK;
                    } else {
                        return ::aidl::runtime::writeValue(in.get(), v);
                    }
                },
                value);
    }
    ndk::ScopedAParcel reply;
    if (status == STATUS_OK) {
        using Replied = std::pair<binder_status_t, std::shared_ptr<ndk::ScopedAParcel>>;
        Replied replied;
        // A ScopedAParcel can only be moved, while std::function needs a closure it can copy, so
        // the request is held by a shared_ptr.
        const int waited = awaitCall<Replied>(
                label,
                [binder, code, oneway,
                 request = std::make_shared<ndk::ScopedAParcel>(std::move(in))] {
                    Replied answer{STATUS_OK, std::make_shared<ndk::ScopedAParcel>()};
                    // AIBinder_transact() takes over the request parcel, so the wrapper has to
                    // give it up first or it would be freed twice.
                    AParcel* parcel = request->release();
                    answer.first =
                            AIBinder_transact(binder.get(), code, &parcel, answer.second->getR(),
                                              FLAG_PRIVATE_VENDOR | (oneway ? FLAG_ONEWAY : 0));
                    return answer;
                },
                &replied);
        if (waited != kExitOk) return waited;
        status = replied.first;
        reply = std::move(*replied.second);
    }
    printEvents();
    // Covers failures to prepare, to write a field and to transact: none of these leaves a reply
    // to read.
    if (status != STATUS_OK) {
        showStatus(label, ndk::ScopedAStatus::fromStatus(status));
        return fail(exitCodeFor(status), label + ": " + describeStatusCode(status));
    }
    // A oneway transaction has no reply; its OK only says that it was handed over, not that the
    // service carried it out.
    if (oneway) {
        showStatus(label, ndk::ScopedAStatus::fromStatus(STATUS_OK));
        return kExitOk;
    }
    // The reply as a package operation's: a status header, then the result's bytes.
    AStatus* header = nullptr;
    status = AParcel_readStatusHeader(reply.get(), &header);
    // Takes ownership of the header, so it is freed on the error path as well.
    ndk::ScopedAStatus replied(header);
    if (status != STATUS_OK) {
        return fail(kExitServiceError,
                    label + ": the reply has no status header: " + describeStatusCode(status));
    }
    showStatus(label, replied);
    if (!replied.isOk()) return fail(exitCodeFor(replied), label + ": " + describeStatus(replied));
    // After the header the read position marks where the result begins: a 12-byte reply with the
    // position at 4 leaves 8 bytes to show. An empty result is still recorded.
    const int32_t start = AParcel_getDataPosition(reply.get());
    const int32_t size = AParcel_getDataSize(reply.get());
    std::vector<uint8_t> bytes(static_cast<size_t>(size > start ? size - start : 0));
    // The raw bytes cannot be had when the parcel holds binders. The call itself succeeded, so
    // this is a note and not a failure.
    if (!bytes.empty() && AParcel_marshal(reply.get(), bytes.data(), static_cast<size_t>(start),
                                          bytes.size()) != STATUS_OK) {
        out_.record("reply", {{"op", label}, {"bytes", nullptr}},
                    "reply: holds binders, not shown");
        return kExitOk;
    }
    out_.record("reply", {{"op", label}, {"bytes", formatBytes(bytes)}},
                "reply: " + formatBytes(bytes));
    return kExitOk;
}

// Each interface's version or hash as its object answers: the service's for IFingerprint and
// ISession, this library's for the callback fpctl itself implements.
int Tool::versions(bool hash) {
    if (int code = connect(); code != kExitOk) return code;
    // Generic, because the three objects have different types but the same two methods. It takes
    // the object by value, so the closure shares ownership of it while the call runs.
    const auto report = [&](const char* interface, auto object) -> int {
        const std::string op =
                std::string(interface) + (hash ? ".getInterfaceHash" : ".getInterfaceVersion");
        using Answer = std::pair<ndk::ScopedAStatus, std::string>;
        Answer answered;
        const int code = awaitCall<Answer>(
                op,
                [object, hash] {
                    Answer answer;
                    if (hash) {
                        answer.first = object->getInterfaceHash(&answer.second);
                    } else {
                        // The version becomes text so that both questions share one Answer type;
                        // for JSON it is turned back into a number, which cannot fail on text made
                        // here.
                        int32_t version = 0;
                        answer.first = object->getInterfaceVersion(&version);
                        answer.second = std::to_string(version);
                    }
                    return answer;
                },
                &answered);
        if (code != kExitOk) return code;
        const ndk::ScopedAStatus& status = answered.first;
        const std::string& answer = answered.second;
        if (!status.isOk()) {
            showStatus(op, status);
            return fail(exitCodeFor(status), op + ": " + describeStatus(status));
        }
        out_.record(hash ? "hash" : "version",
                    {{"interface", interface},
                     {"value", hash ? Json(answer) : Json(std::stoi(answer))}},
                    std::string(interface) + ": " + answer);
        return kExitOk;
    };
    // The service's own answer comes first, even when it opens no session.
    int code = report("IFingerprint", client_.fingerprint);
    if (code == kExitOk) code = openSession();
    if (code == kExitOk) code = report("ISession", client_.session);
    if (code == kExitOk) code = report("IFidoAuthenticationCallback", client_.fidoCallback);
    return code;
}

// Runs a call that writes its output to a descriptor. One deadline covers both the output and the
// return of the call, and callbacks are printed in between.
int Tool::bounded(const std::string& label, BoundedCall::Call call, const char* outputType) {
    if (int code = connect(); code != kExitOk) return code;
    BoundedCall running(std::move(call));
    if (!running.started()) return fail(kExitUnreachable, label + ": " + std::strerror(errno));
    const auto deadline = Clock::now() + options_.timeout;
    std::string text;
    bool open = true;
    while (open) {
        const Waited waited = waitForEvent(deadline, running.readFd());
        if (waited != Waited::kArrived) {
            // Holds text only in JSON mode, where output is saved up to the end; what came before
            // the failure is still printed.
            if (!text.empty()) out_.serviceText(outputType, text);
            return failedWait(waited, label, ": no end");
        }
        pollfd fd{running.readFd(), POLLIN, 0};
        // A callback ends the wait with kArrived too, so the pipe is polled without waiting first:
        // reading an empty one could block past the deadline.
        if (poll(&fd, 1, 0) <= 0) continue;
        const size_t before = text.size();
        // False at the end of the output, which ends the loop.
        open = running.readSome(&text);
        // Text goes out as it comes; JSON needs the whole output in one object.
        if (!out_.json() && text.size() > before) {
            out_.serviceText(outputType, text);
            text.clear();
        }
    }
    if (out_.json()) out_.serviceText(outputType, text);
    // The end of the output does not mean that the call has returned, and its status can be read
    // only after that.
    if (!running.finishedBy(deadline)) return failedWait(Waited::kTimedOut, label, ": no end");
    const binder_status_t status = running.status();
    // Kept for expect-status but not printed, so that the service's output stands alone.
    noteStatus(ndk::ScopedAStatus::fromStatus(status));
    if (status != STATUS_OK)
        return fail(exitCodeFor(status), label + ": " + describeStatusCode(status));
    return kExitOk;
}

int Tool::dump(const std::vector<std::string>& args) {
    return bounded(
            "dump",
            [this, args](int out) {
                // The pointers lead into the closure's own copy of args, not into the caller's
                // vector.
                std::vector<const char*> argv;
                for (const std::string& arg : args) argv.push_back(arg.c_str());
                return AIBinder_dump(client_.binder.get(), out, argv.data(),
                                     static_cast<uint32_t>(argv.size()));
            },
            "dump");
}

int Tool::shell(const std::vector<std::string>& args, bool withStdin) {
    return bounded(
            "shell " + join(args),
            [this, args, withStdin](int out) {
                std::vector<const char*> argv;
                for (const std::string& arg : args) argv.push_back(arg.c_str());
                // A script is on stdin: the service's command then gets nothing to read.
                const int in = withStdin ? STDIN_FILENO : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                // Only what the command writes to out passes through bounded(); its error output
                // goes straight to fpctl's stderr, in JSON mode too.
                const binder_status_t status =
                        binder_host::shellCommand(client_.binder.get(), in, out, STDERR_FILENO,
                                                  argv.data(), static_cast<uint32_t>(argv.size()));
                // The process's own stdin must stay open; only the descriptor opened here is
                // closed.
                if (!withStdin && in >= 0) ::close(in);
                return status;
            },
            "shell");
}

int Tool::runScriptLine(const std::vector<std::string>& words) {
    // words must not be empty: script() skips blank lines, and expectStatus() passes on at least
    // one word.
    const std::string& command = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "expect") {
        if (rest.empty()) return fail(kExitUsage, "expect <callback> [text]");
        // The words after the callback's name are joined by single spaces into one text to match,
        // so "expect NAME a b" looks for "a b".
        return expect("expect " + join(rest), ": no such callback", rest[0], join(rest, 1));
    }
    if (command == "expect-status") {
        if (rest.size() < 2) return fail(kExitUsage, "expect-status <status> <command> [args]");
        return expectStatus(rest[0], {rest.begin() + 1, rest.end()});
    }
    if (command == "cancel") {
        // The signal is the one that run() kept from the latest operation that returned one, even
        // if that operation has ended since.
        if (client_.signal == nullptr) return fail(kExitUsage, "no operation to cancel");
        ndk::ScopedAStatus status;
        const int code = awaitCall<ndk::ScopedAStatus>(
                "cancel", [signal = client_.signal] { return signal->cancel(); }, &status);
        if (code != kExitOk) return code;
        showStatus("cancel", status);
        if (!status.isOk()) return fail(exitCodeFor(status), "cancel: " + describeStatus(status));
        return kExitOk;
    }
    if (command == "shell") return shell(rest, false);
    if (command == "dump") return dump(rest);
    if (command == "call") return call(Target::kFingerprint, rest);
    // In a script a bare raw goes to the session, as operations do; "call raw" reaches
    // IFingerprint.
    if (command == "raw") return raw(Target::kSession, rest);
    if (command == "version" || command == "hash") return versions(command == "hash");
    if (command == "wait") return wait();
    if (command == "list") return list();
    // Tested here so that a mistyped word is called an unknown command instead of a missing
    // ISession operation.
    if (findOperation(Target::kSession, command) == nullptr) {
        return fail(kExitUsage, "unknown command '" + command + "' (see --help)");
    }
    // Passes words and not rest, since call() expects the operation's name first.
    return call(Target::kSession, words);
}

int Tool::script(const std::string& path) {
    scriptOnStdin_ = path == "-";
    int fd = STDIN_FILENO;
    if (!scriptOnStdin_) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // open() succeeds on a directory when it is only for reading, and the reads would fail
        // later, so it is turned away here.
        if (fd < 0 || fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            const std::string why = fd < 0 ? std::strerror(errno) : "it is a directory";
            if (fd >= 0) ::close(fd);
            return fail(kExitUsage, "session script: cannot read " + path + ": " + why);
        }
    }
    const bool interactive = scriptOnStdin_ && isatty(STDIN_FILENO) == 1;
    interactive_ = interactive;
    // Lets callbacks show while the input waits for the next line, not only after a command.
    const auto onWake = [this] { printEvents(); };
    std::unique_ptr<LineInput> input =
            interactive ? makeTerminalInput(client_.events.wakeFd(), onWake,
                                            [](const std::vector<std::string>& words) {
                                                return completeWords(words, true);
                                            })
                        : makeStreamInput(fd, client_.events.wakeFd(), onWake);
    // The hooks keep a bare pointer, so input has to outlive all output made through them.
    // runCommand() makes no further call on the Tool after script().
    LineInput* raw = input.get();
    out_.setInterruptHooks([raw] { raw->beforeOutput(); }, [raw] { raw->afterOutput(); });
    // At a terminal a failure is reported and the session goes on; a script stops at it.
    if (int code = openSession(); code != kExitOk && !interactive) return code;
    std::string line;
    // Every line is counted, blank ones and echo lines included, so the numbers in messages fit
    // the script file.
    for (int number = 1; input->read(&line); ++number) {
        // fail() puts this before its message.
        where_ = interactive ? "" : "line " + std::to_string(number) + ": ";
        // echo prints the rest of its line as it stands, quotes and all.
        const size_t start = line.find_first_not_of(" \t");
        // Taken before tokenize(), which treats quotes as syntax. The character after "echo" is
        // checked so that "echoes" is not caught: in "  echo  a 'b'" the word starts at 2, the
        // text at 8, and "a 'b'" is printed.
        if (start != std::string::npos && line.compare(start, 4, "echo") == 0 &&
            (line.size() == start + 4 || line[start + 4] == ' ' || line[start + 4] == '\t')) {
            const size_t text = line.find_first_not_of(" \t", start + 4);
            const std::string echoed = text == std::string::npos ? "" : line.substr(text);
            out_.record("echo", {{"text", echoed}}, echoed);
            continue;
        }
        std::vector<std::string> words;
        std::string error;
        int code = kExitOk;
        if (!tokenize(line, &words, &error)) {
            code = fail(kExitUsage, error);
        } else if (words.empty()) {
            continue;
        } else if (words[0] == "quit" || words[0] == "exit") {
            break;
        } else if (words[0] == "help") {
            const std::string text = words.size() > 1 ? topicHelp(words[1]) : help();
            if (text.empty()) {
                code = fail(kExitUsage, "no operation or command '" + words[1] + "'");
            } else {
                out_.record("help", {{"text", text}}, text);
            }
        } else {
            // At a terminal the typed line is already on the screen; a script's output needs the
            // command to show what each result belongs to.
            if (!interactive) out_.command(join(words));
            code = runScriptLine(words);
        }
        // The first failure ends a script with that command's own exit code.
        if (code != kExitOk && !interactive) return code;
        printEvents();
    }
    // read() returns false both at the end of the input and at Ctrl-C; only this tells them apart.
    if (input->interrupted()) return fail(kExitInterrupted, "script interrupted");
    where_.clear();
    printEvents();
    return kExitOk;
}

// A plain filter that goes line by line and contacts no service. Without a file name, or with "-",
// it reads standard input.
int trace(const std::vector<std::string>& args, bool json) {
    if (args.size() > 1) {
        std::fprintf(stderr, "fpctl: trace [FILE|-]\n");
        return kExitUsage;
    }
    std::ifstream file;
    std::istream* in = &std::cin;
    if (!args.empty() && args[0] != "-") {
        file.open(args[0]);
        if (!file) {
            std::fprintf(stderr, "fpctl: trace: cannot read %s: %s\n", args[0].c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        const std::string named = annotateTraceLine(line);
        // dump() writes one object per line and replaces invalid UTF-8, on which it would
        // otherwise throw. The temporary strings live until printf() returns.
        std::printf("%s\n", json ? traceLineJson(named)
                                            .dump(-1, ' ', false, Json::error_handler_t::replace)
                                            .c_str()
                                 : named.c_str());
    }
    return kExitOk;
}

bool parseMillis(const std::string& text, std::chrono::milliseconds* out) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // An empty text is tested on its own, since strtoll() would give 0 for it with *end at the
    // terminator. 0 is accepted and makes waits end almost at once.
    if (text.empty() || *end != '\0' || value < 0 || errno != 0) return false;
    *out = std::chrono::milliseconds(value);
    return true;
}

bool parseId(const std::string& text, int32_t* out) {
    Value value;
    std::string error;
    // Reads the id by the same rules as an operation's int argument.
    if (!parseValue(ArgType::kInt, text, &value, &error)) return false;
    *out = std::get<int32_t>(value);
    return true;
}

enum class Asked { kNothing, kHelp, kVersion };

// The last column is the letter the switch in parseOptions() handles. --sensor has no short form,
// because kShortOptions lacks 'S'. The empty row ends the table for getopt_long() and for the loop
// in optionWords().
const option kOptions[] = {
        {"service", required_argument, nullptr, 's'}, {"sensor", required_argument, nullptr, 'S'},
        {"user", required_argument, nullptr, 'u'},    {"timeout", required_argument, nullptr, 't'},
        {"json", no_argument, nullptr, 'j'},          {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
};
// optionWords() skips the first two characters and reads a ':' after a letter as "takes a value",
// so a change here alters how it counts words too.
constexpr char kShortOptions[] = "+:s:u:t:jhV";

// How many words from words[from] are fpctl's own options (their values and a closing "--"
// included): after the command the first other word, "-a" included, is the command's.
size_t optionWords(const std::vector<std::string>& words, size_t from) {
    // For "--json -t 100 -a x" the count is 3: one word for --json, two for -t with its value,
    // then -a is unknown and ends it.
    size_t at = from;
    while (at < words.size()) {
        const std::string& word = words[at];
        if (word == "--") return at + 1 - from;
        bool takesValue = false;
        if (word.rfind("--", 0) == 0) {
            // "--timeout=100" gives "timeout": 7 characters from offset 2, as '=' is at 9. Without
            // '=' substr() runs to the end. The name has to be written out in full; an
            // abbreviation is left to the command.
            const std::string name = word.substr(2, word.find('=') - 2);
            const option* known = nullptr;
            for (const option* o = kOptions; o->name != nullptr; ++o) {
                if (name == o->name) known = o;
            }
            if (known == nullptr) break;
            takesValue = known->has_arg == required_argument && word.find('=') == std::string::npos;
        } else if (word.size() >= 2 && word[0] == '-' &&
                   std::strchr(kShortOptions + 2, word[1]) != nullptr && word[1] != ':') {
            // "-t100" carries its value in the same word, while "-t" alone uses up the next one.
            takesValue = word.size() == 2 && std::strchr(kShortOptions, word[1])[1] == ':';
        } else {
            break;
        }
        at += takesValue ? 2 : 1;
    }
    // A value option at the very end counts a word that does not exist; the clamp leaves
    // parseOptions() to report the missing value.
    return std::min(at, words.size()) - from;
}

// Parses the options at words[*next...] (at most count words of them) with getopt_long,
// stopping at the first word that is not one or after "--"; false (with *error set) on a bad
// option.
bool parseOptions(const std::vector<std::string>& words, size_t* next, Options* options,
                  Asked* asked, std::string* error, size_t count = SIZE_MAX) {
    // getopt_long() takes index 0 for the program's name, hence the extra first word, which the
    // final step forward leaves out again. It also wants writable char pointers, so it works on
    // copies.
    std::vector<std::string> copies = {"fpctl"};
    const auto from = words.begin() + static_cast<std::ptrdiff_t>(*next);
    copies.insert(copies.end(), from,
                  from + static_cast<std::ptrdiff_t>(std::min(count, words.size() - *next)));
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());
    optind = 0;  // glibc: start afresh
    // Keeps getopt_long() from printing messages of its own; errors go back through *error.
    opterr = 0;
    int c = 0;
    // "+": stop at the command; ":": report a missing value apart from an unknown option.
    while ((c = getopt_long(argc, argv.data(), kShortOptions, kOptions, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        bool ok = true;
        switch (c) {
            case 's':
                options->service = value;
                break;
            case 'S':
                ok = parseId(value, &options->sensorId);
                break;
            case 'u':
                ok = parseId(value, &options->userId);
                break;
            case 't':
                ok = parseMillis(value, &options->timeout);
                break;
            // Stays set if a later option is bad, so runCommand() reports that error as JSON.
            case 'j':
                options->json = true;
                break;
            case 'h':
                *asked = Asked::kHelp;
                break;
            case 'V':
                *asked = Asked::kVersion;
                break;
            case ':':
                *error = std::string(argv[optind - 1]) + " needs a value";
                return false;
            default:
                *error = "unknown option " + std::string(argv[optind - 1]) + " (see --help)";
                return false;
        }
        if (!ok) {
            *error = "bad value '" + value + "' for " + std::string(argv[optind - 1]);
            return false;
        }
    }
    *next += static_cast<size_t>(optind - 1);
    return true;
}

// Serves errors found outside a Tool's own methods, so it makes an Output just for the message.
int usageError(const std::string& message, bool json = false) {
    Output(json).error(message, kExitUsage);
    return kExitUsage;
}

int runCommand(const std::vector<std::string>& words) {
    // Looked at before the options, and only as the first word. recordSession() gets this function
    // itself, so that it can run commands the same way.
    if (!words.empty() && words[0] == "--record") return recordSession(words, runCommand);
    Options options;
    std::string error;
    size_t next = 0;
    Asked asked = Asked::kNothing;
    // First pass: fpctl's options before the command. It stops at the command's name.
    if (!parseOptions(words, &next, &options, &asked, &error))
        return usageError(error, options.json);
    if (asked == Asked::kHelp) return std::fputs(help().c_str(), stdout), kExitOk;
    if (asked == Asked::kVersion) return std::fputs(versionText().c_str(), stdout), kExitOk;
    std::string command;
    if (next < words.size()) {
        command = words[next++];
    } else if (isatty(STDIN_FILENO) == 1) {
        command = "session";  // a person at a terminal gets the interactive session
    } else {
        return usageError("no command (see --help)", options.json);
    }
    // Second pass: options right after the command. The count keeps getopt_long() away from the
    // command's own words, where an "-a" meant for dump would be an unknown option.
    if (!parseOptions(words, &next, &options, &asked, &error, optionWords(words, next)))
        return usageError(error, options.json);
    std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
    if (command == "help" || asked == Asked::kHelp) {
        // --help after a command prints the general help; only "help WORD" gives the help on one
        // topic.
        if (rest.empty() || command != "help") return std::fputs(help().c_str(), stdout), kExitOk;
        const std::string text = topicHelp(rest[0]);
        if (text.empty())
            return usageError("no operation or command '" + rest[0] + "'", options.json);
        return std::fputs(text.c_str(), stdout), kExitOk;
    }
    // The commands from here to man-page are handled without a Tool, so they never pass through
    // its connect().
    if (command == "trace") return trace(rest, options.json);
    if (command == "decode") return decodeCommand(rest, options.json);
    if (command == "timeline") return timelineCommand(rest);
    if (command == "replay") return replayCommand(rest, options.service, options.timeout);
    if (command == "complete") return completeCommand(rest);  // hidden: the shells' completion
    if (command == "man-page") return std::fputs(manPage().c_str(), stdout), kExitOk;  // hidden

    Tool tool(options);
    if (command == "list")
        return rest.empty() ? tool.list() : usageError("list takes no arguments", options.json);
    if (command == "wait")
        return rest.empty() ? tool.wait() : usageError("wait takes no arguments", options.json);
    if (command == "version" || command == "hash") {
        return rest.empty() ? tool.versions(command == "hash")
                            : usageError(command + " takes no arguments", options.json);
    }
    if (command == "call") return tool.call(Target::kFingerprint, rest);
    if (command == "raw") return tool.raw(Target::kFingerprint, rest);
    if (command == "session") {
        // Without a terminal a bare "session" falls through to call() with no words, which is a
        // usage error; a piped script has to be asked for with "session script".
        if (rest.empty() && isatty(STDIN_FILENO) == 1) return tool.script("-");
        if (!rest.empty() && rest[0] == "script") {
            if (rest.size() > 2) return usageError("session script [FILE|-]", options.json);
            return tool.script(rest.size() == 2 ? rest[1] : "-");
        }
        return tool.call(Target::kSession, rest);
    }
    if (command == "dump") return tool.dump(rest);
    // No script is being read from stdin here, so the service's command may have it.
    if (command == "shell") return tool.shell(rest, true);
    return usageError("unknown command '" + command + "' (see --help)", options.json);
}

}  // namespace
}  // namespace fpctl

int main(int argc, char** argv) {
    // A service that dies while fpctl writes to it must be a status, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // Has to come before any wait: until then interruptFd() is -1, which poll() skips, and Ctrl-C
    // ends the process.
    fpctl::catchInterrupts();
    // Callbacks and the death notice arrive on the binder threads.
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    const int code = fpctl::runCommand(std::vector<std::string>(argv + 1, argv + argc));
    // _exit() does not flush stdio, so output still buffered would be lost without these two
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Binder threads may still be delivering a late callback, and a call that ran out of time
    // may still be waiting; leave without running static destructors under them.
    _exit(code);
}
