/*
 * Hosts a service made by a test's factory directly in the test process, across a pair of contexts
 * inside it, or in a child process, and hands back one kind of handle for all three. host()
 * chooses the path. For a child, ChildService::start() runs the test binary again with a filter
 * for the current test; when that rerun reaches hostInChildProcess(), a variable set by the parent
 * diverts it into serveAsChild(), which never returns. Parent and child then exchange questions
 * and answers over a control socket. A factory or child that fails still yields a handle, but with
 * a null fingerprint.
 */
#include <fingerprint_testkit/bases.h>
#include <fingerprint_testkit/hosting.h>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/binder_host.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

// POSIX leaves this declaration to the program. ChildService::start() builds the child's
// environment from it.
extern char** environ;

namespace fingerprint_testkit {

using ::aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::ISession;
using Clock = std::chrono::steady_clock;

namespace {

// Set in a child process by its parent: "<control descriptor>:<instance name>".
constexpr const char* kChildVariable = "FINGERPRINT_TESTKIT_CHILD";
// How long a child may take to start, register and say so.
constexpr auto kChildStartLimit = std::chrono::seconds(20);
// How often the service side of a dying client is looked at.
constexpr auto kPollStep = std::chrono::milliseconds(1);

// ---- the control socket between a test and its child service ----

// One message each way; a connection to adopt travels beside kAdopt as a descriptor.
struct Message {
    // The child opens with kRegistered or kFailed. After that the parent asks and the child
    // answers: kAdopt gets kAdopted, kIsOpen gets kAnswer. Nothing in a message ties an answer to
    // its question, so the order of the exchange has to do that.
    enum Kind : uint32_t { kRegistered, kFailed, kAdopt, kAdopted, kIsOpen, kAnswer };
    Kind kind;
    // For kFailed, 1 when the factory made nothing and 2 when registration was refused; for
    // kAdopted and kIsOpen, an index into the child's list of connections; for kAnswer, 1 for open
    // and 0 for closed.
    uint32_t value;
};

// The receiver gets its own duplicate of fd, so the caller still owns fd and has to close it. True
// means that the whole message was handed to the socket, not that the peer has read it.
bool send(int socket, Message message, int fd = -1) {
    iovec data{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    }
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, writing to a child that has exited would raise SIGPIPE in the test
        // process; with it the call fails and send() returns false.
        sent = sendmsg(socket, &header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof message);
}

// False on end of file, a failure or a malformed message; *fd is -1 unless one came.
bool receive(int socket, Message* message, int* fd = nullptr) {
    iovec data{message, sizeof *message};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    int passed = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
        }
    }
    // A passed descriptor belongs to this process once recvmsg returns, so one the caller did not
    // ask for is closed here instead of leaking.
    if (fd != nullptr) {
        *fd = passed;
    } else if (passed >= 0) {
        ::close(passed);
    }
    // End of file gives 0 and a failure gives -1, so both fail this comparison, as does anything
    // shorter than the 8 bytes of a Message.
    return got == static_cast<ssize_t>(sizeof *message);
}

bool receiveWithin(int socket, Message* message, std::chrono::milliseconds limit) {
    pollfd ready{socket, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, static_cast<int>(limit.count()));
    } while (polled < 0 && errno == EINTR);
    // poll also returns 1 when the peer has hung up; receive() then reads end of file, and the
    // result is false without waiting out the limit.
    return polled == 1 && receive(socket, message);
}

// ---- the child: serves the factory's object until its parent goes ----

[[noreturn]] void serveAsChild(const FingerprintFactory& factory, int control,
                               const std::string& instance) {
    signal(SIGPIPE, SIG_IGN);
    std::shared_ptr<IFingerprint> service = factory();
    if (service == nullptr) {
        send(control, {Message::kFailed, 1});
        _exit(3);
    }
    const ndk::SpAIBinder binder = service->asBinder();
    ABinderProcess_startThreadPool();
    if (AServiceManager_addService(binder.get(), instance.c_str()) != EX_NONE) {
        send(control, {Message::kFailed, 2});
        _exit(3);
    }
    // The parent looks the instance up as soon as it reads this, so it has to follow the
    // registration.
    send(control, {Message::kRegistered, 0});
    // Entries are appended and never removed, and a connection that could not be made keeps its
    // place as null, so an index sent in kAdopted stays valid: the first connection is 0, the
    // second 1.
    std::vector<binder_host::Connection*> adopted;
    for (;;) {
        Message message{};
        int fd = -1;
        if (!receive(control, &message, &fd)) _exit(0);  // the test is gone
        if (message.kind == Message::kAdopt) {
            adopted.push_back(
                    binder_host::Context_connect(binder_host::processContext(), fd, binder.get()));
            send(control, {Message::kAdopted, static_cast<uint32_t>(adopted.size() - 1)});
        } else if (message.kind == Message::kIsOpen) {
            if (fd >= 0) ::close(fd);
            const bool open = message.value < adopted.size() && adopted[message.value] != nullptr &&
                              binder_host::Connection_isOpen(adopted[message.value]);
            send(control, {Message::kAnswer, open ? 1u : 0u});
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
}

// ---- the registry private to the test process ----

std::string privateRegistry() {
    // One attempt per process: if mkdtemp fails, directory stays empty for later calls too, and
    // start() reports that.
    static std::once_flag once;
    static std::string directory;
    std::call_once(once, [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") +
                              "/fingerprint-testkit-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        directory = pattern;
        setenv("BINDER_HOST_REGISTRY", directory.c_str(), 1);
        // Registered after directory was constructed, so it runs before directory is destroyed at
        // exit. The error code overload keeps a failed removal from throwing.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        });
    });
    return directory;
}

// ---- a client that dies ----

// Joins a fresh client context to the service through fd's peer (which the service side has
// adopted), runs start on a session, and closes the client's end as a dying process would.
bool runDyingClient(int fd, const std::function<void(ISession&)>& start,
                    std::chrono::milliseconds timeout) {
    binder_host::Context* context = binder_host::Context_new(2);
    binder_host::Connection* connection = binder_host::Context_connect(context, fd, nullptr);
    bool started = false;
    if (connection != nullptr) {
        // fingerprint and session are scoped to this block, so they are released after the
        // connection is closed but before their context is deleted.
        auto fingerprint = IFingerprint::fromBinder(
                ndk::SpAIBinder(binder_host::Connection_getRoot(connection, timeout)));
        std::shared_ptr<ISession> session;
        if (fingerprint == nullptr) {
            ADD_FAILURE() << "the service did not answer a second client within " << timeout.count()
                          << " ms";
        } else if (ndk::ScopedAStatus status = fingerprint->createSession(
                           0, 0, ndk::SharedRefBase::make<NullSessionCallback>(), &session);
                   !status.isOk() || session == nullptr) {
            ADD_FAILURE() << "a second client's createSession failed: " << status.getDescription();
        } else {
            start(*session);
            started = true;
        }
        // Gone without a word, as a killed process goes: no releases, only the socket's end.
        binder_host::Connection_close(connection);
    }
    binder_host::Context_delete(context);
    return started;
}

// done is asked before the clock is read, so even a zero timeout gets one check.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

// ---- the three paths ----

class LocalService : public HostedFingerprint {
  public:
    explicit LocalService(std::shared_ptr<IFingerprint> service)
        : HostedFingerprint(ServicePath::kLocal, std::move(service)) {}
    // The service shares the test's process and has no connection to cut, so this and
    // clientDiesDuring() refuse by returning false, without recording a test failure.
    bool kill() override { return false; }
    bool clientDiesDuring(const std::function<void(ISession&)>&,
                          std::chrono::milliseconds) override {
        return false;
    }
};

// The service object and the proxy the test uses both live in this process, on the two sides of
// pair_. A crash in the service therefore ends the test as well.
class SocketService : public HostedFingerprint {
  public:
    // The base starts with null because the proxy comes from pair_, which is initialised after the
    // base but before this body runs.
    explicit SocketService(std::shared_ptr<IFingerprint> service)
        : HostedFingerprint(ServicePath::kSocket, nullptr), service_(std::move(service)) {
        fingerprint_ = IFingerprint::fromBinder(
                ndk::SpAIBinder(pair_->remoteOf(service_->asBinder().get())));
    }
    // fingerprint_ is a member of the base, so without the explicit reset it would be destroyed
    // after pair_.
    ~SocketService() override {
        // Proxies first: they hold references into the client's context.
        fingerprint_.reset();
        pair_.reset();
    }

    bool kill() override {
        pair_->killService();
        return true;
    }

    bool clientDiesDuring(const std::function<void(ISession&)>& start,
                          std::chrono::milliseconds timeout) override {
        int fds[2];
        if (pair_->service() == nullptr ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            ADD_FAILURE() << "no second client: the service is gone or out of descriptors";
            return false;
        }
        // The service's end is connected before the client runs, because runDyingClient() waits
        // for the root object that this end serves.
        binder_host::Connection* serviceEnd =
                binder_host::Context_connect(pair_->service(), fds[0], service_->asBinder().get());
        if (!runDyingClient(fds[1], start, timeout)) return false;
        if (serviceEnd == nullptr ||
            !waitUntil([&] { return !binder_host::Connection_isOpen(serviceEnd); }, timeout)) {
            ADD_FAILURE() << "the service did not see the second client die within "
                          << timeout.count() << " ms";
            return false;
        }
        return true;
    }

  private:
    std::shared_ptr<IFingerprint> service_;
    std::unique_ptr<binder_host::ContextPair> pair_ = std::make_unique<binder_host::ContextPair>();
};

// Owns one child process and the parent's end of its control socket. pid_ is positive while there
// is a child to reap. The destructor also cleans up after a start() that failed halfway, since
// members still at -1 are skipped.
class ChildService : public HostedFingerprint {
  public:
    ChildService() : HostedFingerprint(ServicePath::kChildProcess, nullptr) {}
    ~ChildService() override {
        fingerprint_.reset();
        kill();
        if (control_ >= 0) ::close(control_);
    }

    // Starts the child and looks its service up; false, with a test failure, if either fails.
    bool start() {
        // Has to run before the environment is copied below, because it sets BINDER_HOST_REGISTRY,
        // which the child must inherit.
        const std::string registry = privateRegistry();
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (registry.empty() || test == nullptr) {
            ADD_FAILURE() << (test == nullptr ? "a child service is hosted from inside a test"
                                              : "no private registry directory could be made");
            return false;
        }
        static std::atomic<unsigned> children{0};
        // Process id and counter keep instances apart: process 4711 registers one ending in
        // testkit-4711-0, then testkit-4711-1.
        const std::string instance = std::string(IFingerprint::descriptor) + "/testkit-" +
                                     std::to_string(getpid()) + "-" + std::to_string(children++);
        int sockets[2];
        // SOCK_SEQPACKET keeps message boundaries, so one receive() takes one whole message. Both
        // ends are close-on-exec until the child lifts that for its own.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
            ADD_FAILURE() << "no control socket for a child: " << std::strerror(errno);
            return false;
        }
        control_ = sockets[0];
        // Everything the child needs is made before the fork: after it, only exec.
        const std::string filter =
                std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        const std::string variable =
                std::string(kChildVariable) + "=" + std::to_string(sockets[1]) + ":" + instance;
        std::vector<std::string> environment;
        // GoogleTest's own settings (sharding, output files, a filter) would keep the child from
        // running exactly this test, or make it write the parent's reports.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, kChildVariable, std::strlen(kChildVariable)) != 0 &&
                std::strncmp(*entry, "GTEST_", 6) != 0) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back(variable);
        std::vector<char*> envp;
        // Pointers are taken once environment is complete; a later push_back could move the
        // strings and leave envp dangling.
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char program[] = "/proc/self/exe";
        std::string filterArgument = filter;
        // When the test at hand is a disabled one, the filter alone would match it without running
        // it, and the child would never reach hostInChildProcess().
        char disabledToo[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {program, filterArgument.data(), disabledToo, nullptr};
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t parent = getpid();

        pid_ = fork();
        if (pid_ == 0) {
            // Survives the exec, so the child cannot outlive a test that crashes. Linux sends the
            // signal when the forking thread ends, so that thread has to last as long as the
            // service is needed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no signal will come; a changed parent
            // id shows that case.
            if (getppid() != parent) _exit(1);
            fcntl(sockets[1], F_SETFD, 0);
            if (quiet >= 0) dup2(quiet, STDOUT_FILENO);  // the child's test runner's own report
            execve(program, argv, envp.data());
            // Reached when execve fails. The exit closes the child's copy of sockets[1] and the
            // parent closes its own, so receiveWithin() meets end of file instead of waiting 20
            // seconds.
            _exit(127);
        }
        ::close(sockets[1]);
        if (quiet >= 0) ::close(quiet);
        if (pid_ < 0) {
            ADD_FAILURE() << "cannot fork a child service: " << std::strerror(errno);
            return false;
        }
        // A zeroed message reads as kRegistered, so the result of receiveWithin() has to be tested
        // before kind means anything.
        Message message{};
        if (!receiveWithin(control_, &message, kChildStartLimit) ||
            message.kind != Message::kRegistered) {
            ADD_FAILURE()
                    << "the child service did not register " << instance << " within "
                    << std::chrono::duration_cast<std::chrono::seconds>(kChildStartLimit).count()
                    << " s" << (message.kind == Message::kFailed ? " (it failed)" : "");
            return false;
        }
        // Callbacks to the test and death notices are served by the test process's own pool.
        ABinderProcess_startThreadPool();
        fingerprint_ = IFingerprint::fromBinder(
                ndk::SpAIBinder(AServiceManager_checkService(instance.c_str())));
        if (fingerprint_ == nullptr) {
            ADD_FAILURE() << "the child registered " << instance << " but it cannot be looked up";
            return false;
        }
        return true;
    }

    bool kill() override {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Makes a second call, such as the destructor's, return early instead of signalling an id
        // that the system may have given to another process.
        pid_ = -1;
        return true;
    }

    bool clientDiesDuring(const std::function<void(ISession&)>& start,
                          std::chrono::milliseconds timeout) override {
        int fds[2];
        if (pid_ <= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            ADD_FAILURE() << "no second client: the child is gone or out of descriptors";
            return false;
        }
        Message adopted{};
        // The child receives a duplicate of fds[0]. The copy here is closed next, or the client's
        // end would see no hang-up if the child died.
        const bool sent = send(control_, {Message::kAdopt, 0}, fds[0]);
        ::close(fds[0]);
        if (!sent || !receiveWithin(control_, &adopted, timeout) ||
            adopted.kind != Message::kAdopted) {
            ::close(fds[1]);
            ADD_FAILURE() << "the child service did not take a second client";
            return false;
        }
        if (!runDyingClient(fds[1], start, timeout)) return false;
        // A child that is gone has lost that client too (its death is the test's to see).
        const bool seen = waitUntil(
                [&] {
                    Message answer{};
                    if (!send(control_, {Message::kIsOpen, adopted.value}) ||
                        !receiveWithin(control_, &answer, timeout)) {
                        return true;
                    }
                    return answer.kind == Message::kAnswer && answer.value == 0;
                },
                timeout);
        if (!seen) {
            ADD_FAILURE() << "the child service did not see the second client die within "
                          << timeout.count() << " ms";
        }
        return seen;
    }

  private:
    pid_t pid_ = -1;
    int control_ = -1;
};

}  // namespace

const char* toString(ServicePath path) {
    switch (path) {
        case ServicePath::kLocal:
            return "Local";
        case ServicePath::kSocket:
            return "Socket";
        case ServicePath::kChildProcess:
            return "ChildProcess";
    }
    return "Unknown";
}

const std::vector<ServicePath>& allPaths() {
    static const std::vector<ServicePath> paths = {ServicePath::kLocal, ServicePath::kSocket,
                                                   ServicePath::kChildProcess};
    return paths;
}

HostedFingerprint::HostedFingerprint(ServicePath path, std::shared_ptr<IFingerprint> fingerprint)
    : fingerprint_(std::move(fingerprint)), path_(path) {}

HostedFingerprint::~HostedFingerprint() = default;

ndk::SpAIBinder HostedFingerprint::binder() const {
    return fingerprint_ != nullptr ? fingerprint_->asBinder() : ndk::SpAIBinder();
}

bool HostedFingerprint::answers() const {
    const ndk::SpAIBinder held = binder();
    return held.get() != nullptr && AIBinder_ping(held.get()) == STATUS_OK;
}

std::unique_ptr<HostedFingerprint> hostLocally(const FingerprintFactory& factory) {
    return std::make_unique<LocalService>(factory());
}

std::unique_ptr<HostedFingerprint> hostOverSocket(const FingerprintFactory& factory) {
    std::shared_ptr<IFingerprint> service = factory();
    if (service == nullptr) {
        ADD_FAILURE() << "the factory made no service";
        // SocketService calls asBinder() on its service while being constructed, so null must not
        // reach it; a local handle can carry null.
        return std::make_unique<LocalService>(nullptr);
    }
    return std::make_unique<SocketService>(std::move(service));
}

// The parent never calls factory; the child does, after running the test from its beginning up to
// this call. Whatever the test does before it therefore happens in both processes, and the rerun
// has to arrive here with an equivalent factory.
std::unique_ptr<HostedFingerprint> hostInChildProcess(const FingerprintFactory& factory) {
    // In the child, this call is where the re-run test turns into the service.
    if (const char* role = std::getenv(kChildVariable); role != nullptr) {
        char* rest = nullptr;
        // For a value such as "7:name/testkit-4711-0", control becomes 7, rest stops at the colon,
        // and the instance is what follows it.
        const long control = std::strtol(role, &rest, 10);
        if (rest != nullptr && *rest == ':' && control >= 0) {
            unsetenv(kChildVariable);  // a child of the child is the parent's business
            serveAsChild(factory, static_cast<int>(control), rest + 1);
        }
        _exit(2);
    }
    auto child = std::make_unique<ChildService>();
    // The result can be dropped: start() has recorded the failure, and the caller sees a null
    // fingerprint.
    child->start();
    return child;
}

std::unique_ptr<HostedFingerprint> host(ServicePath path, const FingerprintFactory& factory) {
    switch (path) {
        case ServicePath::kLocal:
            return hostLocally(factory);
        case ServicePath::kSocket:
            return hostOverSocket(factory);
        case ServicePath::kChildProcess:
            return hostInChildProcess(factory);
    }
    return nullptr;
}

}  // namespace fingerprint_testkit
