// Binder objects of the host platform: classes, local and remote binders, references, local
// transactions and death recipients.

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
#include "output_pump.h"
#include "recording.h"

using binder_host::CallerScope;
using binder_host::OutputPump;

namespace {

// Token words ahead of the descriptor, as a device writes them.
constexpr int32_t kStrictModeHeader = static_cast<int32_t>(0x80000000u);
constexpr int32_t kWorkSourceUnset = -1;
constexpr int32_t kVendorHeader = 0x564e4452;  // 'VNDR'
constexpr int32_t kSystemHeader = 0x53595354;  // 'SYST'
// Reserved past the token in a new request, enough for the arguments of most calls.
constexpr size_t kArgumentRoom = 64;

// Writes the text into a scratch parcel and copies out the bytes, so the result has exactly the
// layout AParcel_writeString produces. That lets a request be built with memcpy and checked with
// memcmp, without converting the descriptor again on each call.
std::vector<uint8_t> utf16TokenOf(const std::string& text) {
    AParcel scratch;
    AParcel_writeString(&scratch, text.data(), static_cast<int32_t>(text.size()));
    return {scratch.data.data(), scratch.data.data() + scratch.data.size()};
}

thread_local CallerScope* tCaller = nullptr;

}  // namespace

// ---- reference counting ----

bool AIBinder::tryIncStrong() {
    // A count that has reached 0 must not rise again, because onLastStrongRef may already have
    // run. A plain fetch_add could revive such a binder, so the count is raised only from a
    // positive value. A failed exchange reloads current, and the loop tests it afresh.
    int32_t current = strong.load(std::memory_order_relaxed);
    while (current > 0) {
        if (strong.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

// The weak count decides when the memory goes. The strong references together hold one weak count,
// which AIBinder_decStrong gives up after the last of them, so a binder can outlive its user data
// while an AIBinder_Weak still points to it.
void AIBinder::decWeak() {
    if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Ends the user's object but not the binder, whose memory stays until decWeak frees it. userData
// is cleared before onDestroy runs, so the binder no longer points at an object being destroyed.
void LocalBinder::onLastStrongRef() {
    const AIBinder_Class* cls = clazz.load(std::memory_order_relaxed);
    void* data = std::exchange(userData, nullptr);
    if (cls->onDestroy != nullptr) cls->onDestroy(data);
}

void AIBinder_incStrong(AIBinder* binder) {
    // Relaxed order is enough: the caller must already hold a strong reference, so the count is
    // above 0 and nothing is published by raising it.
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

// Gives a snapshot that other threads may change at once, so it suits diagnostics and not
// decisions. -1 marks a null binder.
int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return binder == nullptr ? -1 : binder->strong.load(std::memory_order_relaxed);
}

// Owns one weak count: the binder's memory stays valid while this exists, but its user data may be
// gone.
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

// Success gives the caller a new strong reference to release with AIBinder_decStrong. Null means
// that the last strong reference has gone; the weak object itself stays usable either way.
AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return nullptr;
    return weakBinder->binder->tryIncStrong() ? weakBinder->binder : nullptr;
}

// ---- classes and binders ----

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    // onTransact is required because transactLocal calls it without a check. onCreate and
    // onDestroy may be null, and their callers test for that.
    if (interfaceDescriptor == nullptr || onTransact == nullptr) return nullptr;
    // Classes live as long as the process, as on a device.
    auto* cls = new AIBinder_Class{interfaceDescriptor, utf16TokenOf(interfaceDescriptor), onCreate,
                                   onDestroy, onTransact};
    return cls;
}

// A plain store with no lock, so it belongs in the setup of the class, before other threads use
// its binders.
void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    if (clazz != nullptr) clazz->onDump = onDump;
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
    if (clazz != nullptr) clazz->handleShellCommand = handleShellCommand;
}

// The string belongs to the class, which is not freed, so the pointer stays good for the life of
// the process.
const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz == nullptr ? nullptr : clazz->descriptor.c_str();
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) return nullptr;
    auto* binder = new LocalBinder;
    binder->clazz.store(clazz, std::memory_order_relaxed);
    // Without an onCreate, args itself becomes the user data and is what onDestroy later receives.
    binder->userData = clazz->onCreate != nullptr ? clazz->onCreate(args) : args;
    return binder;
}

// A remote binder has no user data here, because the object lives with the peer.
void* AIBinder_getUserData(AIBinder* binder) {
    if (binder == nullptr || binder->isRemote()) return nullptr;
    return static_cast<LocalBinder*>(binder)->userData;
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (binder == nullptr || clazz == nullptr) return false;
    // A local binder fits only the very class it was created with: a second class defined with the
    // same descriptor is refused. A remote binder is matched by descriptor text instead.
    if (!binder->isRemote()) return binder->clazz.load(std::memory_order_relaxed) == clazz;
    auto* remote = static_cast<RemoteBinder*>(binder);
    if (remote->descriptor != clazz->descriptor) return false;
    const AIBinder_Class* expected = nullptr;
    // A remote binder takes the first matching class; a later class of the same descriptor
    // still fits it.
    remote->clazz.compare_exchange_strong(expected, clazz, std::memory_order_acq_rel);
    return true;
}

// The acquire load pairs with the exchange in AIBinder_associateClass. The result is null for a
// remote binder that has not been associated yet.
const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return binder == nullptr ? nullptr : binder->clazz.load(std::memory_order_acquire);
}

bool AIBinder_isRemote(const AIBinder* binder) {
    return binder != nullptr && binder->isRemote();
}

// A local binder counts as alive for as long as it exists. A remote one does until notifyDeath
// sets its dead flag, so true may be out of date by the time the caller acts on it.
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

// ---- transactions ----

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* cls = binder->clazz.load(std::memory_order_acquire);
    if (cls == nullptr) return STATUS_INVALID_OPERATION;
    binder_host::ParcelPtr parcel(AParcel_create());
    if (parcel == nullptr) return STATUS_NO_MEMORY;
    const int32_t words[] = {kStrictModeHeader, kWorkSourceUnset,
                             binder->vintf.load(std::memory_order_relaxed) || binder->isRemote()
                                     ? kVendorHeader
                                     : kSystemHeader};
    const std::vector<uint8_t>& descriptor = cls->tokenDescriptor;
    const size_t tokenSize = sizeof words + descriptor.size();
    try {
        parcel->data.reserve(tokenSize + kArgumentRoom);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    parcel->data.resize(tokenSize);  // within the block reserved
    std::memcpy(parcel->data.data(), words, sizeof words);
    std::memcpy(parcel->data.data() + sizeof words, descriptor.data(), descriptor.size());
    parcel->pos = tokenSize;
    if (binder->isRemote()) {
        parcel->destination = binder_host::dataOwnerOf(static_cast<RemoteBinder*>(binder));
    }
    *in = parcel.release();
    return STATUS_OK;
}

namespace {

// Positions the request after a valid interface token for cls, or refuses it.
binder_status_t enforceInterface(const AParcel* in, const AIBinder_Class* cls) {
    constexpr size_t kWords = 3 * sizeof(int32_t);
    const size_t start = in->pos;
    const size_t end = start + kWords + cls->tokenDescriptor.size();
    if (end > in->data.size()) return STATUS_BAD_TYPE;
    binder_host::settleDeferred(in, start, end - start);
    int32_t partition;
    std::memcpy(&partition, in->data.data() + start + 2 * sizeof(int32_t), sizeof partition);
    if (partition != kVendorHeader && partition != kSystemHeader) return STATUS_BAD_TYPE;
    if (std::memcmp(in->data.data() + start + kWords, cls->tokenDescriptor.data(),
                    cls->tokenDescriptor.size()) != 0) {
        return STATUS_BAD_TYPE;
    }
    for (const auto& object : in->objects) {
        if (object.offset >= start && object.offset < end) return STATUS_BAD_TYPE;
    }
    in->pos = end;
    return STATUS_OK;
}

// Reads the argument strings of a dump or shell request.
binder_status_t readArgs(const AParcel* in, std::vector<std::string>* args,
                         std::vector<const char*>* argv) {
    int32_t count = 0;
    if (binder_status_t status = AParcel_readInt32(in, &count); status != STATUS_OK) {
        return status;
    }
    if (count < 0 || count > AParcel_getDataSize(in) / 4) {
        return STATUS_BAD_VALUE;
    }
    args->resize(static_cast<size_t>(count));
    for (auto& arg : *args) {
        binder_status_t status =
                AParcel_readString(in, &arg, [](void* data, int32_t length, char** buffer) {
                    if (length <= 0) return false;
                    auto* text = static_cast<std::string*>(data);
                    text->resize(static_cast<size_t>(length - 1));
                    *buffer = text->data();
                    return true;
                });
        if (status != STATUS_OK) return status;
    }
    argv->clear();
    for (const auto& arg : *args) argv->push_back(arg.c_str());
    return STATUS_OK;
}

// Writes the layout readArgs expects: the count, then each string. A null args is accepted when
// count is 0. After a failure the parcel holds a partial list and must be dropped, as
// sendFdRequest does.
binder_status_t writeArgs(AParcel* parcel, const char** args, uint32_t count) {
    if (count > 0 && args == nullptr) return STATUS_UNEXPECTED_NULL;
    binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count && status == STATUS_OK; ++i) {
        if (args[i] == nullptr) return STATUS_UNEXPECTED_NULL;
        status = AParcel_writeString(parcel, args[i], static_cast<int32_t>(std::strlen(args[i])));
    }
    return status;
}

}  // namespace

binder_status_t binder_host::transactLocal(LocalBinder* binder, transaction_code_t code,
                                           const AParcel* in, AParcel* reply, binder_flags_t,
                                           const int* fds, size_t fdCount) {
    const AIBinder_Class* cls = binder->clazz.load(std::memory_order_relaxed);
    if (code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION) {
        if (binder_status_t status = enforceInterface(in, cls); status != STATUS_OK) {
            return status;
        }
        return cls->onTransact(binder, code, in, reply);
    }
    switch (code) {
        case kPingTransaction:
            return STATUS_OK;
        case kDumpTransaction:
        case kShellTransaction: {
            const size_t needed = code == kDumpTransaction ? 1 : 3;
            if (fdCount != needed) return STATUS_BAD_VALUE;
            std::vector<std::string> args;
            std::vector<const char*> argv;
            if (binder_status_t status = readArgs(in, &args, &argv); status != STATUS_OK) {
                return status;
            }
            if (code == kDumpTransaction) {
                if (cls->onDump == nullptr) return STATUS_OK;
                OutputPump out(fds[0]);
                return cls->onDump(binder, out.fd(), argv.data(),
                                   static_cast<uint32_t>(argv.size()));
            }
            if (cls->handleShellCommand == nullptr) return STATUS_OK;
            OutputPump out(fds[1]);
            OutputPump err(fds[2]);
            return cls->handleShellCommand(binder, fds[0], out.fd(), err.fd(), argv.data(),
                                           static_cast<uint32_t>(argv.size()));
        }
        default:
            // Outside the interface range only the platform's own codes mean anything.
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    binder_host::ParcelPtr request(std::exchange(*in, nullptr));
    if (binder == nullptr || request == nullptr || out == nullptr) return STATUS_UNEXPECTED_NULL;
    if (binder->isRemote()) {
        return binder_host::transactRemote(static_cast<RemoteBinder*>(binder), code, request.get(),
                                           out, flags);
    }
    binder_host::ParcelPtr reply(AParcel_create());
    if (reply == nullptr) return STATUS_NO_MEMORY;
    request->pos = 0;
    binder_status_t status = binder_host::transactLocal(
            static_cast<LocalBinder*>(binder), code, request.get(), reply.get(), flags, nullptr, 0);
    if (status == STATUS_OK) {
        reply->pos = 0;
        *out = reply.release();
    }
    return status;
}

binder_status_t AIBinder_ping(AIBinder* binder) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    // A local binder needs no round trip, as its object is in this process. For a remote one the
    // status of an empty call is the answer, and the reply is thrown away.
    if (!binder->isRemote()) return STATUS_OK;
    AParcel request;
    AParcel* reply = nullptr;
    binder_status_t status = binder_host::transactRemote(
            static_cast<RemoteBinder*>(binder), binder_host::kPingTransaction, &request, &reply, 0);
    AParcel_delete(reply);
    return status;
}

namespace {

// Shared path of dump and shell commands: packs the arguments, then sends them with the
// descriptors to the local or the remote binder. Only the status comes back to the caller, as any
// reply is discarded.
binder_status_t sendFdRequest(AIBinder* binder, transaction_code_t code, const int* fds,
                              size_t fdCount, const char** args, uint32_t count) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    AParcel request;
    if (binder_status_t status = writeArgs(&request, args, count); status != STATUS_OK) {
        return status;
    }
    // readArgs reads from the current position, which writing has left at the end.
    request.pos = 0;
    if (!binder->isRemote()) {
        AParcel reply;
        return binder_host::transactLocal(static_cast<LocalBinder*>(binder), code, &request, &reply,
                                          0, fds, fdCount);
    }
    AParcel* reply = nullptr;
    binder_status_t status = binder_host::transactRemote(static_cast<RemoteBinder*>(binder), code,
                                                         &request, &reply, 0, fds, fdCount);
    AParcel_delete(reply);
    return status;
}

}  // namespace

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    // The address of the parameter serves as an array of one descriptor, valid until the call
    // returns.
    return sendFdRequest(binder, binder_host::kDumpTransaction, &fd, 1, args, numArgs);
}

binder_status_t binder_host::shellCommand(AIBinder* binder, int in, int out, int err,
                                          const char** argv, uint32_t argc) {
    // The order matters: transactLocal hands these to the shell handler by position.
    const int fds[] = {in, out, err};
    return sendFdRequest(binder, kShellTransaction, fds, 3, argv, argc);
}

// ---- calling identity ----

binder_host::CallerScope::CallerScope(Connection* connection, Channel* channel,
                                      CallerIdentity identity)
    : connection(connection), channel(channel), identity(identity), outer(tCaller) {
    // Scopes on one thread form a stack through outer. A call served while another is in progress
    // hides the earlier caller's identity, and the destructor brings it back, so scopes must end
    // in reverse order on the thread that made them.
    tCaller = this;
}

binder_host::CallerScope::~CallerScope() {
    tCaller = outer;
}

binder_host::CallerScope* binder_host::currentCaller() {
    return tCaller;
}

uid_t AIBinder_getCallingUid() {
    // Outside a served call there is no caller, so the process's own uid is reported, and likewise
    // its pid below.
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

// Both pointers are raw and hold no reference. AIBinder_DeathRecipient_delete and forgetDeathLinks
// remove the entries before either side is freed.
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
