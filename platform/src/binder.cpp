// Binder objects of the host platform: local and remote binders, their classes and references,
// the calling identity and death recipients. Transactions are built and served in
// transaction.cpp and sent in client_calls.cpp, above the parcels and the transport.

#include <android/binder_ibinder.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>
#include <binder_host/binder_host.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "binder_internal.h"
#include "mutex.h"
#include "recording.h"

using binder_host::CallerScope;

namespace {

thread_local CallerScope* tCaller = nullptr;

}  // namespace

// ---- reference counting ----

bool AIBinder::tryIncStrong() {
    int32_t current = strong.load(std::memory_order_relaxed);
    while (current > 0) {
        if (strong.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

void AIBinder::decWeak() {
    if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void LocalBinder::onLastStrongRef() {
    const AIBinder_Class* cls = clazz.load(std::memory_order_relaxed);
    void* data = std::exchange(userData, nullptr);
    if (cls->onDestroy != nullptr) cls->onDestroy(data);
}

void AIBinder_incStrong(AIBinder* binder) {
    if (binder != nullptr) binder->strong.fetch_add(1, std::memory_order_relaxed);
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder == nullptr) return;
    if (binder->strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (binder_host::recording::active()) binder_host::recording::forget(binder);
        binder->onLastStrongRef();
        binder->decWeak();
    }
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return binder == nullptr ? -1 : binder->strong.load(std::memory_order_relaxed);
}

struct AIBinder_Weak {
    AIBinder* binder;
};

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    binder->weak.fetch_add(1, std::memory_order_relaxed);
    return new AIBinder_Weak{binder};
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return;
    weakBinder->binder->decWeak();
    delete weakBinder;
}

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return nullptr;
    return weakBinder->binder->tryIncStrong() ? weakBinder->binder : nullptr;
}

// ---- classes and binders ----

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz != nullptr) clazz->onDump = onDump;
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
    if (clazz != nullptr) clazz->handleShellCommand = handleShellCommand;
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz == nullptr ? nullptr : clazz->descriptor.c_str();
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) return nullptr;
    auto* binder = new LocalBinder;
    binder->clazz.store(clazz, std::memory_order_relaxed);
    binder->userData = clazz->onCreate != nullptr ? clazz->onCreate(args) : args;
    return binder;
}

void* AIBinder_getUserData(AIBinder* binder) {
    if (binder == nullptr || binder->isRemote()) return nullptr;
    return static_cast<LocalBinder*>(binder)->userData;
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (binder == nullptr || clazz == nullptr) return false;
    if (!binder->isRemote()) return binder->clazz.load(std::memory_order_relaxed) == clazz;
    auto* remote = static_cast<RemoteBinder*>(binder);
    if (remote->descriptor != clazz->descriptor) return false;
    const AIBinder_Class* expected = nullptr;
    // A remote binder takes the first matching class; a later class of the same descriptor
    // still fits it.
    remote->clazz.compare_exchange_strong(expected, clazz, std::memory_order_acq_rel);
    return true;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return binder == nullptr ? nullptr : binder->clazz.load(std::memory_order_acquire);
}

bool AIBinder_isRemote(const AIBinder* binder) {
    return binder != nullptr && binder->isRemote();
}

bool AIBinder_isAlive(const AIBinder* binder) {
    if (binder == nullptr) return false;
    if (!binder->isRemote()) return true;
    return !static_cast<const RemoteBinder*>(binder)->dead.load(std::memory_order_acquire);
}

void AIBinder_markVintfStability(AIBinder* binder) {
    if (binder != nullptr) binder->vintf.store(true, std::memory_order_relaxed);
}

bool binder_host::isVintfStable(const AIBinder* binder) {
    return binder != nullptr && binder->vintf.load(std::memory_order_relaxed);
}

// ---- calling identity ----

binder_host::CallerScope::CallerScope(Connection* connection, Channel* channel,
                                      CallerIdentity identity)
    : connection(connection), channel(channel), identity(identity), outer(tCaller) {
    tCaller = this;
}

binder_host::CallerScope::~CallerScope() {
    tCaller = outer;
}

binder_host::CallerScope* binder_host::currentCaller() {
    return tCaller;
}

uid_t AIBinder_getCallingUid() {
    return tCaller != nullptr ? tCaller->identity.uid : getuid();
}

pid_t AIBinder_getCallingPid() {
    return tCaller != nullptr ? tCaller->identity.pid : getpid();
}

// ---- death recipients ----

namespace {

// Links are few and change rarely; one lock keeps binder and recipient sides consistent.
// Constant-initialised with nothing to destroy, so any static's constructor or destructor may link.
binder_host::Mutex gDeathMutex;

}  // namespace

// A recipient whose notice is being delivered stays alive until the notice returns: deleting it
// meanwhile waits for that (or, from inside its own notice, leaves the freeing to the notice).
struct AIBinder_DeathRecipient {
    AIBinder_DeathRecipient_onBinderDied onDied;
    AIBinder_DeathRecipient_onBinderUnlinked onUnlinked GUARDED_BY(gDeathMutex) = nullptr;
    int delivering GUARDED_BY(gDeathMutex) = 0;    // notices under way
    bool deleted GUARDED_BY(gDeathMutex) = false;  // deleted from inside one of them
};

namespace {

struct DeathLink {
    RemoteBinder* binder;
    AIBinder_DeathRecipient* recipient;
    void* cookie;
};

thread_local AIBinder_DeathRecipient* tDelivering = nullptr;

binder_host::CondVar& deliveryDone() {
    static auto* done = new binder_host::CondVar;
    return *done;
}

std::vector<DeathLink>& deathLinks() REQUIRES(gDeathMutex) {
    static auto* links = new std::vector<DeathLink>;
    return *links;
}

// A link that has ended, with what its recipient runs for it; taken under the links' lock, run
// without it.
struct EndedLink {
    AIBinder_DeathRecipient_onBinderUnlinked onUnlinked;
    void* cookie;

    explicit EndedLink(const DeathLink& link) REQUIRES(gDeathMutex)
        : onUnlinked(link.recipient->onUnlinked), cookie(link.cookie) {}
    void run() const {
        if (onUnlinked != nullptr) onUnlinked(cookie);
    }
};

// Removes the links that match and returns them as ended.
template <typename Match>
std::vector<EndedLink> removeLinks(Match match) REQUIRES(gDeathMutex) {
    std::vector<EndedLink> ended;
    auto& links = deathLinks();
    auto kept = std::stable_partition(links.begin(), links.end(),
                                      [&](const DeathLink& l) { return !match(l); });
    for (auto it = kept; it != links.end(); ++it) ended.emplace_back(*it);
    links.erase(kept, links.end());
    return ended;
}

void runEnded(const std::vector<EndedLink>& ended) {
    for (const EndedLink& link : ended) link.run();
}

}  // namespace

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
        AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    return new AIBinder_DeathRecipient{onBinderDied};
}

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
    if (recipient == nullptr) return;
    binder_host::MutexLock lock(gDeathMutex);
    recipient->onUnlinked = onUnlinked;
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    std::vector<EndedLink> ended;
    {
        binder_host::MutexLock lock(gDeathMutex);
        ended = removeLinks([&](const DeathLink& l) { return l.recipient == recipient; });
    }
    runEnded(ended);
    {
        binder_host::MutexLock lock(gDeathMutex);
        if (tDelivering == recipient) {
            recipient->deleted = true;  // freed when the notice under way returns
            return;
        }
        while (recipient->delivering != 0 || recipient->deleted) deliveryDone().wait(gDeathMutex);
    }
    delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->isRemote()) return STATUS_INVALID_OPERATION;
    auto* remote = static_cast<RemoteBinder*>(binder);
    binder_host::MutexLock lock(gDeathMutex);
    if (remote->dead.load(std::memory_order_acquire)) return STATUS_DEAD_OBJECT;
    deathLinks().push_back({remote, recipient, cookie});
    return STATUS_OK;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->isRemote()) return STATUS_INVALID_OPERATION;
    std::optional<EndedLink> ended;
    {
        binder_host::MutexLock lock(gDeathMutex);
        auto& links = deathLinks();
        auto it = std::find_if(links.begin(), links.end(), [&](const DeathLink& l) {
            return l.binder == binder && l.recipient == recipient && l.cookie == cookie;
        });
        if (it == links.end()) return STATUS_NAME_NOT_FOUND;
        ended.emplace(*it);
        links.erase(it);
    }
    ended->run();
    return STATUS_OK;
}

void binder_host::notifyDeath(RemoteBinder* binder) {
    std::vector<DeathLink> fired;
    {
        binder_host::MutexLock lock(gDeathMutex);
        if (binder->dead.exchange(true, std::memory_order_acq_rel)) return;
        auto& links = deathLinks();
        auto mid = std::stable_partition(links.begin(), links.end(),
                                         [&](const DeathLink& l) { return l.binder != binder; });
        fired.assign(mid, links.end());
        links.erase(mid, links.end());
        for (const auto& link : fired) ++link.recipient->delivering;
    }
    // Recipients may unlink, delete themselves or call back into the platform: no lock held.
    for (const auto& link : fired) {
        bool deleted;
        std::optional<EndedLink> ended;
        {
            binder_host::MutexLock lock(gDeathMutex);
            deleted = link.recipient->deleted;  // by an earlier notice of this delivery
            ended.emplace(link);
        }
        AIBinder_DeathRecipient* const outer = std::exchange(tDelivering, link.recipient);
        if (!deleted) link.recipient->onDied(link.cookie);
        ended->run();  // the link ends with its notice, delivered or not
        tDelivering = outer;
        binder_host::MutexLock lock(gDeathMutex);
        if (--link.recipient->delivering == 0 && link.recipient->deleted) {
            delete link.recipient;
        } else {
            deliveryDone().notifyAll();
        }
    }
}

// Called when a remote binder is destroyed: its links can never fire.
void binder_host::forgetDeathLinks(RemoteBinder* binder) {
    std::vector<EndedLink> ended;
    {
        binder_host::MutexLock lock(gDeathMutex);
        ended = removeLinks([&](const DeathLink& l) { return l.binder == binder; });
    }
    runEnded(ended);
}
