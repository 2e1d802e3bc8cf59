// Parcels in the device's data layout: little-endian fields, each padded to 4 bytes; strings as
// UTF-16 with a code-unit count and a zero terminator; arrays as a count and their elements;
// binders as fields of kBinderFieldSize bytes whose references live in the object table.
//
// Reads move the position only when they succeed, and check every length against the bytes
// that remain before they allocate or copy anything, so no peer can make a read allocate more
// than its parcel holds.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/binder_host.h>
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "mutex.h"
#include "parcel_internal.h"
#include "status_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "fields are copied in host order, which must be the wire's little-endian order");

namespace {

// Sizes are reported as int32, so a parcel never grows beyond that.
constexpr size_t kMaxDataSize = INT32_MAX;
// Most transactions fit without a second allocation.
constexpr size_t kInitialCapacity = 256;

constexpr uint64_t padded(uint64_t size) {
    return (size + 3) & ~uint64_t{3};
}

// ---- object table ----

// The first object whose field ends after offset.
std::vector<AParcel::Object>::const_iterator firstObjectEndingAfter(const AParcel* parcel,
                                                                    size_t offset) {
    return std::lower_bound(parcel->objects.begin(), parcel->objects.end(), offset,
                            [](const AParcel::Object& object, size_t at) {
                                return object.offset + kBinderFieldSize <= at;
                            });
}

// Out of line: most parcels hold no binder, and their reads stay small enough to inline.
__attribute__((noinline)) bool findsObjectIn(const AParcel* parcel, size_t begin, size_t size) {
    auto it = firstObjectEndingAfter(parcel, begin);
    return it != parcel->objects.end() && it->offset < begin + size;
}

// Bytes ahead of the first binder field, like a reply's status header, need no search.
bool overlapsObject(const AParcel* parcel, size_t begin, size_t size) {
    return !parcel->objects.empty() && begin + size > parcel->objects.front().offset &&
           findsObjectIn(parcel, begin, size);
}

// Overwritten binder fields become plain data: their entries go and their references with them.
void dropObjects(AParcel* parcel, size_t begin, size_t size) {
    auto first = firstObjectEndingAfter(parcel, begin);
    auto last = first;
    while (last != parcel->objects.end() && last->offset < begin + size) {
        if (last->binder != nullptr) AIBinder_decStrong(last->binder);
        ++last;
    }
    parcel->objects.erase(first, last);
}

// ---- writing ----

bool takeSharedBlock(AParcel* parcel, size_t capacity);

// claim() for a write that needs the parcel to grow or lands on what it holds already (binder
// fields, the interface token, plain data, the array a receiver may take straight from memory,
// bytes still in a peer's memory).
__attribute__((noinline)) uint8_t* claimSlowly(AParcel* parcel, uint64_t size) {
    if (parcel->pos < parcel->tokenEnd) parcel->forgetToken();
    const uint64_t end = parcel->pos + size;
    if (end > kMaxDataSize) return nullptr;
    binder_host::settleDeferred(parcel, parcel->pos, size);
    if (parcel->pos < parcel->segmentEnd && end > parcel->segmentAt) {
        parcel->segmentAt = parcel->segmentEnd = 0;  // rewritten: no longer the array alone
    }
    if (end > parcel->data.size()) {
        try {
            if (end > parcel->data.capacity() && !takeSharedBlock(parcel, end) &&
                !binder_host::adoptKeptBlock(parcel, end)) {
                parcel->data.reserve(
                        std::max<size_t>({end, 2 * parcel->data.capacity(), kInitialCapacity}));
            }
            parcel->data.resize(end);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    uint8_t* at = parcel->data.data() + parcel->pos;
    if (!parcel->objects.empty()) dropObjects(parcel, parcel->pos, size);
    parcel->pos = end;
    return at;
}

// Whether a write of size bytes appends within the block: past the end there is neither a
// binder field nor the interface token, so nearly every write needs nothing but room.
inline bool appendsInBlock(const AParcel* parcel, uint64_t size) {
    return parcel->pos == parcel->data.size() && parcel->pos + size <= parcel->data.capacity();
}

// claim() for a write that appendsInBlock().
inline uint8_t* claimAppending(AParcel* parcel, uint64_t size) {
    const size_t at = parcel->pos;
    parcel->data.resizeInBlock(at + size);
    parcel->pos = at + size;
    return parcel->data.data() + at;
}

// Makes size bytes at the position writable (the parcel grows as needed, binder fields in the
// way are dropped) and moves the position past them. Null when the parcel cannot grow.
inline uint8_t* claim(AParcel* parcel, uint64_t size) {
    return appendsInBlock(parcel, size) ? claimAppending(parcel, size) : claimSlowly(parcel, size);
}

// writeValue() for a write that claimSlowly() makes room for.
template <typename T>
__attribute__((noinline)) binder_status_t writeValueSlowly(AParcel* parcel, T value) {
    uint8_t* at = claimSlowly(parcel, sizeof(T));
    if (at == nullptr) return STATUS_NO_MEMORY;
    std::memcpy(at, &value, sizeof(T));
    return STATUS_OK;
}

// An append within the block, nearly every write, calls nothing and so needs no frame.
template <typename T>
binder_status_t writeValue(AParcel* parcel, T value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    if (!appendsInBlock(parcel, sizeof(T))) return writeValueSlowly(parcel, value);
    std::memcpy(claimAppending(parcel, sizeof(T)), &value, sizeof(T));
    return STATUS_OK;
}

// An int32 count or length followed by size bytes of payload and the padding after it; returns
// where the payload goes, or null when the parcel cannot grow.
uint8_t* claimCounted(AParcel* parcel, int32_t count, uint64_t size) {
    const uint64_t total = sizeof(int32_t) + padded(size);
    uint8_t* at = claim(parcel, total);
    if (at == nullptr) return nullptr;
    std::memcpy(at, &count, sizeof count);
    // The padding is the tail of the last word: zeroing that word, which the payload then
    // partly covers, costs one store rather than a call.
    if (padded(size) != size) {
        constexpr uint32_t kZero = 0;
        std::memcpy(at + total - sizeof kZero, &kZero, sizeof kZero);
    }
    return at + sizeof(int32_t);
}

binder_status_t writeNull(AParcel* parcel) {
    return writeValue<int32_t>(parcel, -1);
}

// writeArray() for what the quick path leaves: a null or bad count, a parcel that must grow, an
// array that takes the parcel to memory its peer reads or that goes there.
__attribute__((noinline)) binder_status_t writeArraySlowly(AParcel* parcel, const void* data,
                                                           int32_t count, size_t elementSize) {
    if (count == -1) return writeNull(parcel);
    if (count < -1) return STATUS_BAD_VALUE;
    if (count > 0 && data == nullptr) return STATUS_UNEXPECTED_NULL;
    const uint64_t size = uint64_t{static_cast<uint32_t>(count)} * elementSize;
    const size_t threshold = binder_host::sharedDataThreshold();
    // A large array for a peer goes into memory the peer reads, even when the parcel's block
    // on the heap has room for it. A parcel that stays below the threshold never does.
    const uint64_t needed =
            std::max<uint64_t>(parcel->data.size(), parcel->pos + sizeof(int32_t) + padded(size));
    if (parcel->destination != 0 && parcel->data.sharedFd() < 0 && needed >= threshold) {
        takeSharedBlock(parcel, needed);
    }
    uint8_t* at = claimCounted(parcel, count, size);
    if (at == nullptr) return STATUS_NO_MEMORY;
    // In memory its peer reads, the array is this side's one copy of the bytes, and the largest
    // one the receiver's to take from there.
    if (size >= threshold && parcel->data.sharedFd() >= 0) {
        binder_host::copyToShared(at, data, size);
        if (size > parcel->segmentEnd - parcel->segmentAt) {
            parcel->segmentAt = static_cast<size_t>(at - parcel->data.data());
            parcel->segmentEnd = parcel->segmentAt + size;
        }
        return STATUS_OK;
    }
    if (size > 0) std::memcpy(at, data, size);
    return STATUS_OK;
}

// Nearly every array: appended within the block, and the parcel stays below the size where its
// data would move to memory a peer reads; it calls nothing but the copy and needs no frame.
binder_status_t writeArray(AParcel* parcel, const void* data, int32_t count, size_t elementSize) {
    const uint64_t size = uint64_t{static_cast<uint32_t>(count)} * elementSize;
    const uint64_t total = sizeof(int32_t) + padded(size);
    if (count <= 0 || data == nullptr || !appendsInBlock(parcel, total) ||
        parcel->pos + total >= binder_host::gSharedDataThreshold.load(std::memory_order_relaxed)) {
        return writeArraySlowly(parcel, data, count, elementSize);
    }
    uint8_t* at = claimAppending(parcel, total);
    std::memcpy(at, &count, sizeof count);
    if (padded(size) != size) {
        constexpr uint32_t kZero = 0;
        std::memcpy(at + total - sizeof kZero, &kZero, sizeof kZero);
    }
    std::memcpy(at + sizeof count, data, size);
    return STATUS_OK;
}

// ---- reading ----

// Whether size bytes at at may be read as plain data, wherever they are.
binder_status_t checkInPlace(const AParcel* parcel, size_t at, uint64_t size) {
    if (at > parcel->data.size() || size > parcel->data.size() - at) {
        return STATUS_NOT_ENOUGH_DATA;
    }
    return overlapsObject(parcel, at, size) ? STATUS_BAD_TYPE : STATUS_OK;
}

// The same, with the bytes in the parcel's data.
binder_status_t checkReadable(const AParcel* parcel, size_t at, uint64_t size) {
    const binder_status_t status = checkInPlace(parcel, at, size);
    if (status == STATUS_OK && parcel->deferred.size != 0) {
        binder_host::settleDeferred(parcel, at, size);
    }
    return status;
}

template <typename T>
binder_status_t readValueAt(const AParcel* parcel, size_t at, T* value) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    if (binder_status_t status = checkReadable(parcel, at, sizeof(T)); status != STATUS_OK) {
        return status;
    }
    std::memcpy(value, parcel->data.data() + at, sizeof(T));
    return STATUS_OK;
}

// readValue() for a field that may lie past the end, on a binder field or on bytes still in a
// peer's memory.
template <typename T, typename V>
__attribute__((noinline)) binder_status_t readValueSlowly(const AParcel* parcel, V* value) {
    T field;
    binder_status_t status = readValueAt(parcel, parcel->pos, &field);
    if (status == STATUS_OK) {
        *value = static_cast<V>(field);
        parcel->pos += sizeof(T);
    }
    return status;
}

// Whether the size bytes at the position are plain bytes in the parcel's data ahead of the first
// binder field, in a parcel with nothing deferred: what nearly every read finds, and all that an
// inline read, which calls nothing and so needs no frame, may take.
// The position never passes the data's size, at most kMaxDataSize, so adding a field's size to
// it cannot wrap.
inline bool plainAtPosition(const AParcel* parcel, size_t size) {
    const size_t end = parcel->pos + size;
    return end <= parcel->data.size() &&
           (parcel->objects.empty() || end <= parcel->objects.front().offset) &&
           parcel->deferred.size == 0;
}

// Reads a field of type T at the position into *value, converted to V.
template <typename T, typename V>
inline binder_status_t readField(const AParcel* parcel, V* value) {
    if (plainAtPosition(parcel, sizeof(T))) {
        T field;
        std::memcpy(&field, parcel->data.data() + parcel->pos, sizeof(T));
        *value = static_cast<V>(field);
        parcel->pos += sizeof(T);
        return STATUS_OK;
    }
    return readValueSlowly<T>(parcel, value);
}

template <typename T>
binder_status_t readValue(const AParcel* parcel, T* value) {
    return readField<T>(parcel, value);
}

// Reads the count ahead of an array or string. Returns STATUS_OK with *count >= 0 for a value
// to read, STATUS_OK with *count == -1 for a null one; refuses any other negative count.
binder_status_t readCount(const AParcel* parcel, int32_t* count) {
    if (binder_status_t status = readValueAt(parcel, parcel->pos, count); status != STATUS_OK) {
        return status;
    }
    return *count < -1 ? STATUS_BAD_VALUE : STATUS_OK;
}

// A null array or string has been read: the allocator decides whether that is acceptable.
binder_status_t acceptNull(const AParcel* parcel, bool accepted) {
    if (!accepted) return STATUS_UNEXPECTED_NULL;
    parcel->pos += sizeof(int32_t);
    return STATUS_OK;
}

template <typename T, typename Allocator>
binder_status_t readArray(const AParcel* parcel, void* arrayData, Allocator allocator) {
    int32_t count = 0;
    if (binder_status_t status = readCount(parcel, &count); status != STATUS_OK) return status;
    T* buffer = nullptr;
    if (count == -1) return acceptNull(parcel, allocator(arrayData, -1, &buffer));

    const size_t payload = parcel->pos + sizeof(int32_t);
    const uint64_t size = uint64_t{static_cast<uint32_t>(count)} * sizeof(T);
    // The array the peer's memory still holds is copied from there, once, and nothing parses
    // it on the way. Read again, it is read again from there.
    const AParcel::Deferred& deferred = parcel->deferred;
    const bool inPeerMemory = deferred.size != 0 && deferred.at == payload && deferred.size == size;
    if (binder_status_t status = inPeerMemory ? checkInPlace(parcel, payload, padded(size))
                                              : checkReadable(parcel, payload, padded(size));
        status != STATUS_OK) {
        return status;
    }
    if (!allocator(arrayData, count, &buffer) || (count > 0 && buffer == nullptr)) {
        return STATUS_NO_MEMORY;
    }
    binder_host::copyBytes(buffer, inPeerMemory ? deferred.from : parcel->data.data() + payload,
                           size);
    parcel->pos = payload + padded(size);
    return STATUS_OK;
}

// ---- UTF-8 and UTF-16 ----

bool isSurrogate(char32_t c) {
    return c >= 0xd800 && c <= 0xdfff;
}

// Decodes the UTF-8 sequence at the start of text[0, size): its length in bytes, or 0 when it
// is not valid (overlong, a surrogate, beyond U+10FFFF or cut short).
size_t decodeUtf8(const uint8_t* text, size_t size, char32_t* c) {
    const uint8_t lead = text[0];
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    size_t length;
    char32_t minimum;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, minimum = 0x80, *c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, minimum = 0x800, *c = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, minimum = 0x10000, *c = lead & 0x07;
    } else {
        return 0;
    }
    if (length > size) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xc0) != 0x80) return 0;
        *c = (*c << 6) | (text[i] & 0x3f);
    }
    if (*c < minimum || *c > 0x10ffff || isSurrogate(*c)) return 0;
    return length;
}

// The UTF-16 length of valid UTF-8 text, or -1 when it is not valid.
int64_t utf16LengthOf(const uint8_t* text, size_t size) {
    int64_t units = 0;
    char32_t c = 0;
    for (size_t i = 0; i < size;) {
        const size_t length = decodeUtf8(text + i, size - i, &c);
        if (length == 0) return -1;
        i += length;
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

void storeUnit(uint8_t* at, char16_t unit) {
    std::memcpy(at, &unit, sizeof unit);
}

char16_t loadUnit(const uint8_t* at) {
    char16_t unit;
    std::memcpy(&unit, at, sizeof unit);
    return unit;
}

// Encodes text, known to be valid UTF-8, as UTF-16 at out.
void encodeUtf16(const uint8_t* text, size_t size, uint8_t* out) {
    char32_t c = 0;
    for (size_t i = 0; i < size;) {
        i += decodeUtf8(text + i, size - i, &c);
        if (c >= 0x10000) {
            c -= 0x10000;
            storeUnit(out, static_cast<char16_t>(0xd800 + (c >> 10)));
            storeUnit(out + 2, static_cast<char16_t>(0xdc00 + (c & 0x3ff)));
            out += 4;
        } else {
            storeUnit(out, static_cast<char16_t>(c));
            out += 2;
        }
    }
}

// Decodes the code point at units[i] of a UTF-16 text of count units: how many units it takes,
// or 0 for an unpaired surrogate.
size_t decodeUtf16(const uint8_t* units, size_t i, size_t count, char32_t* c) {
    const char16_t first = loadUnit(units + 2 * i);
    if (!isSurrogate(first)) {
        *c = first;
        return 1;
    }
    if (first >= 0xdc00 || i + 1 >= count) return 0;
    const char16_t second = loadUnit(units + 2 * (i + 1));
    if (second < 0xdc00 || second > 0xdfff) return 0;
    *c = 0x10000 + ((char32_t{first} - 0xd800) << 10) + (char32_t{second} - 0xdc00);
    return 2;
}

size_t utf8LengthOf(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// The UTF-8 length of count UTF-16 units, or -1 when they hold an unpaired surrogate.
int64_t utf8LengthOf(const uint8_t* units, size_t count) {
    int64_t bytes = 0;
    char32_t c = 0;
    for (size_t i = 0; i < count;) {
        const size_t taken = decodeUtf16(units, i, count, &c);
        if (taken == 0) return -1;
        i += taken;
        bytes += utf8LengthOf(c);
    }
    return bytes;
}

// Encodes count UTF-16 units, known to be valid, as UTF-8 at out.
void encodeUtf8(const uint8_t* units, size_t count, char* out) {
    char32_t c = 0;
    for (size_t i = 0; i < count;) {
        i += decodeUtf16(units, i, count, &c);
        const size_t length = utf8LengthOf(c);
        if (length == 1) {
            *out++ = static_cast<char>(c);
            continue;
        }
        static constexpr uint8_t kLead[] = {0, 0, 0xc0, 0xe0, 0xf0};
        for (size_t k = length - 1; k > 0; --k) {
            out[k] = static_cast<char>(0x80 | (c & 0x3f));
            c >>= 6;
        }
        out[0] = static_cast<char>(kLead[length] | c);
        out += length;
    }
}

// ---- status header ----

bool stdStringAllocator(void* data, int32_t length, char** buffer) {
    auto* text = static_cast<std::string*>(data);
    if (length <= 0) {  // a null message reads as an empty one
        text->clear();
        return true;
    }
    try {
        text->resize(static_cast<size_t>(length) - 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    *buffer = text->data();
    return true;
}

}  // namespace

// ---- the parcel object ----

// The exported functions below forward to these: called directly, they take no PLT hop on the
// path of every call.
namespace {

void releaseBinders(const std::vector<AParcel::Object>& objects) {
    for (const AParcel::Object& object : objects) {
        if (object.binder != nullptr) AIBinder_decStrong(object.binder);
    }
}

void clearParcel(AParcel* parcel) {
    releaseBinders(parcel->objects);
    parcel->objects.clear();
    parcel->data.clear();
    parcel->pos = 0;
    parcel->forgetToken();
    parcel->segmentAt = parcel->segmentEnd = 0;
    parcel->deferred = {};
}

// Enough for the one-way calls that a turn on a connection's main socket reads ahead.
constexpr size_t kCachedParcels = 64;
constexpr size_t kCachedBytes = 64 * 1024;        // the most one small parcel keeps
constexpr size_t kCachedSmallBytes = 256 * 1024;  // and all of them together
// One parcel per thread may keep room for the largest transaction. Given back to the heap, a
// buffer that size is mapped afresh by the next call, and its pages fault in again: at 512 KiB
// that costs more than the call's copies.
constexpr size_t kCachedLargeBytes = 2 * binder_host::kBinderBufferBytes;

struct ParcelCache {
    AParcel* parcels[kCachedParcels];
    size_t count;
    // How many parcels AParcel_delete may keep without looking further: kCachedParcels once the
    // thread has its closer, 0 before that and once the closer has run, so that one comparison
    // on the path of every call covers all three states.
    size_t fastLimit;
    size_t smallBytes;  // capacity of the small ones cached
    // A parcel whose data is memory a peer reads, for that peer's next large parcel only: its
    // bytes are that peer's to see, so it never serves another.
    AParcel* shared;
    int passedOver;  // large parcels for other peers since shared last served
    bool holdsLarge;
    bool used;     // since the last releaseIdleParcels
    bool closing;  // the thread has its closer, which empties the cache at its end
    bool closed;   // the thread is on its way out
};
thread_local ParcelCache tParcels{};

// Plain parcels that a thread's full cache passes on, for a thread whose cache is empty: a
// connection's one-way calls are read on one looper and may run on another, so one thread
// deletes the parcels another makes. They move half a cache at a time, so the lock is taken
// once in so many parcels, and only when it is free: a thread never waits here (nor does a
// forked child, whose copy of the lock may be held for ever), it uses the heap instead.
// It holds as many as a connection's one-way calls may keep waiting (kOnewayBudgetFrames),
// and small parcels of up to 1 MiB together.
constexpr size_t kMovedParcels = kCachedParcels / 2;
constexpr size_t kPooledParcels = 1024;
constexpr size_t kPooledBytes = 1024 * 1024;
struct ParcelPool {
    binder_host::Mutex mutex;
    AParcel* parcels[kPooledParcels] GUARDED_BY(mutex);
    size_t count GUARDED_BY(mutex) = 0;
    size_t bytes GUARDED_BY(mutex) = 0;  // capacity of those pooled
    bool used GUARDED_BY(mutex) = false;
};
ParcelPool& parcelPool() {
    static ParcelPool* const pool = new ParcelPool;  // threads may use it past static destruction
    return *pool;
}

// Moves up to most small parcels of a cache to the pool, those that fit.
void passOnParcels(ParcelCache& cache, size_t most) {
    ParcelPool& pool = parcelPool();
    if (!pool.mutex.tryLock()) return;
    pool.used = true;
    size_t moved = 0;
    for (size_t i = cache.count; i-- > 0 && moved < most && pool.count < kPooledParcels;) {
        AParcel* parcel = cache.parcels[i];
        const size_t capacity = parcel->data.capacity();
        if (capacity > kCachedBytes || pool.bytes + capacity > kPooledBytes) continue;
        cache.parcels[i] = cache.parcels[--cache.count];
        cache.smallBytes -= capacity;
        pool.bytes += capacity;
        pool.parcels[pool.count++] = parcel;
        ++moved;
    }
    pool.mutex.unlock();
}

void keepUntilThreadEnds(ParcelCache& cache);

// Fills an empty cache with up to kMovedParcels parcels of the pool (a thread that only reads
// frames never deletes a parcel: it gets its closer here).
void takePooledParcels(ParcelCache& cache) {
    ParcelPool& pool = parcelPool();
    if (!pool.mutex.tryLock()) return;
    if (pool.count > 0) keepUntilThreadEnds(cache);
    pool.used = true;
    while (cache.count < kMovedParcels && pool.count > 0 &&
           cache.smallBytes + pool.parcels[pool.count - 1]->data.capacity() <= kCachedSmallBytes) {
        AParcel* parcel = pool.parcels[--pool.count];
        const size_t capacity = parcel->data.capacity();
        pool.bytes -= capacity;
        cache.smallBytes += capacity;
        cache.parcels[cache.count++] = parcel;
    }
    pool.mutex.unlock();
}

// Frees what the pool holds if it went unused since the last look.
void releaseIdlePool() {
    ParcelPool& pool = parcelPool();
    if (!pool.mutex.tryLock()) return;
    if (!pool.used) {
        while (pool.count > 0) delete pool.parcels[--pool.count];
        pool.bytes = 0;
    }
    pool.used = false;
    pool.mutex.unlock();
}

// Empties the cache as its thread ends: its small parcels go to the pool while it has room,
// for the looper that takes this one's place.
struct ParcelCacheCloser {
    ~ParcelCacheCloser() {
        tParcels.closed = true;
        tParcels.fastLimit = 0;
        passOnParcels(tParcels, kCachedParcels);
        while (tParcels.count > 0) delete tParcels.parcels[--tParcels.count];
        delete std::exchange(tParcels.shared, nullptr);
    }
};
thread_local ParcelCacheCloser tParcelCloser;

}  // namespace

AParcel::~AParcel() {
    releaseBinders(objects);
}

void AParcel::clear() {
    clearParcel(this);
}

// From the thread's cache, else new; null when none can be made.
AParcel* AParcel_create() {
    ParcelCache& cache = tParcels;
    cache.used = true;
    if (cache.count == 0 && !cache.closed) takePooledParcels(cache);
    if (cache.count == 0) return new (std::nothrow) AParcel;
    AParcel* parcel = cache.parcels[--cache.count];
    const size_t capacity = parcel->data.capacity();
    if (capacity > kCachedBytes) {
        cache.holdsLarge = false;
    } else {
        cache.smallBytes -= capacity;
    }
    return parcel;
}

namespace {

void releaseObjects(AParcel* parcel) {
    releaseBinders(parcel->objects);
    parcel->objects.clear();
}

// Keeps a small parcel without binders, what nearly every call deletes, in the thread's cache,
// by a path that calls nothing and so needs no frame; false when it takes the slow path. Memory a
// peer reads, and a peer's memory still referred to, take the slow path.
inline bool keptQuickly(AParcel* parcel) {
    ParcelCache& cache = tParcels;
    const size_t capacity = parcel->data.capacity();
    if (!parcel->objects.empty() || cache.count >= cache.fastLimit || capacity > kCachedBytes ||
        cache.smallBytes + capacity > kCachedSmallBytes || parcel->data.sharedFd() >= 0 ||
        parcel->deferred.size != 0) {
        return false;
    }
    parcel->data.clear();
    parcel->pos = 0;
    parcel->forgetToken();
    parcel->destination = 0;
    parcel->segmentAt = parcel->segmentEnd = 0;
    cache.smallBytes += capacity;
    cache.parcels[cache.count++] = parcel;
    return true;
}

// The closer's destructor runs at thread exit once this thread touched it; touching it goes
// through its guard, so only the first time.
void keepUntilThreadEnds(ParcelCache& cache) {
    if (cache.closing) return;
    (void)&tParcelCloser;
    cache.closing = true;
    cache.fastLimit = kCachedParcels;
}

// AParcel_delete for a parcel that holds binders or a large block, or a cache that is full,
// closed or has no closer yet. Releasing a binder may run its owner's code, which may use parcels
// of this thread too, so that is done before the cache is looked at.
__attribute__((noinline)) void deleteSlowly(AParcel* parcel) {
    if (!parcel->objects.empty()) {
        releaseObjects(parcel);
        if (keptQuickly(parcel)) return;
    }
    ParcelCache& cache = tParcels;
    const size_t capacity = parcel->data.capacity();
    const bool shared = parcel->data.sharedFd() >= 0;
    const bool large = capacity > kCachedBytes;
    if (!shared && !large && !cache.closed && cache.closing && cache.count == kCachedParcels) {
        passOnParcels(cache, kMovedParcels);
    }
    if (cache.closed || (shared && cache.shared != nullptr) ||
        (!shared && (cache.count == kCachedParcels ||
                     (large ? cache.holdsLarge || capacity > kCachedLargeBytes
                            : cache.smallBytes + capacity > kCachedSmallBytes)))) {
        delete parcel;
        return;
    }
    keepUntilThreadEnds(cache);
    clearParcel(parcel);
    parcel->destination = 0;
    if (shared) {
        cache.shared = parcel;
        return;
    }
    if (large) {
        cache.holdsLarge = true;
    } else {
        cache.smallBytes += capacity;
    }
    cache.parcels[cache.count++] = parcel;
}

}  // namespace

// Cleared and kept for the thread's next parcel, or freed when the cache is full or the parcel
// holds more bytes than are worth keeping.
void AParcel_delete(AParcel* parcel) {
    if (parcel == nullptr || keptQuickly(parcel)) return;
    deleteSlowly(parcel);
}

bool binder_host::adoptKeptBlock(AParcel* parcel, size_t capacity) {
    ParcelCache& cache = tParcels;
    // Memory a peer reads never goes to the cache's plain parcels.
    if (!cache.holdsLarge || capacity <= kCachedBytes || parcel->data.sharedFd() >= 0) {
        return false;
    }
    for (size_t i = cache.count; i-- > 0;) {
        AParcel* kept = cache.parcels[i];
        if (kept->data.capacity() <= kCachedBytes) continue;
        if (kept->data.capacity() < capacity) return false;
        const size_t size = parcel->data.size();
        kept->data.resize(size);  // within its block
        if (size > 0) copyBytes(kept->data.data(), parcel->data.data(), size);
        parcel->data.swap(kept->data);
        kept->data.clear();
        cache.holdsLarge = false;
        const size_t small = kept->data.capacity();
        if (small > kCachedBytes || cache.smallBytes + small > kCachedSmallBytes) {
            cache.parcels[i] = cache.parcels[--cache.count];
            delete kept;
        } else {
            cache.smallBytes += small;
        }
        return true;
    }
    return false;
}

namespace {

// Powers of two from 64 KiB, at most what a frame's data may be, so that sizes a little apart
// share a block.
size_t sharedBlockSize(size_t bytes) {
    size_t size = 64 * 1024;
    while (size < bytes) size *= 2;
    return std::min(size, binder_host::kBinderBufferBytes);
}

// A forked child shares the forking thread's kept block with its parent: it must never write it.
void forgetSharedBlockInChild() {
    delete std::exchange(tParcels.shared, nullptr);
}

// Gives a parcel prepared for a peer that grows to a large size memory that peer reads, so that
// its bytes reach it without another copy: the thread's kept block for that peer, or a new one.
// A block kept for another peer is passed over once (the parcel then grows on the heap, and its
// data is copied into the channel's memory as it is sent), so that a thread calling two peers
// in turn does not make new memory each call; passed over twice in a row, it goes.
bool takeSharedBlock(AParcel* parcel, size_t capacity) {
    if (parcel->destination == 0 || capacity < binder_host::sharedDataThreshold() ||
        capacity > binder_host::kBinderBufferBytes || parcel->data.sharedFd() >= 0) {
        return false;
    }
    ParcelCache& cache = tParcels;
    AParcel* kept = cache.shared;
    if (kept != nullptr && kept->data.owner() != parcel->destination && ++cache.passedOver < 2) {
        return false;
    }
    cache.passedOver = 0;
    if (kept != nullptr &&
        (kept->data.owner() != parcel->destination || kept->data.capacity() < capacity)) {
        delete std::exchange(cache.shared, nullptr);  // the new block takes its place
        kept = nullptr;
    }
    if (kept == nullptr) {
        static const bool forgetsInChild = [] {
            pthread_atfork(nullptr, nullptr, forgetSharedBlockInChild);
            return true;
        }();
        (void)forgetsInChild;
        // Room past the array for what follows it, so that it stays in the block.
        return parcel->data.makeShared(sharedBlockSize(capacity + capacity / 8),
                                       parcel->destination);
    }
    cache.shared = nullptr;
    const size_t size = parcel->data.size();
    kept->data.resize(size);  // within its block
    if (size > 0) binder_host::copyBytes(kept->data.data(), parcel->data.data(), size);
    parcel->data.swap(kept->data);
    AParcel_delete(kept);  // with the parcel's old block, a plain one now
    return true;
}

}  // namespace

void binder_host::settleDeferred(const AParcel* parcel, size_t at, size_t size) {
    AParcel::Deferred& deferred = parcel->deferred;
    if (deferred.size == 0 || at >= deferred.at + deferred.size || at + size <= deferred.at) {
        return;
    }
    copyBytes(const_cast<AParcel*>(parcel)->data.data() + deferred.at, deferred.from,
              deferred.size);
    deferred = {};
}

void binder_host::releaseIdleParcels() {
    ParcelCache& cache = tParcels;
    if (!cache.used) {
        delete std::exchange(cache.shared, nullptr);
        while (cache.count > 0) delete cache.parcels[--cache.count];
        cache.smallBytes = 0;
        cache.holdsLarge = false;
    }
    cache.used = false;
    releaseIdlePool();
}

int32_t AParcel_getDataPosition(const AParcel* parcel) {
    return static_cast<int32_t>(parcel->pos);
}

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    if (position < 0 || static_cast<size_t>(position) > parcel->data.size()) {
        return STATUS_BAD_VALUE;
    }
    parcel->pos = static_cast<size_t>(position);
    return STATUS_OK;
}

int32_t AParcel_getDataSize(const AParcel* parcel) {
    return static_cast<int32_t>(parcel->data.size());
}

binder_status_t AParcel_reset(AParcel* parcel) {
    clearParcel(parcel);
    return STATUS_OK;
}

// Binders cannot travel as plain bytes, so a parcel holding any is neither marshalled nor
// overwritten by unmarshalling.
binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len) {
    if (!parcel->objects.empty()) return STATUS_INVALID_OPERATION;
    if (start > parcel->data.size() || len > parcel->data.size() - start) return STATUS_BAD_VALUE;
    binder_host::settleDeferred(parcel, start, len);
    binder_host::copyBytes(buffer, parcel->data.data() + start, len);
    return STATUS_OK;
}

binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
    if (!parcel->objects.empty()) return STATUS_INVALID_OPERATION;
    if (len > kMaxDataSize) return STATUS_BAD_VALUE;
    if (len > 0 && buffer == nullptr) return STATUS_UNEXPECTED_NULL;
    parcel->forgetToken();
    parcel->deferred = {};
    parcel->segmentAt = parcel->segmentEnd = 0;
    try {
        parcel->data.assign(buffer, len);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    parcel->pos = 0;
    return STATUS_OK;
}

// ---- values ----

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    return writeValue(parcel, value);
}
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
    return writeValue(parcel, value);
}
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
    return writeValue(parcel, value);
}
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value) {
    return writeValue(parcel, value);
}
binder_status_t AParcel_writeFloat(AParcel* parcel, float value) {
    return writeValue(parcel, value);
}
binder_status_t AParcel_writeDouble(AParcel* parcel, double value) {
    return writeValue(parcel, value);
}
binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    return writeValue<int32_t>(parcel, value ? 1 : 0);
}
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value) {
    return writeValue<int32_t>(parcel, value);
}

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    return readValue(parcel, value);
}
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
    return readValue(parcel, value);
}
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
    return readValue(parcel, value);
}
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value) {
    return readValue(parcel, value);
}
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value) {
    return readValue(parcel, value);
}
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value) {
    return readValue(parcel, value);
}
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    return readField<int32_t>(parcel, value);  // any word but 0 is true
}
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value) {
    return readField<int32_t>(parcel, value);  // the word's low byte
}
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value) {
    return writeValue<int32_t>(parcel, value);
}
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value) {
    return readField<int32_t>(parcel, value);  // the word's low code unit
}

// ---- strings ----

binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
    if (length == -1) return writeNull(parcel);
    if (length < -1) return STATUS_BAD_VALUE;
    if (length > 0 && string == nullptr) return STATUS_UNEXPECTED_NULL;
    const auto* text = reinterpret_cast<const uint8_t*>(string);
    const int64_t units = utf16LengthOf(text, static_cast<size_t>(length));
    if (units < 0) return STATUS_BAD_VALUE;
    const uint64_t size = (static_cast<uint64_t>(units) + 1) * sizeof(char16_t);
    uint8_t* at = claimCounted(parcel, static_cast<int32_t>(units), size);
    if (at == nullptr) return STATUS_NO_MEMORY;
    encodeUtf16(text, static_cast<size_t>(length), at);
    storeUnit(at + size - sizeof(char16_t), 0);
    return STATUS_OK;
}

binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
    int32_t units = 0;
    if (binder_status_t status = readCount(parcel, &units); status != STATUS_OK) return status;
    char* buffer = nullptr;
    if (units == -1) return acceptNull(parcel, allocator(stringData, -1, &buffer));

    const size_t payload = parcel->pos + sizeof(int32_t);
    const uint64_t size = (uint64_t{static_cast<uint32_t>(units)} + 1) * sizeof(char16_t);
    if (binder_status_t status = checkReadable(parcel, payload, padded(size));
        status != STATUS_OK) {
        return status;
    }
    const uint8_t* text = parcel->data.data() + payload;
    if (loadUnit(text + size - sizeof(char16_t)) != 0) return STATUS_BAD_VALUE;
    const int64_t bytes = utf8LengthOf(text, static_cast<size_t>(units));
    if (bytes < 0 || bytes >= INT32_MAX) return STATUS_BAD_VALUE;
    if (!allocator(stringData, static_cast<int32_t>(bytes + 1), &buffer) || buffer == nullptr) {
        return STATUS_NO_MEMORY;
    }
    encodeUtf8(text, static_cast<size_t>(units), buffer);
    buffer[bytes] = '\0';
    parcel->pos = payload + padded(size);
    return STATUS_OK;
}

// ---- arrays ----

binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length, sizeof(int8_t));
}

binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator) {
    return readArray<int8_t>(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length, sizeof(int32_t));
}

binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
    return readArray<int32_t>(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* arrayData,
                                         int32_t length) {
    return writeArray(parcel, arrayData, length, sizeof(uint32_t));
}
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator) {
    return readArray<uint32_t>(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length, sizeof(int64_t));
}
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator) {
    return readArray<int64_t>(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* arrayData,
                                         int32_t length) {
    return writeArray(parcel, arrayData, length, sizeof(uint64_t));
}
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator) {
    return readArray<uint64_t>(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length, sizeof(float));
}
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator) {
    return readArray<float>(parcel, arrayData, allocator);
}

binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* arrayData, int32_t length) {
    return writeArray(parcel, arrayData, length, sizeof(double));
}
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator) {
    return readArray<double>(parcel, arrayData, allocator);
}

namespace {

// An array whose elements the caller reaches one at a time: the count, then each element.
template <typename WriteElement>
binder_status_t writeEachElement(AParcel* parcel, int32_t length, WriteElement writeElement) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (binder_status_t status = writeValue(parcel, length); status != STATUS_OK) return status;
    for (int32_t i = 0; i < length; ++i) {
        if (binder_status_t status = writeElement(static_cast<size_t>(i)); status != STATUS_OK) {
            return status;
        }
    }
    return STATUS_OK;
}

// The count of such an array; every element takes at least one int32, which bounds a
// believable count before an allocator sees it. Leaves the position on the first element.
binder_status_t readElementCount(const AParcel* parcel, int32_t* count) {
    if (binder_status_t status = readCount(parcel, count); status != STATUS_OK) return status;
    if (*count == -1) return STATUS_OK;
    const size_t elements = parcel->pos + sizeof(int32_t);
    if (static_cast<size_t>(*count) > (parcel->data.size() - elements) / sizeof(int32_t)) {
        return STATUS_NOT_ENOUGH_DATA;
    }
    return STATUS_OK;
}

// A failing element leaves the position on the array's count.
template <typename ReadElement>
binder_status_t readEachElement(const AParcel* parcel, int32_t count, ReadElement readElement) {
    const size_t start = parcel->pos;
    parcel->pos += sizeof(int32_t);
    for (int32_t i = 0; i < count; ++i) {
        if (binder_status_t status = readElement(static_cast<size_t>(i)); status != STATUS_OK) {
            parcel->pos = start;
            return status;
        }
    }
    return STATUS_OK;
}

}  // namespace

binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* arrayData, int32_t length) {
    if (length > 0 && arrayData == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeEachElement(parcel, length,
                            [&](size_t i) { return AParcel_writeChar(parcel, arrayData[i]); });
}
binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator) {
    int32_t count = 0;
    if (binder_status_t status = readElementCount(parcel, &count); status != STATUS_OK) {
        return status;
    }
    char16_t* buffer = nullptr;
    if (count == -1) return acceptNull(parcel, allocator(arrayData, -1, &buffer));
    if (!allocator(arrayData, count, &buffer) || (count > 0 && buffer == nullptr)) {
        return STATUS_NO_MEMORY;
    }
    return readEachElement(parcel, count,
                           [&](size_t i) { return AParcel_readChar(parcel, &buffer[i]); });
}

binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter) {
    if (length > 0 && getter == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeEachElement(parcel, length, [&](size_t i) {
        return AParcel_writeBool(parcel, getter(arrayData, i));
    });
}
binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter) {
    int32_t count = 0;
    if (binder_status_t status = readElementCount(parcel, &count); status != STATUS_OK) {
        return status;
    }
    if (count == -1) return acceptNull(parcel, allocator(arrayData, -1));
    if (!allocator(arrayData, count)) return STATUS_NO_MEMORY;
    return readEachElement(parcel, count, [&](size_t i) {
        bool value = false;
        binder_status_t status = AParcel_readBool(parcel, &value);
        if (status == STATUS_OK) setter(arrayData, i, value);
        return status;
    });
}

namespace {

struct StringElement {
    void* arrayData;
    size_t index;
    AParcel_stringArrayElementAllocator allocator;
};

bool allocateStringElement(void* element, int32_t length, char** buffer) {
    auto* e = static_cast<StringElement*>(element);
    return e->allocator(e->arrayData, e->index, length, buffer);
}

}  // namespace

binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter) {
    if (length > 0 && getter == nullptr) return STATUS_UNEXPECTED_NULL;
    return writeEachElement(parcel, length, [&](size_t i) {
        int32_t elementLength = -1;
        const char* element = getter(arrayData, i, &elementLength);
        return AParcel_writeString(parcel, element, element == nullptr ? -1 : elementLength);
    });
}
binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator) {
    int32_t count = 0;
    if (binder_status_t status = readElementCount(parcel, &count); status != STATUS_OK) {
        return status;
    }
    if (count == -1) return acceptNull(parcel, allocator(arrayData, -1));
    if (!allocator(arrayData, count)) return STATUS_NO_MEMORY;
    return readEachElement(parcel, count, [&](size_t i) {
        StringElement element{arrayData, i, elementAllocator};
        return AParcel_readString(parcel, &element, allocateStringElement);
    });
}

binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter) {
    return writeEachElement(parcel, length,
                            [&](size_t i) { return elementWriter(parcel, arrayData, i); });
}

binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader) {
    int32_t count = 0;
    if (binder_status_t status = readElementCount(parcel, &count); status != STATUS_OK) {
        return status;
    }
    if (count == -1) return acceptNull(parcel, allocator(arrayData, -1));
    if (!allocator(arrayData, count)) return STATUS_NO_MEMORY;
    return readEachElement(parcel, count,
                           [&](size_t i) { return elementReader(parcel, arrayData, i); });
}

// ---- binders ----

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    const size_t offset = parcel->pos;
    uint8_t* at = claim(parcel, kBinderFieldSize);
    if (at == nullptr) return STATUS_NO_MEMORY;
    std::memset(at, 0, kBinderFieldSize);
    // claim() cleared the field's range, so the entry goes right before the first object after:
    // at the end, for a field appended.
    std::vector<AParcel::Object>& objects = parcel->objects;
    try {
        if (objects.empty() || objects.back().offset < offset) {
            // Each field stored in place: a braced entry is built on the stack and copied with
            // one wide load over its two stores, which stalls that load.
            AParcel::Object& entry = objects.emplace_back();
            entry.offset = static_cast<uint32_t>(offset);
            entry.binder = binder;
        } else {
            objects.insert(firstObjectEndingAfter(parcel, offset),
                           {static_cast<uint32_t>(offset), binder});
        }
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    if (binder != nullptr) AIBinder_incStrong(binder);
    return STATUS_OK;
}

binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    const std::vector<AParcel::Object>& objects = parcel->objects;
    if (objects.empty()) return STATUS_BAD_TYPE;
    // The first binder field, nearly always the only one, is found without a search.
    auto it = objects.front().offset == parcel->pos ? objects.begin()
                                                    : firstObjectEndingAfter(parcel, parcel->pos);
    if (it == objects.end() || it->offset != parcel->pos) return STATUS_BAD_TYPE;
    AIBinder* found = it->binder;
    *binder = found;
    parcel->pos += kBinderFieldSize;
    if (found != nullptr) AIBinder_incStrong(found);
    return STATUS_OK;
}

// ---- status header ----

namespace {

// AParcel_writeStatusHeader for any status but OK.
__attribute__((noinline)) binder_status_t writeFailureHeader(AParcel* parcel,
                                                             const AStatus* status) {
    if (status == nullptr) return STATUS_UNEXPECTED_NULL;
    // A transport failure is no reply: the transaction fails with it instead.
    if (status->exception == EX_TRANSACTION_FAILED) {
        return status->status != STATUS_OK ? status->status : STATUS_FAILED_TRANSACTION;
    }
    binder_status_t result = writeValue(parcel, status->exception);
    if (result == STATUS_OK) {
        result = AParcel_writeString(parcel, status->message.data(),
                                     static_cast<int32_t>(status->message.size()));
        // A message that is not UTF-8 travels as an empty one rather than losing the reply.
        if (result == STATUS_BAD_VALUE) result = AParcel_writeString(parcel, "", 0);
    }
    if (result == STATUS_OK && status->exception == EX_SERVICE_SPECIFIC) {
        result = writeValue(parcel, status->serviceSpecific);
    }
    return result;
}

}  // namespace

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    if (status != nullptr && status->exception == EX_NONE) return writeValue<int32_t>(parcel, 0);
    return writeFailureHeader(parcel, status);
}

namespace {

// The rest of a header whose exception word, just read, is not EX_NONE; start is where the
// header began, where a failed read leaves the position.
__attribute__((noinline)) binder_status_t readFailureHeader(const AParcel* parcel, size_t start,
                                                            binder_exception_t exception,
                                                            AStatus** status) {
    std::string message;
    int32_t serviceSpecific = 0;
    // Only the local transport may report a transport failure.
    binder_status_t result = exception == EX_TRANSACTION_FAILED
                                     ? STATUS_BAD_VALUE
                                     : AParcel_readString(parcel, &message, stdStringAllocator);
    if (result == STATUS_OK && exception == EX_SERVICE_SPECIFIC) {
        result = readValue(parcel, &serviceSpecific);
    }
    if (result == STATUS_OK) {
        *status = binder_host::newStatus(exception, serviceSpecific, std::move(message));
        if (*status == nullptr) result = STATUS_NO_MEMORY;
    }
    if (result != STATUS_OK) parcel->pos = start;
    return result;
}

// AParcel_readStatusHeader for any header but a plain OK one.
__attribute__((noinline)) binder_status_t readStatusHeaderSlowly(const AParcel* parcel,
                                                                 AStatus** status) {
    const size_t start = parcel->pos;
    binder_exception_t exception = EX_NONE;
    // A failed read leaves the position where it was.
    if (binder_status_t result = readValue(parcel, &exception); result != STATUS_OK) {
        return result;
    }
    if (exception == EX_NONE) {
        *status = binder_host::okStatus();
        return STATUS_OK;
    }
    return readFailureHeader(parcel, start, exception, status);
}

}  // namespace

binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    // Most replies are OK: that header is the one word, and its status is never allocated.
    if (plainAtPosition(parcel, sizeof(binder_exception_t))) {
        binder_exception_t exception;
        std::memcpy(&exception, parcel->data.data() + parcel->pos, sizeof exception);
        if (exception == EX_NONE) {
            parcel->pos += sizeof exception;
            *status = binder_host::okStatus();
            return STATUS_OK;
        }
    }
    return readStatusHeaderSlowly(parcel, status);
}
