// The service registry across processes: a forked child registers or looks up a service, the
// parent plays the other side, and pipes order their steps.

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "stderr_capture.h"
#include "test_binders.h"

using namespace testing_binders;

namespace {

constexpr char kName[] = "test.platform.IEcho/default";
// The user and group that tests running as root switch to or give files to; the expected messages
// spell the same number out.
constexpr uid_t kNobody = 65534;

// A forked child and a pipe each way; signal() and await() pass one byte to the other side.
// The child dies with the parent, and is killed when the object goes.
class Fork {
  public:
    template <class Body>
    explicit Fork(Body body) {
        // If either pipe cannot be made there is no child: pid_ stays -1 and started() is false.
        if (pipe2(down_, O_CLOEXEC) != 0 || pipe2(up_, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Each side closes the ends it does not use. If the child kept its copy of the write
            // end, its own await() could never see end of file when the parent goes.
            close(down_[1]);
            close(up_[0]);
            in_ = down_[0];
            out_ = up_[1];
            // The body runs inside the constructor and the child never returns from it. _exit ends
            // the process without static destructors or exit handlers, which would otherwise run a
            // second time on the parent's state.
            _exit(body(*this));
        }
        close(down_[0]);
        close(up_[1]);
        in_ = up_[0];
        out_ = down_[1];
    }
    ~Fork() {
        // The child is killed and reaped before the pipes close, so it never runs on with the
        // other side gone.
        kill();
        close(in_);
        close(out_);
    }
    Fork(const Fork&) = delete;
    Fork& operator=(const Fork&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The pipes' ends on this side, for more than a byte.
    int input() const { return in_; }
    int output() const { return out_; }
    void signal() {
        // Only the arrival of the byte matters, not its value.
        const char byte = 0;
        (void)!write(out_, &byte, 1);
    }
    // False when the other side is gone.
    bool await() {
        // Blocks for exactly one byte, so anything written after it stays in the pipe for a later
        // read of input(). End of file or an error gives false.
        char byte;
        return read(in_, &byte, 1) == 1;
    }
    void kill() {
        // Needed for more than a repeated call: with pid_ at -1, ::kill would signal every process
        // this one may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Once reaped, the number may be given to another process, so it is forgotten at once.
        pid_ = -1;
    }
    // The child's exit code, -1 if a signal ended it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        // Keeps the destructor from signalling a process that has already been reaped.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    // down_ runs from parent to child and up_ from child to parent; in_ and out_ are the two ends
    // that this side uses.
    int down_[2] = {-1, -1};
    int up_[2] = {-1, -1};
    int in_ = -1;
    int out_ = -1;
};

// Child body: registers an echo service, serves it and tells the parent; lives until the parent
// signals or dies.
int serveEcho(Fork& parent, const char* name = kName) {
    State state;
    AIBinder* binder = newBinder(&state);
    // The children return a different small number for each step that can fail, so the exit code
    // the parent reads tells which one it was.
    if (AServiceManager_addService(binder, name) != EX_NONE) return 10;
    ABinderProcess_startThreadPool();
    // Sent only once the name is registered, so a parent past its await() can look the service up
    // without waiting for it.
    parent.signal();
    parent.await();
    return 0;
}

// Resumes a stopped process after a while, so that a lookup that would wait for it forever
// fails its test instead of hanging it.
class ResumeLater {
  public:
    // The thread sleeps until the time is up or the destructor sets done_. It sends SIGCONT in
    // both cases, so the process is running again once this object is gone.
    ResumeLater(pid_t pid, std::chrono::milliseconds after)
        : thread_([this, pid, after] {
              std::unique_lock lock(mutex_);
              changed_.wait_for(lock, after, [this] { return done_; });
              kill(pid, SIGCONT);
          }) {}
    // The flag is set under the lock so that the thread cannot miss it between testing it and
    // going to sleep. The join means SIGCONT has been sent before the scope ends.
    ~ResumeLater() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ResumeLater(const ResumeLater&) = delete;
    ResumeLater& operator=(const ResumeLater&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    // Declared last: members are initialised in order, and the thread uses the other three as soon
    // as it starts.
    std::thread thread_;
};

using Clock = std::chrono::steady_clock;

// The lookup's result, and how long it took.
template <class Lookup>
std::pair<AIBinder*, Clock::duration> timed(Lookup lookup) {
    // The lookup gets kName; the binder it returns is the caller's to release.
    const auto start = Clock::now();
    AIBinder* binder = lookup(kName);
    return {binder, Clock::now() - start};
}

// Whether binder, a lookup's result (released here), is an echo service that answers a call.
::testing::AssertionResult answersEcho(AIBinder* binder) {
    if (binder == nullptr) return ::testing::AssertionFailure() << "no binder";
    int32_t answer = 0;
    const binder_status_t status = call(binder, kAddOne, 1, &answer);
    // Released before the result is judged, so the failing path gives up the reference as well.
    AIBinder_decStrong(binder);
    if (status != STATUS_OK || answer != 2) {
        return ::testing::AssertionFailure() << "call gave " << status << ", answer " << answer;
    }
    return ::testing::AssertionSuccess();
}

// The calling identity the service saw.
bool whoCalls(AIBinder* binder, int32_t* uid, int32_t* pid) {
    // Without a class, a remote binder cannot prepare a transaction.
    AIBinder_associateClass(binder, testClass());
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    // Each step runs only if the one before it succeeded. The service writes the uid first and the
    // pid second, and they are read in that order.
    bool ok = AIBinder_prepareTransaction(binder, &in) == STATUS_OK &&
              AIBinder_transact(binder, kWhoCalls, &in, &out, 0) == STATUS_OK &&
              AParcel_readInt32(out, uid) == STATUS_OK && AParcel_readInt32(out, pid) == STATUS_OK;
    AParcel_delete(out);
    return ok;
}

// Every call hands out a new echo binder: references that only a client holds.
binder_status_t onFactoryTransact(AIBinder* binder, transaction_code_t, const AParcel*,
                                  AParcel* out) {
    // The product shares the factory's State, so the end of a product is counted in the destroyed
    // field the test watches. The local reference is dropped once the parcel has the binder, which
    // leaves the client's as the one that keeps it alive.
    AIBinder* product = newBinder(static_cast<State*>(AIBinder_getUserData(binder)));
    binder_status_t status = AParcel_writeStrongBinder(out, product);
    AIBinder_decStrong(product);
    return status;
}

const AIBinder_Class* factoryClass() {
    // The user data is the pointer given to AIBinder_new, unchanged. Destruction does nothing
    // because the State belongs to the test, so the factory itself never adds to the destroyed
    // count.
    static const AIBinder_Class* cls = AIBinder_Class_define(
            "test.platform.IFactory", [](void* args) { return args; }, [](void*) {},
            onFactoryTransact);
    return cls;
}

AIBinder* makeProduct(AIBinder* factory) {
    // Gives a strong reference that the caller releases, or null if any step of the call failed.
    AIBinder_associateClass(factory, factoryClass());
    AParcel* in = nullptr;
    AParcel* out = nullptr;
    AIBinder* product = nullptr;
    if (AIBinder_prepareTransaction(factory, &in) == STATUS_OK &&
        AIBinder_transact(factory, FIRST_CALL_TRANSACTION, &in, &out, 0) == STATUS_OK) {
        AParcel_readStrongBinder(out, &product);
    }
    AParcel_delete(out);
    return product;
}

// Drops every privilege to user nobody, as a second user of the machine.
bool becomeNobody() {
    // The order matters: groups and group ids go first, because once the user id is given up the
    // process may no longer change them. Setting the real, effective and saved ids together leaves
    // no way back.
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

int listenAt(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts as zeros and the copy stops one byte short, so the path is terminated
    // even when it is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the listener at a socket path lets this process fetch its root binder.
bool offersRoot(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    // A context of its own, deleted at the end, so that a second call starts from a new connection
    // and not from one made under another identity.
    binder_host::Context* context = binder_host::Context_new(1);
    binder_host::Connection* connection = binder_host::Context_connect(context, fd, nullptr);
    AIBinder* root = connection != nullptr ? binder_host::Connection_getRoot(connection) : nullptr;
    AIBinder_decStrong(root);
    binder_host::Context_delete(context);
    // Only the pointer's value is tested here; the reference was released above and nothing reads
    // through it.
    return root != nullptr;
}

// Each test gets a registry of its own.
class ServiceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp makes the directory with mode 0700, which is the mode the registry insists on.
        char dir[] = "/tmp/binder-registry-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        registry = dir;
        // Set before a test forks anything, so the children inherit the same registry.
        setenv("BINDER_HOST_REGISTRY", dir, 1);
    }
    void TearDown() override {
        for (const std::string& dir : made) removeTree(dir);
        removeTree(registry);
    }

    std::string makeDirectory(const std::string& suffix, mode_t mode) {
        // The suffix is added to the name, so the new directory stands beside the registry and not
        // inside it.
        std::string dir = registry + suffix;
        made.push_back(dir);
        // The umask can take bits away from mkdir's mode, so chmod sets the exact one. Failure is
        // reported but the path is still returned.
        if (mkdir(dir.c_str(), 0700) != 0 || chmod(dir.c_str(), mode) != 0) ADD_FAILURE() << dir;
        return dir;
    }
    std::vector<std::string> filesOf(const std::string& dir) {
        std::vector<std::string> files;
        if (DIR* listing = opendir(dir.c_str())) {
            while (dirent* file = readdir(listing)) {
                // Skips the two directory entries . and .. and with them any other name that
                // begins with a dot. A directory that cannot be opened gives an empty list.
                if (file->d_name[0] != '.') files.push_back(dir + "/" + file->d_name);
            }
            closedir(listing);
        }
        return files;
    }
    // Returns the first socket found, or an empty string. The tests that call it have one service
    // registered, so there is no choice to make. lstat keeps a link to a socket from counting as
    // one.
    std::string socketIn(const std::string& dir) {
        for (const std::string& file : filesOf(dir)) {
            struct stat st {};
            if (lstat(file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return file;
        }
        return {};
    }
    void removeTree(const std::string& dir) {
        struct stat st {};
        // lstat, so that a symbolic link is removed itself and not followed: one test leaves a
        // link that points at the registry.
        if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string& file : filesOf(dir)) removeTree(file);
            rmdir(dir.c_str());
        } else {
            unlink(dir.c_str());
        }
    }

    std::string registry;
    std::vector<std::string> made;
};

}  // namespace

// The basic path: a child registers and serves, and this process finds it, calls it and is seen by
// it under its own uid and pid.
TEST_F(ServiceManagerTest, ServiceIsFoundAndCalledFromAnotherProcess) {
    Fork service([](Fork& parent) {
        State state;
        AIBinder* binder = newBinder(&state);
        if (AServiceManager_addService(binder, kName) != EX_NONE) return 10;
        parent.signal();
        // Serves on this thread for the life of the child. Reaching the return below means that
        // the pool gave up.
        ABinderProcess_joinThreadPool();
        return 11;
    });
    ASSERT_TRUE(service.await());

    AIBinder* binder = AServiceManager_checkService(kName);
    ASSERT_NE(binder, nullptr);
    EXPECT_TRUE(AIBinder_isRemote(binder));
    int32_t answer = 0;
    EXPECT_EQ(call(binder, kAddOne, 41, &answer), STATUS_OK);
    EXPECT_EQ(answer, 42);
    int32_t uid = -1, pid = -1;
    ASSERT_TRUE(whoCalls(binder, &uid, &pid));
    EXPECT_EQ(uid, static_cast<int32_t>(getuid()));
    EXPECT_EQ(pid, static_cast<int32_t>(getpid()));

    // The three lookups have the same signature and must each give the binder already held, with a
    // new reference to release, and not a second one for the same service.
    for (auto lookup : {AServiceManager_checkService, AServiceManager_getService,
                        AServiceManager_waitForService}) {
        AIBinder* again = lookup(kName);
        EXPECT_EQ(again, binder);
        AIBinder_decStrong(again);
    }
    EXPECT_TRUE(AServiceManager_isDeclared(kName));
    EXPECT_EQ(binder_host::listServices(), std::vector<std::string>{kName});

    const char other[] = "test.platform.IEcho/other";
    EXPECT_EQ(AServiceManager_checkService(other), nullptr);
    EXPECT_FALSE(AServiceManager_isDeclared(other));
    AIBinder_decStrong(binder);
}

TEST_F(ServiceManagerTest, LookupWaitsForALateService) {
    Fork service([](Fork& parent) {
        // Holding the registration back until the parent signals makes the first check below
        // certain to find nothing.
        if (!parent.await()) return 10;
        return serveEcho(parent);
    });
    ASSERT_EQ(AServiceManager_checkService(kName), nullptr);
    service.signal();
    // The child may not have registered yet at this point, so getService has to wait for the name
    // and not just look once.
    EXPECT_TRUE(answersEcho(AServiceManager_getService(kName)));
}

// Tries the same name three times: while a live process has it, after that process was killed, and
// once more when this process has it itself.
TEST_F(ServiceManagerTest, LiveNameIsRefusedAndStaleOneTakenOver) {
    Fork owner([](Fork& parent) { return serveEcho(parent); });
    ASSERT_TRUE(owner.await());
    State state;
    AIBinder* binder = newBinder(&state);
    const std::string refusing = std::string(": refusing to register \"") + kName + "\"";
    {
        StderrCapture err;
        EXPECT_EQ(AServiceManager_addService(binder, kName), EX_ILLEGAL_STATE);
        // The message names the process that has the name, which here is the child.
        EXPECT_EQ(err.lines(), std::vector<std::string>{std::string("binder_host: \"") + kName +
                                                        "\" is in use by process " +
                                                        std::to_string(owner.pid()) + refusing});
    }

    // SIGKILL gives the child no chance to tidy up, so whatever its registration put in the
    // registry stays. Lookups, isDeclared and the listing must all treat that as no service.
    owner.kill();
    EXPECT_EQ(AServiceManager_checkService(kName), nullptr);
    EXPECT_FALSE(AServiceManager_isDeclared(kName));
    EXPECT_TRUE(binder_host::listServices().empty());

    ASSERT_EQ(AServiceManager_addService(binder, kName), EX_NONE);
    {
        StderrCapture err;
        EXPECT_EQ(AServiceManager_addService(binder, kName), EX_ILLEGAL_STATE);
        EXPECT_EQ(err.lines(),
                  std::vector<std::string>{std::string("binder_host: \"") + kName +
                                           "\" is already registered by this process" + refusing});
    }
    AIBinder_decStrong(binder);  // the registry keeps its own reference
    AIBinder* found = AServiceManager_checkService(kName);
    EXPECT_EQ(found, binder);  // a name registered in this process answers its local binder
    // The only reference left besides the one just looked up is the registry's, so a count above 0
    // would mean that it kept none.
    EXPECT_EQ(state.destroyed, 0);
    EXPECT_TRUE(AServiceManager_isDeclared(kName));
    EXPECT_EQ(binder_host::listServices(), std::vector<std::string>{kName});
    AIBinder_decStrong(found);
}

TEST_F(ServiceManagerTest, RestartedServiceIsFoundAnew) {
    // Held by a unique_ptr so that the first service can be killed in the middle of the test.
    auto first = std::make_unique<Fork>([](Fork& parent) { return serveEcho(parent); });
    ASSERT_TRUE(first->await());
    AIBinder* old = AServiceManager_checkService(kName);
    ASSERT_NE(old, nullptr);
    first.reset();  // killed while nothing is in flight: no call has seen it go
    Fork second([](Fork& parent) { return serveEcho(parent); });
    ASSERT_TRUE(second.await());

    AIBinder* binder = AServiceManager_checkService(kName);
    ASSERT_NE(binder, nullptr);
    // The old binder is still held here, so its address cannot have been reused and different
    // pointers do mean different binders.
    EXPECT_NE(binder, old);
    int32_t answer = 0;
    EXPECT_EQ(call(binder, kAddOne, 1, &answer), STATUS_OK);
    // The old binder has to be known as dead by now, although no call was ever made on it.
    EXPECT_FALSE(AIBinder_isAlive(old));
    AIBinder_decStrong(binder);
    AIBinder_decStrong(old);
}

// A forked child has none of the parent's names: it reaches the parent's service as any other
// process does, cannot take its name, and does not release the parent's binders (their
// destructors are the parent's). The child starts no thread, which ThreadSanitizer refuses after
// a fork.
TEST_F(ServiceManagerTest, ForkedChildLeavesTheParentsNamesToTheParent) {
    State state;
    AIBinder* binder = newBinder(&state);
    ASSERT_EQ(AServiceManager_addService(binder, kName), EX_NONE);
    AIBinder_decStrong(binder);  // the registry holds the only reference
    // Forked before the pool starts, so no thread of the parent holds a lock the child needs
    // (a sanitizer's allocator forked in the middle of an allocation stays locked in the child).
    Fork child([&](Fork& parent) {
        // Waits until the parent has started its pool; before that, nobody would answer the call
        // made below.
        if (!parent.await()) return 9;
        if (state.destroyed != 0) return 10;
        AIBinder* found = AServiceManager_checkService(kName);
        // The fork copied the parent's binder pointer along with its memory. Getting that pointer
        // back, or any local binder, would mean that the child took the parent's registration for
        // its own.
        if (found == nullptr || found == binder || !AIBinder_isRemote(found)) return 11;
        if (!answersEcho(found)) return 12;
        State own;
        AIBinder* mine = newBinder(&own);
        // The name still belongs to the living parent, so the child is refused as any other
        // process would be.
        const bool refused = AServiceManager_addService(mine, kName) == EX_ILLEGAL_STATE;
        AIBinder_decStrong(mine);
        if (!refused) return 13;
        // This reads the child's own copy of the state, which would show the child destroying the
        // inherited binder; the parent checks its copy after the wait.
        return state.destroyed == 0 ? 0 : 14;
    });
    ASSERT_TRUE(child.started());
    ABinderProcess_startThreadPool();
    child.signal();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(state.destroyed, 0);
    AIBinder* found = AServiceManager_checkService(kName);
    EXPECT_EQ(found, binder);
    AIBinder_decStrong(found);
    EXPECT_EQ(binder_host::listServices(), std::vector<std::string>{kName});
}

TEST_F(ServiceManagerTest, NamesAreCheckedByTheirCharacters) {
    // The longest length accepted is 127 characters, and 128 is the first one refused.
    const std::string longest(127, 'a');
    const std::string tooLong(128, 'a');
    State state;
    AIBinder* binder = newBinder(&state);
    StderrCapture err;
    // An empty name, one character too many, a space, a percent sign, a colon, a tab and a letter
    // outside ASCII: one reason for refusal each.
    for (const char* name : {"", tooLong.c_str(), "a b", "a%b", "a:b", "a\tb", "caf\xc3\xa9"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AServiceManager_addService(binder, name), EX_ILLEGAL_ARGUMENT);
        EXPECT_EQ(AServiceManager_checkService(name), nullptr);
        EXPECT_EQ(AServiceManager_getService(name), nullptr);
        EXPECT_EQ(AServiceManager_waitForService(name), nullptr);  // can never appear
        EXPECT_FALSE(AServiceManager_isDeclared(name));
    }
    // Each refusal says why, with what is unprintable in the name escaped.
    const std::vector<std::string> lines = err.lines();
    // Seven names times the four calls that explain themselves, 28 lines. isDeclared is the fifth
    // call in the loop and prints nothing.
    EXPECT_EQ(lines.size(), 7u * 4);
    const std::string why = "binder_host: \"a\\x09b\" is not a service name";
    // rfind from position 0 matches only at the start of a line. The name with the tab accounts
    // for four of the lines, one per call that prints.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(why, 0) == 0; }),
              4);
    EXPECT_EQ(AServiceManager_addService(binder, nullptr), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(AServiceManager_checkService(nullptr), nullptr);
    EXPECT_EQ(AServiceManager_addService(nullptr, "a"), EX_ILLEGAL_ARGUMENT);

    // Names never become paths, so dots and slashes are plain characters.
    for (const char* name : {"..", "a/../../b", "/", "A-Z_a.z/0-9", longest.c_str()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AServiceManager_addService(binder, name), EX_NONE);
        AIBinder* found = AServiceManager_checkService(name);
        EXPECT_EQ(found, binder);
        AIBinder_decStrong(found);
    }
    // One for each name of the loop above, all on the same binder, so names that differ only in
    // dots and slashes are not merged.
    EXPECT_EQ(binder_host::listServices().size(), 5u);
    AIBinder_decStrong(binder);
}

TEST_F(ServiceManagerTest, UntrustedRegistryIsRefusedSayingWhy) {
    const std::string plainFile = registry + "-file";
    made.push_back(plainFile);
    // Made with mode 0700 so that the kind of file is the one thing wrong with it.
    close(creat(plainFile.c_str(), 0700));
    const std::string symlinked = registry + "-link";
    made.push_back(symlinked);
    ASSERT_EQ(symlink(registry.c_str(), symlinked.c_str()), 0);
    // The directory above it has no write permission, so the registry cannot be created there.
    const std::string unmakeable = makeDirectory("-locked", 0500) + "/registry";
    struct Case {
        std::string dir;
        // The text after the directory's name, or empty for the case where the registry cannot be
        // created at all and the message has another form.
        std::string why;
    };
    std::vector<Case> cases{
            {makeDirectory("-open", 0755), "is not mode 0700 (mode 0755)"},
            {makeDirectory("-searchable", 0711), "is not mode 0700 (mode 0711)"},
            {plainFile, "is not a directory"},
            {symlinked, "is a symbolic link"},
    };
    // Each kind of user can set up only one of these: root can give a directory away but is not
    // held back by mode 0500, and for other users it is the reverse.
    if (getuid() == 0) {
        const std::string foreign = makeDirectory("-foreign", 0700);
        ASSERT_EQ(chown(foreign.c_str(), kNobody, kNobody), 0);
        cases.push_back({foreign, "is owned by uid 65534, not by this user (uid 0)"});
    } else {
        cases.push_back({unmakeable, ""});  // root may write anywhere
    }

    State state;
    AIBinder* binder = newBinder(&state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        setenv("BINDER_HOST_REGISTRY", c.dir.c_str(), 1);
        const std::string why = c.why.empty()
                                        ? "cannot create registry " + c.dir + ": Permission denied"
                                        : "registry " + c.dir + " " + c.why;
        StderrCapture err;
        EXPECT_EQ(AServiceManager_addService(binder, kName), EX_ILLEGAL_STATE);
        EXPECT_EQ(AServiceManager_checkService(kName), nullptr);
        EXPECT_FALSE(AServiceManager_isDeclared(kName));
        EXPECT_TRUE(binder_host::listServices().empty());
        const std::string quotedName = std::string("\"") + kName + "\"";
        // Three lines for four calls, in the order they were made: registering, looking up and
        // listing give the reason, isDeclared only answers false.
        EXPECT_EQ(err.lines(),
                  (std::vector<std::string>{
                          "binder_host: " + why + ": refusing to register " + quotedName,
                          "binder_host: " + why + ": cannot look up " + quotedName,
                          "binder_host: " + why + ": cannot list services",
                  }));

        // Filled beforehand to show that a listing that fails empties the vector and does not
        // leave old names in it.
        std::vector<std::string> names{"left over"};
        std::string error;
        EXPECT_FALSE(binder_host::listServices(&names, &error));
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(error, why);
    }
    EXPECT_TRUE(filesOf(registry).empty());  // nothing went through the link
    AIBinder_decStrong(binder);
}

TEST_F(ServiceManagerTest, RefusedRegistrationLeavesNothingBehind) {
    Fork owner([](Fork& parent) { return serveEcho(parent); });
    ASSERT_TRUE(owner.await());
    // Taken while the owner is registered, to be compared with the registry after the refusals.
    const std::vector<std::string> ownersFiles = filesOf(registry);
    const std::string open = makeDirectory("-open", 0755);
    // A child of its own does the refused calls, so the descriptors and threads it counts are not
    // mixed with those of the test process.
    Fork refused([&](Fork&) {
        const size_t fds = entriesOf("/proc/self/fd");
        const size_t threads = entriesOf("/proc/self/task");
        State state;
        AIBinder* binder = newBinder(&state);
        // Refused because the name is in use; the second attempt is refused because of the
        // directory. Both ways out must give back what they opened.
        if (AServiceManager_addService(binder, kName) != EX_ILLEGAL_STATE) return 10;  // in use
        setenv("BINDER_HOST_REGISTRY", open.c_str(), 1);
        if (AServiceManager_addService(binder, kName) != EX_ILLEGAL_STATE) return 11;
        if (entriesOf("/proc/self/fd") != fds) return 12;
        if (entriesOf("/proc/self/task") != threads) return 13;
        return 0;
    });
    EXPECT_EQ(refused.wait(), 0);
    EXPECT_EQ(filesOf(registry), ownersFiles);
    EXPECT_TRUE(filesOf(open).empty());
    EXPECT_TRUE(answersEcho(AServiceManager_checkService(kName)));  // the owner still serves it
}

TEST_F(ServiceManagerTest, LookupsOfAStoppedServiceEndInBoundedTime) {
    Fork service([](Fork& parent) { return serveEcho(parent); });
    ASSERT_TRUE(service.await());
    // A stopped process keeps its listening socket, so the kernel still takes connections for it,
    // but nothing ever answers on them.
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    {
        // Ten seconds is well past the bounds of one and five below, so a lookup that ends only
        // because the service was resumed still fails the test.
        ResumeLater guard(service.pid(), std::chrono::seconds(10));
        StderrCapture err;
        const auto [checked, checkTime] = timed(AServiceManager_checkService);
        EXPECT_EQ(checked, nullptr);
        EXPECT_LT(checkTime, std::chrono::seconds(1));
        const auto [got, getTime] = timed(AServiceManager_getService);
        EXPECT_EQ(got, nullptr);
        EXPECT_LT(getTime, std::chrono::seconds(5));
        const std::vector<std::string> lines = err.lines();
        // One line for each lookup: a timeout is worth a message, and it gets exactly one.
        ASSERT_EQ(lines.size(), 2u);
        for (const std::string& line : lines) {
            EXPECT_NE(line.find(std::string("\"") + kName + "\" did not answer within"),
                      std::string::npos)
                    << line;
        }
    }
    // waitForService waits past both, for as long as the service takes.
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    // The first guard resumed the service when its scope ended, which is why it was stopped again.
    // This one lets it go on after 2.5 seconds, and only then can the lookup succeed.
    ResumeLater resume(service.pid(), std::chrono::milliseconds(2500));
    EXPECT_TRUE(answersEcho(AServiceManager_waitForService(kName)));
}

// Every binder thread of the service busy in a long call from other processes: a lookup still
// finds it, at once and without a word on stderr, and a ping is answered.
TEST_F(ServiceManagerTest, LookupOfABusyServiceSucceeds) {
    constexpr int kPool = 2;
    // The service signals twice: first when it is registered, then when all of its pool threads
    // sit in a blocking call.
    Fork service([](Fork& parent) {
        State state;
        AIBinder* binder = newBinder(&state);
        if (!ABinderProcess_setThreadPoolMaxThreadCount(kPool)) return 10;
        if (AServiceManager_addService(binder, kName) != EX_NONE) return 11;
        ABinderProcess_startThreadPool();
        parent.signal();
        // The main thread only watches the count and never joins the pool, so it does not serve as
        // a spare thread.
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return state.blocked == kPool; });
        lock.unlock();
        parent.signal();
        parent.await();
        return 0;
    });
    ASSERT_TRUE(service.await());
    // A process holds all threads but one: one blocker each.
    auto block = [](Fork& parent) {
        AIBinder* binder = AServiceManager_waitForService(kName);
        // The call stays blocked in the service, so it gets a thread that nobody joins; the child
        // ends when the parent kills it.
        std::thread([binder] { call(binder, kBlock, 0, nullptr); }).detach();
        parent.await();
        return 0;
    };
    Fork first(block);
    Fork second(block);
    ASSERT_TRUE(service.await());  // its threads are all taken
    StderrCapture err;
    const auto [checked, checkTime] = timed(AServiceManager_checkService);
    ASSERT_NE(checked, nullptr);
    EXPECT_LT(checkTime, std::chrono::seconds(1));
    EXPECT_EQ(AIBinder_ping(checked), STATUS_OK);
    EXPECT_TRUE(AServiceManager_isDeclared(kName));
    EXPECT_TRUE(err.lines().empty());
    AIBinder_decStrong(checked);
}

// One process opening connection after connection: past its share the service refuses them,
// and its other clients still get in. Both children are forked before the service starts its
// threads (a child forked beside running threads may find a lock of theirs held, the
// allocator's among them), and the attacker's connections are made without allocating.
TEST_F(ServiceManagerTest, ConnectionsOfOneProcessAreCapped) {
    constexpr int kConnections = 48;
    // With 48 connections opened and 32 allowed, exactly 16 have to be refused. The first child
    // returns the number it saw as its exit code.
    constexpr int kMostPerPeer = 32;
    Fork attacker([](Fork& parent) {
        char path[sizeof(sockaddr_un::sun_path)] = {};
        // await() takes just the one byte of the signal, so the path that the parent writes after
        // it is what this read gets. The last byte of the buffer is left out and stays zero, which
        // terminates the path.
        if (!parent.await() || read(parent.input(), path, sizeof path - 1) <= 0) return 11;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path, sizeof path);
        pollfd ends[kConnections];
        for (pollfd& end : ends) {
            // connect succeeds as soon as the connection is queued, so a refusal cannot show here;
            // it shows later, when the service closes its end.
            end = {socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), POLLIN, 0};
            if (connect(end.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                return 10;
            }
        }
        // A refused connection reads its end; an accepted one stays quiet.
        int refused = 0;
        // Up to 200 tries 10 ms apart, about two seconds, for the refusals to arrive. poll returns
        // the number of ends with something to report, so that number is the count of the refused.
        for (int tries = 0; tries < 200 && refused < kConnections - kMostPerPeer; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            refused = poll(ends, kConnections, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and no more than that
        // Counted again after a pause, so that refusals beyond the expected 16 change the result.
        // The failure codes 10 and 11 cannot be mistaken for it.
        return poll(ends, kConnections, 0);
    });
    Fork client([](Fork& parent) {
        if (!parent.await()) return 2;
        return answersEcho(AServiceManager_checkService(kName)) ? 0 : 1;
    });
    State state;
    AIBinder* binder = newBinder(&state);
    ASSERT_EQ(AServiceManager_addService(binder, kName), EX_NONE);
    ABinderProcess_startThreadPool();
    // The socket exists only after the registration, and the children were forked before that, so
    // its path has to travel through the pipe.
    const std::string path = socketIn(registry);
    ASSERT_LT(path.size(), sizeof(sockaddr_un::sun_path));
    attacker.signal();
    ASSERT_EQ(write(attacker.output(), path.c_str(), path.size()), ssize_t(path.size()));
    EXPECT_EQ(attacker.wait(), kConnections - kMostPerPeer);
    client.signal();
    EXPECT_EQ(client.wait(), 0);
    AIBinder_decStrong(binder);
}

// A client that connects to the service's socket and sends nothing is closed once the idle
// timeout has passed; one that looked the service up and keeps its binder is not.
TEST_F(ServiceManagerTest, IdleClientsAreClosedAndHoldersKept) {
    constexpr auto kIdle = std::chrono::milliseconds(200);
    // The timeout belongs to the process, not to one service, so it is set before registering and
    // put back at the end for the tests that follow.
    binder_host::setIdleConnectionTimeout(kIdle);
    State state;
    AIBinder* binder = newBinder(&state);
    ASSERT_EQ(AServiceManager_addService(binder, kName), EX_NONE);
    ABinderProcess_startThreadPool();
    const std::string path = socketIn(registry);
    Fork idle([&](Fork&) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return 10;
        }
        const auto started = Clock::now();
        pollfd ended{fd, POLLIN, 0};
        // Closing makes the descriptor readable. Ten seconds is far past the 200 ms timeout, so
        // running out means the service kept the connection.
        if (poll(&ended, 1, 10000) != 1) return 11;  // never closed
        char byte;
        // A read of 0 is the orderly end of the stream; data or an error would mean something
        // other than an idle close.
        if (read(fd, &byte, 1) != 0) return 12;
        return Clock::now() - started >= kIdle ? 0 : 13;
    });
    Fork holder([&](Fork&) {
        AIBinder* service = AServiceManager_checkService(kName);
        if (service == nullptr) return 10;
        // Two seconds without a call, ten times the idle timeout, while the binder is held.
        std::this_thread::sleep_for(10 * kIdle);
        return answersEcho(service) ? 0 : 11;
    });
    EXPECT_EQ(idle.wait(), 0);
    EXPECT_EQ(holder.wait(), 0);
    AIBinder_decStrong(binder);
    binder_host::setIdleConnectionTimeout(binder_host::kIdleConnectionTimeout);
}

// Stops a service and connects until its queue of unaccepted connections is full. A lookup then
// cannot even connect, which has to end in time and with a message of its own.
TEST_F(ServiceManagerTest, LookupOfAServiceWithAFullBacklogEndsInBoundedTime) {
    constexpr rlim_t kDescriptors = 8192;  // a listen backlog is at most 4096 connections
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < kDescriptors) GTEST_SKIP() << "needs " << kDescriptors << " descriptors";
    const rlimit saved = limit;
    // Raises only the soft limit, and never lowers it. The old limits are put back at the end.
    limit.rlim_cur = std::max(limit.rlim_cur, kDescriptors);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    Fork service([](Fork& parent) { return serveEcho(parent); });
    ASSERT_TRUE(service.await());
    // Stopped, it accepts nothing, so each connection made below stays in the queue.
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    std::vector<int> queued;
    const sockaddr_un address = [&] {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketIn(registry).c_str(), sizeof a.sun_path - 1);
        return a;
    }();
    // Ends at the first connection that is turned down, or at 8192 - 256 = 7936 sockets, which
    // leaves some descriptors for the rest of the test.
    for (bool full = false; !full && queued.size() < kDescriptors - 256;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        full = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
        if (full) {
            // A non-blocking connect to a Unix socket whose backlog is full fails at once with
            // EAGAIN; a blocking one would hang here.
            EXPECT_EQ(errno, EAGAIN);
            close(fd);
        } else {
            queued.push_back(fd);
        }
    }
    {
        ResumeLater guard(service.pid(), std::chrono::seconds(10));
        StderrCapture err;
        const auto [checked, checkTime] = timed(AServiceManager_checkService);
        EXPECT_EQ(checked, nullptr);
        EXPECT_LT(checkTime, std::chrono::seconds(1));
        // Busy is not gone.
        EXPECT_TRUE(AServiceManager_isDeclared(kName));
        EXPECT_EQ(binder_host::listServices(), std::vector<std::string>{kName});
        const std::vector<std::string> lines = err.lines();
        // Just the lookup prints; isDeclared and the listing find the service without a word.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("did not accept a connection within"), std::string::npos)
                << lines[0];
        EXPECT_NE(lines[0].find("(its backlog is full)"), std::string::npos) << lines[0];
    }
    // Once it accepts again, the lookup that waits on its backlog gets in. The queued
    // connections go first: this process may hold only so many connections to the service.
    for (int fd : queued) close(fd);
    EXPECT_TRUE(answersEcho(AServiceManager_waitForService(kName)));
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Without XDG_RUNTIME_DIR: the runtime directory a login made for the user is taken, and the
// last resort in /tmp, when another user made it first, is refused saying what to do. In a
// child with /tmp and /run of its own, as only root can arrange.
TEST_F(ServiceManagerTest, FallbackRegistryTakenByAnotherUserIsRefusedSayingWhatToDo) {
    if (getuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    Fork child([](Fork&) {
        // The order counts: a mount namespace of its own first, then private propagation, so that
        // the two mounts after it do not reach the rest of the machine. A failure gives 77, which
        // the parent turns into a skip.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
            return 77;
        }
        unsetenv("BINDER_HOST_REGISTRY");
        unsetenv("XDG_RUNTIME_DIR");
        // The last resort's path for this user, made beforehand and given to user nobody.
        const std::string taken = "/tmp/binder-host-" + std::to_string(geteuid());
        if (mkdir(taken.c_str(), 0700) != 0 || chown(taken.c_str(), kNobody, kNobody) != 0) {
            return 10;
        }
        std::vector<std::string> names;
        std::string error;
        // /run is still empty here, so there is no runtime directory to prefer and the one in /tmp
        // is tried and refused.
        if (binder_host::listServices(&names, &error)) return 11;
        if (error.find("is owned by uid 65534") == std::string::npos ||
            error.find("set XDG_RUNTIME_DIR or BINDER_HOST_REGISTRY") == std::string::npos) {
            std::fprintf(stderr, "said: %s\n", error.c_str());
            return 12;
        }
        const std::string runtime = "/run/user/" + std::to_string(geteuid());
        // Now the login's directory exists. The one in /tmp is still there and still another
        // user's, so a registration that works must have gone past it.
        if (mkdir("/run/user", 0755) != 0 || mkdir(runtime.c_str(), 0700) != 0) return 13;
        State state;
        AIBinder* binder = newBinder(&state);
        if (AServiceManager_addService(binder, kName) != EX_NONE) return 14;
        struct stat st {};
        return stat((runtime + "/binder-host").c_str(), &st) == 0 ? 0 : 15;
    });
    const int result = child.wait();
    if (result == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(result, 0);
}

TEST_F(ServiceManagerTest, DefaultRegistryIsMadePrivateInTheRuntimeDirectory) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because changing the variable may overwrite or free the string that getenv returned.
    const std::string savedRuntime = saved != nullptr ? saved : "";
    unsetenv("BINDER_HOST_REGISTRY");
    setenv("XDG_RUNTIME_DIR", registry.c_str(), 1);
    // With this mask a plain mkdir with mode 0700 gives 0700 & ~0277 = 0500, so the expected 0700
    // can only come from setting the mode explicitly.
    const mode_t savedMask = umask(0277);  // would leave the directory without write access

    State state;
    AIBinder* binder = newBinder(&state);
    EXPECT_EQ(AServiceManager_addService(binder, kName), EX_NONE);
    // Restored before the first assertion that can leave the test, since the mask holds for the
    // whole process.
    umask(savedMask);
    struct stat st {};
    ASSERT_EQ(lstat((registry + "/binder-host").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(binder_host::listServices(), std::vector<std::string>{kName});

    if (saved != nullptr) {
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    AIBinder_decStrong(binder);
}

TEST_F(ServiceManagerTest, DeathOfTheServiceFailsTheCallInFlightAndNotifiesOnce) {
    Fork service([](Fork& parent) {
        State state;
        AIBinder* binder = newBinder(&state);
        if (AServiceManager_addService(binder, kName) != EX_NONE) return 10;
        ABinderProcess_startThreadPool();
        parent.signal();
        {
            std::unique_lock lock(state.mutex);
            // The second signal goes out only when the blocking call has reached the service, so
            // the kill that follows hits a call in flight and not one on its way.
            state.changed.wait(lock, [&] { return state.blocked > 0; });
        }
        parent.signal();
        parent.await();
        return 0;
    });
    ASSERT_TRUE(service.await());
    AIBinder* binder = AServiceManager_checkService(kName);
    ASSERT_NE(binder, nullptr);

    // Written by the recipient's callback on a thread this test does not control, hence the lock
    // and the condition.
    struct Deaths {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    } deaths;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void* cookie) {
        auto* d = static_cast<Deaths*>(cookie);
        std::lock_guard lock(d->mutex);
        d->count++;
        d->changed.notify_all();
    });
    ASSERT_EQ(AIBinder_linkToDeath(binder, recipient, &deaths), STATUS_OK);

    // Written by the calling thread and read only after the join, so it needs no lock.
    binder_status_t inFlight = STATUS_OK;
    std::thread caller([&] { inFlight = call(binder, kBlock, 0, nullptr); });
    ASSERT_TRUE(service.await());  // the call is being served
    service.kill();
    caller.join();
    EXPECT_EQ(inFlight, STATUS_DEAD_OBJECT);
    {
        std::unique_lock lock(deaths.mutex);
        // The notice may come later than the failed call, so it is waited for, up to ten seconds.
        EXPECT_TRUE(deaths.changed.wait_for(lock, std::chrono::seconds(10),
                                            [&] { return deaths.count > 0; }));
    }
    EXPECT_FALSE(AIBinder_isAlive(binder));
    int32_t answer = 0;
    EXPECT_EQ(call(binder, kAddOne, 1, &answer), STATUS_DEAD_OBJECT);
    // Linking to a binder already known to be dead is refused at once, so it cannot add a second
    // notice to the count checked below.
    EXPECT_EQ(AIBinder_linkToDeath(binder, recipient, &deaths), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AServiceManager_checkService(kName), nullptr);
    EXPECT_EQ(deaths.count, 1);

    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_decStrong(binder);
}

TEST_F(ServiceManagerTest, DeathOfAClientReleasesItsReferencesAndConnection) {
    constexpr char kFactory[] = "test.platform.IFactory/default";
    // Forked before this process starts its pool, and held back until the service is registered
    // and the counts are taken.
    Fork client([&](Fork& parent) {
        if (!parent.await()) return 10;
        AIBinder* factory = AServiceManager_checkService(kFactory);
        if (factory == nullptr) return 11;
        AIBinder* product = makeProduct(factory);
        if (product == nullptr || AIBinder_ping(product) != STATUS_OK) return 12;
        parent.signal();
        parent.await();
        return 0;
    });
    ASSERT_TRUE(client.started());
    // Passed to the factory and from there to each product, so destroyed counts the products that
    // have gone.
    State products;
    AIBinder* factory = AIBinder_new(factoryClass(), &products);
    ASSERT_EQ(AServiceManager_addService(factory, kFactory), EX_NONE);
    ABinderProcess_startThreadPool();
    // Counted before the client connects, so whatever its connection adds must be gone again at
    // the end.
    const size_t fds = entriesOf("/proc/self/fd");
    const size_t threads = entriesOf("/proc/self/task");

    client.signal();
    ASSERT_TRUE(client.await());  // it holds a product
    // The service gave up its own reference when it handed the product out, so the client in the
    // other process is what keeps it alive.
    EXPECT_EQ(products.destroyed, 0);
    client.kill();
    EXPECT_TRUE(eventually([&] { return products.destroyed == 1; }));
    // At most the earlier number, not exactly it: unrelated descriptors may have closed in the
    // meantime. The clean-up runs on other threads, hence the polling.
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/fd") <= fds; }));
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/task") <= threads; }));
    AIBinder_decStrong(factory);
}

TEST_F(ServiceManagerTest, ClientsThatComeAndGoLeaveNothingBehind) {
    Fork client([](Fork& parent) {
        if (!parent.await()) return 10;
        // Three rounds of asking, listing, looking up and calling, so that something left behind
        // by each round would add up.
        for (int i = 0; i < 3; ++i) {
            if (!AServiceManager_isDeclared(kName) || binder_host::listServices().size() != 1) {
                return 11;
            }
            AIBinder* binder = AServiceManager_checkService(kName);
            int32_t answer = 0;
            if (binder == nullptr || call(binder, kAddOne, i, &answer) != STATUS_OK) return 12;
            AIBinder_decStrong(binder);
        }
        return 0;
    });
    ASSERT_TRUE(client.started());
    State state;
    AIBinder* binder = newBinder(&state);
    ASSERT_EQ(AServiceManager_addService(binder, kName), EX_NONE);
    ABinderProcess_startThreadPool();
    const size_t fds = entriesOf("/proc/self/fd");
    const size_t threads = entriesOf("/proc/self/task");

    client.signal();
    EXPECT_EQ(client.wait(), 0);
    // One for each kAddOne; the lookups, the listings and isDeclared do not reach the binder as
    // transactions.
    EXPECT_EQ(state.transactions, 3);
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/fd") <= fds; }));
    EXPECT_TRUE(eventually([&] { return entriesOf("/proc/self/task") <= threads; }));
    AIBinder_decStrong(binder);
}

TEST_F(ServiceManagerTest, ServiceRefusesAClientOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    // A way in for the second user, past the private directory.
    const std::string door = makeDirectory("-door", 0700) + "/socket";
    ASSERT_EQ(chown((registry + "-door").c_str(), kNobody, kNobody), 0);
    constexpr int kSkip = 20;
    Fork stranger([&](Fork& parent) {
        if (!parent.await()) return 10;
        // The control: with the same user id as the service, the same path must give the root.
        // Without it, a door that never worked would look like a refusal.
        if (!offersRoot(door)) return 11;  // the way in works for the owner
        if (!becomeNobody()) return kSkip;
        // Only the user id has changed since the first try, so a failure now comes from the
        // service's check of who is calling.
        return offersRoot(door) ? 12 : 0;
    });
    State state;
    AIBinder* binder = newBinder(&state);
    ASSERT_EQ(AServiceManager_addService(binder, kName), EX_NONE);
    ABinderProcess_startThreadPool();
    // A second name for the same socket, so a connection through the door reaches the real
    // service.
    ASSERT_EQ(link(socketIn(registry).c_str(), door.c_str()), 0);
    // Connecting to a Unix socket needs write permission on its file. Opening it to everyone
    // leaves the service's own check as the only thing in the way.
    ASSERT_EQ(chmod(door.c_str(), 0777), 0);

    stranger.signal();
    const int result = stranger.wait();
    if (result == kSkip) GTEST_SKIP() << "cannot change user here";
    EXPECT_EQ(result, 0);
    AIBinder_decStrong(binder);
}

TEST_F(ServiceManagerTest, ClientRefusesAServiceOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const std::string theirs = makeDirectory("-theirs", 0700);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    constexpr int kSkip = 20;
    Fork stranger([&](Fork& parent) {
        // A child that cannot change user exits before it signals, which the parent notices as a
        // failed await().
        if (!becomeNobody()) return kSkip;
        setenv("BINDER_HOST_REGISTRY", theirs.c_str(), 1);
        State state;
        AIBinder* binder = newBinder(&state);
        if (AServiceManager_addService(binder, kName) != EX_NONE) return 10;
        // Its registry would refuse this test's user: the entry's socket is replaced by one
        // that lets anyone in, so that only the client's own check is left.
        const std::string path = socketIn(theirs);
        // Removes the registration's own socket so that a new listener can take over the same
        // path; the rest of the entry stays as registered.
        unlink(path.c_str());
        const int listener = listenAt(path);
        if (listener < 0 || chmod(path.c_str(), 0777) != 0) return 11;
        binder_host::Context* context = binder_host::Context_new(1);
        parent.signal();
        // Gives the binder as root to whoever connects, until the parent kills the child.
        for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            binder_host::Context_connect(context, fd, binder);
        }
        return 12;
    });
    if (!stranger.await()) {
        if (stranger.wait() == kSkip) GTEST_SKIP() << "cannot change user here";
        FAIL() << "the second user's service did not start";
    }
    // Its entry moved into this user's registry, as if planted there.
    for (const std::string& file : filesOf(theirs)) {
        // Swaps the directory in front and keeps the file's name. A rename keeps the owner, and
        // the listener can still be reached at the new path.
        const std::string moved = registry + file.substr(theirs.size());
        ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    }
    // The control: the listener does answer this user, so the refusals below come from the
    // client's side.
    ASSERT_TRUE(offersRoot(socketIn(registry)));  // it lets this user in

    EXPECT_EQ(AServiceManager_checkService(kName), nullptr);
    EXPECT_FALSE(AServiceManager_isDeclared(kName));
    EXPECT_TRUE(binder_host::listServices().empty());
}

// The root fetch of a lookup: a peer that never answers costs the timeout and its connection.
TEST(RootFetch, EndsAtItsTimeout) {
    // Nothing ever reads or writes the second end, which makes a peer that is connected but
    // silent.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    binder_host::Context* context = binder_host::Context_new(1);
    binder_host::Connection* silent = binder_host::Context_connect(context, fds[0], nullptr);
    ASSERT_NE(silent, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(binder_host::Connection_getRoot(silent, std::chrono::milliseconds(50)), nullptr);
    const auto took = Clock::now() - start;
    // Not before the timeout, so the fetch really waited and did not fail at once for another
    // reason.
    EXPECT_GE(took, std::chrono::milliseconds(50));
    EXPECT_LT(took, std::chrono::seconds(5));
    // The fetch that timed out has also closed the connection, so a late answer cannot be taken
    // for the reply to something else.
    EXPECT_FALSE(binder_host::Connection_isOpen(silent));
    binder_host::Context_delete(context);
    close(fds[1]);

    // The counterpart: when the peer does answer, a fetch with a timeout gives a working binder
    // and leaves the connection open.
    binder_host::ContextPair pair;
    State state;
    AIBinder* binder = newBinder(&state);
    binder_host::Connection_setRoot(pair.serviceEnd(), binder);
    EXPECT_TRUE(answersEcho(
            binder_host::Connection_getRoot(pair.clientEnd(), std::chrono::seconds(5))));
    EXPECT_TRUE(binder_host::Connection_isOpen(pair.clientEnd()));
    // Takes the root away from the connection before the test gives up its own reference.
    binder_host::Connection_setRoot(pair.serviceEnd(), nullptr);
    AIBinder_decStrong(binder);
}
