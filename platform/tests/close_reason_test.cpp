// Every reason a connection closes for, provoked by a peer the test speaks raw (or by this side
// itself), with the reason the connection names and the count it adds to.

#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "connection.h"
#include "frame_channel.h"
#include "frame_format.h"
#include "object_table.h"
#include "test_binders.h"

using namespace testing_binders;
using binder_host::FrameError;
namespace wire = binder_host::wire;

namespace {

// A frame as a peer may write it: the header, the data, the objects, the descriptors' bytes
// and what follows them (a segment of data in memory).
struct RawFrame {
    wire::WireHeader header{};
    std::vector<uint8_t> data;
    std::vector<wire::WireObject> objects;
    std::string descriptors;
    // Goes last, after the descriptors' bytes, and no header field is set for it.
    std::vector<uint8_t> tail;

    // A one-way call to the root, which the main socket takes.
    RawFrame() {
        // With no data, objects or descriptors, this frame is the plain base that rows spoil one
        // field at a time.
        header.magic = wire::kMagic;
        header.type = wire::kTransaction;
        header.code = kRecord;
        header.flags = FLAG_ONEWAY;
    }
    // One binder field at the start of 8 bytes of data.
    RawFrame& withObject(uint32_t kind, uint64_t handle, const std::string& descriptor) {
        // For one call per frame: the data and the object count are set, while the record and the
        // descriptor's bytes are appended.
        data.assign(8, 0);
        objects.push_back({0, kind, handle, static_cast<uint32_t>(descriptor.size()), 0});
        descriptors += descriptor;
        header.dataSize = 8;
        header.objectCount = 1;
        header.descriptorBytes = static_cast<uint32_t>(descriptors.size());
        return *this;
    }
    // The header goes out as it stands: its sizes and counts are not worked out from the vectors,
    // so a row can announce what it does not send. An object named "x" gives the header, 8 bytes
    // of data, one record and 1 byte of descriptor, in that order.
    std::vector<uint8_t> bytes() const {
        const size_t objectBytes = objects.size() * sizeof(wire::WireObject);
        std::vector<uint8_t> out(sizeof header + data.size() + objectBytes + descriptors.size() +
                                 tail.size());
        uint8_t* at = out.data();
        std::memcpy(at, &header, sizeof header);
        at += sizeof header;
        // An empty vector's data() may be null, which memcpy must not be given even for no bytes;
        // the checks below are there for the same reason.
        if (!data.empty()) std::memcpy(at, data.data(), data.size());
        at += data.size();
        if (objectBytes > 0) std::memcpy(at, objects.data(), objectBytes);
        at += objectBytes;
        if (!descriptors.empty()) std::memcpy(at, descriptors.data(), descriptors.size());
        at += descriptors.size();
        if (!tail.empty()) std::memcpy(at, tail.data(), tail.size());
        return out;
    }
};

// A served connection whose peer is the test's raw end of its socket.
class Peer {
  public:
    // Members are initialised in the order they are declared, so state_ exists before local_ takes
    // its address, and context_ is made before the body connects with it.
    Peer() : local_(newBinder(&state_)) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        raw = ends[1];
        connection = binder_host::Context_connect(context_, ends[0], local_);
    }
    ~Peer() {
        if (raw >= 0) close(raw);
        if (channel >= 0) close(channel);
        binder_host::Context_delete(context_);
        AIBinder_decStrong(local_);
    }
    // A copy would close the same descriptors and drop the same binder a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(const RawFrame& frame, const std::vector<int>& fds = {}) { sendOn(raw, frame, fds); }
    void sendOnChannel(const RawFrame& frame, const std::vector<int>& fds = {}) {
        // The channel is asked for over the main socket, so raw must still be open at the first
        // use; later frames reuse it.
        if (channel < 0) channel = openRawChannel(raw);
        sendOn(channel, frame, fds);
    }
    // The raw end holds a frame this side sent and the test has not read.
    bool awaitUnread() const {
        // Only waits, for up to 5 seconds, and reads nothing: the frame has to stay in the
        // socket's queue for the row that closes on top of it.
        pollfd ready{raw, POLLIN, 0};
        return poll(&ready, 1, 5000) == 1;
    }
    // A binder handed over and dropped again: this side sends its release.
    void handOverABinder() { send(RawFrame().withObject(wire::kSenderBinder, 1, "raw.IPeer")); }
    void closeRaw() {
        close(raw);
        // Keeps the destructor from closing the number again, which may belong to another
        // descriptor by then.
        raw = -1;
    }

    int raw = -1;
    int channel = -1;  // opened by the test's side, on first use
    binder_host::Connection* connection = nullptr;

  private:
    static void sendOn(int socket, const RawFrame& frame, const std::vector<int>& fds) {
        const std::vector<uint8_t> bytes = frame.bytes();
        if (fds.empty()) {
            // The whole frame must go in one call; a short write fails the test rather than being
            // continued.
            EXPECT_EQ(write(socket, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            return;
        }
        iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
        // CMSG_SPACE counts the padding after the descriptors and CMSG_LEN below does not: on
        // 64-bit Linux one descriptor takes 24 bytes of buffer but has a length of 20.
        std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
        EXPECT_EQ(sendmsg(socket, &message, MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    State state_;
    AIBinder* local_;
    binder_host::Context* context_ = binder_host::Context_new(2);
};

// Descriptors to pass, closed once sent.
struct Descriptors {
    explicit Descriptors(size_t count) {
        // Any open descriptor will do, so standard input is duplicated; it must be open, as a
        // failed dup leaves -1 in the list and sendmsg refuses that. The kernel takes its own
        // references on sending, so these can be closed right after.
        for (size_t i = 0; i < count; ++i) fds.push_back(dup(STDIN_FILENO));
    }
    ~Descriptors() {
        for (int fd : fds) close(fd);
    }
    std::vector<int> fds;
};

// Changes the header alone and sends no body to match. A row that announces data this way passes
// only if the header is enough for the connection to close.
RawFrame withHeader(const std::function<void(wire::WireHeader&)>& change) {
    RawFrame frame;
    change(frame.header);
    return frame;
}

// provoke may return before the connection has closed, since the test does the waiting.
struct ReasonCase {
    FrameError reason;
    std::function<void(Peer&)> provoke;
};

// googletest finds this by argument-dependent lookup and prints the reason's name in a failure
// instead of the bytes of the struct.
void PrintTo(const ReasonCase& reasonCase, std::ostream* out) {
    *out << binder_host::frameErrorName(reasonCase.reason);
}

// One row per reason. The rows that are not faults must keep their relative order, as the last
// test compares them as a sequence.
const ReasonCase kCases[] = {
        {FrameError::kNone, [](Peer&) {}},
        {FrameError::kLocalClose, [](Peer& p) { binder_host::Connection_close(p.connection); }},
        {FrameError::kPeerClosed, [](Peer& p) { p.closeRaw(); }},
        // As a listener's connection, holding nothing and quiet past the idle timeout.
        {FrameError::kIdleClose,
         [](Peer& p) {
             // The timeout is not tied to this connection, so it is put back before the row ends.
             // The checks between are EXPECT, not ASSERT, because a fatal one would return early
             // and leave 20 ms in force for later tests.
             binder_host::setIdleConnectionTimeout(std::chrono::milliseconds(20));
             EXPECT_TRUE(p.connection->countAsPeer());
             EXPECT_TRUE(eventually([&] { return !binder_host::Connection_isOpen(p.connection); }));
             binder_host::setIdleConnectionTimeout(binder_host::kIdleConnectionTimeout);
         }},
        // A peer gone with this side's frame unread resets the socket.
        {FrameError::kReceiveFailed,
         [](Peer& p) {
             p.handOverABinder();
             // Without this wait the close could come before the release arrives; with nothing
             // unread, the other end would see a plain end of stream instead of a reset.
             ASSERT_TRUE(p.awaitUnread());
             p.closeRaw();
         }},
        {FrameError::kSendFailed,
         [](Peer& p) {
             // Comes before the handover, so the release can't slip through. Only reading is shut:
             // the raw end can still send the binder, and this side's answer then fails to go out.
             shutdown(p.raw, SHUT_RD);
             p.handOverABinder();
         }},
        {FrameError::kTimedOut,
         [](Peer& p) {
             // The raw end never answers, so the call for the root runs out of time and returns
             // null.
             EXPECT_EQ(binder_host::Connection_getRoot(p.connection, std::chrono::milliseconds(20)),
                       nullptr);
         }},
        {FrameError::kTruncatedFrame,
         [](Peer& p) {
             const std::vector<uint8_t> half = RawFrame().bytes();
             // Stops inside the header, then ends the stream. An end between frames would count as
             // kPeerClosed instead.
             ASSERT_EQ(write(p.raw, half.data(), 20), 20);
             shutdown(p.raw, SHUT_WR);
         }},
        {FrameError::kBadMagic,
         [](Peer& p) { p.send(withHeader([](wire::WireHeader& h) { h.magic = 0x12345678; })); }},
        {FrameError::kUnknownFrameKind,
         [](Peer& p) { p.send(withHeader([](wire::WireHeader& h) { h.type = 9; })); }},
        {FrameError::kDataTooLarge,
         [](Peer& p) {
             p.send(withHeader([](wire::WireHeader& h) {
                 // Past the limit by 4 rather than 1, so that the excess does not make the size
                 // misaligned as well, which is a reason of its own.
                 h.dataSize = binder_host::kBinderBufferBytes + 4;
             }));
         }},
        {FrameError::kMisalignedData,
         [](Peer& p) { p.send(withHeader([](wire::WireHeader& h) { h.dataSize = 6; })); }},
        {FrameError::kTooManyObjects,
         [](Peer& p) {
             p.send(withHeader([](wire::WireHeader& h) {
                 // withObject places one object in 8 bytes of data; a second has no room there.
                 h.dataSize = 8;
                 h.objectCount = 2;
             }));
         }},
        {FrameError::kTooManyFds,
         [](Peer& p) {
             p.send(withHeader(
                     [](wire::WireHeader& h) { h.fdCount = binder_host::kMaxFrameFds + 1; }));
         }},
        {FrameError::kDescriptorBytesTooLarge,
         [](Peer& p) {
             RawFrame frame = RawFrame().withObject(wire::kSenderBinder, 1, "x");
             // Overwrites the 1 that withObject stored, leaving the rest of the frame consistent.
             frame.header.descriptorBytes = binder_host::kMaxDescriptor + 1;
             p.send(frame);
         }},
        {FrameError::kControlTruncated,
         [](Peer& p) {
             // Meant to overflow the room the receiver has for control data. The header still
             // declares no descriptors, so if all of them fitted, the reason would be
             // kUndeclaredFds. Linux passes at most 253 in one message, which this sum meets only
             // while kMaxFrameFds is 62 or less (4 * 63 + 1 = 253).
             Descriptors pile(4 * (binder_host::kMaxFrameFds + 1) + 1);
             p.send(RawFrame(), pile.fds);
         }},
        {FrameError::kMissingFds,
         [](Peer& p) {
             // One descriptor is declared and none attached; ending the stream settles that none
             // can follow.
             p.send(withHeader([](wire::WireHeader& h) { h.fdCount = 1; }));
             shutdown(p.raw, SHUT_WR);
         }},
        {FrameError::kUndeclaredFds,
         [](Peer& p) {
             Descriptors one(1);
             p.send(RawFrame(), one.fds);
         }},
        {FrameError::kObjectPastData,
         [](Peer& p) {
             RawFrame frame = RawFrame().withObject(wire::kSenderBinder, 1, "x");
             // From offset 4 only 4 bytes of the data are left, where the field at 0 had all 8.
             frame.objects[0].offset = 4;
             p.send(frame);
         }},
        {FrameError::kBadObjectKind, [](Peer& p) { p.send(RawFrame().withObject(7, 1, "x")); }},
        {FrameError::kDescriptorTooLong,
         [](Peer& p) {
             RawFrame frame = RawFrame().withObject(wire::kSenderBinder, 1, "");
             // The header's descriptorBytes stays 0, so the sum is wrong too. For this reason to
             // be the one named, an object's own length has to be judged before the total.
             frame.objects[0].descriptorSize = binder_host::kMaxDescriptor + 1;
             p.send(frame);
         }},
        {FrameError::kDescriptorCountMismatch,
         [](Peer& p) {
             RawFrame frame = RawFrame().withObject(wire::kSenderBinder, 1, "x");
             // The header declares 1 byte of descriptors and one is sent, but the objects now add
             // up to 0.
             frame.objects[0].descriptorSize = 0;
             p.send(frame);
         }},
        {FrameError::kUnknownHandle,
         [](Peer& p) { p.send(RawFrame().withObject(wire::kReceiverBinder, 12345, "")); }},
        {FrameError::kUnexpectedFrame,
         [](Peer& p) { p.send(withHeader([](wire::WireHeader& h) { h.type = wire::kReply; })); }},
        {FrameError::kBadChannel,
         [](Peer& p) {
             p.send(withHeader([](wire::WireHeader& h) { h.type = wire::kOpenChannel; }));
         }},
        {FrameError::kUnknownDataPlace,
         [](Peer& p) { p.send(withHeader([](wire::WireHeader& h) { h.dataPlace = 7; })); }},
        // Memory that could still shrink under this side's mapping.
        {FrameError::kBadSharedMemory,
         [](Peer& p) {
             // Made without MFD_ALLOW_SEALING, so no seal can be added to it later either.
             const int memory = memfd_create("unsealed", MFD_CLOEXEC);
             ASSERT_EQ(ftruncate(memory, 4096), 0);
             // fdCount stays 0 although a descriptor is attached: the data's place is what
             // announces the memory. Its 4 bytes fit well within the 4096, which leaves the seals
             // as the only thing wrong.
             p.sendOnChannel(withHeader([](wire::WireHeader& h) {
                                 h.flags = 0;
                                 h.dataSize = 4;
                                 h.dataPlace = wire::kSharedDataAttached;
                             }),
                             {memory});
             close(memory);
         }},
        {FrameError::kSharedDataPastMemory,
         [](Peer& p) {
             // The channel is new and no frame on it has attached memory, so even 4 bytes lie past
             // what is shared.
             p.sendOnChannel(withHeader([](wire::WireHeader& h) {
                 h.flags = 0;
                 h.dataSize = 4;
                 h.dataPlace = wire::kSharedData;
             }));
         }},
        // A segment that reaches past the data it is part of.
        {FrameError::kBadSegment,
         [](Peer& p) {
             const int memory = memfd_create("segment", MFD_CLOEXEC | MFD_ALLOW_SEALING);
             ASSERT_EQ(ftruncate(memory, 4096), 0);
             // Sealed after ftruncate, as F_SEAL_GROW would hold the file at its first size of 0.
             // With both seals in place the memory is acceptable and the segment itself gets
             // judged.
             ASSERT_EQ(fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
             RawFrame frame = withHeader([](wire::WireHeader& h) {
                 h.flags = 0;
                 h.dataSize = 8;
                 h.dataPlace = wire::kSharedDataSegment;
             });
             // 4 + 8 = 12, beyond the 8 bytes of data the header declares. The segment goes in the
             // tail, which follows the header directly here because the frame has no inline data
             // or objects.
             const wire::WireSegment segment{4, 8};
             frame.tail.resize(sizeof segment);
             std::memcpy(frame.tail.data(), &segment, sizeof segment);
             p.sendOnChannel(frame, {memory});
             close(memory);
         }},
        {FrameError::kOrderTooFarAhead,
         [](Peer& p) {
             p.send(withHeader([](wire::WireHeader& h) {
                 h.type = wire::kRelease;
                 h.code = 1;
                 h.target = 1;
                 h.order = binder_host::kMaxOrderAhead + 1;
             }));
         }},
        // Data of the largest size and a binder besides: more than one peer may pin at once.
        {FrameError::kPastPeerMemory,
         [](Peer& p) {
             p.send(withHeader([](wire::WireHeader& h) {
                 // Exactly the limit, so neither the size nor the single object is refused by
                 // itself; only the two together are too much.
                 h.dataSize = binder_host::kBinderBufferBytes;
                 h.objectCount = 1;
             }));
         }},
};

// The plain tests below share this name without a clash, as the parameterised ones are registered
// under Table/CloseReasons.
class CloseReasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(CloseReasons, EachIsProvokedNamedAndCounted) {
    const FrameError reason = GetParam().reason;
    Peer peer;
    ASSERT_NE(peer.connection, nullptr);
    // The counts outlive a connection, so the test compares with the value from just before the
    // provocation, not with zero.
    const uint64_t before = binder_host::closedConnectionCount(reason);
    GetParam().provoke(peer);
    if (reason == FrameError::kNone) {
        // The row for kNone is the control: an untouched connection stays open, names no reason
        // and adds to no count.
        EXPECT_TRUE(binder_host::Connection_isOpen(peer.connection));
    } else {
        EXPECT_TRUE(eventually([&] { return !binder_host::Connection_isOpen(peer.connection); }));
    }
    // Read as soon as the connection is seen closed, so the reason has to be in place by the time
    // isOpen turns false.
    EXPECT_EQ(binder_host::Connection_closeReason(peer.connection), reason);
    // Counted once the connection has shut down.
    const uint64_t expected = before + (reason != FrameError::kNone ? 1 : 0);
    // Waits with >= and then compares exactly, so counting twice fails as well: from 3, a count of
    // 5 ends the wait but is not the expected 4.
    EXPECT_TRUE(eventually([&] { return binder_host::closedConnectionCount(reason) >= expected; }));
    EXPECT_EQ(binder_host::closedConnectionCount(reason), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CloseReasons, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReasonCase>& info) {
                             // The name becomes part of the test's name, so each must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(binder_host::frameErrorName(info.param.reason));
                         });

// The table holds a row for each reason there is; past the last, nothing is named or counted.
TEST(CloseReasons, TheTableCoversEveryReason) {
    std::set<FrameError> covered;
    for (const ReasonCase& c : kCases) covered.insert(c.reason);
    // Both sizes are needed: a table that repeats one reason and leaves out another has the right
    // length, but its set comes up one short.
    EXPECT_EQ(covered.size(), binder_host::kFrameErrorCount);
    EXPECT_EQ(std::size(kCases), binder_host::kFrameErrorCount);
    // A value no row has, so the lookups must check the range before they use it as an index.
    const auto beyond = static_cast<FrameError>(binder_host::kFrameErrorCount);
    EXPECT_STREQ(binder_host::frameErrorName(beyond), "Unknown");
    EXPECT_EQ(binder_host::closedConnectionCount(beyond), 0u);
    EXPECT_FALSE(binder_host::isPeerFault(beyond));
}

// Only a peer that hangs up between frames, and this side's own close (an idle one included),
// are not faults.
TEST(CloseReasons, OutcomesAreKeptApartFromFaults) {
    std::vector<FrameError> outcomes;
    for (const ReasonCase& c : kCases) {
        if (!binder_host::isPeerFault(c.reason)) outcomes.push_back(c.reason);
    }
    // Compared in table order. A new reason that is not a peer's fault has to be added here at the
    // place its row has in the table.
    EXPECT_EQ(outcomes, (std::vector<FrameError>{FrameError::kNone, FrameError::kLocalClose,
                                                 FrameError::kPeerClosed, FrameError::kIdleClose}));
}

}  // namespace
