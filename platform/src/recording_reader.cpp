// Reading recordings back: every length is checked against the bytes that remain before it is
// used, so a hostile file costs at most its own size.

#include <binder_host/recording.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "binder_internal.h"
#include "recording_format.h"

namespace binder_host::recording {

// Decodes a recording held in memory into a Recording, checking each record's length and checksum
// before its fields are read. readFile loads the bytes and passes them to read, which walks the
// records and gives each body to a Cursor. The first problem ends the walk with its kind and byte
// offset, while the transactions decoded before it stay in the result. The writer seals its
// records with this same crc32, so the two sides must change together.
uint32_t crc32(const uint8_t* bytes, size_t size) {
    // Built once, on first use. An entry is the effect of shifting one byte through the
    // polynomial, so the loop below takes a byte per lookup instead of eight bit steps.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value >> 1) ^ ((value & 1) ? 0xedb88320u : 0);
            entries[i] = value;
        }
        return entries;
    }();
    // Starting from all ones makes leading zero bytes change the result. No input at all gives 0,
    // as the final inversion undoes the start value.
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

// Codes that are not one of the platform's own give kNone.
PlatformCode platformCode(uint32_t code) {
    switch (code) {
        case kPingTransaction:
            return PlatformCode::kPing;
        case kDumpTransaction:
            return PlatformCode::kDump;
        case kShellTransaction:
            return PlatformCode::kShell;
        case kRootTransaction:
            return PlatformCode::kRootQuery;
        default:
            return PlatformCode::kNone;
    }
}

namespace {

// Reads fields off a record's body; the first field that does not fit fails it and every later.
class Cursor {
  public:
    // Borrows the bytes, which must outlive the cursor. pos_ never passes size_, so size_ - pos_
    // cannot wrap.
    Cursor(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    template <class T>
    bool get(T* value) {
        if (!ok_ || size_ - pos_ < sizeof(T)) return ok_ = false;
        // Fields follow each other without padding, so they may be unaligned and are copied rather
        // than read through a cast pointer.
        std::memcpy(value, bytes_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool bytes(uint32_t count, std::vector<uint8_t>* out) {
        if (!ok_ || size_ - pos_ < count) return ok_ = false;
        // Allocates only after the check, so a false count cannot ask for more than the body
        // holds.
        out->assign(bytes_ + pos_, bytes_ + pos_ + count);
        pos_ += count;
        return true;
    }
    bool string(std::string* out) {
        uint32_t length = 0;
        // The limit equals the one at which putString cuts, so no string it writes is refused.
        if (!get(&length) || length > kMaxStringBytes || size_ - pos_ < length) return ok_ = false;
        out->assign(reinterpret_cast<const char*>(bytes_ + pos_), length);
        pos_ += length;
        return true;
    }
    bool parcel(Parcel* out) {
        uint32_t dataSize = 0;
        uint32_t objectCount = 0;
        if (!get(&dataSize) || !bytes(dataSize, &out->data) || !get(&objectCount)) return false;
        // Each object takes at least 16 bytes, so the count is bounded by what remains.
        if (objectCount > (size_ - pos_) / 16) return ok_ = false;
        // The 16 bytes are offset 4, handle 8 and string length 4. With 40 bytes left, a count of
        // 2 gets here and 3 does not.
        out->objects.resize(objectCount);
        for (Object& object : out->objects) {
            if (!get(&object.offset) || !get(&object.handle) || !string(&object.descriptor)) {
                return false;
            }
        }
        return true;
    }
    // Bytes left over after the last field make a record malformed, just as missing ones do.
    bool atEnd() const { return ok_ && pos_ == size_; }

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// get takes each width from the field's type, so the types in Transaction must agree with what
// write() puts.
bool readTransaction(Cursor& in, Transaction* t) {
    uint8_t direction = 0;
    uint8_t hasReply = 0;
    if (!in.get(&t->startNs) || !in.get(&t->durationNs) || !in.get(&t->pid) || !in.get(&t->tid) ||
        !in.get(&direction) || !in.get(&t->target) || !in.string(&t->descriptor) ||
        !in.get(&t->code) || !in.get(&t->flags) || !in.get(&t->status) || !in.get(&t->fdCount) ||
        !in.parcel(&t->request) || !in.get(&hasReply)) {
        return false;
    }
    // Checked before the cast, so that no Direction outside the two known values gets out.
    if (direction != static_cast<uint8_t>(Direction::kSend) &&
        direction != static_cast<uint8_t>(Direction::kServe)) {
        return false;
    }
    t->direction = static_cast<Direction>(direction);
    if (hasReply > 1) return false;
    t->hasReply = hasReply == 1;
    // A reply is read only when the flag is 1; otherwise the record must end here.
    return !t->hasReply || in.parcel(&t->reply);
}

ReadResult stop(ReadResult::Kind kind, uint64_t offset, const std::string& what) {
    return {kind, offset, what + " at byte " + std::to_string(offset)};
}

}  // namespace

// Clears out first, so nothing from an earlier read remains.
ReadResult read(const uint8_t* bytes, size_t size, Recording* out) {
    *out = Recording();
    if (size < kFileHeaderBytes) {
        return size == 0 ? stop(ReadResult::kTruncated, 0, "empty recording")
                         : stop(ReadResult::kTruncated, 0, "file header cut short");
    }
    uint32_t magic = 0;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&out->version, bytes + 4, 4);
    if (magic != kMagic) return stop(ReadResult::kCorrupt, 0, "not a binder recording (bad magic)");
    if (out->version != kVersion) {
        return stop(ReadResult::kCorrupt, 4,
                    "recording version " + std::to_string(out->version) + ", this reader reads " +
                            std::to_string(kVersion));
    }
    // Enforces the order of records: exactly one kStart, ahead of everything else.
    bool started = false;
    size_t pos = kFileHeaderBytes;
    while (pos < size) {
        if (size - pos < kRecordHeaderBytes) {
            return stop(ReadResult::kTruncated, pos, "record header cut short");
        }
        uint32_t length = 0;
        uint32_t checksum = 0;
        std::memcpy(&length, bytes + pos, 4);
        std::memcpy(&checksum, bytes + pos + 4, 4);
        // A zero length must be refused here: body[0] is read below, and length - 1 would wrap to
        // 4294967295.
        if (length == 0 || length > kMaxRecordBytes) {
            return stop(ReadResult::kCorrupt, pos,
                        "record length " + std::to_string(length) + " out of range");
        }
        // Record data that ends early counts as truncated, not corrupt. The header check above
        // keeps this subtraction from wrapping.
        if (size - pos - kRecordHeaderBytes < length) {
            return stop(ReadResult::kTruncated, pos, "record cut short");
        }
        const uint8_t* body = bytes + pos + kRecordHeaderBytes;
        if (crc32(body, length) != checksum) {
            return stop(ReadResult::kCorrupt, pos, "record checksum mismatch");
        }
        // The kind byte is already taken, so the cursor starts after it.
        Cursor in(body + 1, length - 1);
        bool ok = false;
        switch (body[0]) {
            case kStart:
                ok = !started && in.get(&out->startNs) && in.get(&out->pid) &&
                     in.string(&out->packageHash) && in.atEnd();
                started = true;
                break;
            case kTransaction: {
                Transaction t;
                ok = started && readTransaction(in, &t) && in.atEnd();
                // Only a fully decoded transaction is added; a bad one leaves no half-filled
                // entry.
                if (ok) out->transactions.push_back(std::move(t));
                break;
            }
            case kStopped:
                ok = started && in.string(&out->stopReason) && in.atEnd();
                break;
            default:
                break;
        }
        if (!ok) {
            return stop(ReadResult::kCorrupt, pos,
                        "malformed record of kind " + std::to_string(body[0]));
        }
        // Cannot pass size after the checks above, so the loop ends exactly at the last byte.
        pos += kRecordHeaderBytes + length;
    }
    return {ReadResult::kComplete, pos, ""};
}

ReadResult readFile(const std::string& path, Recording* out) {
    *out = Recording();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {ReadResult::kCorrupt, 0, path + ": " + std::strerror(errno)};
    std::vector<uint8_t> bytes;
    struct stat info {};
    // Reserving only saves reallocations; the loop reads to the end whatever the size says, so
    // pipes work too.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) bytes.reserve(info.st_size);
    uint8_t block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return {ReadResult::kCorrupt, bytes.size(), path + ": " + std::strerror(error)};
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    ::close(fd);
    return read(bytes.data(), bytes.size(), out);
}

}  // namespace binder_host::recording
