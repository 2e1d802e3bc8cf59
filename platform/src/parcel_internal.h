#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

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

    binder_host::ByteBuffer data;
    mutable size_t pos = 0;
    std::vector<Object> objects;  // sorted by offset
    // Set by AIBinder_prepareTransaction: the first tokenEnd bytes hold the interface token of
    // tokenClass as it wrote them. A write that starts inside them, and clearing, forget both, so
    // a local transaction takes a request whose token is still set as checked.
    const AIBinder_Class* tokenClass = nullptr;
    size_t tokenEnd = 0;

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

// Parcels come from and go back to a small cache per thread (AParcel_create, AParcel_delete), so
// a steady caller reuses the same few parcels and their bytes instead of allocating them per
// call.
// Moves parcel's bytes into the large block the thread keeps, when it keeps one of at least
// capacity bytes, and gives the kept parcel parcel's block instead: a steady large call then
// takes the same block each time rather than growing a small one. Allocates nothing; false when
// there is no such block.
bool adoptKeptBlock(AParcel* parcel, size_t capacity);
// Frees the calling thread's cached parcels if it took none since the last call (a looper's look
// at idle memory).
void releaseIdleParcels();

struct ParcelRecycler {
    void operator()(AParcel* parcel) const { AParcel_delete(parcel); }
};
using ParcelPtr = std::unique_ptr<AParcel, ParcelRecycler>;

}  // namespace binder_host
