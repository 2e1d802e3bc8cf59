#pragma once

// The records of a recording (binder_host/recording.h), little-endian, after the file header
// (u32 magic, u32 version). A record is u32 body length, u32 CRC-32 of the body, the body; a
// body starts with its kind:
//
//   kStart:       u64 realtime ns, u32 pid, str package hash
//   kTransaction: u64 start ns, u64 duration ns, u32 pid, u32 tid, u8 direction, u64 target
//                 handle, str descriptor, u32 code, u32 flags, i32 status, u32 fd count,
//                 parcel request, u8 has reply, parcel reply (present when has reply is 1)
//   kStopped:     str reason
//
// str is u32 length and the bytes; parcel is u32 data length, the data, u32 object count and
// per object u32 offset, u64 handle, str descriptor.

#include <binder_host/recording.h>

#include <cstddef>
#include <cstdint>

namespace binder_host::recording {

enum RecordKind : uint8_t { kStart = 1, kTransaction = 2, kStopped = 3 };
constexpr size_t kRecordHeaderBytes = 8;
// The longest interface descriptor or reason a reader takes.
constexpr uint32_t kMaxStringBytes = 64 * 1024;

uint32_t crc32(const uint8_t* bytes, size_t size);

}  // namespace binder_host::recording
