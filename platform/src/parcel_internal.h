#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_buffer.h"

// A binder field occupies kBinderFieldSize bytes of data (zero on the wire) and one entry of the
// object table at that offset. Plain reads refuse to take bytes covered by an object and object
// reads refuse a position that holds no object, so one never reinterprets the other.
constexpr size_t kBinderFieldSize = 8;

struct AParcel {
    struct Object {
        uint32_t offset;
        AIBinder* binder;  // one strong reference held by the parcel; may be null
    };

    // A large array's bytes left in a peer's memory when its frame was received, so that
    // reading the array copies them once, from there into the reader's destination. Data
    // [at, at + size) holds nothing until then; any other read of those bytes, or a write over
    // them, first copies them into data (binder_host::settleDeferred).
    struct Deferred {
        size_t at = 0;
        size_t size = 0;  // 0: none
        const uint8_t* from = nullptr;
        std::shared_ptr<const void> keep;  // the peer's memory stays mapped while it is here
    };

    binder_host::ByteBuffer data;
    mutable size_t pos = 0;
    std::vector<Object> objects;  // sorted by offset
    // Set by AIBinder_prepareTransaction: the first tokenEnd bytes hold the interface token of
    // tokenClass as it wrote them. A write that starts inside them, and clearing, forget both, so
    // a local transaction takes a request whose token is still set as checked.
    const AIBinder_Class* tokenClass = nullptr;
    size_t tokenEnd = 0;
    // The peer this parcel is prepared for (a connection's dataOwner), 0 for none: its large
    // data may then be written straight into memory that peer reads.
    uint64_t destination = 0;
    // The largest array written into such memory, which the receiver may take straight from
    // there: [segmentAt, segmentEnd) of data, empty when none.
    size_t segmentAt = 0;
    size_t segmentEnd = 0;
    mutable Deferred deferred;

    AParcel() = default;
    AParcel(const AParcel&) = delete;
    AParcel& operator=(const AParcel&) = delete;
    ~AParcel();

    // Drops data and objects (releasing the references) and rewinds.
    void clear();
    void forgetToken() {
        tokenClass = nullptr;
        tokenEnd = 0;
    }
};

namespace binder_host {

// What sharedDataThreshold() reads, for the parcel's writes to read inline.
extern std::atomic<size_t> gSharedDataThreshold;

// Parcels come from and go back to a small cache per thread (AParcel_create, AParcel_delete), so
// a steady caller reuses the same few parcels and their bytes instead of allocating them per
// call.
// Moves parcel's bytes into the large block the thread keeps, when it keeps one of at least
// capacity bytes, and gives the kept parcel parcel's block instead: a steady large call then
// takes the same block each time rather than growing a small one. Allocates nothing; false when
// there is no such block.
bool adoptKeptBlock(AParcel* parcel, size_t capacity);
// Copies the deferred bytes into the parcel's data when [at, at + size) touches them.
void settleDeferred(const AParcel* parcel, size_t at, size_t size);
inline void settleDeferred(const AParcel* parcel) {
    if (parcel->deferred.size != 0) settleDeferred(parcel, 0, parcel->data.size());
}
// Frees the calling thread's cached parcels if it took none since the last call (a looper's look
// at idle memory).
void releaseIdleParcels();

struct ParcelRecycler {
    void operator()(AParcel* parcel) const { AParcel_delete(parcel); }
};
using ParcelPtr = std::unique_ptr<AParcel, ParcelRecycler>;

}  // namespace binder_host
