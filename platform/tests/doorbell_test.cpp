// A channel's doorbell: a reader that polls for its peer's next frame watches the peer's word
// and receives once it moved, so that a frame costs one receive; a doorbell that lies changes
// nothing but how soon the frame is taken.

#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "brief_wait.h"
#include "frame_channel.h"
#include "frame_format.h"
#include "test_binders.h"

namespace {

using binder_host::Bell;
using binder_host::BriefWait;
using binder_host::FrameChannel;
using binder_host::FrameError;
namespace wire = binder_host::wire;

// Both ends of a channel with one doorbell, and the doorbell's memory as a peer could write it.
struct Rung {
    std::unique_ptr<FrameChannel> opener;
    std::unique_ptr<FrameChannel> adopter;
    uint8_t* memory = nullptr;
    int openerFd = -1;

    Rung() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        openerFd = ends[0];
        opener = std::make_unique<FrameChannel>(ends[0], true);
        adopter = std::make_unique<FrameChannel>(ends[1], true);
        const int doorbell = FrameChannel::makeDoorbell();
        EXPECT_GE(doorbell, 0);
        EXPECT_TRUE(opener->setDoorbell(doorbell, true));
        EXPECT_TRUE(adopter->setDoorbell(doorbell, false));
        void* base = mmap(nullptr, wire::kDoorbellBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                          doorbell, 0);
        EXPECT_NE(base, MAP_FAILED);
        memory = static_cast<uint8_t*>(base);
        close(doorbell);
    }
    ~Rung() { munmap(memory, wire::kDoorbellBytes); }

    // The opener's word, as a peer that writes it at will would.
    void ringAsOpener() {
        auto* word = reinterpret_cast<uint32_t*>(memory + wire::kOpenerBellOffset);
        __atomic_fetch_add(word, 1, __ATOMIC_RELEASE);
    }
};

void sendSmall(FrameChannel& from) {
    binder_host::ParcelPtr parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 42), STATUS_OK);
    binder_host::OutgoingFrame frame;
    frame.header.type = wire::kReply;
    frame.parcel = parcel.get();
    ASSERT_EQ(from.send(frame, 1000, 1000), binder_host::SendResult::kSent);
}

// What the reader's poll made of its wait: whether it took bytes, and the receives it made.
struct Polled {
    bool got;
    uint64_t receives;
};

Polled pollFor(FrameChannel& reader, BriefWait& wait) {
    const uint64_t before = reader.receiveCalls();
    const bool got = wait.poll([&] { return reader.awaitBytes(0); }, [] { return false; },
                               [&] { return reader.bell(); });
    wait.settle();
    return {got, reader.receiveCalls() - before};
}

void expectSmallFrame(FrameChannel& reader, int timeoutMs) {
    binder_host::RawFrame frame;
    ASSERT_EQ(reader.receive(&frame, timeoutMs), FrameError::kNone);
    EXPECT_EQ(frame.header.type, wire::kReply);
    EXPECT_EQ(frame.header.dataSize, 4u);
}

}  // namespace

// Each frame of a ping-pong, either way, is caught by the poll at its one receive, and taken
// whole from what that receive read; a poll with nothing sent makes no receive at all.
TEST(Doorbell, APollTakesEachFrameWithOneReceiveAndMakesNoneInVain) {
    Rung rung;
    BriefWait openerWait;
    BriefWait adopterWait;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        sendSmall(*rung.opener);
        Polled polled = pollFor(*rung.adopter, adopterWait);
        EXPECT_TRUE(polled.got);
        EXPECT_EQ(polled.receives, 1u);
        const uint64_t before = rung.adopter->receiveCalls();
        expectSmallFrame(*rung.adopter, 1000);
        EXPECT_EQ(rung.adopter->receiveCalls(), before);

        sendSmall(*rung.adopter);
        polled = pollFor(*rung.opener, openerWait);
        EXPECT_TRUE(polled.got);
        EXPECT_EQ(polled.receives, 1u);
        expectSmallFrame(*rung.opener, 1000);
    }
    const Polled idle = pollFor(*rung.adopter, adopterWait);
    EXPECT_FALSE(idle.got);
    EXPECT_EQ(idle.receives, 0u);
    EXPECT_EQ(rung.adopter->bell(), Bell::kSilent);
}

// A frame sent while the reader polls: the poll takes it at the one receive the ring starts
// (or, had the sender come after the poll's time, the receive that blocks takes it).
TEST(Doorbell, AFrameSentDuringThePollIsTakenAtItsRing) {
    Rung rung;
    BriefWait wait;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> polling{false};
        std::thread sender([&] {
            while (!polling.load()) std::this_thread::yield();
            sendSmall(*rung.opener);
        });
        const uint64_t before = rung.adopter->receiveCalls();
        polling.store(true);
        const bool got = wait.poll([&] { return rung.adopter->awaitBytes(0); },
                                   [] { return false; }, [&] { return rung.adopter->bell(); });
        const uint64_t receives = rung.adopter->receiveCalls() - before;
        EXPECT_EQ(receives, got ? 1u : 0u);
        expectSmallFrame(*rung.adopter, 5000);
        wait.settle();
        sender.join();
    }
}

// A peer that rings without sending costs a look per ring, paced as a poll without a doorbell
// paces its looks; one that sends without ringing has its frame taken by the receive that
// blocks once the poll is over. Neither loses nor invents a frame.
TEST(Doorbell, APeerThatRingsFalselyOrSendsSilentlyChangesOnlyTheSpeed) {
    struct Case {
        const char* what;
        bool ringsOnce;
        bool ringsAlways;
        bool sendsSilently;
    };
    const Case cases[] = {
            {"rings once without sending", true, false, false},
            {"rings all the time without sending", false, true, false},
            {"sends without ringing", false, false, true},
            {"rings all the time and sends without ringing", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rung rung;
        BriefWait wait;
        std::atomic<bool> ringing{c.ringsAlways};
        std::thread ringer([&] {
            while (ringing.load()) rung.ringAsOpener();
        });
        if (c.ringsOnce) rung.ringAsOpener();
        if (c.sendsSilently) {
            // The frame a send would make, written past the doorbell.
            const uint32_t data = 42;
            wire::WireHeader header{};
            header.magic = wire::kMagic;
            header.type = wire::kReply;
            header.dataSize = sizeof data;
            ASSERT_EQ(write(rung.openerFd, &header, sizeof header),
                      static_cast<ssize_t>(sizeof header));
            ASSERT_EQ(write(rung.openerFd, &data, sizeof data), static_cast<ssize_t>(sizeof data));
        }
        const Polled polled = pollFor(*rung.adopter, wait);
        if (c.ringsOnce) {
            EXPECT_FALSE(polled.got);
            EXPECT_EQ(polled.receives, 1u);
        }
        if (!c.sendsSilently) {
            EXPECT_FALSE(polled.got);
            EXPECT_FALSE(rung.adopter->awaitBytes(0));
        } else {
            expectSmallFrame(*rung.adopter, 1000);
        }
        ringing.store(false);
        ringer.join();
    }
}

// The peer's end rings: a reader that polls sees it at its next look, not once its poll is over.
TEST(Doorbell, ThePeersEndIsSeenAtTheNextLook) {
    Rung rung;
    BriefWait wait;
    rung.opener->shutdown();
    const Polled polled = pollFor(*rung.adopter, wait);
    EXPECT_TRUE(polled.got);
    EXPECT_EQ(polled.receives, 1u);
    binder_host::RawFrame frame;
    EXPECT_EQ(rung.adopter->receive(&frame, 0), FrameError::kPeerClosed);
}

// Only memory that nothing the peer does can make fault here serves as a doorbell: a memfd of
// the doorbell's size sealed against shrinking and growing.
TEST(Doorbell, MemoryUnfitForADoorbellIsRefused) {
    const auto memfd = [](size_t size, int seals) {
        const int fd = static_cast<int>(
                syscall(SYS_memfd_create, "test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        if (seals != 0) {
            EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
        }
        return fd;
    };
    const auto tmpFile = [] {
        char name[] = "/tmp/doorbell_test.XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        unlink(name);
        EXPECT_EQ(ftruncate(fd, wire::kDoorbellBytes), 0);
        return fd;
    };
    struct Case {
        const char* what;
        std::function<int()> make;
        bool fit;
    };
    const int kSeals = F_SEAL_SHRINK | F_SEAL_GROW;
    const Case cases[] = {
            {"a doorbell", [] { return FrameChannel::makeDoorbell(); }, true},
            {"sealed memfd", [&] { return memfd(wire::kDoorbellBytes, kSeals); }, true},
            {"unsealed memfd", [&] { return memfd(wire::kDoorbellBytes, 0); }, false},
            {"memfd that may shrink", [&] { return memfd(wire::kDoorbellBytes, F_SEAL_GROW); },
             false},
            {"too large", [&] { return memfd(2 * wire::kDoorbellBytes, kSeals); }, false},
            {"too small", [&] { return memfd(64, kSeals); }, false},
            {"a file", tmpFile, false},
            {"a pipe", testing_binders::pipeReadEnd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        FrameChannel channel(ends[0], true);
        close(ends[1]);
        const int fd = c.make();
        EXPECT_EQ(channel.setDoorbell(fd, false), c.fit);
        EXPECT_EQ(channel.hasDoorbell(), c.fit);
        EXPECT_EQ(channel.bell(), c.fit ? Bell::kSilent : Bell::kNone);
        close(fd);
    }
}
