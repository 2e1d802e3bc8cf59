#pragma once

// Host-only API of the Linux binder platform: contexts and the connections that join them.
// A context stands for one process's binder state (a process has one; tests may make several),
// contexts are joined by connections over Unix stream sockets, and a binder written into a
// parcel that crosses a connection arrives as a remote binder. Never part of a device build.

#include <android/binder_ibinder.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace binder_host {

struct Context;
struct Connection;

// The process's own context: the one the service manager and ABinderProcess_* work on.
Context* processContext();

// Another context, standing for a second process within this one (tests), its pool started.
// Incoming transactions are served on up to maxThreads threads of its own (at least one), across
// all its connections; a connection leases each calling thread a channel of its own, up to
// maxThreads (at least one) at once.
Context* Context_new(uint32_t maxThreads = 4);
// Closes every connection of the context (its peers see it die) and frees it.
void Context_delete(Context* context);

// Adopts fd, a connected AF_UNIX stream socket, as a connection of context. root, if not null,
// is offered to the peer as this end's root binder (the connection keeps a strong reference).
// Returns null (and closes fd) when the socket cannot be used.
Connection* Context_connect(Context* context, int fd, AIBinder* root);

// Replaces the root binder this end offers (null withdraws it).
void Connection_setRoot(Connection* connection, AIBinder* root);
// Fetches the root binder the peer offers: a new strong reference, or null when the peer offers
// none or is gone.
AIBinder* Connection_getRoot(Connection* connection);
// The same within timeout: a peer that does not answer in time has its connection closed
// (FrameError::kTimedOut) and gives null.
AIBinder* Connection_getRoot(Connection* connection, std::chrono::milliseconds timeout);
// Shuts the connection down as if the peer had died. The object stays valid until its context
// is deleted.
void Connection_close(Connection* connection);
bool Connection_isOpen(const Connection* connection);
// The channels this end has opened for its calling threads.
size_t Connection_channelCount(const Connection* connection);
// Gives up the caller's pointer, which must not be used after: once the connection has closed,
// its context drops it, and its descriptor closes when the last binder it carried is gone.
void Connection_forget(Connection* connection);

// Why a connection closed. The first four are outcomes of an ordinary life; every other
// reason is a fault of the peer: a broken frame or socket, a peer that stopped taking frames or
// answering (isPeerFault tells them apart).
enum class FrameError : uint32_t {
    kNone,        // still open
    kLocalClose,  // this side closed it (Connection_close, its context deleted)
    kPeerClosed,  // the peer closed its end between two frames
    kIdleClose,   // a listener's connection that held no references and carried no call a while
    // The peer's faults.
    kReceiveFailed,            // the socket reported an error
    kSendFailed,               // the peer stopped taking what this side sends
    kTimedOut,                 // the peer did not answer within the caller's deadline
    kTruncatedFrame,           // the peer closed its end in the middle of a frame
    kBadMagic,                 // the header does not start with the frame magic
    kUnknownFrameKind,         // the header names no known frame type
    kDataTooLarge,             // the data size is past the binder buffer
    kMisalignedData,           // the data size is not a multiple of 4
    kTooManyObjects,           // more objects than binder fields fit in the data
    kTooManyFds,               // more descriptors declared than a frame may carry
    kDescriptorBytesTooLarge,  // the interface descriptors together are past their limit
    kControlTruncated,         // ancillary data was cut short, or too many descriptors came
    kMissingFds,               // fewer descriptors arrived than the header declares
    kUndeclaredFds,            // descriptors arrived that no frame declares
    kObjectPastData,           // an object lies past the data, overlaps another or is unaligned
    kBadObjectKind,            // an object of no known kind
    kDescriptorTooLong,        // one interface descriptor is past its limit
    kDescriptorCountMismatch,  // the objects' descriptor sizes do not add up to the header's
    kUnknownHandle,            // a binder handed back that this side never exported
    kUnexpectedFrame,          // a frame of a kind this socket does not carry at this point
    kBadChannel,               // a channel opening without one peer stream socket, or bad doorbell
    kUnknownDataPlace,         // the header names no known place for its data
    kBadSharedMemory,          // shared memory not sealed against shrinking and growing, or too big
    kSharedDataPastMemory,     // shared data past the end of its memory, or with no memory shared
    kOrderTooFarAhead,  // a frame numbered far past the first missing one, or too many waiting
    kPastPeerMemory,    // a frame larger than all the memory one peer's frames may pin here
    kBadSegment,        // a segment of data in memory that is empty or lies past the data
};

namespace detail {

struct FrameErrorFacts {
    const char* name;  // null for a value that is no reason
    bool fault;
};

// Every reason's facts in one switch, which the compiler checks covers every reason.
constexpr FrameErrorFacts frameErrorFacts(FrameError error) {
    switch (error) {
        case FrameError::kNone:
            return {"None", false};
        case FrameError::kLocalClose:
            return {"LocalClose", false};
        case FrameError::kPeerClosed:
            return {"PeerClosed", false};
        case FrameError::kIdleClose:
            return {"IdleClose", false};
        case FrameError::kReceiveFailed:
            return {"ReceiveFailed", true};
        case FrameError::kSendFailed:
            return {"SendFailed", true};
        case FrameError::kTimedOut:
            return {"TimedOut", true};
        case FrameError::kTruncatedFrame:
            return {"TruncatedFrame", true};
        case FrameError::kBadMagic:
            return {"BadMagic", true};
        case FrameError::kUnknownFrameKind:
            return {"UnknownFrameKind", true};
        case FrameError::kDataTooLarge:
            return {"DataTooLarge", true};
        case FrameError::kMisalignedData:
            return {"MisalignedData", true};
        case FrameError::kTooManyObjects:
            return {"TooManyObjects", true};
        case FrameError::kTooManyFds:
            return {"TooManyFds", true};
        case FrameError::kDescriptorBytesTooLarge:
            return {"DescriptorBytesTooLarge", true};
        case FrameError::kControlTruncated:
            return {"ControlTruncated", true};
        case FrameError::kMissingFds:
            return {"MissingFds", true};
        case FrameError::kUndeclaredFds:
            return {"UndeclaredFds", true};
        case FrameError::kObjectPastData:
            return {"ObjectPastData", true};
        case FrameError::kBadObjectKind:
            return {"BadObjectKind", true};
        case FrameError::kDescriptorTooLong:
            return {"DescriptorTooLong", true};
        case FrameError::kDescriptorCountMismatch:
            return {"DescriptorCountMismatch", true};
        case FrameError::kUnknownHandle:
            return {"UnknownHandle", true};
        case FrameError::kUnexpectedFrame:
            return {"UnexpectedFrame", true};
        case FrameError::kBadChannel:
            return {"BadChannel", true};
        case FrameError::kUnknownDataPlace:
            return {"UnknownDataPlace", true};
        case FrameError::kBadSharedMemory:
            return {"BadSharedMemory", true};
        case FrameError::kSharedDataPastMemory:
            return {"SharedDataPastMemory", true};
        case FrameError::kOrderTooFarAhead:
            return {"OrderTooFarAhead", true};
        case FrameError::kPastPeerMemory:
            return {"PastPeerMemory", true};
        case FrameError::kBadSegment:
            return {"BadSegment", true};
    }
    return {nullptr, false};
}

// The reasons are numbered from 0 without gaps: the count is the first number without a name.
constexpr size_t countFrameErrors() {
    size_t count = 0;
    while (frameErrorFacts(static_cast<FrameError>(count)).name != nullptr) ++count;
    return count;
}

}  // namespace detail

constexpr size_t kFrameErrorCount = detail::countFrameErrors();
constexpr bool isPeerFault(FrameError reason) {
    return detail::frameErrorFacts(reason).fault;
}
// The enumerator's name without its k, e.g. "TruncatedFrame"; "Unknown" for no reason.
const char* frameErrorName(FrameError error);
// Connections of this process closed for reason so far.
uint64_t closedConnectionCount(FrameError reason);
FrameError Connection_closeReason(const Connection* connection);

// Data of at least this many bytes (a two-way transaction's or a reply's) travels through memory
// shared beside the socket, when such memory can be made; SIZE_MAX keeps all data on the socket.
void setSharedDataThreshold(size_t bytes);
size_t sharedDataThreshold();
// Frames received so far whose data came in shared memory.
uint64_t sharedDataFrameCount();
// Bytes that peers' frames being received pin in this process now, all peers together (each
// peer's are bounded by one binder buffer).
size_t peerPinnedBytes();

// How long a binder thread that served a call stays with that caller's channel for its next
// call (250 ms). It leaves sooner when the pool has no other thread left to serve the rest.
void setCallerLinger(std::chrono::milliseconds linger);

// The names registered with AServiceManager_addService whose sockets answer, sorted; stale
// entries of dead processes are left out. A registry that cannot be read lists nothing, and
// says why on stderr.
std::vector<std::string> listServices();
// The same, with whether the registry could be read: false, with the reason in words in error
// (when not null), for a registry that is refused or unreadable; names is empty then.
bool listServices(std::vector<std::string>* names, std::string* error);

// Two contexts joined by a socketpair inside this process: every proxy path can be tested
// against a real remote binder without a second process. The service side offers its root.
class ContextPair {
  public:
    ContextPair(uint32_t maxThreads = 4);
    ~ContextPair();
    ContextPair(const ContextPair&) = delete;
    ContextPair& operator=(const ContextPair&) = delete;

    // local lives in the service context; the result is a new strong reference to a remote
    // binder for it in the client context (null if local is null or the pair is closed).
    AIBinder* remoteOf(AIBinder* local);
    // Makes the service context go away as a process would die.
    void killService();

    Context* service() const { return service_; }
    Context* client() const { return client_; }
    Connection* serviceEnd() const { return serviceEnd_; }
    Connection* clientEnd() const { return clientEnd_; }

  private:
    Context* service_;
    Context* client_;
    Connection* serviceEnd_ = nullptr;
    Connection* clientEnd_ = nullptr;
};

// Sends a shell command to binder's object (a device's `cmd`): the three descriptors are lent
// for the call, the arguments are copied.
binder_status_t shellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                             uint32_t argc);

// Stability recorded per binder, observable by tests (a device keeps it in the binder object).
bool isVintfStable(const AIBinder* binder);

// The process binder buffer a device has (1 MiB minus two pages); one-way calls get half.
constexpr size_t kBinderBufferBytes = 1024 * 1024 - 2 * 4096;

// ---- Recording of transactions (binder_host/recording.h has the format and its reader) ----

// A recording's size cap unless its starter names another (BINDER_HOST_RECORD_LIMIT for the
// one BINDER_HOST_RECORD starts).
constexpr uint64_t kDefaultRecordingCapBytes = 64 * 1024 * 1024;

// Writes every transaction this process sends to or serves on binder (on any binder when null)
// to fd, which stays the caller's. Before the next record would take the recording past
// capBytes, it stops with a last record and a message on stderr saying so; the process goes on.
// packageHash, if not null, goes into the recording's header. STATUS_BAD_VALUE for a negative
// fd or a cap too small for the header, STATUS_ALREADY_EXISTS when binder is recorded already,
// STATUS_FAILED_TRANSACTION when fd cannot be written.
binder_status_t Recording_start(AIBinder* binder, int fd,
                                uint64_t capBytes = kDefaultRecordingCapBytes,
                                const char* packageHash = nullptr);
// Stops the recording that Recording_start began on binder; STATUS_NAME_NOT_FOUND when none.
binder_status_t Recording_stop(AIBinder* binder);
// Opens path for a recording, empty, readable by this user only (recordings hold whatever the
// transactions carried, auth tokens included): created if missing; refused, with the reason
// in *error, when it is a link, not a plain file, or another user's. -1 on refusal.
int openRecordingFile(const char* path, std::string* error);

}  // namespace binder_host
