// Large data beside the socket: the same bytes whichever way they travel, the receiver's buffer
// rules on both ways, and memory a peer could still change, or that does not hold what the frame
// says, refused.

#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "frame_channel.h"
#include "frame_format.h"
#include "raw_peer.h"
#include "test_binders.h"

using namespace testing_binders;
using binder_host::ContextPair;
using binder_host::FrameError;
namespace wire = binder_host::wire;

namespace {

// Payloads are sized against this value: 65536 bytes of content plus the parcel's own length field
// is above it, and 64 bytes less leaves room to stay below it.
constexpr size_t kShared = 64 * 1024;  // the threshold these tests set
// No payload can reach this size, so a test that sets it sends its data through the socket.
constexpr size_t kNever = SIZE_MAX;

// Sets the process's threshold for a test and puts the old one back.
class ThresholdScope {
  public:
    // The old value is read in the initialiser, before the body overwrites it. The threshold
    // belongs to the process, so requests and replies of both ends follow the new one until the
    // scope ends.
    explicit ThresholdScope(size_t bytes) : saved_(binder_host::sharedDataThreshold()) {
        binder_host::setSharedDataThreshold(bytes);
    }
    ~ThresholdScope() { binder_host::setSharedDataThreshold(saved_); }

  private:
    size_t saved_;
};

// The first term alone repeats every 256 bytes, so a page copied from the wrong place would look
// right. The second adds one for each 4099 bytes passed: offsets 0 and 4096 both hold 0, but 8192
// holds 1, since 8192 / 4099 is 1.
std::vector<int8_t> pattern(size_t size) {
    std::vector<int8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<int8_t>(i * 131 + i / 4099);
    return bytes;
}

binder_status_t readBytes(const AParcel* parcel, std::vector<int8_t>* into) {
    return AParcel_readByteArray(parcel, into, [](void* vector, int32_t length, int8_t** at) {
        auto* bytes = static_cast<std::vector<int8_t>*>(vector);
        bytes->resize(static_cast<size_t>(std::max(length, 0)));
        *at = bytes->data();
        return length >= 0;
    });
}

binder_status_t echo(AIBinder* remote, const std::vector<int8_t>& bytes,
                     std::vector<int8_t>* back) {
    AParcel* in = nullptr;
    AIBinder_prepareTransaction(remote, &in);
    AParcel_writeByteArray(in, bytes.data(), static_cast<int32_t>(bytes.size()));
    AParcel* out = nullptr;
    binder_status_t status = AIBinder_transact(remote, kEchoBytes, &in, &out, 0);
    if (status == STATUS_OK) status = readBytes(out, back);
    AParcel_delete(out);
    return status;
}

class SharedData : public ::testing::Test, protected RemotePair {
  protected:
    // A fatal failure here keeps the test body from running with a null remote. The class must be
    // set before the first call, because AIBinder_prepareTransaction refuses a remote binder that
    // has none.
    void SetUp() override {
        ASSERT_NE(remote, nullptr);
        AIBinder_associateClass(remote, testClass());
    }
};

}  // namespace

TEST_F(SharedData, LargeCallsGiveTheSameBytesOverEitherPath) {
    struct Case {
        size_t threshold;
        size_t size;
        uint64_t sharedFrames;  // the request and its reply
    };
    // The sizes sit at the edge and well past it: 65536, then 716812, which is no multiple of a
    // page. The last case, 65472 bytes, leaves 64 bytes for what the parcel adds and must still go
    // by the socket.
    for (const Case& c :
         {Case{kShared, kShared, 2}, Case{kShared, 700 * 1024 + 12, 2}, Case{kNever, kShared, 0},
          Case{kNever, 700 * 1024 + 12, 0}, Case{kShared, kShared - 64, 0}}) {
        ThresholdScope threshold(c.threshold);
        // The count keeps running from case to case, so the difference is what gets checked. Equal
        // bytes alone would not show which path they took.
        const uint64_t before = binder_host::sharedDataFrameCount();
        const std::vector<int8_t> sent = pattern(c.size);
        std::vector<int8_t> back;
        ASSERT_EQ(echo(remote, sent, &back), STATUS_OK) << c.threshold << " " << c.size;
        EXPECT_EQ(back, sent) << c.threshold << " " << c.size;
        EXPECT_EQ(binder_host::sharedDataFrameCount() - before, c.sharedFrames) << c.size;
    }
}

// A call nested in a large one, with large data both ways, changes nothing of the outer call's
// array, which the service reads from the caller's memory only after the nested call.
TEST_F(SharedData, ANestedCallLeavesTheOuterCallsArrayAsItWas) {
    ThresholdScope threshold(kShared);
    AIBinder* callback = newBinder(&state);
    for (size_t size : {kShared, size_t{300 * 1024}}) {
        const std::vector<int8_t> sent = pattern(size);
        AParcel* in = nullptr;
        ASSERT_EQ(AIBinder_prepareTransaction(remote, &in), STATUS_OK);
        AParcel_writeStrongBinder(in, callback);
        AParcel_writeByteArray(in, sent.data(), static_cast<int32_t>(sent.size()));
        AParcel* out = nullptr;
        ASSERT_EQ(AIBinder_transact(remote, kEchoBytesAfterCallBack, &in, &out, 0), STATUS_OK);
        std::vector<int8_t> back;
        EXPECT_EQ(readBytes(out, &back), STATUS_OK);
        EXPECT_EQ(back, sent) << size;
        AParcel_delete(out);
    }
    AIBinder_decStrong(callback);
}

// Each fits alone; two in flight do not, whichever path each took.
TEST_F(SharedData, TransactionsInFlightShareTheBufferAcrossBothPaths) {
    // The blob is 1024 bytes over half the buffer, so two of them exceed it by about 2048 while
    // one leaves nearly half free. The leading integer is the argument kAddOne works on.
    auto send = [&](transaction_code_t code) {
        AParcel* in = nullptr;
        AIBinder_prepareTransaction(remote, &in);
        AParcel_writeInt32(in, 1);
        const std::vector<int8_t> blob(binder_host::kBinderBufferBytes / 2 + 1024);
        AParcel_writeByteArray(in, blob.data(), static_cast<int32_t>(blob.size()));
        AParcel* out = nullptr;
        binder_status_t status = AIBinder_transact(remote, code, &in, &out, 0);
        AParcel_delete(out);
        return status;
    };
    for (const auto& [first, second] : {std::pair{kShared, kShared}, std::pair{kShared, kNever},
                                        std::pair{kNever, kShared}, std::pair{kNever, kNever}}) {
        // Declared outside the block that starts the call, because the destructor of a future from
        // std::async waits for its task. Inside, it would wait for a call that is released further
        // down, and the test would hang.
        std::future<binder_status_t> blocked;
        {
            // This scope must last until the service reports the call as blocked. By then the
            // request has been sent under the first threshold, and changing it for the second call
            // cannot alter the path already taken.
            ThresholdScope threshold(first);
            blocked = std::async(std::launch::async, [&] { return send(kBlock); });
            std::unique_lock lock(state.mutex);
            state.changed.wait(lock, [&] { return state.blocked == 1; });
        }
        {
            ThresholdScope threshold(second);
            // The blocked call still holds its share of the buffer, so this one must be refused at
            // once instead of waiting for room.
            EXPECT_EQ(send(kAddOne), STATUS_FAILED_TRANSACTION);
            {
                std::lock_guard lock(state.mutex);
                state.release = true;
                state.changed.notify_all();
            }
            // Waiting for the first call to finish comes before the next send, which has the same
            // size as the refused one and shows that the space was given back.
            EXPECT_EQ(blocked.get(), STATUS_OK);
            EXPECT_EQ(send(kAddOne), STATUS_OK);
        }
        // The next pair starts from the same state. With blocked left at 1, its wait would end
        // before its own call had arrived.
        std::lock_guard lock(state.mutex);
        state.release = false;
        state.blocked = 0;
    }
}

namespace {

// With both seals the size is fixed for good. Memory that a peer could shrink would raise SIGBUS
// in a process reading its mapping past the new end. Writing stays possible, which the copy test
// relies on.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW;
constexpr uint32_t kPage = 4096;

// A memfd of size bytes sealed with seals, mapped for writing at *mapped when asked.
int memoryOf(size_t size, int seals, uint8_t** mapped = nullptr) {
    const int fd = memfd_create("peer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
    if (seals != 0 && fcntl(fd, F_ADD_SEALS, seals) != 0) return -1;
    if (mapped != nullptr) {
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at == MAP_FAILED) return -1;
        *mapped = static_cast<uint8_t*>(at);
    }
    return fd;
}

// A context serving raw peers, and beside them a healthy connection that must not notice.
class RawPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        local = newBinder(&state);
        context = binder_host::Context_new(2);
        good = pair.remoteOf(local);
        AIBinder_associateClass(good, testClass());
    }
    void TearDown() override {
        int32_t answer = 0;
        EXPECT_EQ(call(good, kAddOne, 1, &answer), STATUS_OK);
        AIBinder_decStrong(good);
        dropPeer();
        binder_host::Context_delete(context);
        AIBinder_decStrong(local);
    }
    void connectPeer() {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        victim = binder_host::Context_connect(context, ends[0], local);
        channel = openRawChannel(ends[1]);
        ASSERT_GE(channel, 0);
    }
    void dropPeer() {
        if (victim == nullptr) return;
        close(channel);
        close(ends[1]);
        binder_host::Connection_forget(victim);
        victim = nullptr;
    }
    // Sends a root call with its data in memory (-1: none attached) and waits for the reply.
    bool rootCall(const wire::WireHeader& header, int memory) {
        return sendWithFds(channel, &header, sizeof header, &memory, memory >= 0 ? 1 : 0) &&
               readRawReply(channel);
    }
    // Why the peer's connection closed, once it has.
    FrameError closedFor() {
        if (!eventually([&] { return !binder_host::Connection_isOpen(victim); })) {
            return FrameError::kNone;
        }
        return binder_host::Connection_closeReason(victim);
    }

    State state;
    AIBinder* local = nullptr;
    binder_host::Context* context = nullptr;
    ContextPair pair;
    AIBinder* good = nullptr;
    int ends[2] = {-1, -1};
    binder_host::Connection* victim = nullptr;
    int channel = -1;
};

}  // namespace

TEST_F(RawPeer, MemoryThatCouldFaultTheReaderOrDataNotInItIsRefused) {
    struct Case {
        const char* name;
        std::function<int()> memory;  // -1: none attached
        uint32_t dataSize;
        uint64_t dataOffset;
        uint32_t place;
        FrameError expected;
    };
    const auto sealed = [] { return memoryOf(4 * kPage, kSeals); };
    const std::vector<Case> cases = {
            {"unsealed", [] { return memoryOf(kPage, 0); }, kPage, 0, wire::kSharedDataAttached,
             FrameError::kBadSharedMemory},
            {"shrinkable", [] { return memoryOf(kPage, F_SEAL_GROW); }, kPage, 0,
             wire::kSharedDataAttached, FrameError::kBadSharedMemory},
            {"growable", [] { return memoryOf(kPage, F_SEAL_SHRINK); }, kPage, 0,
             wire::kSharedDataAttached, FrameError::kBadSharedMemory},
            {"not memory", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, kPage, 0,
             wire::kSharedDataAttached, FrameError::kBadSharedMemory},
            {"empty", [] { return memoryOf(0, kSeals); }, 0, 0, wire::kSharedDataAttached,
             FrameError::kBadSharedMemory},
            {"larger than the buffer",
             [] { return memoryOf(binder_host::kBinderBufferBytes + kPage, kSeals); }, kPage, 0,
             wire::kSharedDataAttached, FrameError::kBadSharedMemory},
            {"past the end", sealed, 4 * kPage + 4, 0, wire::kSharedDataAttached,
             FrameError::kSharedDataPastMemory},
            {"offset past the end", sealed, 4, 4 * kPage, wire::kSharedDataAttached,
             FrameError::kSharedDataPastMemory},
            {"offset wrapping around", sealed, 8, UINT64_MAX - 3, wire::kSharedDataAttached,
             FrameError::kSharedDataPastMemory},
            {"no memory shared before", [] { return -1; }, kPage, 0, wire::kSharedData,
             FrameError::kSharedDataPastMemory},
            {"no memory attached", [] { return -1; }, kPage, 0, wire::kSharedDataAttached,
             FrameError::kMissingFds},
            {"past the buffer", sealed, static_cast<uint32_t>(binder_host::kBinderBufferBytes + 4),
             0, wire::kSharedDataAttached, FrameError::kDataTooLarge},
            {"unknown place", sealed, kPage, 0, 7, FrameError::kUnknownDataPlace},
    };
    for (const Case& c : cases) {
        connectPeer();  // each case on a connection of its own, all of one context
        const int memory = c.memory();
        const wire::WireHeader header = raw_peer::rootCall(c.dataSize, c.place, c.dataOffset);
        ASSERT_TRUE(sendWithFds(channel, &header, sizeof header, &memory, memory >= 0 ? 1 : 0))
                << c.name;
        EXPECT_EQ(closedFor(), c.expected) << c.name;
        if (memory >= 0) close(memory);
        dropPeer();
    }
}

// The memory serves the frame it comes with, and again each later frame it comes with; the
// receiver keeps none of it in between, so a frame that names memory sent before is refused.
TEST_F(RawPeer, SharedMemoryServesTheFramesItComesWith) {
    connectPeer();
    const int memory = memoryOf(4 * kPage, kSeals);
    ASSERT_GE(memory, 0);
    const uint64_t before = binder_host::sharedDataFrameCount();
    EXPECT_TRUE(rootCall(raw_peer::rootCall(kPage, wire::kSharedDataAttached, 0), memory));
    EXPECT_TRUE(
            rootCall(raw_peer::rootCall(2 * kPage, wire::kSharedDataAttached, kPage + 12), memory));
    close(memory);
    EXPECT_EQ(binder_host::sharedDataFrameCount() - before, 2u);
    EXPECT_TRUE(binder_host::Connection_isOpen(victim));
    const wire::WireHeader earlier = raw_peer::rootCall(kPage, wire::kSharedData, 0);
    ASSERT_TRUE(sendWithFds(channel, &earlier, sizeof earlier, nullptr, 0));
    EXPECT_EQ(closedFor(), FrameError::kSharedDataPastMemory);
}

namespace {

// A receiving socket, and two pages of memory its peer writes.
class SharedDataCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        receiver = std::make_unique<binder_host::FrameChannel>(ends[0], true);
        memory = memoryOf(2 * kPage, kSeals, &mapped);
        ASSERT_GE(memory, 0);
    }
    void TearDown() override {
        if (mapped != nullptr) munmap(mapped, 2 * kPage);
        if (memory >= 0) close(memory);
        close(ends[1]);
    }

    int ends[2] = {-1, -1};
    std::unique_ptr<binder_host::FrameChannel> receiver;
    uint8_t* mapped = nullptr;
    int memory = -1;
};

}  // namespace

// What the receiver has read stays as it was, whatever the peer writes into its memory after; a
// two-way call's segment is read from the memory as it is when its array is read, and of a
// one-way call or a reply nothing stays there.
TEST_F(SharedDataCopy, OnlyATransactionsSegmentIsReadFromMemoryLater) {
    struct Case {
        uint32_t type;
        uint32_t flags;
        int8_t read;  // what the array reads once the memory holds 0x22
    };
    for (const Case& c :
         {Case{wire::kTransaction, 0, 0x22}, Case{wire::kTransaction, FLAG_ONEWAY, 0x11},
          Case{wire::kReply, 0, 0x11}}) {
        // The count, the array's bytes, a field after them.
        const int32_t count = kPage;
        const int32_t trailer = 0x77;
        std::memcpy(mapped, &count, sizeof count);
        std::memset(mapped + 4, 0x11, kPage);
        std::memcpy(mapped + 4 + kPage, &trailer, sizeof trailer);
        wire::WireHeader header = raw_peer::rootCall(kPage + 8, wire::kSharedDataSegment, 0);
        header.type = c.type;
        header.flags = c.flags;
        const wire::WireSegment segment{4, kPage};
        uint8_t frameBytes[sizeof header + sizeof segment];
        std::memcpy(frameBytes, &header, sizeof header);
        std::memcpy(frameBytes + sizeof header, &segment, sizeof segment);
        ASSERT_TRUE(sendWithFds(ends[1], frameBytes, sizeof frameBytes, &memory, 1));
        binder_host::RawFrame frame;
        ASSERT_EQ(receiver->receive(&frame, 1000), FrameError::kNone);
        std::memset(mapped, 0x22, 2 * kPage);  // the count and the field too
        std::vector<int8_t> read;
        int32_t after = 0;
        ASSERT_EQ(readBytes(frame.parcel.get(), &read), STATUS_OK) << c.type << " " << c.flags;
        ASSERT_EQ(AParcel_readInt32(frame.parcel.get(), &after), STATUS_OK) << c.type;
        EXPECT_EQ(read, std::vector<int8_t>(kPage, c.read)) << c.type << " " << c.flags;
        EXPECT_EQ(after, trailer) << c.type << " " << c.flags;
    }
}

// What the receiver has read stays as it was, whatever the peer writes into its memory after.
TEST_F(SharedDataCopy, DataRewrittenAfterTheFrameIsReadIsNotSeen) {
    std::memset(mapped, 0x11, 2 * kPage);
    for (int round = 0; round < 2; ++round) {
        wire::WireHeader header = raw_peer::rootCall(kPage, wire::kSharedDataAttached, 8);
        ASSERT_TRUE(sendWithFds(ends[1], &header, sizeof header, &memory, 1));
        binder_host::RawFrame frame;
        ASSERT_EQ(receiver->receive(&frame, 1000), FrameError::kNone);
        const uint8_t was = mapped[8];
        std::memset(mapped, was + 1, 2 * kPage);  // the next frame's data, or a rewrite
        const auto& data = frame.parcel->data;
        ASSERT_EQ(data.size(), kPage);
        EXPECT_EQ(std::count(data.begin(), data.end(), was), kPage) << round;
    }
}

namespace {

// Forgets the blocks this thread keeps for its large parcels (two looks at idle memory).
void dropKeptBlocks() {
    binder_host::releaseIdleParcels();
    binder_host::releaseIdleParcels();
}

// A parcel prepared for destination: 5, a large array, 6.
binder_host::ParcelPtr largeParcel(uint64_t destination, const std::vector<int8_t>& bytes) {
    binder_host::ParcelPtr parcel(AParcel_create());
    parcel->destination = destination;
    AParcel_writeInt32(parcel.get(), 5);
    AParcel_writeByteArray(parcel.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    AParcel_writeInt32(parcel.get(), 6);
    return parcel;
}

void expectLargeParcel(const AParcel* parcel, const std::vector<int8_t>& bytes) {
    int32_t before = 0;
    int32_t after = 0;
    std::vector<int8_t> read;
    ASSERT_EQ(AParcel_setDataPosition(parcel, 0), STATUS_OK);
    EXPECT_EQ(AParcel_readInt32(parcel, &before), STATUS_OK);
    EXPECT_EQ(readBytes(parcel, &read), STATUS_OK);
    EXPECT_EQ(AParcel_readInt32(parcel, &after), STATUS_OK);
    EXPECT_EQ(before, 5);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(after, 6);
}

}  // namespace

// An array written for the channel's peer is sent in its parcel's own memory and left there as
// the frame is received, until it is read; anything else is copied as it always was.
TEST(SharedDataSegment, ArraysForThePeerTravelInTheirOwnMemoryAndAreReadFromThere) {
    ThresholdScope threshold(kShared);
    dropKeptBlocks();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    binder_host::FrameChannel sender(ends[0], true);
    binder_host::FrameChannel receiver(ends[1], true);
    sender.setDataOwner(7);
    const std::vector<int8_t> bytes = pattern(256 * 1024 + 12);
    struct Case {
        uint64_t destination;
        uint32_t type;
        uint32_t place;
        size_t deferred;
    };
    for (const Case& c : {Case{7, wire::kTransaction, wire::kSharedDataSegment, bytes.size()},
                          Case{7, wire::kReply, wire::kSharedDataAttached, 0},
                          Case{8, wire::kTransaction, wire::kSharedDataAttached, 0},
                          Case{0, wire::kTransaction, wire::kSharedDataAttached, 0}}) {
        binder_host::ParcelPtr parcel = largeParcel(c.destination, bytes);
        EXPECT_EQ(parcel->data.sharedFd() >= 0 && parcel->data.owner() == 7, c.destination == 7);
        binder_host::OutgoingFrame out;
        out.header.type = c.type;
        out.parcel = parcel.get();
        ASSERT_EQ(sender.send(out, 1000, 1000), binder_host::SendResult::kSent);
        binder_host::RawFrame frame;
        ASSERT_EQ(receiver.receive(&frame, 1000), FrameError::kNone) << c.destination;
        EXPECT_EQ(frame.header.dataPlace, c.place) << c.destination << " " << c.type;
        EXPECT_EQ(frame.parcel->deferred.size, c.deferred) << c.destination << " " << c.type;
        expectLargeParcel(frame.parcel.get(), bytes);
    }
}

// The thread keeps one block for its next large parcel to the same peer; a parcel for another
// peer, or for none, never writes into it, and an array written over is no segment any more.
TEST(SharedDataSegment, AThreadsBlockServesOnlyThePeerItWasWrittenFor) {
    ThresholdScope threshold(kShared);
    dropKeptBlocks();
    const std::vector<int8_t> bytes = pattern(128 * 1024);
    int block = -1;
    {
        binder_host::ParcelPtr first = largeParcel(7, bytes);
        ASSERT_GE(first->data.sharedFd(), 0);
        EXPECT_EQ(first->data.owner(), 7u);
        EXPECT_EQ(first->segmentEnd - first->segmentAt, bytes.size());
        block = first->data.sharedFd();
    }
    EXPECT_EQ(largeParcel(7, bytes)->data.sharedFd(), block);  // the same block again
    EXPECT_LT(largeParcel(0, bytes)->data.sharedFd(), 0);
    EXPECT_LT(largeParcel(8, bytes)->data.sharedFd(), 0);  // passed over once
    {
        binder_host::ParcelPtr other = largeParcel(8, bytes);  // and then given up
        ASSERT_GE(other->data.sharedFd(), 0);
        EXPECT_EQ(other->data.owner(), 8u);
        expectLargeParcel(other.get(), bytes);
    }
    binder_host::ParcelPtr rewritten = largeParcel(8, bytes);
    ASSERT_EQ(AParcel_setDataPosition(rewritten.get(), 8), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(rewritten.get(), 1), STATUS_OK);
    EXPECT_EQ(rewritten->segmentEnd, 0u);
}

// The bytes a parcel leaves in the peer's memory are copied into it before anything else reads
// or writes over them, once; reading them as their array takes them from the memory.
TEST(SharedDataSegment, DeferredBytesAreCopiedInBeforeAnyOtherUse) {
    constexpr size_t kAt = 4;
    constexpr size_t kSize = 16;
    const std::vector<uint8_t> memory(kSize, 0x5a);
    struct Case {
        const char* name;
        std::function<void(AParcel*)> use;
        bool settles;
    };
    const std::vector<Case> cases = {
            {"the array",
             [](AParcel* p) {
                 std::vector<int8_t> read;
                 ASSERT_EQ(readBytes(p, &read), STATUS_OK);
                 EXPECT_EQ(read, std::vector<int8_t>(kSize, 0x5a));
             },
             false},
            {"a field within it",
             [](AParcel* p) {
                 int32_t value = 0;
                 ASSERT_EQ(AParcel_setDataPosition(p, 8), STATUS_OK);
                 ASSERT_EQ(AParcel_readInt32(p, &value), STATUS_OK);
                 EXPECT_EQ(static_cast<uint32_t>(value), 0x5a5a5a5au);
             },
             true},
            {"a bool within it",
             [](AParcel* p) {
                 bool value = false;
                 ASSERT_EQ(AParcel_setDataPosition(p, kAt), STATUS_OK);
                 ASSERT_EQ(AParcel_readBool(p, &value), STATUS_OK);
                 EXPECT_TRUE(value);
             },
             true},
            {"a field after it",
             [](AParcel* p) {
                 int32_t value = 0;
                 ASSERT_EQ(AParcel_setDataPosition(p, kAt + kSize), STATUS_OK);
                 ASSERT_EQ(AParcel_readInt32(p, &value), STATUS_OK);
                 EXPECT_EQ(value, 9);
             },
             false},
            {"a write over it",
             [](AParcel* p) {
                 ASSERT_EQ(AParcel_setDataPosition(p, 8), STATUS_OK);
                 ASSERT_EQ(AParcel_writeInt32(p, 1), STATUS_OK);
             },
             true},
            {"marshalling",
             [](AParcel* p) {
                 std::vector<uint8_t> out(kAt + kSize + 4);
                 ASSERT_EQ(AParcel_marshal(p, out.data(), 0, out.size()), STATUS_OK);
                 EXPECT_EQ(std::count(out.begin(), out.end(), 0x5a), 16);
             },
             true},
    };
    for (const Case& c : cases) {
        AParcel parcel;
        parcel.data.resize(kAt + kSize + 4);
        const int32_t count = kSize;
        const int32_t trailer = 9;
        std::memcpy(parcel.data.data(), &count, sizeof count);
        std::memcpy(parcel.data.data() + kAt + kSize, &trailer, sizeof trailer);
        parcel.deferred = {kAt, kSize, memory.data(), nullptr};
        c.use(&parcel);
        EXPECT_EQ(parcel.deferred.size == 0, c.settles) << c.name;
        if (c.settles) {
            EXPECT_EQ(parcel.data.data()[kAt], 0x5a) << c.name;
            EXPECT_EQ(parcel.data.data()[kAt + kSize - 1], 0x5a) << c.name;
        }
    }
}
