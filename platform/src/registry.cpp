// The service registry and thread pool of the host platform.
//
// There is no daemon: the registry is a per-user directory holding one Unix socket per name,
// listened on by the process that registered the name. A lookup connects to the socket and
// fetches the listener's root binder over the new connection; a socket that refuses
// connections is the stale entry of a dead process. Socket files are named by a hash of the
// service name (sun_path holds 108 bytes, a name 127), with the name itself in a file beside.
//
// Every refusal says why in words: on stderr as "binder_host: <why>: <what was refused>", or to
// the caller where the host API hands the reason back.

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/binder_host.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "binder_internal.h"
#include "connection.h"
#include "vintf_manifest.h"

namespace binder_host {
namespace {

constexpr size_t kMaxNameLength = 127;
constexpr size_t kHashDigits = 16;
constexpr char kSocketSuffix[] = ".sock";
constexpr char kNameSuffix[] = ".name";
using Clock = std::chrono::steady_clock;
// A live service accepts and answers a root fetch in well under a millisecond (a few under
// sanitizers on a loaded machine); a lookup that must not block gives up on one that has not
// within this, as a stopped or wedged service never will.
constexpr auto kCheckDeadline = std::chrono::milliseconds(200);
constexpr auto kGetServiceWait = std::chrono::seconds(2);

std::string errorText(int error) {
    return std::strerror(error);
}

// A name for a message, quoted, with anything unprintable escaped: names come from callers and
// from files in the registry, and must not reach a terminal raw.
std::string quoted(const char* name) {
    if (name == nullptr) return "(null)";
    std::string text = "\"";
    for (const char* c = name; *c != '\0' && text.size() <= kMaxNameLength + 8; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        } else {
            text += *c;
        }
    }
    return text + "\"";
}

std::string quoted(const std::string& name) {
    return quoted(name.c_str());
}

void logRefusal(const std::string& why, const std::string& refused) {
    std::fprintf(stderr, "binder_host: %s: %s\n", why.c_str(), refused.c_str());
}

bool isValidName(const char* name) {
    if (name == nullptr) return false;
    size_t length = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        const bool allowed = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                             (*c >= '0' && *c <= '9') || std::strchr("._/-", *c) != nullptr;
        if (!allowed || ++length > kMaxNameLength) return false;
    }
    return length > 0;
}

// FNV-1a 64, as 16 hex digits.
std::string hashOf(const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    char text[kHashDigits + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A user here is an effective uid: it owns what the process creates, and it is what peer
// credentials report.
bool isOwnDirectory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           access(path, W_OK | X_OK) == 0;
}

// The last resort, which another user may have made first.
std::string fallbackDirectory() {
    return "/tmp/binder-host-" + std::to_string(geteuid());
}

// Read on every call, so that a test or a tool can move the registry at any time. Without
// XDG_RUNTIME_DIR (a service started outside a login session) the runtime directory a login
// made for this user is taken all the same, so that it meets the clients of that session.
std::string registryDirectory() {
    if (const char* dir = std::getenv("BINDER_HOST_REGISTRY"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && isOwnDirectory(runtime)) {
        return std::string(runtime) + "/binder-host";
    }
    if (const std::string runtime = "/run/user/" + std::to_string(geteuid());
        isOwnDirectory(runtime.c_str())) {
        return runtime + "/binder-host";
    }
    return fallbackDirectory();
}

// Creates the directory if it is missing and trusts it only when it is this user's own with
// mode 0700: in /tmp another user may have made it first, and a symbolic link is not followed.
bool prepareDirectory(const std::string& dir, std::string* why) {
    if (mkdir(dir.c_str(), 0700) == 0) {
        chmod(dir.c_str(), 0700);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        *why = "cannot create registry " + dir + ": " + errorText(errno);
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        *why = "cannot examine registry " + dir + ": " + errorText(errno);
    } else if (S_ISLNK(st.st_mode)) {
        *why = "registry " + dir + " is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        *why = "registry " + dir + " is not a directory";
    } else if (st.st_uid != geteuid()) {
        *why = "registry " + dir + " is owned by uid " + std::to_string(st.st_uid) +
               ", not by this user (uid " + std::to_string(geteuid()) + ")";
    } else if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *why = "registry " + dir + " is not mode 0700 (mode " + mode + ")";
    } else {
        return true;
    }
    if (dir == fallbackDirectory()) {
        *why += " (set XDG_RUNTIME_DIR or BINDER_HOST_REGISTRY to a directory of your own)";
    }
    return false;
}

// Where one name lives in the registry.
struct Entry {
    std::string name;
    std::string dir;
    std::string socketPath;
    std::string namePath;
};

// The entry of a valid name in a directory already prepared.
std::optional<Entry> entryIn(const std::string& dir, const std::string& name, std::string* why) {
    const std::string base = dir + "/" + hashOf(name);
    Entry entry{name, dir, base + kSocketSuffix, base + kNameSuffix};
    if (entry.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
        *why = "registry " + dir + " is too long a path for its sockets (at most " +
               std::to_string(sizeof(sockaddr_un::sun_path) - 1 - kHashDigits -
                              (sizeof kSocketSuffix - 1) - 1) +
               " bytes)";
        return std::nullopt;
    }
    return entry;
}

std::optional<Entry> locate(const char* name, std::string* why) {
    if (!isValidName(name)) {
        *why = quoted(name) + " is not a service name (1 to " + std::to_string(kMaxNameLength) +
               " of A-Z a-z 0-9 . _ / -)";
        return std::nullopt;
    }
    const std::string dir = registryDirectory();
    if (!prepareDirectory(dir, why)) return std::nullopt;
    return entryIn(dir, name, why);
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == geteuid();
}

timeval timevalOf(Clock::duration left) {
    const auto micros = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    return {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

// Connects by the deadline. A listener whose backlog is full is waited for until then (the
// kernel wakes a blocking connect, bounded by the send timeout, as soon as it accepts) and
// counts as busy after it (EAGAIN), not as absent; a deadline already past makes one attempt.
// Returns a blocking socket without a send timeout, or -1 with errno set.
int connectTo(const std::string& path, Clock::time_point deadline = Clock::time_point()) {
    const bool waits = Clock::now() < deadline;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waits ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    const sockaddr_un address = addressOf(path);
    int result;
    do {
        if (waits) {
            const timeval left = timevalOf(deadline - Clock::now());
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &left, sizeof left);
        }
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR && Clock::now() < deadline);
    const timeval none{};
    if (result != 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

pid_t peerPid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? cred.pid : 0;
}

std::string readFile(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return text;
    char buffer[kMaxNameLength + 1];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxNameLength) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

// Written whole under a temporary name and renamed, so a reader never sees half a name.
bool writeNameFile(const Entry& entry, std::string* why) {
    const std::string temporary = entry.namePath + "." + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && write(fd, entry.name.data(), entry.name.size()) ==
                                      static_cast<ssize_t>(entry.name.size());
    const int error = errno;
    if (fd >= 0) close(fd);
    if (!written || rename(temporary.c_str(), entry.namePath.c_str()) != 0) {
        *why = "cannot write " + entry.namePath + ": " + errorText(written ? errno : error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A socket of this user answers for the name (not for another name of the same hash). One whose
// backlog is full is busy, not gone: only this user can bind a socket in its registry.
bool answers(const Entry& entry) {
    int fd = connectTo(entry.socketPath);
    if (fd < 0) return errno == EAGAIN && readFile(entry.namePath) == entry.name;
    const bool ok = peerIsThisUser(fd) && readFile(entry.namePath) == entry.name;
    close(fd);
    return ok;
}

// Serialises registrations across processes, so two that find the same stale entry do not
// both take it over.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::string& dir)
        : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Gives up a claimed entry: nothing of a refused registration stays behind.
void releaseClaim(const Entry& entry, int listenFd) {
    close(listenFd);
    unlink(entry.socketPath.c_str());
    unlink(entry.namePath.c_str());
}

// Claims the entry's socket: free or stale is taken, alive (under any name) is refused.
// Returns the listening socket or -1. Runs under the directory lock.
int claimSocket(const Entry& entry, std::string* why) {
    if (int probe = connectTo(entry.socketPath); probe >= 0) {
        *why = quoted(entry.name) + " is in use by process " + std::to_string(peerPid(probe));
        close(probe);
        return -1;
    } else if (errno == EAGAIN) {
        *why = quoted(entry.name) + " is in use (its socket " + entry.socketPath + " is busy)";
        return -1;
    } else if (errno == ECONNREFUSED) {
        unlink(entry.socketPath.c_str());
    } else if (errno != ENOENT) {
        *why = "cannot probe " + entry.socketPath + ": " + errorText(errno);
        return -1;
    }
    if (!writeNameFile(entry, why)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = "cannot make a socket: " + errorText(errno);
        unlink(entry.namePath.c_str());
        return -1;
    }
    const sockaddr_un address = addressOf(entry.socketPath);
    // The directory guards the socket; its own mode only must not lock the owner out by umask.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(entry.socketPath.c_str(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
        *why = "cannot listen on " + entry.socketPath + ": " + errorText(errno);
        releaseClaim(entry, fd);
        return -1;
    }
    return fd;
}

bool peerHungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) != 0;  // any event but none expected: hung up, or broken
}

// This process's side of the registry: the names it registered, one listener thread accepting
// their connections, and the connections its lookups opened.
class Registry {
  public:
    static Registry& get() {
        static Registry* registry = new Registry;  // its listener runs until the process ends
        return *registry;
    }

    binder_exception_t add(const Entry& entry, AIBinder* binder, std::string* why);
    // The binder registered for the name, or null; why says what stood in the way of one that
    // is registered but was not reached by the deadline (left empty when there is none).
    AIBinder* check(const Entry& entry, Clock::time_point deadline, std::string* why);
    // The name is alive: registered here, or a socket of this user answers for it.
    bool isLive(const Entry& entry);

  private:
    struct Registration {
        std::string socketPath;
        std::string name;
        int listenFd;
        AIBinder* binder;  // a strong reference for the life of the process
    };
    // A connection opened by a lookup, kept while the peer lives so that lookups of the name
    // answer the same remote binder.
    struct Lookup {
        std::string name;
        Connection* connection;
        int fd;          // the connection's socket, watched for the peer hanging up
        AIBinder* root;  // a strong reference
    };

    Registry() {
        pthread_atfork([] { get().mutex_.lock(); }, [] { get().mutex_.unlock(); },
                       [] { get().forkedChild(); });
    }

    bool isRegisteredHereLocked(const std::string& socketPath);
    AIBinder* findLocked(const Entry& entry, std::optional<Lookup>* dead);
    AIBinder* connect(const Entry& entry, Clock::time_point deadline, std::string* why);
    bool startListenerLocked();
    void listenLoop();
    void acceptOne(int listenFd, AIBinder* binder);
    void forkedChild();
    static void retire(const Lookup& lookup);

    std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::unordered_map<std::string, Lookup> lookups_;  // by socket path
    int wake_[2] = {-1, -1};                           // tells the listener of a new name
};

binder_exception_t Registry::add(const Entry& entry, AIBinder* binder, std::string* why) {
    std::lock_guard lock(mutex_);
    if (isRegisteredHereLocked(entry.socketPath)) {
        *why = quoted(entry.name) + " is already registered by this process";
        return EX_ILLEGAL_STATE;
    }
    DirectoryLock directoryLock(entry.dir);
    if (!directoryLock.held()) {
        *why = "cannot lock registry " + entry.dir + ": " + errorText(errno);
        return EX_ILLEGAL_STATE;
    }
    // The listener starts only for a name that is ours, so a refusal leaves no thread behind.
    const int fd = claimSocket(entry, why);
    if (fd < 0) return EX_ILLEGAL_STATE;
    if (!startListenerLocked()) {
        *why = "cannot start the registry's listener thread";
        releaseClaim(entry, fd);
        return EX_ILLEGAL_STATE;
    }
    try {
        registrations_.push_back({entry.socketPath, entry.name, fd, binder});
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        releaseClaim(entry, fd);
        return EX_ILLEGAL_STATE;
    }
    AIBinder_incStrong(binder);
    const char wake = 0;
    (void)!write(wake_[1], &wake, 1);
    return EX_NONE;
}

bool Registry::isRegisteredHereLocked(const std::string& socketPath) {
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](const Registration& r) { return r.socketPath == socketPath; });
}

bool Registry::isLive(const Entry& entry) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : registrations_) {
            if (r.socketPath == entry.socketPath) return r.name == entry.name;
        }
    }
    return answers(entry);
}

bool Registry::startListenerLocked() {
    if (wake_[0] >= 0) return true;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    try {
        std::thread([this] { listenLoop(); }).detach();
    } catch (const std::system_error&) {
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
        return false;
    }
    return true;
}

void Registry::listenLoop() {
    std::vector<pollfd> polled;
    std::vector<AIBinder*> binders;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            polled.assign(1, pollfd{wake_[0], POLLIN, 0});
            binders.assign(1, nullptr);
            for (const auto& r : registrations_) {
                polled.push_back({r.listenFd, POLLIN, 0});
                binders.push_back(r.binder);
            }
        }
        if (poll(polled.data(), polled.size(), -1) < 0) continue;
        if (polled[0].revents != 0) {
            char drain[64];
            while (read(polled[0].fd, drain, sizeof drain) > 0) {
            }
        }
        for (size_t i = 1; i < polled.size(); ++i) {
            if ((polled[i].revents & POLLIN) != 0) acceptOne(polled[i].fd, binders[i]);
        }
    }
}

void Registry::acceptOne(int listenFd, AIBinder* binder) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Out of descriptors the socket stays readable: back off instead of spinning.
        if (errno == EMFILE || errno == ENFILE)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    if (!peerIsThisUser(fd)) {
        close(fd);
        return;
    }
    Connection* connection = Context_connect(processContext(), fd, binder);
    if (connection == nullptr) return;
    if (!connection->countAsPeer()) {
        logRefusal("process " + std::to_string(connection->peer.pid) +
                           " holds the most connections one client may",
                   "refusing its connection");
        Connection_close(connection);
    }
    Connection_forget(connection);
}

AIBinder* Registry::check(const Entry& entry, Clock::time_point deadline, std::string* why) {
    std::optional<Lookup> dead;
    AIBinder* binder;
    {
        std::lock_guard lock(mutex_);
        binder = findLocked(entry, &dead);
    }
    if (dead) retire(*dead);
    return binder != nullptr ? binder : connect(entry, deadline, why);
}

// The binder registered here, or the root of an open lookup connection (a new strong
// reference either way); a lookup whose peer has gone is handed back in dead.
AIBinder* Registry::findLocked(const Entry& entry, std::optional<Lookup>* dead) {
    for (const auto& r : registrations_) {
        if (r.socketPath != entry.socketPath) continue;
        if (r.name != entry.name) return nullptr;
        AIBinder_incStrong(r.binder);
        return r.binder;
    }
    auto it = lookups_.find(entry.socketPath);
    if (it == lookups_.end()) return nullptr;
    if (Connection_isOpen(it->second.connection) && !peerHungUp(it->second.fd) &&
        it->second.name == entry.name) {
        AIBinder_incStrong(it->second.root);
        return it->second.root;
    }
    *dead = it->second;
    lookups_.erase(it);
    return nullptr;
}

// Closing runs the death recipients of what came over the connection, if nothing did yet.
void Registry::retire(const Lookup& lookup) {
    AIBinder_decStrong(lookup.root);
    Connection_close(lookup.connection);
    Connection_forget(lookup.connection);
}

AIBinder* Registry::connect(const Entry& entry, Clock::time_point deadline, std::string* why) {
    const auto start = Clock::now();
    auto waited = [&] {
        return std::to_string(
                std::chrono::round<std::chrono::milliseconds>(deadline - start).count());
    };
    const int fd = connectTo(entry.socketPath, deadline);
    if (fd < 0) {
        // Missing or refused is a name nobody serves; anything else is worth saying.
        if (errno == EAGAIN) {
            *why = quoted(entry.name) + " did not accept a connection within " + waited() +
                   " ms (its backlog is full)";
        } else if (errno == EMFILE || errno == ENFILE) {
            *why = "cannot connect to " + quoted(entry.name) +
                   ": this process is out of descriptors";
        } else if (errno != ENOENT && errno != ECONNREFUSED) {
            *why = "cannot connect to " + entry.socketPath + ": " + errorText(errno);
        }
        return nullptr;
    }
    // The directory is this user's, but a listener of another user is refused all the same;
    // the name is checked because the socket is found by a hash of it.
    if (!peerIsThisUser(fd)) {
        *why = "the socket of " + quoted(entry.name) + " is served by another user";
        close(fd);
        return nullptr;
    }
    if (readFile(entry.namePath) != entry.name) {
        *why = "the socket of " + quoted(entry.name) + " answers for another name";
        close(fd);
        return nullptr;
    }
    Connection* connection = Context_connect(processContext(), fd, nullptr);
    if (connection == nullptr) return nullptr;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    Lookup fresh{entry.name, connection, fd,
                 Connection_getRoot(connection, std::max(left, std::chrono::milliseconds(1)))};
    if (fresh.root == nullptr) {
        // The platform answers a root fetch however busy the service's threads are: a service
        // that does not is stopped or wedged, and one that closes instead could not take the
        // connection's channel, for want of descriptors as a rule.
        if (Clock::now() >= deadline) {
            *why = quoted(entry.name) + " did not answer within " + waited() + " ms";
        } else if (!Connection_isOpen(connection)) {
            *why = quoted(entry.name) +
                   " closed the connection without answering (it may be out of descriptors)";
        } else {
            *why = quoted(entry.name) + " offered no service object";
        }
        Connection_close(connection);
        Connection_forget(connection);
        return nullptr;
    }
    std::optional<Lookup> loser;
    AIBinder* binder;
    {
        std::lock_guard lock(mutex_);
        auto [it, added] = lookups_.try_emplace(entry.socketPath, fresh);
        if (!added) loser = fresh;  // another thread connected first: answer its binder
        binder = it->second.root;
        AIBinder_incStrong(binder);
    }
    if (loser) retire(*loser);
    return binder;
}

// A forked child shares the parent's sockets but not its threads: the parent's names and
// lookup connections are not the child's. Their binders are left alone, since releasing them
// would run the parent's destructors in the child.
void Registry::forkedChild() {
    for (const auto& r : registrations_) close(r.listenFd);
    registrations_.clear();
    lookups_.clear();
    if (wake_[0] >= 0) {
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }
    mutex_.unlock();
}

// One lookup, done by the deadline; why is left empty when the name is simply not registered.
AIBinder* lookUpOnce(const char* instance, Clock::time_point deadline, std::string* why) {
    auto entry = locate(instance, why);
    return entry ? Registry::get().check(*entry, deadline, why) : nullptr;
}

void logLookupRefusal(const std::string& why, const char* instance) {
    logRefusal(why, "cannot look up " + quoted(instance));
}

// Looks the name up until the deadline (none: for as long as it takes), each attempt given the
// time left or, without a deadline, the wait of getService. What stands in the way is said once,
// and again only when it changes.
AIBinder* lookUp(const char* instance, std::optional<Clock::time_point> deadline) {
    auto pause = std::chrono::milliseconds(5);
    std::string said;
    for (;;) {
        std::string why;
        const auto attemptEnd = deadline ? *deadline : Clock::now() + kGetServiceWait;
        if (AIBinder* binder = lookUpOnce(instance, attemptEnd, &why)) return binder;
        if (!why.empty() && why != said) {
            logLookupRefusal(why, instance);
            said = why;
        }
        const auto now = Clock::now();
        if (!isValidName(instance) || (deadline && now >= *deadline)) return nullptr;
        std::this_thread::sleep_for(deadline ? std::min<Clock::duration>(pause, *deadline - now)
                                             : pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

}  // namespace

bool listServices(std::vector<std::string>* names, std::string* error) {
    names->clear();
    std::string ignored;
    std::string* why = error != nullptr ? error : &ignored;
    const std::string dir = registryDirectory();
    if (!prepareDirectory(dir, why)) return false;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        *why = "cannot read registry " + dir + ": " + errorText(errno);
        return false;
    }
    const size_t nameFileLength = kHashDigits + sizeof kNameSuffix - 1;
    while (dirent* file = readdir(listing)) {
        const std::string fileName = file->d_name;
        if (fileName.size() != nameFileLength ||
            fileName.compare(kHashDigits, std::string::npos, kNameSuffix) != 0) {
            continue;
        }
        const std::string name = readFile(dir + "/" + fileName);
        if (!isValidName(name.c_str()) || hashOf(name) != fileName.substr(0, kHashDigits)) {
            continue;
        }
        auto entry = entryIn(dir, name, why);
        if (entry && Registry::get().isLive(*entry)) names->push_back(name);
    }
    closedir(listing);
    std::sort(names->begin(), names->end());
    return true;
}

std::vector<std::string> listServices() {
    std::vector<std::string> names;
    std::string why;
    if (!listServices(&names, &why)) logRefusal(why, "cannot list services");
    return names;
}

}  // namespace binder_host

using binder_host::Registry;

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    std::string why = "no binder to register";
    binder_exception_t result = EX_ILLEGAL_ARGUMENT;
    if (binder != nullptr && binder_host::manifestAllows(binder, instance, &why)) {
        auto entry = binder_host::locate(instance, &why);
        if (entry) {
            result = Registry::get().add(*entry, binder, &why);
        } else if (binder_host::isValidName(instance)) {
            result = EX_ILLEGAL_STATE;
        }
    }
    if (result != EX_NONE) {
        binder_host::logRefusal(why, "refusing to register " + binder_host::quoted(instance));
    }
    return result;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    std::string why;
    AIBinder* binder = binder_host::lookUpOnce(
            instance, binder_host::Clock::now() + binder_host::kCheckDeadline, &why);
    if (binder == nullptr && !why.empty()) binder_host::logLookupRefusal(why, instance);
    return binder;
}

AIBinder* AServiceManager_getService(const char* instance) {
    return binder_host::lookUp(instance, binder_host::Clock::now() + binder_host::kGetServiceWait);
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    return binder_host::lookUp(instance, std::nullopt);
}

// Without a device manifest, a name is declared while a live service holds it.
bool AServiceManager_isDeclared(const char* instance) {
    if (std::optional<bool> declared = binder_host::manifestDeclares(instance)) return *declared;
    std::string why;
    auto entry = binder_host::locate(instance, &why);
    return entry && Registry::get().isLive(*entry);
}
