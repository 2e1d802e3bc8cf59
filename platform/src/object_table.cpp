// A connection's object table: its exports, imports and root, and the order of the frames that
// hand binders home.

#include "object_table.h"

#include <algorithm>

namespace binder_host {

using namespace wire;

namespace {

// A remote binder carries the descriptor its peer sent, a local one takes it from its class. The
// class pointer is used unchecked, so a local binder must have one before it is sent.
const std::string& descriptorOf(AIBinder* binder) {
    return binder->isRemote() ? static_cast<RemoteBinder*>(binder)->descriptor
                              : binder->clazz.load(std::memory_order_relaxed)->descriptor;
}

}  // namespace

// A binder this table imported goes home as the peer's own; any other binder is exported.
bool ObjectTable::isImportLocked(AIBinder* binder) const {
    if (binder == nullptr || !binder->isRemote()) return false;
    auto it = imports_.find(static_cast<RemoteBinder*>(binder)->handle);
    // The handle alone proves nothing: a remote binder of another connection may carry the same
    // number as an import here. Comparing pointers tells them apart, and the foreign one is then
    // exported like a local binder.
    return it != imports_.end() && it->second.binder == binder;
}

// Adds one WireObject per parcel object, in the parcel's order, and counts a reference for each
// binder exported. Once the table is closed it returns false and leaves the frame as it was.
bool ObjectTable::exportObjects(const AParcel& parcel, OutgoingFrame* frame) {
    MutexLock lock(mutex_);
    if (closed_) return false;
    bool handsHome = false;
    for (const auto& object : parcel.objects) {
        WireObject out{object.offset, kNullBinder, 0, 0, 0};
        AIBinder* binder = object.binder;
        if (isImportLocked(binder)) {
            out.kind = kReceiverBinder;
            out.handle = static_cast<RemoteBinder*>(binder)->handle;
            handsHome = true;
        } else if (binder != nullptr) {
            out.kind = kSenderBinder;
            // A binder exported before keeps its handle. With nextHandle_ at 7, the first sending
            // takes 7 and moves it to 8; a second finds 7 again and brings refs to 2, so the peer
            // must give back 2 to end the export.
            auto [it, added] = exportHandles_.try_emplace(binder, nextHandle_);
            if (added) {
                ++nextHandle_;
                exports_.emplace(it->second, Export{StrongRef::acquire(binder), 0});
            }
            out.handle = it->second;
            ++exports_[it->second].refs;
            const std::string& descriptor = descriptorOf(binder);
            out.descriptorSize = static_cast<uint32_t>(descriptor.size());
            frame->descriptors.append(descriptor.data(), descriptor.size());
        }
        frame->objects.push_back(out);
    }
    // One number covers the frame, however many binders go home in it. It is drawn under the same
    // lock as the import lookup, so a later forgetImport of such a binder gets a higher number and
    // its release cannot overtake this frame.
    if (handsHome) frame->header.order = nextOrder_++;
    return true;
}

// The descriptor is copied only for a new import: one found again keeps its own.
AIBinder* ObjectTable::resolveOne(const WireObject& object, std::string_view descriptor,
                                  const std::shared_ptr<Connection>& self) {
    // The result carries a strong reference for the caller. A handle that is not exported, or no
    // longer, gives null, which resolve turns into kUnknownHandle.
    if (object.kind == kReceiverBinder) {
        auto it = exports_.find(object.handle);
        if (it == exports_.end()) return nullptr;
        AIBinder* binder = it->second.binder.get();
        AIBinder_incStrong(binder);
        return binder;
    }
    auto it = imports_.find(object.handle);
    // An entry can outlive its binder's last strong reference until forgetImport removes it. Then
    // tryIncStrong fails and a new RemoteBinder takes over the handle below.
    if (it != imports_.end() && it->second.binder->tryIncStrong()) {
        ++it->second.transfers;
        return it->second.binder;
    }
    auto* remote = new RemoteBinder;
    remote->connection = self;
    remote->connectionId = connectionId_;
    remote->handle = object.handle;
    remote->descriptor.assign(descriptor.data(), descriptor.size());
    // The entry holds a plain pointer, so the table does not keep its imports alive.
    imports_[object.handle] = Import{remote, 1};
    return remote;
}

FrameError ObjectTable::resolve(RawFrame& frame, AParcel* parcel,
                                const std::shared_ptr<Connection>& self) {
    std::vector<StrongRef> dropped;  // released after the lock, by its destructor
    MutexLock lock(mutex_);
    size_t descriptorAt = 0;
    parcel->objects.reserve(frame.objects.size());
    for (const auto& object : frame.objects) {
        AIBinder* binder = nullptr;
        if (object.kind != kNullBinder) {
            binder = resolveOne(object,
                                std::string_view(frame.descriptors.data() + descriptorAt,
                                                 object.descriptorSize),
                                self);
            if (binder == nullptr) return FrameError::kUnknownHandle;
        }
        // Descriptors lie back to back: sizes 10, 0 and 12 start at 0, 10 and 10. Nothing here
        // checks the bounds, so the sizes must have been checked against the frame's bytes before.
        descriptorAt += object.descriptorSize;
        parcel->objects.push_back({object.offset, binder});
    }
    // Only now may the releases that waited for this frame go: its binders are held.
    return frame.header.order != 0 ? noteArrival(frame.header.order, &dropped) : FrameError::kNone;
}

StrongRef ObjectTable::target(uint64_t handle) {
    MutexLock lock(mutex_);
    if (handle == 0) return StrongRef::acquire(root_.get());
    auto it = exports_.find(handle);
    // The reference is taken under the lock, so a release arriving right after cannot free the
    // binder before the caller uses it.
    return StrongRef::acquire(it == exports_.end() ? nullptr : it->second.binder.get());
}

void ObjectTable::applyRelease(uint64_t handle, uint32_t count, std::vector<StrongRef>* dropped) {
    auto it = exports_.find(handle);
    // A peer giving back more than it holds is ignored: what it still holds stays valid.
    if (it == exports_.end() || it->second.refs < count) return;
    it->second.refs -= count;
    if (it->second.refs > 0) return;
    // The map's key is the binder's address, so this must come before the pointer is moved out.
    // Sent again later, the binder gets a new handle.
    exportHandles_.erase(it->second.binder.get());
    dropped->push_back(std::move(it->second.binder));
    exports_.erase(it);
}

// The releases that become ready are the first of the parked ones, in their order.
FrameError ObjectTable::noteArrival(uint64_t order, std::vector<StrongRef>* dropped) {
    if (order < arrivedBelow_) return FrameError::kNone;
    // The check above keeps this subtraction from wrapping, and the limit bounds how large
    // arrivedAbove_ can grow.
    if (order - arrivedBelow_ >= kMaxOrderAhead) return FrameError::kOrderTooFarAhead;
    // The frame next in order, nearly always, moves the mark on without a node in the set.
    if (order == arrivedBelow_) {
        ++arrivedBelow_;
    } else {
        arrivedAbove_.insert(order);
    }
    // Every number below arrivedBelow_ has arrived. With the mark at 5, arrivals 7 and 6 wait in
    // the set; 5 then moves it to 6, and this loop carries it to 8.
    while (!arrivedAbove_.empty() && *arrivedAbove_.begin() == arrivedBelow_) {
        arrivedAbove_.erase(arrivedAbove_.begin());
        ++arrivedBelow_;
    }
    while (!parked_.empty() && parked_.begin()->first < arrivedBelow_) {
        applyRelease(parked_.begin()->second.handle, parked_.begin()->second.count, dropped);
        parked_.erase(parked_.begin());
    }
    return FrameError::kNone;
}

FrameError ObjectTable::release(const WireHeader& header, std::vector<StrongRef>* dropped) {
    MutexLock lock(mutex_);
    if (closed_) return FrameError::kNone;
    if (header.order == 0) {
        applyRelease(header.target, header.code, dropped);
        return FrameError::kNone;
    }
    // A release fills a place in the order itself, so it is noted first. With the mark at 4,
    // release 4 moves it to 5 and is applied at once; release 6 is parked until 4 and 5 are in.
    if (FrameError error = noteArrival(header.order, dropped); error != FrameError::kNone) {
        return error;
    }
    if (header.order < arrivedBelow_) {
        applyRelease(header.target, header.code, dropped);
    } else if (parked_.size() >= kMaxParkedReleases) {
        return FrameError::kOrderTooFarAhead;
    } else {
        parked_.emplace(header.order, ParkedRelease{header.target, header.code});
    }
    return FrameError::kNone;
}

bool ObjectTable::forgetImport(RemoteBinder* binder, uint32_t* count, uint64_t* order) {
    MutexLock lock(mutex_);
    auto it = imports_.find(binder->handle);
    // The handle may already belong to a newer RemoteBinder, whose entry must stay.
    if (it == imports_.end() || it->second.binder != binder) return false;
    *count = it->second.transfers;
    imports_.erase(it);
    // No number is drawn when no release will be sent: the peer's mark would stop at the gap and
    // hold back every later release.
    if (closed_ || *count == 0) return false;
    *order = nextOrder_++;
    return true;
}

bool ObjectTable::holdsReferences() {
    MutexLock lock(mutex_);
    return !exports_.empty() || !imports_.empty() || !parked_.empty();
}

// The caller gets the old root back and drops it outside the lock; after close it gets its own
// root back, so none is installed again.
StrongRef ObjectTable::exchangeRoot(StrongRef root) {
    MutexLock lock(mutex_);
    if (closed_) return root;
    std::swap(root, root_);
    return root;
}

ObjectTable::Released ObjectTable::close() {
    Released released;
    MutexLock lock(mutex_);
    closed_ = true;
    for (auto& [handle, import] : imports_) {
        // Binders still alive are handed out with the reference just taken, which adopt takes over
        // without adding another. One already past its last reference is skipped.
        if (import.binder->tryIncStrong())
            released.dying.push_back(StrongRef::adopt(import.binder));
    }
    imports_.clear();
    // Exports go whatever their refs say, moved out so that the caller drops them once the lock is
    // gone.
    for (auto& [handle, entry] : exports_) released.dropped.push_back(std::move(entry.binder));
    exports_.clear();
    exportHandles_.clear();
    released.dropped.push_back(std::move(root_));
    parked_.clear();
    return released;
}

}  // namespace binder_host
