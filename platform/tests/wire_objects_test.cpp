// A frame's object table, which keeps its first few objects inline: however many a frame has,
// they go and come back as they were, and copies and moves keep them. The same for the bytes of
// its descriptors.

#include <android/binder_parcel.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame_channel.h"
#include "frame_format.h"
#include "parcel_internal.h"

namespace {

using binder_host::DescriptorBytes;
using binder_host::FrameChannel;
using binder_host::FrameError;
using binder_host::WireObjects;
namespace wire = binder_host::wire;

// Object i: a null binder at its own field, with a handle to tell it by.
wire::WireObject objectAt(size_t i) {
    return {static_cast<uint32_t>(i * kBinderFieldSize), wire::kNullBinder, 1000 + i, 0, 0};
}

WireObjects tableOf(size_t count) {
    WireObjects objects;
    for (size_t i = 0; i < count; ++i) objects.push_back(objectAt(i));
    return objects;
}

void expectTable(const WireObjects& objects, size_t count) {
    ASSERT_EQ(objects.size(), count);
    EXPECT_EQ(objects.empty(), count == 0);
    size_t i = 0;
    for (const wire::WireObject& object : objects) {
        SCOPED_TRACE(i);
        EXPECT_EQ(object.offset, objectAt(i).offset);
        EXPECT_EQ(object.handle, objectAt(i).handle);
        ++i;
    }
    EXPECT_EQ(i, count);
}

// Counts below, at and past the inline room.
const std::vector<size_t> kCounts = {0, 1, WireObjects::kInline, WireObjects::kInline + 1, 12};

}  // namespace

TEST(WireObjects, CopiesAndMovesKeepEveryObject) {
    for (size_t count : kCounts) {
        SCOPED_TRACE(count);
        const WireObjects original = tableOf(count);
        expectTable(original, count);
        WireObjects copy(original);
        expectTable(copy, count);
        WireObjects moved(std::move(copy));
        expectTable(moved, count);
        EXPECT_TRUE(copy.empty());  // a move leaves none behind
        WireObjects assigned = tableOf(3);
        assigned = std::move(moved);
        expectTable(assigned, count);
        assigned = original;
        expectTable(assigned, count);
    }
}

// Growing gives zero objects after the ones kept; shrinking keeps the first ones.
TEST(WireObjects, ResizeKeepsThePrefixAndZeroesTheRest) {
    for (size_t from : kCounts) {
        for (size_t to : kCounts) {
            SCOPED_TRACE(testing::Message() << from << " to " << to);
            WireObjects objects = tableOf(from);
            objects.resize(to);
            ASSERT_EQ(objects.size(), to);
            for (size_t i = 0; i < to; ++i) {
                const wire::WireObject expected = i < from ? objectAt(i) : wire::WireObject{};
                EXPECT_EQ(objects[i].offset, expected.offset);
                EXPECT_EQ(objects[i].handle, expected.handle);
                EXPECT_EQ(objects[i].kind, expected.kind);
            }
        }
    }
}

TEST(WireObjects, AFramesObjectsArriveAsSentHoweverMany) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    FrameChannel sender(ends[0], false);
    FrameChannel receiver(ends[1], false);
    for (size_t count : kCounts) {
        SCOPED_TRACE(count);
        binder_host::ParcelPtr parcel(AParcel_create());
        for (size_t i = 0; i < count * kBinderFieldSize / 4; ++i) {
            ASSERT_EQ(AParcel_writeInt32(parcel.get(), 0), STATUS_OK);
        }
        binder_host::OutgoingFrame out;
        out.header.type = wire::kReply;
        out.parcel = parcel.get();
        out.objects = tableOf(count);
        ASSERT_EQ(sender.send(out, 1000, 1000), binder_host::SendResult::kSent);
        binder_host::RawFrame in;
        ASSERT_EQ(receiver.receive(&in, 1000), FrameError::kNone);
        EXPECT_EQ(in.header.objectCount, count);
        expectTable(in.objects, count);
    }
}

// A frame's descriptors, inline up to a few and on the heap past them: appended in pieces that
// cross the bound, copied, moved and assigned anew, they hold exactly the bytes given.
TEST(DescriptorBytes, HoldTheBytesGivenOnEitherSideOfTheInlineRoom) {
    const std::string piece = "vendor.velka.hardware.biometrics.fingerprint.IFidoCallback";
    for (size_t pieces : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE(pieces);
        std::string expected;
        DescriptorBytes bytes;
        for (size_t i = 0; i < pieces; ++i) {
            bytes.append(piece.data(), piece.size());
            expected += piece;
            ASSERT_EQ(std::string(bytes.data(), bytes.size()), expected);
        }
        EXPECT_EQ(bytes.empty(), expected.empty());
        const DescriptorBytes copy(bytes);
        EXPECT_EQ(std::string(copy.data(), copy.size()), expected);
        DescriptorBytes moved(std::move(bytes));
        EXPECT_EQ(std::string(moved.data(), moved.size()), expected);
        EXPECT_TRUE(bytes.empty());  // a move leaves none behind
        DescriptorBytes assigned;
        assigned.assign(std::string(3 * DescriptorBytes::kInline, 'x').data(),
                        3 * DescriptorBytes::kInline);
        assigned = std::move(moved);
        EXPECT_EQ(std::string(assigned.data(), assigned.size()), expected);
        assigned.assign("short", 5);
        EXPECT_EQ(std::string(assigned.data(), assigned.size()), "short");
        assigned = copy;
        EXPECT_EQ(std::string(assigned.data(), assigned.size()), expected);
    }
}
