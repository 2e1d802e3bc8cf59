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
#include <vector>

#include "frame_format.h"
#include "test_binders.h"

using namespace testing_binders;
using binder_host::ContextPair;
using binder_host::FrameError;
namespace wire = binder_host::wire;

namespace {

constexpr size_t kShared = 64 * 1024;  // the threshold these tests set
constexpr size_t kNever = SIZE_MAX;

// Sets the process's threshold for a test and puts the old one back.
class ThresholdScope {
  public:
    explicit ThresholdScope(size_t bytes) : saved_(binder_host::sharedDataThreshold()) {
        binder_host::setSharedDataThreshold(bytes);
    }
    ~ThresholdScope() { binder_host::setSharedDataThreshold(saved_); }

  private:
    size_t saved_;
};

std::vector<int8_t> pattern(size_t size) {
    std::vector<int8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<int8_t>(i * 131 + i / 4099);
    return bytes;
}

binder_status_t echo(AIBinder* remote, const std::vector<int8_t>& bytes,
                     std::vector<int8_t>* back) {
    AParcel* in = nullptr;
    AIBinder_prepareTransaction(remote, &in);
    AParcel_writeByteArray(in, bytes.data(), static_cast<int32_t>(bytes.size()));
    AParcel* out = nullptr;
    binder_status_t status = AIBinder_transact(remote, kEchoBytes, &in, &out, 0);
    if (status == STATUS_OK) {
        status = AParcel_readByteArray(out, back, [](void* vector, int32_t length, int8_t** at) {
            auto* into = static_cast<std::vector<int8_t>*>(vector);
            into->resize(static_cast<size_t>(std::max(length, 0)));
            *at = into->data();
            return length >= 0;
        });
    }
    AParcel_delete(out);
    return status;
}

class SharedData : public ::testing::Test, protected RemotePair {
  protected:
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
    for (const Case& c :
         {Case{kShared, kShared, 2}, Case{kShared, 700 * 1024 + 12, 2}, Case{kNever, kShared, 0},
          Case{kNever, 700 * 1024 + 12, 0}, Case{kShared, kShared - 64, 0}}) {
        ThresholdScope threshold(c.threshold);
        const uint64_t before = binder_host::sharedDataFrameCount();
        const std::vector<int8_t> sent = pattern(c.size);
        std::vector<int8_t> back;
        ASSERT_EQ(echo(remote, sent, &back), STATUS_OK) << c.threshold << " " << c.size;
        EXPECT_EQ(back, sent) << c.threshold << " " << c.size;
        EXPECT_EQ(binder_host::sharedDataFrameCount() - before, c.sharedFrames) << c.size;
    }
}

// Each fits alone; two in flight do not, whichever path each took.
TEST_F(SharedData, TransactionsInFlightShareTheBufferAcrossBothPaths) {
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
        std::future<binder_status_t> blocked;
        {
            ThresholdScope threshold(first);
            blocked = std::async(std::launch::async, [&] { return send(kBlock); });
            std::unique_lock lock(state.mutex);
            state.changed.wait(lock, [&] { return state.blocked == 1; });
        }
        {
            ThresholdScope threshold(second);
            EXPECT_EQ(send(kAddOne), STATUS_FAILED_TRANSACTION);
            {
                std::lock_guard lock(state.mutex);
                state.release = true;
                state.changed.notify_all();
            }
            EXPECT_EQ(blocked.get(), STATUS_OK);
            EXPECT_EQ(send(kAddOne), STATUS_OK);
        }
        std::lock_guard lock(state.mutex);
        state.release = false;
        state.blocked = 0;
    }
}

namespace {

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// A memfd holding size bytes, sealed with seals; a writable shared mapping of it is kept in
// *kept when asked, as a peer that means to rewrite the data would.
int memoryOf(size_t size, int seals, void** kept = nullptr) {
    const int fd = memfd_create("peer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
    if (kept != nullptr) {
        *kept = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (*kept == MAP_FAILED) return -1;
    }
    if (seals != 0 && fcntl(fd, F_ADD_SEALS, seals) != 0) return -1;
    return fd;
}

// A peer's root request whose data lies in memory beside the socket.
wire::WireHeader sharedRootCall(uint32_t dataSize, uint64_t dataOffset) {
    wire::WireHeader header{};
    header.magic = wire::kMagic;
    header.type = wire::kTransaction;
    header.code = 0x5f525454;  // the root transaction
    header.dataSize = dataSize;
    header.dataOffset = dataOffset;
    header.dataPlace = wire::kSharedData;
    return header;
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

TEST_F(RawPeer, SharedDataThePeerCouldChangeOrThatIsNotThereIsRefused) {
    struct Case {
        const char* name;
        std::function<int(void**)> memory;  // -1: none attached
        uint32_t dataSize;
        uint64_t dataOffset;
        uint32_t place;
        FrameError expected;
    };
    const uint32_t page = 4096;
    const std::vector<Case> cases = {
            {"unsealed", [](void**) { return memoryOf(page, 0); }, page, 0, wire::kSharedData,
             FrameError::kUnsealedSharedData},
            {"writable", [](void**) { return memoryOf(page, kAllSeals & ~F_SEAL_WRITE); }, page, 0,
             wire::kSharedData, FrameError::kUnsealedSharedData},
            {"writable through a mapping kept",
             [](void** kept) {
                 return memoryOf(page,
                                 F_SEAL_FUTURE_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL,
                                 kept);
             },
             page, 0, wire::kSharedData, FrameError::kUnsealedSharedData},
            {"shrinkable", [](void**) { return memoryOf(page, kAllSeals & ~F_SEAL_SHRINK); }, page,
             0, wire::kSharedData, FrameError::kUnsealedSharedData},
            {"not a memfd", [](void**) { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, page, 0,
             wire::kSharedData, FrameError::kUnsealedSharedData},
            {"past the end", [](void**) { return memoryOf(page, kAllSeals); }, page + 4, 0,
             wire::kSharedData, FrameError::kSharedDataPastMemory},
            {"offset past the end", [](void**) { return memoryOf(page, kAllSeals); }, 4, page,
             wire::kSharedData, FrameError::kSharedDataPastMemory},
            {"offset wrapping around", [](void**) { return memoryOf(page, kAllSeals); }, 8,
             UINT64_MAX - 3, wire::kSharedData, FrameError::kSharedDataPastMemory},
            {"past the buffer", [](void**) { return memoryOf(2 << 20, kAllSeals); },
             static_cast<uint32_t>(binder_host::kBinderBufferBytes + 4), 0, wire::kSharedData,
             FrameError::kDataTooLarge},
            {"no memory attached", [](void**) { return -1; }, page, 0, wire::kSharedData,
             FrameError::kMissingFds},
            {"unknown place", [](void**) { return memoryOf(page, kAllSeals); }, page, 0, 7,
             FrameError::kUnknownDataPlace},
    };
    for (const Case& c : cases) {
        connectPeer();  // each case on a connection of its own, all of one context
        void* kept = nullptr;
        const int memory = c.memory(&kept);
        ASSERT_TRUE(memory >= 0 || c.expected == FrameError::kMissingFds) << c.name;
        wire::WireHeader header = sharedRootCall(c.dataSize, c.dataOffset);
        header.dataPlace = c.place;
        ASSERT_TRUE(sendWithFds(channel, &header, sizeof header, &memory, memory >= 0 ? 1 : 0));
        if (kept != nullptr) std::memset(kept, 0x5a, page);  // rewritten after sending
        EXPECT_EQ(closedFor(), c.expected) << c.name;
        if (kept != nullptr) munmap(kept, page);
        if (memory >= 0) close(memory);
        dropPeer();
    }
}

TEST_F(RawPeer, SealedDataIsTakenAndStaysAsSent) {
    connectPeer();
    const size_t size = 3 * 4096;
    const int memory = memoryOf(size + 2 * 4096, 0);
    ASSERT_GE(memory, 0);
    ASSERT_EQ(fcntl(memory, F_ADD_SEALS, kAllSeals), 0);
    // Sealed, the memory cannot be changed, cut short or mapped for writing any more.
    const uint8_t byte = 1;
    EXPECT_LT(pwrite(memory, &byte, 1, 0), 0);
    EXPECT_NE(ftruncate(memory, 0), 0);
    EXPECT_EQ(mmap(nullptr, size, PROT_WRITE, MAP_SHARED, memory, 0), MAP_FAILED);

    const uint64_t before = binder_host::sharedDataFrameCount();
    const wire::WireHeader header = sharedRootCall(size, 4096 + 12);
    ASSERT_TRUE(sendWithFds(channel, &header, sizeof header, &memory, 1));
    close(memory);
    // The root's reply comes back, and the connection stays open.
    wire::WireHeader reply{};
    ASSERT_EQ(recv(channel, &reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.type, wire::kReply);
    EXPECT_EQ(binder_host::sharedDataFrameCount() - before, 1u);
    EXPECT_TRUE(binder_host::Connection_isOpen(victim));
}
