#pragma once

// Recordings of a process's transactions, as the host platform writes them (BINDER_HOST_RECORD,
// Recording_start) and as tools read them back. Host only.
//
// A recording is an 8-byte file header (magic, version) and records, each a 32-bit body length,
// the CRC-32 of the body and the body. The first record says when, by which process and for
// which package hash the recording started; each transaction is one record, written when it
// completes; a last record may say why recording stopped. A file cut anywhere reads up to its
// last whole record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace binder_host::recording {

constexpr uint32_t kMagic = 0x43524842;  // 'BHRC'
constexpr uint32_t kVersion = 1;
constexpr size_t kFileHeaderBytes = 8;  // the magic and the version
// No record is longer: a request and a reply of a full binder buffer each, and their objects.
constexpr uint32_t kMaxRecordBytes = 4 * 1024 * 1024;

enum class Direction : uint8_t { kSend = 1, kServe = 2 };

// A binder in a recorded parcel: handles number the binders of one recording from 1 (0 is a
// null binder) and name the same binder each time it appears, as argument or as target.
struct Object {
    uint32_t offset = 0;
    uint64_t handle = 0;
    std::string descriptor;
};

struct Parcel {
    std::vector<uint8_t> data;
    std::vector<Object> objects;
};

struct Transaction {
    uint64_t startNs = 0;  // CLOCK_REALTIME
    uint64_t durationNs = 0;
    uint32_t pid = 0;
    uint32_t tid = 0;
    Direction direction = Direction::kSend;
    uint64_t target = 0;     // the handle of the binder called; 0 for the peer's root query
    std::string descriptor;  // the target's interface descriptor
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t fdCount = 0;  // file descriptors that travelled with the request
    Parcel request;
    bool hasReply = false;  // a two-way call answered with STATUS_OK
    Parcel reply;

    bool isOneway() const { return (flags & 0x01) != 0; }
};

struct Recording {
    uint32_t version = 0;
    uint64_t startNs = 0;
    uint32_t pid = 0;
    std::string packageHash;  // empty when whoever started the recording named none
    std::vector<Transaction> transactions;
    std::string stopReason;  // set when the writer stopped before the process ended
};

// How far a reading got.
struct ReadResult {
    enum Kind {
        kComplete,   // every byte read
        kTruncated,  // the file ends inside a record (a process still writing, or killed)
        kCorrupt,    // bytes that are no recording: wrong magic, checksum, length or field
    };
    Kind kind = kComplete;
    uint64_t offset = 0;  // where reading stopped: the start of the record not read
    std::string message;  // says what was wrong and where; empty when complete
};

// The platform's own transactions, outside any interface's codes.
enum class PlatformCode { kNone, kPing, kDump, kShell, kRootQuery };
PlatformCode platformCode(uint32_t code);

// Reads a recording held in memory; never reads past size, and allocates no more than the
// input's size in records. What was read before a fault is kept in *out.
ReadResult read(const uint8_t* bytes, size_t size, Recording* out);
// Reads the file at path; a file that cannot be opened is kCorrupt at offset 0 with the reason.
ReadResult readFile(const std::string& path, Recording* out);

}  // namespace binder_host::recording
