#include <fingerprint_testkit/conformance.h>
#include <fingerprint_testkit/recording_callback.h>

#include <aidl/runtime/wire.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_host/binder_host.h>
#include <binder_host/status_names.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "mutex.h"

extern char** environ;

namespace fingerprint_testkit {
namespace {

using binder_host::CondVar;
using binder_host::Mutex;
using binder_host::MutexLock;
using vendor_fp::IFidoAuthenticationCallback;
using vendor_fp::IFingerprint;
using vendor_fp::ISession;
using ISessionCallback = platform_fp::ISessionCallback;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Set in a dying client by the suite that runs it: "<fd>:<user>:<operation>:<service>".
constexpr const char* kDyingClientVariable = "FINGERPRINT_CONFORMANCE_DYING_CLIENT";

std::string millis(milliseconds period) {
    return std::to_string(period.count()) + " ms";
}

std::string describe(binder_status_t status) {
    const char* name = binder_host::statusName(status);
    return name != nullptr ? name : std::to_string(status);
}

// Calls into the service that never returned, whose threads are left running.
std::atomic<unsigned> abandonedCalls{0};

// ---- the operations of ISession, each with the arguments the suite calls it with ----

// What a call takes beyond its session, and what it hands back.
struct CallData {
    int64_t challenge = 0;
    int32_t userId = 0;
    std::vector<int32_t> enrollmentIds;
    std::shared_ptr<IFidoAuthenticationCallback> fido;
    std::shared_ptr<common::ICancellationSignal> signal;
    int32_t number = 0;
    std::vector<int32_t> numbers;
};

enum class Kind {
    kCallback,     // a session callback answers it
    kCancellable,  // hands back a signal; runs until it ends or is cancelled
    kClose,        // ends the session with onSessionClosed
    kEvent,        // no result and no callback
    kVendor,       // answers in its reply; no callback
    kFido,         // answers through the IFidoAuthenticationCallback it is given
};

struct SessionOperation {
    const char* name;
    Kind kind;
    ndk::ScopedAStatus (*call)(ISession& session, CallData& data);
};

keymaster::HardwareAuthToken suiteToken(int64_t challenge) {
    keymaster::HardwareAuthToken token;
    token.challenge = challenge;
    token.authenticatorType = keymaster::HardwareAuthenticatorType::PASSWORD;
    token.timestamp.milliSeconds = 1;
    token.mac.assign(32, 0);
    return token;
}

platform_fp::PointerContext suitePointer() {
    platform_fp::PointerContext pointer;
    pointer.pointerId = 0;
    pointer.x = 540;
    pointer.y = 1636;
    pointer.minor = 10;
    pointer.major = 10;
    return pointer;
}

// In transaction-code order.
const std::vector<SessionOperation>& operations() {
    using D = CallData;
    using S = ISession;
    static const std::vector<SessionOperation> table = {
            {"generateChallenge", Kind::kCallback, [](S& s, D&) { return s.generateChallenge(); }},
            {"revokeChallenge", Kind::kCallback,
             [](S& s, D& d) { return s.revokeChallenge(d.challenge); }},
            {"enroll", Kind::kCancellable,
             [](S& s, D& d) { return s.enroll(suiteToken(d.challenge), &d.signal); }},
            {"authenticate", Kind::kCancellable,
             [](S& s, D& d) { return s.authenticate(d.challenge, &d.signal); }},
            {"detectInteraction", Kind::kCancellable,
             [](S& s, D& d) { return s.detectInteraction(&d.signal); }},
            {"enumerateEnrollments", Kind::kCallback,
             [](S& s, D&) { return s.enumerateEnrollments(); }},
            {"removeEnrollments", Kind::kCallback,
             [](S& s, D& d) { return s.removeEnrollments(d.enrollmentIds); }},
            {"getAuthenticatorId", Kind::kCallback,
             [](S& s, D&) { return s.getAuthenticatorId(); }},
            {"invalidateAuthenticatorId", Kind::kCallback,
             [](S& s, D&) { return s.invalidateAuthenticatorId(); }},
            {"resetLockout", Kind::kCallback,
             [](S& s, D& d) { return s.resetLockout(suiteToken(d.challenge)); }},
            {"close", Kind::kClose, [](S& s, D&) { return s.close(); }},
            {"onPointerDown", Kind::kEvent,
             [](S& s, D&) { return s.onPointerDown(0, 540, 1636, 10, 10); }},
            {"onPointerUp", Kind::kEvent, [](S& s, D&) { return s.onPointerUp(0); }},
            {"onUiReady", Kind::kEvent, [](S& s, D&) { return s.onUiReady(); }},
            {"authenticateWithContext", Kind::kCancellable,
             [](S& s, D& d) {
                 return s.authenticateWithContext(d.challenge, common::OperationContext{},
                                                  &d.signal);
             }},
            {"enrollWithContext", Kind::kCancellable,
             [](S& s, D& d) {
                 return s.enrollWithContext(suiteToken(d.challenge), common::OperationContext{},
                                            &d.signal);
             }},
            {"detectInteractionWithContext", Kind::kCancellable,
             [](S& s, D& d) {
                 return s.detectInteractionWithContext(common::OperationContext{}, &d.signal);
             }},
            {"onPointerDownWithContext", Kind::kEvent,
             [](S& s, D&) { return s.onPointerDownWithContext(suitePointer()); }},
            {"onPointerUpWithContext", Kind::kEvent,
             [](S& s, D&) { return s.onPointerUpWithContext(suitePointer()); }},
            {"onContextChanged", Kind::kEvent,
             [](S& s, D&) { return s.onContextChanged(common::OperationContext{}); }},
            {"checkNeedCalibrateFingerPrint", Kind::kVendor,
             [](S& s, D& d) { return s.checkNeedCalibrateFingerPrint(&d.number); }},
            {"checkNeedReEnrollFinger", Kind::kVendor,
             [](S& s, D& d) { return s.checkNeedReEnrollFinger(&d.number); }},
            {"getFpOldData", Kind::kVendor, [](S& s, D& d) { return s.getFpOldData(&d.numbers); }},
            {"getTokenLen", Kind::kVendor, [](S& s, D& d) { return s.getTokenLen(&d.number); }},
            {"removeUserData", Kind::kVendor,
             [](S& s, D& d) { return s.removeUserData(d.userId, "", &d.number); }},
            {"sendCmdToHal", Kind::kVendor,
             [](S& s, D& d) { return s.sendCmdToHal(0, &d.number); }},
            {"sendDataToHal", Kind::kVendor,
             [](S& s, D& d) { return s.sendDataToHal(0, {}, &d.number); }},
            {"setCalibrateMode", Kind::kVendor,
             [](S& s, D& d) { return s.setCalibrateMode(0, &d.number); }},
            {"setKidsFingerprint", Kind::kVendor,
             [](S& s, D& d) { return s.setKidsFingerprint(0, &d.number); }},
            {"setLivenessSwitch", Kind::kVendor,
             [](S& s, D& d) { return s.setLivenessSwitch(1, &d.number); }},
            {"updateSecurityId", Kind::kVendor,
             [](S& s, D& d) { return s.updateSecurityId(0, &d.number); }},
            {"verifyUser", Kind::kFido,
             [](S& s, D& d) {
                 return s.verifyUser(d.fido, 0, "conformance", {1, 2, 3, 4}, &d.number);
             }},
    };
    return table;
}

const SessionOperation* findOperation(const std::string& name) {
    for (const SessionOperation& operation : operations()) {
        if (name == operation.name) return &operation;
    }
    return nullptr;
}

std::vector<const SessionOperation*> operationsOf(Kind kind) {
    std::vector<const SessionOperation*> found;
    for (const SessionOperation& operation : operations()) {
        if (operation.kind == kind) found.push_back(&operation);
    }
    return found;
}

// ---- the FIDO callback, recorded ----

class RecordingFidoCallback : public vendor_fp::BnFidoAuthenticationCallback {
  public:
    ndk::ScopedAStatus onUserVerificationResult(int32_t result, int64_t,
                                                const std::vector<uint8_t>&,
                                                const std::vector<uint8_t>&) override {
        MutexLock lock(mutex_);
        results_.push_back(result);
        changed_.notifyAll();
        return ndk::ScopedAStatus::ok();
    }
    bool waitForResult(milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        MutexLock lock(mutex_);
        while (results_.empty()) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline) return false;
            changed_.waitFor(mutex_, deadline - now);
        }
        return true;
    }

  private:
    Mutex mutex_;
    CondVar changed_;
    std::vector<int32_t> results_ GUARDED_BY(mutex_);
};

// ---- where the service is ----

std::shared_ptr<IFingerprint> lookUp(const std::string& name, milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
        if (binder.get() != nullptr) return IFingerprint::fromBinder(binder);
        if (Clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

// The sensor a session is opened on: the first the service lists, else 0.
int32_t firstSensorId(IFingerprint& fingerprint) {
    std::vector<platform_fp::SensorProps> props;
    if (!fingerprint.getSensorProps(&props).isOk() || props.empty()) return 0;
    return props.front().commonProps.sensorId;
}

// Hosted services that a call never returned from: their threads cannot be joined, so they are
// kept for the life of the process.
void keepForever(std::unique_ptr<HostedFingerprint> hosted) {
    static Mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<HostedFingerprint>>();
    MutexLock lock(mutex);
    kept->push_back(std::move(hosted));
}

class Target {
  public:
    virtual ~Target() = default;
    // The service as the suite's client sees it; null (with a failure) when it cannot be had.
    virtual std::shared_ptr<IFingerprint> fingerprint() const = 0;
    // A task in which a second client opens a session of its own, starts operation on it and
    // dies: true once that client is gone (and, where the suite can see it, the service has seen
    // it go), false with a failure. Safe to abandon. Empty where no client can die apart from
    // the suite.
    virtual std::function<bool()> dyingClient(const std::string& operation,
                                              const ConformanceOptions& options) = 0;
    // A call into the service did not return: what it uses must stay.
    virtual void abandon() {}
};

class HostedTarget : public Target {
  public:
    HostedTarget(ServicePath path, const FingerprintFactory& factory)
        : hosted_(host(path, factory)) {}

    std::shared_ptr<IFingerprint> fingerprint() const override {
        return hosted_ != nullptr ? hosted_->fingerprint() : nullptr;
    }

    std::function<bool()> dyingClient(const std::string& operation,
                                      const ConformanceOptions& options) override {
        if (hosted_ == nullptr || hosted_->path() == ServicePath::kLocal) return nullptr;
        HostedFingerprint* hosted = hosted_.get();  // kept alive by abandon()
        // Copied out of the table: a task left behind may outlive it.
        const auto call = findOperation(operation)->call;
        const milliseconds bound = options.callBound;
        return [hosted, call, operation, bound] {
            return hosted->clientDiesDuring(
                    [call, operation](ISession& session) {
                        CallData data;
                        const ndk::ScopedAStatus status = call(session, data);
                        EXPECT_TRUE(status.isOk()) << "a second client's " << operation << ": "
                                                   << status.getDescription();
                    },
                    bound);
        };
    }

    void abandon() override {
        if (hosted_ == nullptr) return;
        // A child is killed, which ends the call; the socket path's service context would join
        // the thread that never returns, so it stays as it is.
        if (hosted_->path() == ServicePath::kChildProcess) hosted_->kill();
        keepForever(std::move(hosted_));
    }

  private:
    std::unique_ptr<HostedFingerprint> hosted_;
};

// ---- a client in a process of its own, that dies ----

// In the dying client: opens a session on the named service, starts the operation, says so on
// the descriptor and waits to be killed.
[[noreturn]] void serveAsDyingClient(const std::string& role) {
    std::istringstream fields(role);
    std::string fdText, userText, operationName, service;
    std::getline(fields, fdText, ':');
    std::getline(fields, userText, ':');
    std::getline(fields, operationName, ':');
    std::getline(fields, service);
    const int fd = std::atoi(fdText.c_str());
    const auto report = [fd](const std::string& word) {
        if (::write(fd, word.data(), word.size()) < 0) _exit(1);
    };
    signal(SIGPIPE, SIG_IGN);
    ABinderProcess_startThreadPool();
    const SessionOperation* start = findOperation(operationName);
    std::shared_ptr<IFingerprint> fingerprint = lookUp(service, milliseconds(10000));
    if (start == nullptr || fingerprint == nullptr) {
        report("Fno service " + service + " or no operation " + operationName);
        _exit(1);
    }
    std::shared_ptr<ISession> session;
    ndk::ScopedAStatus status =
            fingerprint->createSession(firstSensorId(*fingerprint), std::atoi(userText.c_str()),
                                       ndk::SharedRefBase::make<NullSessionCallback>(), &session);
    if (!status.isOk() || session == nullptr) {
        report("FcreateSession: " + status.getDescription());
        _exit(1);
    }
    CallData data;
    status = start->call(*session, data);
    if (!status.isOk()) {
        report("F" + operationName + ": " + status.getDescription());
        _exit(1);
    }
    report("S");
    for (;;) pause();
}

// Runs this program again as a dying client of service, and kills it once it has started
// operation.
bool spawnDyingClient(const std::string& service, const std::string& operation, int32_t userId,
                      milliseconds bound) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for a dying client: " << std::strerror(errno);
        return false;
    }
    // Everything the child needs is made before the fork: after it, only exec.
    std::vector<std::string> environment;
    const size_t prefix = std::strlen(kDyingClientVariable);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kDyingClientVariable, prefix) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kDyingClientVariable) + "=" + std::to_string(fds[1]) + ":" +
                          std::to_string(userId) + ":" + operation + ":" + service);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        fcntl(fds[1], F_SETFD, 0);
        execve(program, argv, envp.data());
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot fork a dying client: " << std::strerror(errno);
        return false;
    }
    std::string word;
    pollfd ready{fds[0], POLLIN, 0};
    const milliseconds wait = 2 * bound;
    if (poll(&ready, 1, static_cast<int>(wait.count())) == 1) {
        char text[512];
        const ssize_t got = ::read(fds[0], text, sizeof text);
        if (got > 0) word.assign(text, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (word != "S") {
        ADD_FAILURE() << "a client in a process of its own did not start " << operation << ": "
                      << (word.empty() ? "no word within " + millis(wait) : word.substr(1));
        return false;
    }
    return true;
}

class NamedTarget : public Target {
  public:
    NamedTarget(std::string name, milliseconds wait)
        : name_(std::move(name)), fingerprint_(lookUp(name_, missing_ ? milliseconds(0) : wait)) {
        if (fingerprint_ == nullptr) {
            missing_ = true;  // the next cases do not wait for it again
            const char* registry = std::getenv("BINDER_HOST_REGISTRY");
            ADD_FAILURE() << "no service " << name_ << " in the registry "
                          << (registry != nullptr ? registry : "(the default one)") << " within "
                          << millis(wait);
        }
    }
    std::shared_ptr<IFingerprint> fingerprint() const override { return fingerprint_; }
    std::function<bool()> dyingClient(const std::string& operation,
                                      const ConformanceOptions& options) override {
        return [service = name_, operation, user = options.userId, bound = options.callBound] {
            return spawnDyingClient(service, operation, user, bound);
        };
    }

  private:
    static inline std::atomic<bool> missing_{false};
    const std::string name_;
    const std::shared_ptr<IFingerprint> fingerprint_;
};

// ---- one run of one case ----

// A descriptor owned by whichever holds it last: a call left behind keeps it open.
struct OwnedFd {
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    const int fd;
};

class Run {
  public:
    Run(std::unique_ptr<Target> target, const ConformanceOptions& runOptions)
        : options(runOptions), target_(std::move(target)), fingerprint(target_->fingerprint()) {
        if (fingerprint != nullptr) callback->watchService(fingerprint->asBinder());
    }
    ~Run() {
        // The client's proxies go before the service, and the service before the callback.
        fingerprint.reset();
        target_.reset();
        callback.reset();
    }

    const ConformanceOptions& options;

  private:
    std::unique_ptr<Target> target_;  // before fingerprint, which it gives

  public:
    std::shared_ptr<IFingerprint> fingerprint;
    std::shared_ptr<RecordingSessionCallback> callback =
            ndk::SharedRefBase::make<RecordingSessionCallback>();

    Target& target() { return *target_; }

    bool listedUnsupported(const std::string& operation) const {
        return options.unsupported.count(operation) != 0;
    }
    // False, and the case skips, for an operation the service lists as unsupported (the case
    // for unsupported operations checks what it answers).
    bool supports(const std::string& operation) {
        if (!listedUnsupported(operation)) return true;
        skip(operation + " is listed as unsupported");
        return false;
    }
    static void skip(const std::string& why) { GTEST_SKIP() << why; }

    // call's value, from a thread of its own, within bound; nullopt and a failure naming label
    // when it does not return (its thread is left behind, with what it holds).
    template <class R>
    std::optional<R> within(const std::string& label, std::function<R()> call,
                            std::optional<milliseconds> bound = std::nullopt) {
        std::promise<R> promise;
        std::future<R> future = promise.get_future();
        std::thread worker;
        try {
            worker = std::thread([promise = std::move(promise), call = std::move(call)]() mutable {
                promise.set_value(call());
            });
        } catch (const std::system_error& error) {
            ADD_FAILURE() << "no thread for " << label << ": " << error.what();
            return std::nullopt;
        }
        const milliseconds limit = bound.value_or(options.callBound);
        if (future.wait_for(limit) == std::future_status::ready) {
            worker.join();
            return future.get();
        }
        worker.detach();
        ++abandonedCalls;
        target_->abandon();
        ADD_FAILURE() << label << " did not return within " << millis(limit)
                      << " (the service hangs, or is far too slow); the call is left behind";
        return std::nullopt;
    }

    std::optional<ndk::ScopedAStatus> callOperation(const std::shared_ptr<ISession>& session,
                                                    const SessionOperation& operation,
                                                    const std::shared_ptr<CallData>& data) {
        data->userId = options.userId;
        return within<ndk::ScopedAStatus>(
                std::string("ISession::") + operation.name,
                [session, call = operation.call, data] { return call(*session, *data); });
    }
    std::optional<ndk::ScopedAStatus> callOperation(const std::shared_ptr<ISession>& session,
                                                    const std::string& name,
                                                    const std::shared_ptr<CallData>& data) {
        return callOperation(session, *findOperation(name), data);
    }
    std::optional<ndk::ScopedAStatus> callOperation(const std::shared_ptr<ISession>& session,
                                                    const std::string& name) {
        return callOperation(session, name, std::make_shared<CallData>());
    }

    // True for an OK status; otherwise a failure that says what the operation answered.
    bool expectOk(const std::string& operation, const std::optional<ndk::ScopedAStatus>& status) {
        if (!status) return false;
        if (status->isOk()) return true;
        if (status->getExceptionCode() == EX_UNSUPPORTED_OPERATION) {
            ADD_FAILURE() << operation
                          << " answered EX_UNSUPPORTED_OPERATION but is not listed as unsupported";
        } else {
            ADD_FAILURE() << operation << " answered " << status->getDescription();
        }
        return false;
    }
    // True for any answer of the service's own but EX_UNSUPPORTED_OPERATION.
    bool expectAnswered(const std::string& operation,
                        const std::optional<ndk::ScopedAStatus>& status) {
        if (!status) return false;
        if (status->getExceptionCode() == EX_UNSUPPORTED_OPERATION ||
            status->getExceptionCode() == EX_TRANSACTION_FAILED) {
            return expectOk(operation, status);
        }
        return true;
    }

    int32_t sensorId() {
        if (!sensorId_) {
            auto props = std::make_shared<std::vector<platform_fp::SensorProps>>();
            auto status = within<ndk::ScopedAStatus>(
                    "IFingerprint::getSensorProps", [service = fingerprint, props] {
                        return service->getSensorProps(props.get());
                    });
            sensorId_ = status && status->isOk() && !props->empty()
                                ? props->front().commonProps.sensorId
                                : 0;
        }
        return *sensorId_;
    }

    // createSession for the run's user on the first sensor, with sessionCallback or the run's
    // recording callback; null (with a failure) when it fails.
    std::shared_ptr<ISession> openSession(
            std::shared_ptr<ISessionCallback> sessionCallback = nullptr) {
        if (sessionCallback == nullptr) sessionCallback = callback;
        auto session = std::make_shared<std::shared_ptr<ISession>>();
        auto status = within<ndk::ScopedAStatus>(
                "IFingerprint::createSession", [service = fingerprint, sensor = sensorId(),
                                                user = options.userId, sessionCallback, session] {
                    return service->createSession(sensor, user, sessionCallback, session.get());
                });
        if (!expectOk("IFingerprint::createSession", status)) return nullptr;
        if (*session == nullptr) ADD_FAILURE() << "createSession answered OK with no session";
        return *session;
    }

    // Cancels what a cancellable operation started.
    void cancel(const std::string& operation,
                const std::shared_ptr<common::ICancellationSignal>& signal) {
        auto status = within<ndk::ScopedAStatus>("ICancellationSignal::cancel of " + operation,
                                                 [signal] { return signal->cancel(); });
        expectOk("ICancellationSignal::cancel of " + operation, status);
    }

    bool expectNoCallbackWithin(const std::string& after, milliseconds period) {
        SCOPED_TRACE("after " + after + " no session callback may follow");
        return callback->expectNothingWithin(period);
    }

    // The service answers a ping and serves a new session.
    void expectServiceServes(const std::string& when) {
        SCOPED_TRACE(when);
        const ndk::SpAIBinder binder = fingerprint->asBinder();
        auto ping = within<binder_status_t>("AIBinder_ping",
                                            [binder] { return AIBinder_ping(binder.get()); });
        if (!ping) return;
        if (*ping != STATUS_OK) {
            ADD_FAILURE() << "the service does not answer a ping: " << describe(*ping);
            return;
        }
        auto fresh = ndk::SharedRefBase::make<RecordingSessionCallback>();
        fresh->watchService(binder);
        std::shared_ptr<ISession> session = openSession(fresh);
        if (session == nullptr || listedUnsupported("generateChallenge")) return;
        if (!expectOk("ISession::generateChallenge", callOperation(session, "generateChallenge")))
            return;
        EXPECT_TRUE(fresh->waitFor(&ISessionCallback::onChallengeGenerated, options.callbackBound));
    }

  private:
    std::optional<int32_t> sensorId_;
};

// ---- the cases ----

struct Case {
    std::string name;
    std::function<void(Run&)> body;
};

std::string capitalized(const std::string& name) {
    std::string text = name;
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// One meta query, asked of an object (the service or a session): its answer must be expected.
template <class I, class T>
void expectMetaAnswer(Run& run, const std::shared_ptr<I>& object,
                      ndk::ScopedAStatus (I::*query)(T*), const std::string& label,
                      const T& expected) {
    auto answer = std::make_shared<T>();
    auto status = run.within<ndk::ScopedAStatus>(
            label, [object, query, answer] { return ((*object).*query)(answer.get()); });
    if (run.expectOk(label, status)) {
        EXPECT_EQ(*answer, expected) << label;
    }
}

void interfaceVersion(Run& run) {
    expectMetaAnswer(run, run.fingerprint, &IFingerprint::getInterfaceVersion,
                     "IFingerprint::getInterfaceVersion", IFingerprint::version);
    if (std::shared_ptr<ISession> session = run.openSession()) {
        expectMetaAnswer(run, session, &ISession::getInterfaceVersion,
                         "ISession::getInterfaceVersion", ISession::version);
    }
}

void interfaceHash(Run& run) {
    expectMetaAnswer(run, run.fingerprint, &IFingerprint::getInterfaceHash,
                     "IFingerprint::getInterfaceHash", IFingerprint::hash);
    if (std::shared_ptr<ISession> session = run.openSession()) {
        expectMetaAnswer(run, session, &ISession::getInterfaceHash, "ISession::getInterfaceHash",
                         ISession::hash);
    }
}

void sensorProps(Run& run) {
    auto props = std::make_shared<std::vector<platform_fp::SensorProps>>();
    auto status = run.within<ndk::ScopedAStatus>(
            "IFingerprint::getSensorProps",
            [service = run.fingerprint, props] { return service->getSensorProps(props.get()); });
    if (!run.expectOk("IFingerprint::getSensorProps", status)) return;
    EXPECT_FALSE(props->empty()) << "getSensorProps lists no sensor";
    std::set<int32_t> ids;
    for (const platform_fp::SensorProps& sensor : *props) {
        EXPECT_TRUE(ids.insert(sensor.commonProps.sensorId).second)
                << "getSensorProps lists sensor " << sensor.commonProps.sensorId << " twice";
    }
}

void createSession(Run& run) {
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    run.expectNoCallbackWithin("IFingerprint::createSession", run.options.quietPeriod);
}

std::shared_ptr<OwnedFd> memoryFile(const char* name) {
    return std::make_shared<OwnedFd>(memfd_create(name, MFD_CLOEXEC));
}

void dumpAnswers(Run& run) {
    auto out = memoryFile("conformance-dump");
    ASSERT_GE(out->fd, 0) << "no memory file: " << std::strerror(errno);
    auto status = run.within<binder_status_t>(
            "AIBinder_dump", [binder = run.fingerprint->asBinder(), out] {
                return AIBinder_dump(binder.get(), out->fd, nullptr, 0);
            });
    if (status) {
        EXPECT_EQ(*status, STATUS_OK) << "AIBinder_dump: " << describe(*status);
    }
    run.expectServiceServes("after a dump");
}

void shellAnswers(Run& run) {
    auto in = std::make_shared<OwnedFd>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    auto out = memoryFile("conformance-shell-out");
    auto err = memoryFile("conformance-shell-err");
    ASSERT_TRUE(in->fd >= 0 && out->fd >= 0 && err->fd >= 0) << std::strerror(errno);
    auto status = run.within<binder_status_t>(
            "the shell command help", [binder = run.fingerprint->asBinder(), in, out, err] {
                const char* argv[] = {"help"};
                return binder_host::shellCommand(binder.get(), in->fd, out->fd, err->fd, argv, 1);
            });
    if (status) {
        EXPECT_NE(*status, STATUS_DEAD_OBJECT) << "the shell command help: the service died";
        EXPECT_NE(*status, STATUS_FAILED_TRANSACTION) << "the shell command help did not travel";
    }
    run.expectServiceServes("after the shell command help");
}

// operation, on a session of its own, is answered by the callback member and nothing else.
template <class... P>
void answeredBy(Run& run, const std::string& operation, CallbackMember<P...> member) {
    if (!run.supports(operation)) return;
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    if (!run.expectOk(operation, run.callOperation(session, operation))) return;
    EXPECT_TRUE(run.callback->waitFor(member, run.options.callbackBound));
    run.expectNoCallbackWithin(callbackName(member), run.options.quietPeriod);
}

// The challenge the service gives now, or fallback where generateChallenge is listed
// unsupported or refused (a refusal is reported); none when its callback never came.
std::optional<int64_t> challengeFrom(Run& run, const std::shared_ptr<ISession>& session,
                                     int64_t fallback) {
    if (run.listedUnsupported("generateChallenge") ||
        !run.expectOk("generateChallenge", run.callOperation(session, "generateChallenge"))) {
        return fallback;
    }
    auto generated = run.callback->waitFor(&ISessionCallback::onChallengeGenerated,
                                           run.options.callbackBound);
    if (!generated) return std::nullopt;
    return std::get<0>(*generated);
}

void challengeRevoked(Run& run) {
    if (!run.supports("revokeChallenge")) return;
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    auto data = std::make_shared<CallData>();
    const std::optional<int64_t> challenge = challengeFrom(run, session, 4242);
    if (!challenge) return;
    data->challenge = *challenge;
    if (!run.expectOk("revokeChallenge", run.callOperation(session, "revokeChallenge", data)))
        return;
    SCOPED_TRACE("revokeChallenge(" + std::to_string(data->challenge) + ")");
    EXPECT_TRUE(run.callback->waitFor(
            &ISessionCallback::onChallengeRevoked,
            [challenge = data->challenge](int64_t revoked) { return revoked == challenge; },
            run.options.callbackBound));
    run.expectNoCallbackWithin("onChallengeRevoked", run.options.quietPeriod);
}

void cancelEndsWithCanceled(Run& run, const std::string& operation) {
    if (!run.supports(operation)) return;
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    auto data = std::make_shared<CallData>();
    // A client asks for a challenge first, for an enrolment's token; a service may check it.
    const std::optional<int64_t> challenge = challengeFrom(run, session, 0);
    if (!challenge) return;
    data->challenge = *challenge;
    if (!run.expectOk(operation, run.callOperation(session, operation, data))) return;
    ASSERT_NE(data->signal, nullptr) << operation << " answered OK with no cancellation signal";
    run.cancel(operation, data->signal);
    SCOPED_TRACE("cancel() of " + operation + " must end it with onError(CANCELED)");
    EXPECT_TRUE(run.callback->waitFor(
            &ISessionCallback::onError,
            [](platform_fp::Error error, int32_t) { return error == platform_fp::Error::CANCELED; },
            run.options.callbackBound));
}

void enrollmentsRemoved(Run& run) {
    if (!run.supports("removeEnrollments")) return;
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    // An id no enrolment has, so that nothing is lost.
    std::vector<int32_t> enrolled;
    if (!run.listedUnsupported("enumerateEnrollments") &&
        run.expectOk("enumerateEnrollments", run.callOperation(session, "enumerateEnrollments"))) {
        auto listed = run.callback->waitFor(&ISessionCallback::onEnrollmentsEnumerated,
                                            run.options.callbackBound);
        if (!listed) return;
        enrolled = std::get<0>(*listed);
    }
    int32_t absent = 1;
    while (std::find(enrolled.begin(), enrolled.end(), absent) != enrolled.end()) ++absent;
    auto data = std::make_shared<CallData>();
    data->enrollmentIds = {absent};
    if (!run.expectOk("removeEnrollments", run.callOperation(session, "removeEnrollments", data)))
        return;
    auto removed = run.callback->waitFor(&ISessionCallback::onEnrollmentsRemoved,
                                         run.options.callbackBound);
    if (!removed) return;
    for (int32_t id : std::get<0>(*removed)) {
        EXPECT_EQ(id, absent) << "onEnrollmentsRemoved names enrolment " << id
                              << ", which removeEnrollments({" << absent << "}) did not ask for";
    }
    run.expectNoCallbackWithin("onEnrollmentsRemoved", run.options.quietPeriod);
}

std::optional<int64_t> retrieveAuthenticatorId(Run& run, const std::shared_ptr<ISession>& session) {
    if (!run.expectOk("getAuthenticatorId", run.callOperation(session, "getAuthenticatorId")))
        return std::nullopt;
    auto retrieved = run.callback->waitFor(&ISessionCallback::onAuthenticatorIdRetrieved,
                                           run.options.callbackBound);
    if (!retrieved) return std::nullopt;
    return std::get<0>(*retrieved);
}

void authenticatorIdInvalidated(Run& run) {
    if (!run.supports("invalidateAuthenticatorId")) return;
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    const bool canRetrieve = !run.listedUnsupported("getAuthenticatorId");
    std::optional<int64_t> before;
    if (canRetrieve && !(before = retrieveAuthenticatorId(run, session))) return;
    if (!run.expectOk("invalidateAuthenticatorId",
                      run.callOperation(session, "invalidateAuthenticatorId")))
        return;
    auto invalidated = run.callback->waitFor(&ISessionCallback::onAuthenticatorIdInvalidated,
                                             run.options.callbackBound);
    if (!invalidated || !canRetrieve) return;
    const int64_t fresh = std::get<0>(*invalidated);
    EXPECT_NE(fresh, *before) << "invalidateAuthenticatorId kept the authenticator id " << fresh;
    std::optional<int64_t> after = retrieveAuthenticatorId(run, session);
    if (after) {
        EXPECT_EQ(*after, fresh) << "getAuthenticatorId after invalidateAuthenticatorId gives "
                                 << *after << ", not the new id " << fresh;
    }
}

// After close: onSessionClosed comes, and no callback after it.
void expectClosed(Run& run) {
    if (!run.callback->waitFor(&ISessionCallback::onSessionClosed, run.options.callbackBound))
        return;
    std::this_thread::sleep_for(run.options.quietPeriod);
    const std::vector<Arrival> arrivals = run.callback->arrivals();
    auto closed = std::find_if(arrivals.begin(), arrivals.end(), [](const Arrival& arrival) {
        return arrival.callback == std::string("onSessionClosed");
    });
    if (closed == arrivals.end()) return;
    for (auto later = std::next(closed); later < arrivals.end(); ++later) {
        ADD_FAILURE() << later->text << " came after onSessionClosed; arrived: "
                      << run.callback->describeArrivals();
    }
}

void closeEnds(Run& run) {
    if (!run.supports("close")) return;
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    if (!run.expectOk("close", run.callOperation(session, "close"))) return;
    expectClosed(run);
}

void closeDuringAnOperation(Run& run) {
    if (!run.supports("close")) return;
    const SessionOperation* running = nullptr;
    for (const SessionOperation* operation : operationsOf(Kind::kCancellable)) {
        if (!run.listedUnsupported(operation->name)) {
            running = operation;
            break;
        }
    }
    if (running == nullptr) return Run::skip("the service supports no operation that runs");
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    auto data = std::make_shared<CallData>();
    if (!run.expectOk(running->name, run.callOperation(session, *running, data))) return;
    SCOPED_TRACE(std::string("close during ") + running->name);
    if (!run.expectOk("close", run.callOperation(session, "close"))) return;
    expectClosed(run);
}

// Calls every supported operation of kind: each answers without a session callback.
void answerWithoutCallback(Run& run, Kind kind) {
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    bool called = false;
    for (const SessionOperation* operation : operationsOf(kind)) {
        if (run.listedUnsupported(operation->name)) continue;
        called = true;
        if (run.expectAnswered(operation->name, run.callOperation(session, *operation,
                                                                  std::make_shared<CallData>()))) {
            run.expectNoCallbackWithin(operation->name, milliseconds(0));
        }
    }
    if (!called) return Run::skip("every one of them is listed as unsupported");
    run.expectNoCallbackWithin("these operations", run.options.quietPeriod);
}

void userVerified(Run& run) {
    if (!run.supports("verifyUser")) return;
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    auto fido = ndk::SharedRefBase::make<RecordingFidoCallback>();
    auto data = std::make_shared<CallData>();
    data->fido = fido;
    if (!run.expectOk("verifyUser", run.callOperation(session, "verifyUser", data))) return;
    EXPECT_TRUE(fido->waitForResult(run.options.callbackBound))
            << "verifyUser answered OK (" << data->number
            << ") but onUserVerificationResult did not come within "
            << millis(run.options.callbackBound);
    run.expectNoCallbackWithin("verifyUser", run.options.quietPeriod);
}

void unsupportedAsListed(Run& run) {
    for (const std::string& listed : run.options.unsupported) {
        EXPECT_NE(findOperation(listed), nullptr) << listed << " is no operation of ISession";
    }
    std::shared_ptr<ISession> session = run.openSession();
    if (session == nullptr) return;
    std::vector<const SessionOperation*> order;
    for (const SessionOperation& operation : operations()) {
        if (operation.kind != Kind::kClose) order.push_back(&operation);
    }
    order.push_back(operationsOf(Kind::kClose).front());  // last: nothing may follow it
    for (const SessionOperation* operation : order) {
        auto data = std::make_shared<CallData>();
        data->fido = ndk::SharedRefBase::make<RecordingFidoCallback>();
        auto status = run.callOperation(session, *operation, data);
        if (!status) continue;
        const bool unsupported = status->getExceptionCode() == EX_UNSUPPORTED_OPERATION;
        if (run.listedUnsupported(operation->name)) {
            EXPECT_TRUE(unsupported) << operation->name << " is listed as unsupported but answered "
                                     << status->getDescription();
        } else {
            run.expectAnswered(operation->name, status);
        }
        if (status->isOk() && data->signal != nullptr) run.cancel(operation->name, data->signal);
    }
}

// ---- malformed transactions ----

struct Payload {
    const char* name;
    binder_status_t (*write)(AParcel* parcel, AIBinder* binder);
};

binder_status_t writeWords(AParcel* parcel, size_t count, uint32_t (*word)(size_t index)) {
    for (size_t i = 0; i < count; ++i) {
        if (binder_status_t status = AParcel_writeUint32(parcel, word(i)); status != STATUS_OK)
            return status;
    }
    return STATUS_OK;
}

const std::vector<Payload>& payloads() {
    static const std::vector<Payload> table = {
            {"no arguments", [](AParcel*, AIBinder*) -> binder_status_t { return STATUS_OK; }},
            {"a single -1", [](AParcel* p, AIBinder*) { return AParcel_writeInt32(p, -1); }},
            {"a length of INT32_MAX",
             [](AParcel* p, AIBinder*) {
                 return writeWords(
                         p, 4, [](size_t i) { return i == 0 ? uint32_t(INT32_MAX) : 0x41414141u; });
             }},
            {"64 bytes of 0xff",
             [](AParcel* p, AIBinder*) { return writeWords(p, 16, [](size_t) { return ~0u; }); }},
            {"64 zero bytes",
             [](AParcel* p, AIBinder*) { return writeWords(p, 16, [](size_t) { return 0u; }); }},
            {"a binder where a number belongs",
             [](AParcel* p, AIBinder* binder) {
                 binder_status_t status = AParcel_writeStrongBinder(p, binder);
                 return status != STATUS_OK ? status : writeWords(p, 4, [](size_t) { return ~0u; });
             }},
            {"256 pseudo-random bytes",
             [](AParcel* p, AIBinder*) {
                 return writeWords(p, 64, [](size_t i) {
                     return static_cast<uint32_t>((i + 1) * 2654435761u) ^ 0x5bd1e995u;
                 });
             }},
    };
    return table;
}

binder_status_t sendRaw(AIBinder* binder, transaction_code_t code, const Payload& payload,
                        AIBinder* extra, binder_flags_t flags) {
    AParcel* in = nullptr;
    binder_status_t status = AIBinder_prepareTransaction(binder, &in);
    if (status == STATUS_OK) status = payload.write(in, extra);
    if (status != STATUS_OK) {
        AParcel_delete(in);
        return status;
    }
    AParcel* out = nullptr;
    status = AIBinder_transact(binder, code, &in, &out, flags);
    AParcel_delete(out);
    return status;
}

// Every operation code, the two meta codes and two unknown ones.
std::vector<transaction_code_t> codesOf(size_t operationCount) {
    std::vector<transaction_code_t> codes;
    for (size_t i = 0; i <= operationCount; ++i) codes.push_back(FIRST_CALL_TRANSACTION + i);
    codes.push_back(0x00fffff0);
    codes.push_back(aidl::runtime::kGetInterfaceHash);
    codes.push_back(aidl::runtime::kGetInterfaceVersion);
    return codes;
}

// False once the service is gone or a transaction hangs (a failure says which).
// operationNames[i] names the operation of code FIRST_CALL_TRANSACTION + i.
bool sendMalformed(Run& run, const std::string& interface, const ndk::SpAIBinder& binder,
                   const std::vector<std::string>& operationNames, const ndk::SpAIBinder& extra) {
    for (transaction_code_t code : codesOf(operationNames.size())) {
        const size_t index = code - FIRST_CALL_TRANSACTION;
        const std::string name = interface + " code " + std::to_string(code) +
                                 (index < operationNames.size() ? " (" + operationNames[index] + ")"
                                                                : std::string());
        for (const Payload& payload : payloads()) {
            for (binder_flags_t flags : {binder_flags_t(0), binder_flags_t(FLAG_ONEWAY)}) {
                const std::string label =
                        name + " with " + payload.name + (flags != 0 ? ", one-way" : "");
                auto status =
                        run.within<binder_status_t>(label, [binder, code, payload, extra, flags] {
                            return sendRaw(binder.get(), code, payload, extra.get(), flags);
                        });
                if (!status) return false;
                if (*status == STATUS_DEAD_OBJECT) {
                    ADD_FAILURE() << "the service died on " << label;
                    return false;
                }
            }
        }
    }
    return true;
}

void malformedTransactions(Run& run) {
    auto bystander = ndk::SharedRefBase::make<NullSessionCallback>();
    std::shared_ptr<ISession> session = run.openSession(bystander);
    if (session == nullptr) return;
    const ndk::SpAIBinder extra = bystander->asBinder();
    if (!sendMalformed(run, "IFingerprint", run.fingerprint->asBinder(),
                       {"getSensorProps", "createSession"}, extra) ||
        !sendMalformed(run, "ISession", session->asBinder(), sessionOperationNames(), extra)) {
        return;
    }
    run.expectServiceServes("after malformed transactions");
}

void nullCallbacks(Run& run) {
    auto session = std::make_shared<std::shared_ptr<ISession>>();
    auto status = run.within<ndk::ScopedAStatus>(
            "IFingerprint::createSession with a null callback",
            [service = run.fingerprint, sensor = run.sensorId(), user = run.options.userId,
             session] { return service->createSession(sensor, user, nullptr, session.get()); });
    if (!status) return;
    if (status->isOk() && *session != nullptr) {
        // Accepted: what the session then reports has nowhere to go.
        if (!run.listedUnsupported("generateChallenge"))
            run.callOperation(*session, "generateChallenge");
        if (!run.listedUnsupported("close")) run.callOperation(*session, "close");
    }
    session->reset();
    run.expectServiceServes("after createSession with a null callback");
    if (::testing::Test::HasFailure() || run.listedUnsupported("verifyUser")) return;
    std::shared_ptr<ISession> verifying = run.openSession();
    if (verifying == nullptr) return;
    run.callOperation(verifying, "verifyUser");  // its IFidoAuthenticationCallback stays null
    run.expectServiceServes("after verifyUser with a null callback");
}

void clientDies(Run& run) {
    std::vector<const SessionOperation*> running;
    for (const SessionOperation* operation : operationsOf(Kind::kCancellable)) {
        if (!run.listedUnsupported(operation->name)) running.push_back(operation);
    }
    if (running.empty()) return Run::skip("the service supports no operation that runs");
    for (const SessionOperation* operation : running) {
        std::function<bool()> dying = run.target().dyingClient(operation->name, run.options);
        if (!dying) return Run::skip("no client can die apart from the test on this path");
        const std::string label = std::string("a client that dies during ") + operation->name;
        auto died = run.within<bool>(label, dying, 4 * run.options.callBound);
        if (!died || !*died) return;
        std::this_thread::sleep_for(run.options.settlePeriod);
        run.expectServiceServes("after " + label);
        if (::testing::Test::HasFailure()) return;
    }
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = [] {
        std::vector<Case> all = {
                {"InterfaceVersionIsOneOnTheServiceAndItsSessions", interfaceVersion},
                {"InterfaceHashIsThePackageHashOnTheServiceAndItsSessions", interfaceHash},
                {"GetSensorPropsListsEachSensorOnce", sensorProps},
                {"CreateSessionGivesASessionAndNoCallback", createSession},
                {"DumpAnswers", dumpAnswers},
                {"ShellCommandAnswers", shellAnswers},
                {"GenerateChallengeIsAnsweredByOnChallengeGenerated",
                 [](Run& run) {
                     answeredBy(run, "generateChallenge", &ISessionCallback::onChallengeGenerated);
                 }},
                {"RevokeChallengeIsAnsweredByOnChallengeRevokedWithTheSameChallenge",
                 challengeRevoked},
        };
        for (const SessionOperation* operation : operationsOf(Kind::kCancellable)) {
            const std::string name = operation->name;
            all.push_back({capitalized(name) + "HandsBackASignalAndCancelEndsItWithCanceled",
                           [name](Run& run) { cancelEndsWithCanceled(run, name); }});
        }
        const std::vector<Case> rest = {
                {"EnumerateEnrollmentsIsAnsweredByOnEnrollmentsEnumerated",
                 [](Run& run) {
                     answeredBy(run, "enumerateEnrollments",
                                &ISessionCallback::onEnrollmentsEnumerated);
                 }},
                {"RemoveEnrollmentsIsAnsweredByOnEnrollmentsRemovedWithOnlyIdsAskedFor",
                 enrollmentsRemoved},
                {"GetAuthenticatorIdIsAnsweredByOnAuthenticatorIdRetrieved",
                 [](Run& run) {
                     answeredBy(run, "getAuthenticatorId",
                                &ISessionCallback::onAuthenticatorIdRetrieved);
                 }},
                {"InvalidateAuthenticatorIdIsAnsweredByOnAuthenticatorIdInvalidatedWithANewId",
                 authenticatorIdInvalidated},
                {"ResetLockoutIsAnsweredByOnLockoutCleared",
                 [](Run& run) {
                     answeredBy(run, "resetLockout", &ISessionCallback::onLockoutCleared);
                 }},
                {"CloseEndsWithOnSessionClosedAndNothingAfter", closeEnds},
                {"CloseDuringAnOperationEndsWithOnSessionClosed", closeDuringAnOperation},
                {"PointerAndContextEventsAnswerWithoutACallback",
                 [](Run& run) { answerWithoutCallback(run, Kind::kEvent); }},
                {"VendorOperationsAnswerInTheirReplyWithoutACallback",
                 [](Run& run) { answerWithoutCallback(run, Kind::kVendor); }},
                {"VerifyUserIsAnsweredByOnUserVerificationResult", userVerified},
                {"OperationsListedUnsupportedAnswerUnsupportedAndNoOthersDo", unsupportedAsListed},
                {"ServiceSurvivesMalformedTransactionsOnEveryCode", malformedTransactions},
                {"ServiceSurvivesNullCallbacks", nullCallbacks},
                {"ServiceSurvivesAClientThatDiesMidOperation", clientDies},
        };
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }();
    return table;
}

const Case* findCase(const std::string& name) {
    for (const Case& c : cases()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

void runCase(const Case& c, std::unique_ptr<Target> target, const ConformanceOptions& options) {
    Run run(std::move(target), options);
    if (run.fingerprint == nullptr) {
        ADD_FAILURE() << "the service could not be reached";
        return;
    }
    c.body(run);
}

class ConformanceTest : public ::testing::Test {
  public:
    ConformanceTest(const Case& c, std::function<std::unique_ptr<Target>()> makeTarget,
                    const ConformanceOptions& options)
        : case_(c), makeTarget_(std::move(makeTarget)), options_(options) {}
    void TestBody() override { runCase(case_, makeTarget_(), options_); }

  private:
    const Case& case_;
    const std::function<std::unique_ptr<Target>()> makeTarget_;
    const ConformanceOptions options_;
};

bool validOptions(const ConformanceOptions& options) {
    for (const std::string& name : options.unsupported) {
        if (findOperation(name) == nullptr) {
            std::fprintf(stderr, "conformance: '%s' is no operation of ISession\n", name.c_str());
            return false;
        }
    }
    return true;
}

void registerCase(const ConformanceOptions& options, const Case& c, const std::string& testName,
                  std::function<std::unique_ptr<Target>()> makeTarget) {
    ::testing::RegisterTest(options.suiteName.c_str(), testName.c_str(), nullptr, nullptr, __FILE__,
                            __LINE__, [&c, makeTarget, options]() -> ConformanceTest* {
                                return new ConformanceTest(c, makeTarget, options);
                            });
}

}  // namespace

const std::vector<std::string>& sessionOperationNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const SessionOperation& operation : operations()) all.emplace_back(operation.name);
        return all;
    }();
    return names;
}

std::vector<std::string> conformanceCaseNames() {
    std::vector<std::string> names;
    for (const Case& c : cases()) names.push_back(c.name);
    return names;
}

bool registerConformanceTests(const FingerprintFactory& factory, ConformanceOptions options) {
    if (!validOptions(options)) return false;
    for (const Case& c : cases()) {
        for (ServicePath path : options.paths) {
            registerCase(options, c, c.name + "/" + toString(path),
                         [path, factory] { return std::make_unique<HostedTarget>(path, factory); });
        }
    }
    return true;
}

bool registerConformanceTests(const std::string& serviceName, ConformanceOptions options) {
    if (const char* role = std::getenv(kDyingClientVariable); role != nullptr) {
        serveAsDyingClient(role);
    }
    if (!validOptions(options)) return false;
    for (const Case& c : cases()) {
        const milliseconds wait = options.serviceWait;
        registerCase(options, c, c.name, [serviceName, wait] {
            return std::make_unique<NamedTarget>(serviceName, wait);
        });
    }
    return true;
}

void runConformanceCase(const std::string& caseName, ServicePath path,
                        const FingerprintFactory& factory, const ConformanceOptions& options) {
    const Case* c = findCase(caseName);
    if (c == nullptr) {
        ADD_FAILURE() << "no conformance case " << caseName;
        return;
    }
    runCase(*c, std::make_unique<HostedTarget>(path, factory), options);
}

namespace {

const char kUsage[] =
        "usage: fingerprint-conformance [--service NAME] [--unsupported OP[,OP...]]\n"
        "                               [--timeout MS] [--wait MS] [--user ID]\n"
        "                               [GoogleTest flags]\n"
        "Checks the IFingerprint service registered as NAME (default\n"
        "vendor.velka.hardware.biometrics.fingerprint.IFingerprint/default) against the contract\n"
        "of the package's headers. OP names an ISession operation the service does not support:\n"
        "it must answer EX_UNSUPPORTED_OPERATION, and every other one must not. MS bounds each "
        "call\n"
        "and each awaited callback (5000); --wait how long the service may take to appear\n"
        "(10000). ID is the user of the suite's sessions (0). The exit status is 0 only when\n"
        "every case passes.\n"
        "BINDER_HOST_REGISTRY selects the service registry directory.\n";

bool parseNumber(const char* text, long lowest, long highest, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= lowest && *value <= highest;
}

}  // namespace

int conformanceMain(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    ConformanceOptions options;
    std::string service = std::string(IFingerprint::descriptor) + "/default";
    const auto bad = [](const std::string& why) {
        std::fprintf(stderr, "fingerprint-conformance: %s\n%s", why.c_str(), kUsage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") return 0;
        if (i + 1 >= argc) return bad("unknown argument or missing value: " + flag);
        const char* value = argv[++i];
        long number = 0;
        if (flag == "--service") {
            service = value;
        } else if (flag == "--unsupported") {
            std::istringstream list(value);
            for (std::string name; std::getline(list, name, ',');) {
                if (name.empty()) continue;
                if (findOperation(name) == nullptr) {
                    std::string known;
                    for (const std::string& each : sessionOperationNames()) known += " " + each;
                    return bad("'" + name + "' is no operation of ISession; they are:" + known);
                }
                options.unsupported.insert(name);
            }
        } else if (flag == "--timeout" && parseNumber(value, 1, INT_MAX, &number)) {
            options.callBound = options.callbackBound = milliseconds(number);
        } else if (flag == "--wait" && parseNumber(value, 0, INT_MAX, &number)) {
            options.serviceWait = milliseconds(number);
        } else if (flag == "--user" && parseNumber(value, INT32_MIN, INT32_MAX, &number)) {
            options.userId = static_cast<int32_t>(number);
        } else {
            return bad("bad argument: " + flag + " " + value);
        }
    }
    if (!registerConformanceTests(service, options)) return 2;
    signal(SIGPIPE, SIG_IGN);
    // Callbacks reach the suite on the process's binder threads.
    ABinderProcess_startThreadPool();
    const int status = RUN_ALL_TESTS();
    if (abandonedCalls > 0) {
        // Their threads still wait on the service: the process ends without unwinding under them.
        std::fprintf(stderr,
                     "fingerprint-conformance: %u call(s) into the service never returned; "
                     "ending without waiting for them\n",
                     abandonedCalls.load());
        std::fflush(nullptr);
        _exit(status != 0 ? status : 1);
    }
    return status;
}

}  // namespace fingerprint_testkit
