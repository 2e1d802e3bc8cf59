#pragma once

// The binders a connection carries: those this side exported to the peer (kept alive while the
// peer holds any reference), those it imported (remote binders), the root it offers, and the
// order of the frames that hand binders home against the releases that could overtake them.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binder_internal.h"
#include "frame_channel.h"
#include "mutex.h"
#include "strong_ref.h"

namespace binder_host {

// A release numbered past frames still on their way waits for them; a peer's frames in flight
// are few (a socket's worth, a call per channel), so a number further ahead than this of the
// first missing one, or more releases than this waiting, are a protocol error.
constexpr uint64_t kMaxOrderAhead = uint64_t{1} << 20;
constexpr size_t kMaxParkedReleases = 65536;

class ObjectTable {
  public:
    // connectionId: of the connection whose table this is, kept by the remote binders it makes.
    explicit ObjectTable(uint64_t connectionId) : connectionId_(connectionId) {}

    // What a closing connection lets go of, released by the caller with no lock held.
    struct Released {
        std::vector<StrongRef> dying;    // imports, whose death recipients run
        std::vector<StrongRef> dropped;  // exports and the root
    };

    // Writes parcel's binders as wire objects into frame, exporting this side's own; numbers
    // the frame when it hands a binder home. False once the table is closed.
    bool exportObjects(const AParcel& parcel, OutgoingFrame* frame) EXCLUDES(mutex_);
    // Resolves a received frame's objects into parcel and notes its number; self is the
    // connection that remote binders keep alive.
    FrameError resolve(RawFrame& frame, AParcel* parcel, const std::shared_ptr<Connection>& self)
            EXCLUDES(mutex_);
    // The binder a transaction names: an export, or the root for handle 0 (null if none).
    StrongRef target(uint64_t handle) EXCLUDES(mutex_);
    // Applies a release, or keeps it until every frame numbered before it has arrived.
    FrameError release(const wire::WireHeader& header, std::vector<StrongRef>* dropped)
            EXCLUDES(mutex_);
    // A remote binder going away: the references to give back for it and the release's number;
    // false when there is nothing to give back.
    bool forgetImport(RemoteBinder* binder, uint32_t* count, uint64_t* order) EXCLUDES(mutex_);

    // Whether either side holds a reference the other gave it, or a release waits.
    bool holdsReferences() EXCLUDES(mutex_);

    StrongRef exchangeRoot(StrongRef root) EXCLUDES(mutex_);
    Released close() EXCLUDES(mutex_);

  private:
    const uint64_t connectionId_;
    struct Export {
        StrongRef binder;  // one strong reference while the peer holds any
        uint64_t refs;
    };
    struct Import {
        RemoteBinder* binder;
        uint32_t transfers;  // references the peer handed us, given back in one release
    };
    struct ParkedRelease {
        uint64_t handle;
        uint32_t count;
    };

    bool isImportLocked(AIBinder* binder) const REQUIRES(mutex_);
    AIBinder* resolveOne(const wire::WireObject& object, std::string_view descriptor,
                         const std::shared_ptr<Connection>& self) REQUIRES(mutex_);
    void applyRelease(uint64_t handle, uint32_t count, std::vector<StrongRef>* dropped)
            REQUIRES(mutex_);
    FrameError noteArrival(uint64_t order, std::vector<StrongRef>* dropped) REQUIRES(mutex_);

    Mutex mutex_;
    bool closed_ GUARDED_BY(mutex_) = false;
    std::unordered_map<uint64_t, Export> exports_ GUARDED_BY(mutex_);
    std::unordered_map<AIBinder*, uint64_t> exportHandles_ GUARDED_BY(mutex_);
    uint64_t nextHandle_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Import> imports_ GUARDED_BY(mutex_);
    StrongRef root_ GUARDED_BY(mutex_);
    // Numbering of what this side sends, and what has arrived of the peer's: every number below
    // arrivedBelow_ has, and those in arrivedAbove_ too.
    uint64_t nextOrder_ GUARDED_BY(mutex_) = 1;
    uint64_t arrivedBelow_ GUARDED_BY(mutex_) = 1;
    std::set<uint64_t> arrivedAbove_ GUARDED_BY(mutex_);
    std::multimap<uint64_t, ParkedRelease> parked_ GUARDED_BY(mutex_);  // by number
};

}  // namespace binder_host
