#pragma once

// The frames a connection carries: a WireHeader, dataSize bytes of parcel data, objectCount
// WireObjects and descriptorBytes of the objects' interface descriptors back to back; fdCount
// descriptors travel alongside (SCM_RIGHTS). All fields are little-endian.
//
// On a channel, large data may travel beside the socket instead (dataPlace kSharedDataAttached):
// at dataOffset in memory of the sender's, a memfd sealed against shrinking and growing and sent
// with every frame that uses it, after its fdCount descriptors. The sender keeps the memory for
// its later frames (a larger frame brings larger memory); the receiver holds it only while it
// copies the data out, which it does as it receives the frame, so that a peer's memory costs the
// receiver nothing between frames. A channel's frames alternate between its two sides, so the
// sender writes its memory again only once the peer has answered the frame before: it may still
// write that memory, but never into bytes that the receiver reads. kSharedData, data in memory
// sent with an earlier frame, is refused: nothing of an earlier frame is kept.
//
// A transaction's data in memory may name a segment of it (kSharedDataSegment: a WireSegment
// after the descriptors), a large array's bytes, that the receiver of a two-way call leaves in
// the memory until the array is read, copying the rest out as it receives the frame (of any
// other frame it copies the segment with the rest). The sender keeps the memory as it is until
// the transaction's reply has come: memory that holds a segment is written for one transaction
// at a time, and never for any other peer.
//
// A connection is a main socket and any number of channels. A channel is a socket that one side
// opened for its calling threads (kOpenChannel on the main socket, with the channel's other end
// attached) and leases to one of them per two-way call: the call, its reply and every call
// nested in it travel on that channel, so each waiting thread reads only its own frames. The
// main socket carries what belongs to no waiting thread: channel openings, releases and one-way
// calls, the latter in the order they were sent.

#include <cstddef>
#include <cstdint>

namespace binder_host::wire {

constexpr uint32_t kMagic = 0x48424e44;  // 'HBND'
enum FrameType : uint32_t { kTransaction = 1, kReply = 2, kRelease = 3, kOpenChannel = 4 };
enum ObjectKind : uint32_t { kNullBinder = 0, kSenderBinder = 1, kReceiverBinder = 2 };
enum DataPlace : uint32_t {
    kInlineData = 0,
    kSharedData = 1,
    kSharedDataAttached = 2,
    kSharedDataSegment = 3,
};

// Transaction codes the platform answers itself, outside the range of interface operations.
constexpr uint32_t kPingTransaction = 0x5f504e47;   // '_PNG'
constexpr uint32_t kDumpTransaction = 0x5f444d50;   // '_DMP'
constexpr uint32_t kShellTransaction = 0x5f434d44;  // '_CMD'
// Sent to handle 0 of a connection: the reply carries the root binder. Host only.
constexpr uint32_t kRootTransaction = 0x5f525454;  // '_RTT'

struct WireHeader {
    uint32_t magic;
    uint32_t type;
    uint32_t code;  // transaction code; for a release, the number of references returned
    uint32_t flags;
    int32_t status;  // reply: the transaction's result
    uint32_t dataSize;
    uint32_t objectCount;
    uint32_t fdCount;
    uint64_t target;  // transaction, release: handle of the receiver's binder, 0 the root
    // Frames that hand a binder back to its owner, and releases, are numbered in the order the
    // sender made them: the owner applies a release only once every frame numbered before it
    // has arrived, on whichever socket it travels. 0 for any other frame.
    uint64_t order;
    uint64_t dataOffset;  // data beside: where it starts in the memory; else ignored
    uint32_t descriptorBytes;
    uint32_t dataPlace;
};
static_assert(sizeof(WireHeader) == 64);

// The frame that opens a channel, on the main socket: its first descriptor is the channel's
// other end. A second one, if any, is the channel's doorbell: a memfd of kDoorbellBytes sealed
// against shrinking and growing, in which each side, after each frame it sends on the channel,
// stores the number of frames it has sent on it so far into its own word (the opener's at
// kOpenerBellOffset, the other side's at kAdopterBellOffset; 32 bits, host order, wrapping),
// and moves it on once it sends nothing more. A reader that expects bytes soon watches the peer's
// word instead of looking at the socket. It is a hint only: nothing in it is parsed, and a word
// that never moves, or moves without a frame, costs the reader only the time it polls.
constexpr size_t kDoorbellBytes = 4096;
constexpr size_t kOpenerBellOffset = 0;
constexpr size_t kAdopterBellOffset = 128;  // apart from the opener's line and its pair
constexpr WireHeader channelOpening(bool withDoorbell = false) {
    WireHeader header{};
    header.magic = kMagic;
    header.type = kOpenChannel;
    header.fdCount = withDoorbell ? 2 : 1;
    return header;
}

// A binder field of the data at offset: a null binder, one of the sender's (a handle the sender
// names, with the binder's descriptor) or one the receiver exported earlier (its handle).
struct WireObject {
    uint32_t offset;
    uint32_t kind;
    uint64_t handle;
    uint32_t descriptorSize;
    uint32_t reserved;
};
static_assert(sizeof(WireObject) == 24);

// A segment of a frame's data: [offset, offset + size), within dataSize.
struct WireSegment {
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(WireSegment) == 8);

}  // namespace binder_host::wire
