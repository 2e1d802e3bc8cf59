#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_shell.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_format.h"
#include "parcel_internal.h"

namespace binder_host {
struct Context;
struct Connection;
struct Channel;
}  // namespace binder_host

struct AIBinder_Class {
    std::string descriptor;
    // The interface token a request for this class starts with, as a vendor binder's request
    // carries it: the header words, then the descriptor as AParcel_writeString lays it out. A
    // request is started with one copy, and the receiving side checks it with one comparison.
    std::vector<uint8_t> token;
    AIBinder_Class_onCreate onCreate;
    AIBinder_Class_onDestroy onDestroy;
    AIBinder_Class_onTransact onTransact;
    AIBinder_onDump onDump = nullptr;
    AIBinder_handleShellCommand handleShellCommand = nullptr;
};

// Reference counting follows the device: strong references keep the object usable; weak ones
// keep only the memory, and a weak reference promotes while a strong one exists.
struct AIBinder {
    std::atomic<int32_t> strong{1};
    std::atomic<int32_t> weak{1};  // the strong references together hold one weak reference
    std::atomic<const AIBinder_Class*> clazz{nullptr};
    std::atomic<bool> vintf{false};

    explicit AIBinder(bool remote) : remote(remote) {}
    virtual ~AIBinder() = default;
    // Asked on every transaction, so a field rather than a virtual call.
    bool isRemote() const { return remote; }
    // Runs once, when the last strong reference goes.
    virtual void onLastStrongRef() = 0;

    bool tryIncStrong();
    void decWeak();

  private:
    const bool remote;
};

struct LocalBinder final : AIBinder {
    LocalBinder() : AIBinder(false) {}
    void* userData = nullptr;
    void onLastStrongRef() override;
};

// What the peer handed us for this handle is counted in the connection's object table.
struct RemoteBinder final : AIBinder {
    std::shared_ptr<binder_host::Connection> connection;
    // The connection's id, which also names the memory a request to this binder may write its
    // large data into (AParcel::destination).
    uint64_t connectionId = 0;
    uint64_t handle = 0;
    std::string descriptor;  // of the remote object, as its owner announced it
    std::atomic<bool> dead{false};

    RemoteBinder() : AIBinder(true) {}
    ~RemoteBinder() override;
    void onLastStrongRef() override;
};

namespace binder_host {

using wire::kDumpTransaction;
using wire::kPingTransaction;
using wire::kRootTransaction;
using wire::kShellTransaction;

// Who the current incoming transaction came from (the thread's own identity otherwise).
struct CallerIdentity {
    uid_t uid;
    pid_t pid;
};

// Serves one transaction on a local binder on the calling thread: checks the interface token
// for interface codes, answers the platform's own codes, then calls the class's hook. reply is
// filled only when STATUS_OK is returned. fds are taken by dump and shell requests.
binder_status_t transactLocal(LocalBinder* binder, transaction_code_t code, const AParcel* in,
                              AParcel* reply, binder_flags_t flags, const int* fds, size_t fdCount);
// The local half of AIBinder_transact: serves the request it takes and, when STATUS_OK is
// returned, gives the reply in *out. Takes no cleanup from its caller, so that the caller can
// jump to it.
binder_status_t transactLocal(LocalBinder* binder, transaction_code_t code, AParcel* request,
                              AParcel** out) noexcept;

// The arguments of a dump or shell request.
binder_status_t writeArgs(AParcel* parcel, const char** args, uint32_t count);

// The remote half of AIBinder_transact, AIBinder_ping, AIBinder_dump and shellCommand.
binder_status_t transactRemote(RemoteBinder* binder, transaction_code_t code, AParcel* in,
                               AParcel** reply, binder_flags_t flags, const int* fds = nullptr,
                               size_t fdCount = 0);

// Runs the death recipients linked to binder, once.
void notifyDeath(RemoteBinder* binder);
// Drops the links of a binder that is being destroyed.
void forgetDeathLinks(RemoteBinder* binder);

// Pushed while a thread serves an incoming transaction. channel is where a two-way call came
// from, on which calls nested in it travel; null for a one-way call, which nothing waits for.
class CallerScope {
  public:
    CallerScope(Connection* connection, Channel* channel, CallerIdentity identity);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

    Connection* connection;
    Channel* channel;
    CallerIdentity identity;
    CallerScope* outer;
};
CallerScope* currentCaller();

}  // namespace binder_host
