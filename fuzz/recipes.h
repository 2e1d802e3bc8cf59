#pragma once

// How each fuzz target reads its input, and how the seed generator writes one: a recipe is
// read from any input (missing bytes read as zeros) and appending it gives an input that reads
// back as the same recipe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fuzz {

// ---- parcel_fuzz ----

enum ParcelOperation : uint8_t {
    kReadInt32,
    kReadUint32,
    kReadInt64,
    kReadUint64,
    kReadFloat,
    kReadDouble,
    kReadBool,
    kReadByte,
    kReadString,        // argument: the allocator (std::string, nullable, refusing)
    kReadByteArray,     // argument: the allocator (ndk's, the runtime's, refusing)
    kReadInt32Array,    // argument: the allocator (ndk's, refusing)
    kReadStatusHeader,  //
    kReadBinder,        // argument: as a binder or as an ISession reference
    kReadSensorProps,   // these four, argument: body, marked value, array (the runtime's or
    kReadAuthToken,     // ndk's reader), array with a refusing allocator
    kReadOperationContext,
    kReadPointerContext,
    kSetPosition,  // argument: the word to go to; 255 is refused
    kNudge,        // moves argument % 4 bytes ahead, off the words
    kWriteBinder,  // argument: which binder (BinderChoice) goes at the position
    kWriteInt32,   // argument: the value written at the position
    kMarshal,      // argument: where a range past the end starts
    // argument % 8: the element type (uint32, int64, uint64, float, double, char, bool, string);
    // argument / 8 % 3: ndk's reader, ndk's nullable reader, a refusing allocator
    kReadOtherArray,
    kParcelOperations,
};

//   input := count:u8 (steps, modulo 65)  (operation:u8 argument:u8){count}  bytes...
struct ParcelRecipe {
    struct Step {
        uint8_t operation;
        uint8_t argument;
    };
    static constexpr size_t kMaxSteps = 64;
    std::vector<Step> steps;
    std::vector<uint8_t> bytes;  // the parcel

    static ParcelRecipe read(Input& input);
    void append(std::vector<uint8_t>* out) const;
};

// ---- dispatch_fuzz ----

//   input := target:u8  code (see readCode)  shape:u8  (word:u8 binder:u8){shape >> 4 & 3}
//            payload...
// target modulo 3 picks IFingerprint, ISession or IFidoAuthenticationCallback; shape bit 0 makes
// the call one-way, bit 1 sets the vendor flag, bit 2 leaves the interface token out.
struct DispatchRecipe {
    struct Binder {
        uint8_t word;    // of the payload
        uint8_t binder;  // BinderChoice
    };
    uint8_t target = kFingerprint;  // kFingerprint, kSession or kCallback
    transaction_code_t code = FIRST_CALL_TRANSACTION;
    bool oneWay = false;
    bool vendor = false;
    bool withToken = true;
    std::vector<Binder> binders;
    std::vector<uint8_t> payload;

    static DispatchRecipe read(Input& input);
    void append(std::vector<uint8_t>* out) const;
};

// ---- frame_fuzz ----

//   input := setup:u8 (frame... | bytes...)
// setup modulo 4 is the root binder the receiver offers (BinderChoice); bit 4 lets the peer put
// data in memory beside the socket, bit 5 makes the peer stop reading what the receiver sends,
// bit 6 stop answering the receiver's calls; with bit 7 set the rest of the input goes to the
// socket as it is, else it is frames:
//   frame := type:u8 code flags:u8 target:u8 threads:u8 status:u8 token:u8 length:u16 shape:u8
//            [fdCount:u8] [dataSize:u32] [descriptorBytes:u16] [objectCount:u8]
//            [memory:u8 [place:u32] [memorySize:u32] [dataOffset:u64]] object{shape & 3}
//            payload{length}
//   object := word:u8 kind:u8 handle:u8 descriptor:u8 [size:u8 bytes{size}]
// type modulo 4 is a transaction, a reply, a release or (3) a raw u32 that follows; flags bit 0
// is one-way, bit 1 the vendor flag, bit 7 a raw u32 that follows; target 255 is a u64 that
// follows; threads holds the sender's thread (low nibble) and the destination thread, except that
// 255 sends the frame from thread 15 to the receiver's oldest two-way call still waiting for the
// peer's reply (a reply answers it; the peer waits a little for one to come); status is
// sign-extended; token modulo 5 puts the interface token of a BinderChoice (0: none) ahead of the
// payload. shape bits 2-3 are how many descriptors travel with the frame, bits 4-7 replace the
// header's fdCount, dataSize, descriptorBytes and objectCount (all else follow from the frame)
// with the values that follow. An object's kind is taken modulo 4 (3 is no kind), its
// descriptor modulo 6: none, a BinderChoice's, or (5) the bytes that follow. memory, there with
// setup bit 4 only, places the data: bits 0-1 are the header's dataPlace (3: the raw u32 that
// follows); bits 2-3 the memory sent with the frame when that place says it is attached (a memfd
// sealed against shrinking and growing, an unsealed one, /dev/null, or none); bit 4 gives the
// memory's size (else the data's, rounded up to a page), bit 5 the data's offset in it (else 0);
// bit 6 makes the peer rewrite the memory once the frame is sent. A frame whose data is in memory
// writes it into the memory the peer made last, as far as it fits.
struct FrameRecipe {
    struct Object {
        static constexpr uint8_t kOwnDescriptor = 5;
        uint8_t word;  // of the frame's data
        uint8_t kind;
        uint8_t handle;
        uint8_t descriptorChoice;  // 0 none, 1 to 4 a BinderChoice's, or kOwnDescriptor
        std::string descriptor;    // kOwnDescriptor's
    };
    struct Frame {
        uint32_t type = 1;
        transaction_code_t code = FIRST_CALL_TRANSACTION;
        uint32_t flags = 0;
        uint64_t target = 0;
        uint8_t senderThread = 0;  // both at most 15
        uint8_t destThread = 0;
        bool toCaller = false;  // to the receiver's waiting caller; senderThread is then 15
        int8_t status = 0;
        uint8_t token = 0;  // BinderChoice, or 0 for none
        std::vector<uint8_t> payload;
        uint8_t attachedFds = 0;  // at most 3
        std::optional<uint8_t> fdCount;
        std::optional<uint32_t> dataSize;
        std::optional<uint16_t> descriptorBytes;
        std::optional<uint8_t> objectCount;
        std::vector<Object> objects;  // at most 3
        // With sharesMemory:
        uint32_t dataPlace = 0;  // binder_host::wire::DataPlace, or any other value
        uint8_t memory = 0;      // MemoryChoice, when the place attaches memory
        std::optional<uint32_t> memorySize;
        std::optional<uint64_t> dataOffset;
        bool rewrites = false;
    };
    enum MemoryChoice : uint8_t { kSealedMemory, kUnsealedMemory, kNotMemory, kNoMemory };
    static constexpr uint8_t kSharesMemory = 0x10;
    static constexpr uint8_t kStopsReading = 0x20;
    static constexpr uint8_t kStopsAnswering = 0x40;
    static constexpr uint8_t kRawBytes = 0x80;
    uint8_t root = kFingerprint;  // BinderChoice below 4
    bool sharesMemory = false;
    bool stopsReading = false;
    bool stopsAnswering = false;
    bool raw = false;
    std::vector<uint8_t> bytes;  // when raw
    std::vector<Frame> frames;

    static FrameRecipe read(Input& input);
    void append(std::vector<uint8_t>* out) const;
};

}  // namespace fuzz
