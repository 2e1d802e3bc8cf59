// This process's side of the service registry: the names it registered, with one listener
// thread accepting their connections, and its lookups, each lookup's connection kept while its
// peer lives. A lookup waits for no thread of the service's pool: the listener accepts, and the
// service's reserve thread answers the root fetch however busy the pool is.
// Which directory, what lies in it and who may claim a name: registry_directory.h.

#include <android/binder_manager.h>
#include <binder_host/binder_host.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection.h"
#include "mutex.h"
#include "registry_directory.h"
#include "strong_ref.h"
#include "vintf_manifest.h"

namespace binder_host::registry {
namespace {

// A live service accepts and answers a root fetch in well under a millisecond (a few under
// sanitizers on a loaded machine); a lookup that must not block gives up on one that has not
// within this, as a stopped or wedged service never will.
constexpr auto kCheckDeadline = std::chrono::milliseconds(200);
constexpr auto kGetServiceWait = std::chrono::seconds(2);

bool peerHungUp(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) != 0;  // any event but none expected: hung up, or broken
}

class Registry {
  public:
    static Registry& get() {
        static Registry* registry = new Registry;  // its listener runs until the process ends
        return *registry;
    }

    binder_exception_t add(const Entry& entry, AIBinder* binder, std::string* why) EXCLUDES(mutex_);
    // The binder registered for the name, or null; why says what stood in the way of one that
    // is registered but was not reached by the deadline (left empty when there is none).
    StrongRef check(const Entry& entry, Clock::time_point deadline, std::string* why)
            EXCLUDES(mutex_);
    // The name is alive: registered here, or a socket of this user answers for it.
    bool isLive(const Entry& entry) EXCLUDES(mutex_);

  private:
    struct Registration {
        std::string socketPath;
        std::string name;
        int listenFd;
        StrongRef binder;  // for the life of the process
    };
    // A connection opened by a lookup, kept while the peer lives so that lookups of the name
    // answer the same remote binder.
    struct Lookup {
        std::string name;
        Connection* connection;
        int fd;  // the connection's socket, watched for the peer hanging up
        StrongRef root;
    };

    Registry() { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); }

    // The child gets the lock the parent held across the fork, and what it guards unchanged.
    static void beforeFork() NO_THREAD_SAFETY_ANALYSIS { get().mutex_.lock(); }
    static void afterForkInParent() NO_THREAD_SAFETY_ANALYSIS { get().mutex_.unlock(); }
    static void afterForkInChild() NO_THREAD_SAFETY_ANALYSIS { get().forkedChild(); }

    bool isRegisteredHereLocked(const std::string& socketPath) REQUIRES(mutex_);
    StrongRef findLocked(const Entry& entry, std::optional<Lookup>* dead) REQUIRES(mutex_);
    StrongRef connect(const Entry& entry, Clock::time_point deadline, std::string* why)
            EXCLUDES(mutex_);
    bool startListenerLocked() REQUIRES(mutex_);
    void listenLoop() EXCLUDES(mutex_);
    void acceptOne(int listenFd, AIBinder* binder);
    void forkedChild() RELEASE(mutex_);
    static void retire(Lookup lookup);

    Mutex mutex_;
    std::vector<Registration> registrations_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, Lookup> lookups_ GUARDED_BY(mutex_);  // by socket path
    int wake_[2] GUARDED_BY(mutex_) = {-1, -1};  // tells the listener of a new name
};

binder_exception_t Registry::add(const Entry& entry, AIBinder* binder, std::string* why) {
    MutexLock lock(mutex_);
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
        registrations_.push_back({entry.socketPath, entry.name, fd, StrongRef::acquire(binder)});
    } catch (const std::bad_alloc&) {
        *why = "out of memory";
        releaseClaim(entry, fd);
        return EX_ILLEGAL_STATE;
    }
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
        MutexLock lock(mutex_);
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
    // Borrowed: a registration keeps its binder for the life of the process.
    std::vector<AIBinder*> binders;
    for (;;) {
        {
            MutexLock lock(mutex_);
            polled.assign(1, pollfd{wake_[0], POLLIN, 0});
            binders.assign(1, nullptr);
            for (const auto& r : registrations_) {
                polled.push_back({r.listenFd, POLLIN, 0});
                binders.push_back(r.binder.get());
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

StrongRef Registry::check(const Entry& entry, Clock::time_point deadline, std::string* why) {
    std::optional<Lookup> dead;
    StrongRef binder;
    {
        MutexLock lock(mutex_);
        binder = findLocked(entry, &dead);
    }
    if (dead) retire(std::move(*dead));
    return binder ? std::move(binder) : connect(entry, deadline, why);
}

// The binder registered here, or the root of an open lookup connection; a lookup whose peer has
// gone is handed back in dead.
StrongRef Registry::findLocked(const Entry& entry, std::optional<Lookup>* dead) {
    for (const auto& r : registrations_) {
        if (r.socketPath != entry.socketPath) continue;
        if (r.name != entry.name) return StrongRef();
        return StrongRef::acquire(r.binder.get());
    }
    auto it = lookups_.find(entry.socketPath);
    if (it == lookups_.end()) return StrongRef();
    if (Connection_isOpen(it->second.connection) && !peerHungUp(it->second.fd) &&
        it->second.name == entry.name) {
        return StrongRef::acquire(it->second.root.get());
    }
    dead->emplace(std::move(it->second));
    lookups_.erase(it);
    return StrongRef();
}

// Closing runs the death recipients of what came over the connection, if nothing did yet.
void Registry::retire(Lookup lookup) {
    lookup.root.reset();
    Connection_close(lookup.connection);
    Connection_forget(lookup.connection);
}

StrongRef Registry::connect(const Entry& entry, Clock::time_point deadline, std::string* why) {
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
        return StrongRef();
    }
    // The directory is this user's, but a listener of another user is refused all the same;
    // the name is checked because the socket is found by a hash of it.
    if (!peerIsThisUser(fd)) {
        *why = "the socket of " + quoted(entry.name) + " is served by another user";
        close(fd);
        return StrongRef();
    }
    if (!nameFileMatches(entry)) {
        *why = "the socket of " + quoted(entry.name) + " answers for another name";
        close(fd);
        return StrongRef();
    }
    Connection* connection = Context_connect(processContext(), fd, nullptr);
    if (connection == nullptr) return StrongRef();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    Lookup fresh{entry.name, connection, fd,
                 StrongRef::adopt(Connection_getRoot(
                         connection, std::max(left, std::chrono::milliseconds(1))))};
    if (!fresh.root) {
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
        return StrongRef();
    }
    std::optional<Lookup> loser;
    StrongRef binder;
    {
        MutexLock lock(mutex_);
        // Not moved from when the key is there: another thread connected first, whose binder
        // is answered.
        auto [it, added] = lookups_.try_emplace(entry.socketPath, std::move(fresh));
        if (!added) loser.emplace(std::move(fresh));
        binder = StrongRef::acquire(it->second.root.get());
    }
    if (loser) retire(std::move(*loser));
    return binder;
}

// A forked child shares the parent's sockets but not its threads: the parent's names and
// lookup connections are not the child's. Their binders are left alone, since releasing them
// would run the parent's destructors in the child.
void Registry::forkedChild() {
    for (auto& r : registrations_) {
        close(r.listenFd);
        (void)r.binder.release();
    }
    registrations_.clear();
    for (auto& [path, lookup] : lookups_) (void)lookup.root.release();
    lookups_.clear();
    if (wake_[0] >= 0) {
        close(wake_[0]);
        close(wake_[1]);
        wake_[0] = wake_[1] = -1;
    }
    mutex_.unlock();
}

// One lookup, done by the deadline; why is left empty when the name is simply not registered.
StrongRef lookUpOnce(const char* instance, Clock::time_point deadline, std::string* why) {
    auto entry = locate(instance, why);
    return entry ? Registry::get().check(*entry, deadline, why) : StrongRef();
}

void logLookupRefusal(const std::string& why, const char* instance) {
    logRefusal(why, "cannot look up " + quoted(instance));
}

// Looks the name up until the deadline (none: for as long as it takes), each attempt given the
// time left or, without a deadline, the wait of getService. What stands in the way is said once,
// and again only when it changes.
StrongRef lookUp(const char* instance, std::optional<Clock::time_point> deadline) {
    auto pause = std::chrono::milliseconds(5);
    std::string said;
    for (;;) {
        std::string why;
        const auto attemptEnd = deadline ? *deadline : Clock::now() + kGetServiceWait;
        if (StrongRef binder = lookUpOnce(instance, attemptEnd, &why)) return binder;
        if (!why.empty() && why != said) {
            logLookupRefusal(why, instance);
            said = why;
        }
        const auto now = Clock::now();
        if (!isValidName(instance) || (deadline && now >= *deadline)) return StrongRef();
        std::this_thread::sleep_for(deadline ? std::min<Clock::duration>(pause, *deadline - now)
                                             : pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

}  // namespace
}  // namespace binder_host::registry

namespace binder_host {

bool listServices(std::vector<std::string>* names, std::string* error) {
    names->clear();
    std::string ignored;
    std::string* why = error != nullptr ? error : &ignored;
    std::vector<registry::Entry> entries;
    if (!registry::listEntries(&entries, why)) return false;
    for (const auto& entry : entries) {
        if (registry::Registry::get().isLive(entry)) names->push_back(entry.name);
    }
    std::sort(names->begin(), names->end());
    return true;
}

std::vector<std::string> listServices() {
    std::vector<std::string> names;
    std::string why;
    if (!listServices(&names, &why)) registry::logRefusal(why, "cannot list services");
    return names;
}

}  // namespace binder_host

namespace registry = binder_host::registry;

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    std::string why = "no binder to register";
    binder_exception_t result = EX_ILLEGAL_ARGUMENT;
    if (binder != nullptr && binder_host::manifestAllows(binder, instance, &why)) {
        auto entry = registry::locate(instance, &why);
        if (entry) {
            result = registry::Registry::get().add(*entry, binder, &why);
        } else if (registry::isValidName(instance)) {
            result = EX_ILLEGAL_STATE;
        }
    }
    if (result != EX_NONE) {
        registry::logRefusal(why, "refusing to register " + registry::quoted(instance));
    }
    return result;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    std::string why;
    binder_host::StrongRef binder =
            registry::lookUpOnce(instance, registry::Clock::now() + registry::kCheckDeadline, &why);
    if (!binder && !why.empty()) registry::logLookupRefusal(why, instance);
    return binder.release();
}

AIBinder* AServiceManager_getService(const char* instance) {
    return registry::lookUp(instance, registry::Clock::now() + registry::kGetServiceWait).release();
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    return registry::lookUp(instance, std::nullopt).release();
}

// Without a device manifest, a name is declared while a live service holds it.
bool AServiceManager_isDeclared(const char* instance) {
    if (std::optional<bool> declared = binder_host::manifestDeclares(instance)) return *declared;
    std::string why;
    auto entry = registry::locate(instance, &why);
    return entry && registry::Registry::get().isLive(*entry);
}
