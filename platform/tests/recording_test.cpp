// Recordings: what a recorded transaction keeps, handles that follow a binder, the size cap, and
// the reader on cut, corrupted and hostile files.

#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>
#include <binder_host/recording.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recording_format.h"
#include "stderr_capture.h"
#include "test_binders.h"

using namespace testing_binders;
namespace recording = binder_host::recording;
using recording::Direction;

namespace {

// A recording in memory: a descriptor to start one on, and its bytes afterwards.
class MemoryFile {
  public:
    MemoryFile() : fd_(memfd_create("recording", MFD_CLOEXEC)) {}
    ~MemoryFile() { ::close(fd_); }
    int fd() const { return fd_; }
    // Seeking to the end gives the size; pread then copies from byte 0 without moving the offset,
    // so this can be called while a recording on the same file is still being written.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fd_, 0, SEEK_END)));
        EXPECT_EQ(pread(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        return bytes;
    }

  private:
    int fd_;
};

// Returns the nth match, counted from 0, or null. The countdown sits last in the condition, so
// only transactions with the right direction and code use it up: with nth = 1 the first match
// lowers it to 0 and the second is returned. The pointer is into r and lives no longer than r
// does.
const recording::Transaction* find(const recording::Recording& r, Direction direction,
                                   uint32_t code, size_t nth = 0) {
    for (const auto& t : r.transactions) {
        if (t.direction == direction && t.code == code && nth-- == 0) return &t;
    }
    return nullptr;
}

// Reads the last four bytes of the parcel, where the test calls keep their integer, so whatever is
// written ahead of it need not be parsed. A parcel shorter than that gives 0.
int32_t lastInt(const recording::Parcel& parcel) {
    int32_t value = 0;
    if (parcel.data.size() >= 4)
        std::memcpy(&value, parcel.data.data() + parcel.data.size() - 4, 4);
    return value;
}

// Records, in one process, a two-way call, a call whose callback binder is called back while
// it runs, and a one-way call; both sides of each are in the recording.
std::vector<uint8_t> recordSmallSession() {
    RemotePair pair;
    State callbackState;
    AIBinder* callback = newBinder(&callbackState);
    MemoryFile file;
    // A null binder records the whole process. Both ends of the pair live here, so each call shows
    // up once as sent and once as served.
    EXPECT_EQ(binder_host::Recording_start(nullptr, file.fd(),
                                           binder_host::kDefaultRecordingCapBytes, "hash-1"),
              STATUS_OK);
    int32_t answer = 0;
    EXPECT_EQ(call(pair.remote, kAddOne, 41, &answer), STATUS_OK);
    EXPECT_EQ(call(pair.remote, kCallBack, 7, &answer, callback), STATUS_OK);
    EXPECT_EQ(call(pair.remote, kRecord, 5, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    pair.state.waitForRecorded(1);
    // The one-way call's record is written once it has run.
    EXPECT_TRUE(eventually([&] {
        // The file is read afresh on each try. The read's result is ignored because a try may
        // catch the file between writes; only the presence of the served one-way call counts.
        const std::vector<uint8_t> bytes = file.bytes();
        recording::Recording r;
        recording::read(bytes.data(), bytes.size(), &r);
        return find(r, Direction::kServe, kRecord) != nullptr;
    }));
    EXPECT_EQ(binder_host::Recording_stop(nullptr), STATUS_OK);
    // The first stop ended the recording, so a second one finds none to stop.
    EXPECT_EQ(binder_host::Recording_stop(nullptr), STATUS_NAME_NOT_FOUND);
    AIBinder_decStrong(callback);
    return file.bytes();
}

}  // namespace

// Calls with known arguments make each record recognisable: 41 goes out and 42 comes back for the
// plain call, and the callback is found again through its handle.
TEST(Recording, KeepsBothSidesOfEachCallAndFollowsACallbackBinder) {
    const std::vector<uint8_t> bytes = recordSmallSession();
    recording::Recording r;
    const recording::ReadResult result = recording::read(bytes.data(), bytes.size(), &r);
    ASSERT_EQ(result.kind, recording::ReadResult::kComplete) << result.message;
    EXPECT_EQ(r.packageHash, "hash-1");
    EXPECT_EQ(r.pid, static_cast<uint32_t>(getpid()));

    const auto* sent = find(r, Direction::kSend, kAddOne);
    const auto* served = find(r, Direction::kServe, kAddOne);
    ASSERT_TRUE(sent && served);
    EXPECT_EQ(sent->descriptor, AIBinder_Class_getDescriptor(testClass()));
    EXPECT_EQ(lastInt(sent->request), 41);
    ASSERT_TRUE(sent->hasReply);
    EXPECT_EQ(lastInt(sent->reply), 42);
    EXPECT_EQ(sent->status, STATUS_OK);
    EXPECT_FALSE(sent->isOneway());
    EXPECT_NE(sent->target, served->target);  // a remote binder and its local one
    // Serving has to begin before the sender's call is over, and the sender's start plus its
    // duration is that end.
    EXPECT_LE(served->startNs, sent->startNs + sent->durationNs);

    // The callback binder travels in the request and is then the target of the nested call the
    // client serves, under one handle.
    const auto* withCallback = find(r, Direction::kSend, kCallBack);
    ASSERT_TRUE(withCallback != nullptr);
    ASSERT_EQ(withCallback->request.objects.size(), 1u);
    const uint64_t callbackHandle = withCallback->request.objects[0].handle;
    EXPECT_NE(callbackHandle, 0u);
    // Index 1 skips the direct call with 41, which is the first served kAddOne; the second is the
    // one made on the callback while kCallBack ran.
    const auto* nested = find(r, Direction::kServe, kAddOne, 1);
    ASSERT_TRUE(nested != nullptr);
    EXPECT_EQ(nested->target, callbackHandle);
    EXPECT_EQ(nested->tid, withCallback->tid);  // served by the thread waiting for its reply
    EXPECT_GE(nested->startNs, withCallback->startNs);

    const auto* oneway = find(r, Direction::kSend, kRecord);
    ASSERT_TRUE(oneway != nullptr);
    EXPECT_TRUE(oneway->isOneway());
    EXPECT_FALSE(oneway->hasReply);
    EXPECT_NE(find(r, Direction::kServe, kRecord), nullptr);
}

// Cuts the same recording at each length from 0 to its full size. The reader must call a cut on a
// record's end complete and any other truncated, and still return the whole records before the
// cut.
TEST(Recording, FileCutAtEveryByteReadsUpToItsLastWholeRecord) {
    const std::vector<uint8_t> bytes = recordSmallSession();
    // Where each record ends, from the lengths in the file itself.
    std::vector<size_t> ends;
    // A record is a fixed header that begins with the body's length, then the body. Adding both to
    // the position lands on the next record.
    for (size_t pos = recording::kFileHeaderBytes; pos < bytes.size();) {
        uint32_t length;
        // Copied out because a record may start at an address that is not aligned for a uint32_t.
        std::memcpy(&length, bytes.data() + pos, 4);
        pos += recording::kRecordHeaderBytes + length;
        ends.push_back(pos);
    }
    ASSERT_EQ(ends.back(), bytes.size());
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        recording::Recording r;
        const recording::ReadResult result = recording::read(bytes.data(), cut, &r);
        // The number of records that lie entirely within the first cut bytes.
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        // A file header with no record after it also counts as complete, while a cut at 0 or
        // inside that header is truncated.
        const bool atBoundary =
                cut == recording::kFileHeaderBytes || (whole > 0 && ends[whole - 1] == cut);
        ASSERT_EQ(result.kind,
                  atBoundary ? recording::ReadResult::kComplete : recording::ReadResult::kTruncated)
                << "cut at " << cut << ": " << result.message;
        // The first record is the start; the others are transactions (the last may be a stop).
        ASSERT_EQ(r.transactions.size(), whole > 0 ? whole - 1 : 0) << "cut at " << cut;
        if (!atBoundary) {
            EXPECT_NE(result.message.find("at byte"), std::string::npos) << result.message;
        }
    }
}

// Damages a good recording in one place at a time and checks both the offset and the words of the
// reader's message. A last case has a correct checksum, so only the parsing of its fields can
// catch it.
TEST(Recording, CorruptedOrHostileFilesStopWithTheOffset) {
    const std::vector<uint8_t> good = recordSmallSession();
    uint32_t firstLength;
    std::memcpy(&firstLength, good.data() + recording::kFileHeaderBytes, 4);
    // Start of the second record. The first one stays whole, so the reader has to get past a good
    // record before it meets the damage.
    const size_t second = recording::kFileHeaderBytes + recording::kRecordHeaderBytes + firstLength;

    struct Case {
        const char* name;
        // Four bytes are overwritten from here, not one.
        size_t offset;  // the byte changed
        uint32_t value;
        // Damage inside a record is reported at the record's start: the body case changes bytes
        // from second + 20 on but stops at second.
        size_t stopsAt;
        const char* says;
    };
    const Case cases[] = {
            {"magic", 0, 0x12345678, 0, "bad magic"},
            {"version", 4, 99, 4, "version 99"},
            {"huge length", second, 0xffffffffu, second, "out of range"},
            {"zero length", second, 0, second, "out of range"},
            {"body byte", second + 20, 0xdeadbeef, second, "checksum"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + c.offset, &c.value, 4);
        recording::Recording r;
        const recording::ReadResult result = recording::read(bytes.data(), bytes.size(), &r);
        EXPECT_EQ(result.kind, recording::ReadResult::kCorrupt) << c.name;
        EXPECT_EQ(result.offset, c.stopsAt) << c.name;
        EXPECT_NE(result.message.find(c.says), std::string::npos)
                << c.name << ": " << result.message;
        EXPECT_NE(result.message.find("at byte " + std::to_string(c.stopsAt)), std::string::npos)
                << c.name;
    }

    // A record whose checksum is right but whose fields claim more than it holds.
    std::vector<uint8_t> hostile(good.begin(), good.begin() + second);
    // The body is built by hand: the type byte, then fixed fields left at zero except the
    // direction.
    std::vector<uint8_t> body = {recording::kTransaction};
    // The fixed part is 1 + 8 + 8 + 4 + 4 + 1 + 8 = 34 bytes, which puts the direction at index
    // 25.
    body.resize(1 + 8 + 8 + 4 + 4 + 1 + 8, 0);
    body[1 + 8 + 8 + 4 + 4] = 1;  // direction: send
    // A string length of 2147483647 with no byte after it: the whole body is only 34 + 4 = 38
    // bytes, so the reader must compare the length with what is left before using it.
    const uint32_t hugeString = 0x7fffffff;
    body.insert(body.end(), reinterpret_cast<const uint8_t*>(&hugeString),
                reinterpret_cast<const uint8_t*>(&hugeString) + 4);
    const uint32_t length = static_cast<uint32_t>(body.size());
    // Computed over the finished body, so the record passes the checksum and the failure can only
    // come from its fields.
    const uint32_t checksum = recording::crc32(body.data(), body.size());
    hostile.insert(hostile.end(), reinterpret_cast<const uint8_t*>(&length),
                   reinterpret_cast<const uint8_t*>(&length) + 4);
    hostile.insert(hostile.end(), reinterpret_cast<const uint8_t*>(&checksum),
                   reinterpret_cast<const uint8_t*>(&checksum) + 4);
    hostile.insert(hostile.end(), body.begin(), body.end());
    recording::Recording r;
    const recording::ReadResult result = recording::read(hostile.data(), hostile.size(), &r);
    EXPECT_EQ(result.kind, recording::ReadResult::kCorrupt);
    EXPECT_EQ(result.offset, second);
    EXPECT_NE(result.message.find("malformed record"), std::string::npos) << result.message;
}

// Makes more calls than 2048 bytes can hold. The recording has to end itself with a readable file
// and a stated reason, while the calls go on unharmed.
TEST(Recording, SizeCapStopsTheRecordingNotTheProcess) {
    RemotePair pair;
    MemoryFile file;
    constexpr uint64_t kCap = 2048;
    StderrCapture stderrText;
    ASSERT_EQ(binder_host::Recording_start(pair.remote, file.fd(), kCap), STATUS_OK);
    // A binder that is already being recorded refuses a second recording.
    EXPECT_EQ(binder_host::Recording_start(pair.remote, file.fd(), kCap), STATUS_ALREADY_EXISTS);
    int32_t answer = 0;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(call(pair.remote, kAddOne, i, &answer), STATUS_OK);
    // The last call sent 49, so 50 shows that calls were still answered after the cap was reached.
    EXPECT_EQ(answer, 50);
    EXPECT_EQ(binder_host::Recording_stop(pair.remote), STATUS_NAME_NOT_FOUND);  // stopped itself
    EXPECT_NE(stderrText.text().find("stopped: size cap of 2048 bytes reached"), std::string::npos);

    const std::vector<uint8_t> bytes = file.bytes();
    // The cap covers the whole file, the record of why it stopped included.
    EXPECT_LE(bytes.size(), kCap);
    recording::Recording r;
    ASSERT_EQ(recording::read(bytes.data(), bytes.size(), &r).kind,
              recording::ReadResult::kComplete);
    EXPECT_EQ(r.stopReason, "size cap of 2048 bytes reached");
    EXPECT_GT(r.transactions.size(), 0u);
    EXPECT_LT(r.transactions.size(), 50u);
    // Recording on one binder: only what was sent to it, not what its service side served.
    for (const auto& t : r.transactions) EXPECT_EQ(t.direction, Direction::kSend);
}

// Covers a negative descriptor, a cap too small to be of use, a descriptor that cannot be written,
// and a path that cannot be read.
TEST(Recording, RefusesWhatCannotStart) {
    EXPECT_EQ(binder_host::Recording_start(nullptr, -1), STATUS_BAD_VALUE);
    MemoryFile file;
    EXPECT_EQ(binder_host::Recording_start(nullptr, file.fd(), 16), STATUS_BAD_VALUE);
    // Closing both ends leaves a number that looks like a descriptor but is not open. It gets past
    // the check that refuses -1, and the start fails with a different status.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    EXPECT_EQ(binder_host::Recording_start(nullptr, pipeEnds[1]), STATUS_FAILED_TRANSACTION);
    recording::Recording r;
    const recording::ReadResult missing = recording::readFile("/nonexistent/recording", &r);
    EXPECT_EQ(missing.kind, recording::ReadResult::kCorrupt);
    EXPECT_NE(missing.message.find("/nonexistent/recording"), std::string::npos);
}

// Recordings hold auth tokens and the rest of what the calls carried: the file is this user's
// alone, and a name planted in a shared directory is not written through.
TEST(Recording, FileIsPrivateAndNeverWrittenThroughALink) {
    char dir[] = "/tmp/recording-file-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/session.rec";
    {
        // An existing file with wider permissions and old content: opening it for a recording must
        // both empty it and narrow its mode to 0600, since a mode given at creation does nothing
        // for a file that exists.
        FILE* old = std::fopen(path.c_str(), "w");
        std::fputs("an older, longer file", old);
        std::fclose(old);
        chmod(path.c_str(), 0644);
    }
    std::string error;
    const int fd = binder_host::openRecordingFile(path.c_str(), &error);
    ASSERT_GE(fd, 0) << error;
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    ::close(fd);

    const std::string victim = std::string(dir) + "/victim";
    std::fclose(std::fopen(victim.c_str(), "w"));
    const std::string symbolic = std::string(dir) + "/symbolic.rec";
    const std::string hard = std::string(dir) + "/hard.rec";
    ASSERT_EQ(symlink(victim.c_str(), symbolic.c_str()), 0);
    // A hard link is a regular file to open and stat, so refusing symbolic links does not cover
    // it; what gives it away is that the file has more than one name.
    ASSERT_EQ(link(victim.c_str(), hard.c_str()), 0);
    EXPECT_EQ(binder_host::openRecordingFile(symbolic.c_str(), &error), -1);
    EXPECT_NE(error.find(symbolic), std::string::npos) << error;
    EXPECT_EQ(binder_host::openRecordingFile(hard.c_str(), &error), -1);
    EXPECT_NE(error.find("not a plain file of one name"), std::string::npos) << error;
    // A directory is refused like the links.
    EXPECT_EQ(binder_host::openRecordingFile(dir, &error), -1);
    for (const std::string& name : {path, victim, symbolic, hard}) unlink(name.c_str());
    rmdir(dir);
}
