// Writing recordings: one lock for every recording of the process, so that records keep the
// order in which transactions completed and each binder keeps its handle; each record goes out
// in one write().

#include "recording.h"

#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binder_internal.h"
#include "mutex.h"
#include "recording_format.h"

// Turns finished transactions into checksummed records and writes them to the descriptors of the
// recorders in gRecorders. A recorder joins through add, which first writes the file header and a
// kStart record, and leaves through take, either when Recording_stop asks or when write() cannot
// add a record. A record is built in the shared gBuffer in a fixed order, begin, puts, seal, emit,
// with gMutex held throughout. Spans count the transactions still running, so that a stop can wait
// for their records.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "records are written as the host lays out");

namespace binder_host::recording {

// Equals the size of gRecorders: add and take change both with gMutex held. Hooks read it without
// the lock, so write() may find the list already empty and then does nothing.
std::atomic<uint32_t> gActiveRecordings{0};

namespace {

// Transactions under way that started while a recording was on, in the process and on this
// thread (a recording stopped from inside a call does not wait for that call).
std::atomic<int> gSpansInFlight{0};
thread_local int tSpansInFlight = 0;

// How long stopping a recording waits for the transactions it saw start to be written.
constexpr auto kStopDrainLimit = std::chrono::seconds(1);

// Must run without gMutex, which write() needs before those transactions can finish. A stop called
// inside one transaction while two others run sees 3 > 1 and sleeps until the count falls to 1.
// After the limit it goes on regardless, so a call that blocks cannot hold up the stop for good.
void awaitSpansInFlight() {
    const auto deadline = std::chrono::steady_clock::now() + kStopDrainLimit;
    while (gSpansInFlight.load(std::memory_order_acquire) > tSpansInFlight &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Recorder {
    Recorder(int fd, bool ownsFd, AIBinder* only, uint64_t capBytes, std::string name)
        : fd(fd), ownsFd(ownsFd), only(only), capBytes(capBytes), name(std::move(name)) {}

    int fd;
    // True only for the recording set up from the environment. It makes finish close the
    // descriptor and Recording_stop pass the recorder over.
    bool ownsFd;
    AIBinder* only;  // one strong reference while recording; null records every binder
    // Limits the whole output, with the file header and the final kStopped record counted in.
    uint64_t capBytes;
    std::string name;  // for messages
    uint64_t written = 0;
    // Handles belong to one recorder, so the same binder may have different numbers in two
    // recordings.
    std::unordered_map<const AIBinder*, uint64_t> handles;
    // Starts at 1 because handle 0 stands for a null binder; it never goes back, so a number is
    // not given out twice.
    uint64_t nextHandle = 1;
};

Mutex gMutex;
std::vector<std::unique_ptr<Recorder>> gRecorders GUARDED_BY(gMutex);
std::vector<uint8_t> gBuffer GUARDED_BY(gMutex);  // the record being written, kept for the next

uint64_t realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

template <class T>
void put(std::vector<uint8_t>& out, T value) {
    // Copies the value's bytes as they lie in memory, so T must be a plain fixed-width type: a
    // size_t passed without a cast would change the record's layout.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void putString(std::vector<uint8_t>& out, const std::string& text) {
    // Longer text is cut, because the reader refuses a string above this limit and would reject
    // the whole record.
    const size_t length = std::min<size_t>(text.size(), kMaxStringBytes);
    put(out, static_cast<uint32_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + length);
}

const std::string& descriptorOf(const AIBinder* binder) {
    static const std::string kNone;
    if (binder == nullptr) return kNone;
    if (binder->isRemote()) return static_cast<const RemoteBinder*>(binder)->descriptor;
    const AIBinder_Class* cls = binder->clazz.load(std::memory_order_relaxed);
    return cls != nullptr ? cls->descriptor : kNone;
}

// The first binder seen gets 1, the next 2, and the first again 1. If forget() then drops the
// first, a new binder at its address gets 3.
uint64_t handleOf(Recorder& recorder, const AIBinder* binder) {
    if (binder == nullptr) return 0;
    auto [it, added] = recorder.handles.try_emplace(binder, recorder.nextHandle);
    if (added) ++recorder.nextHandle;
    return it->second;
}

void putParcel(std::vector<uint8_t>& out, Recorder& recorder, const AParcel& parcel) {
    // Bytes still lying in the peer's memory must be brought into data first, or the copy below
    // would record a range that holds nothing yet.
    settleDeferred(&parcel);
    put(out, static_cast<uint32_t>(parcel.data.size()));
    out.insert(out.end(), parcel.data.begin(), parcel.data.end());
    put(out, static_cast<uint32_t>(parcel.objects.size()));
    for (const AParcel::Object& object : parcel.objects) {
        put(out, object.offset);
        put(out, handleOf(recorder, object.binder));
        putString(out, descriptorOf(object.binder));
    }
}

// Starts a record of kind in gBuffer, after room for its length and checksum.
void begin(RecordKind kind) REQUIRES(gMutex) {
    // Drops the previous record but keeps the buffer's capacity, so a steady run of similar
    // records allocates little.
    gBuffer.assign(kRecordHeaderBytes, 0);
    gBuffer.push_back(kind);
}

// Fills in the length and checksum of the record in gBuffer.
void seal() REQUIRES(gMutex) {
    // The length leaves out the 8 header bytes, and the checksum covers the body alone. Both are
    // known only once the last field is in, so nothing may be put after this.
    const uint32_t length = static_cast<uint32_t>(gBuffer.size() - kRecordHeaderBytes);
    const uint32_t checksum = crc32(gBuffer.data() + kRecordHeaderBytes, length);
    std::memcpy(gBuffer.data(), &length, 4);
    std::memcpy(gBuffer.data() + 4, &checksum, 4);
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped. A result of
// 0 counts as failure, since retrying it could loop forever.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool emit(Recorder& recorder) REQUIRES(gMutex) {
    if (!writeAll(recorder.fd, gBuffer.data(), gBuffer.size())) return false;
    // Counted only when the whole record went out.
    recorder.written += gBuffer.size();
    return true;
}

// The record that says why recording stopped: a reason is never longer than this.
constexpr uint64_t kStopRecordBytes = 256;

// Overwrites gBuffer, so the record that could not be added is lost from here on. Header, kind and
// string length take 13 of the 256 reserved bytes, leaving 243 for the reason.
void stopWith(Recorder& recorder, const std::string& reason) REQUIRES(gMutex) {
    begin(kStopped);
    putString(gBuffer, reason);
    seal();
    // The result is ignored: after a failed write this one may fail too, and the recorder goes
    // either way.
    emit(recorder);
    std::fprintf(stderr, "binder_host: recording %s stopped: %s\n", recorder.name.c_str(),
                 reason.c_str());
}

// The caller must pass what it gets to finish after releasing gMutex. Later recorders move down
// one place, so a loop must look at the same index again.
std::unique_ptr<Recorder> take(size_t index) REQUIRES(gMutex) {
    std::unique_ptr<Recorder> recorder = std::move(gRecorders[index]);
    gRecorders.erase(gRecorders.begin() + static_cast<std::ptrdiff_t>(index));
    gActiveRecordings.fetch_sub(1, std::memory_order_relaxed);
    return recorder;
}

// Lets go of a recorder's descriptor and binder, with no lock held (the binder's release may
// come back here through forget()).
void finish(std::unique_ptr<Recorder> recorder) {
    if (recorder == nullptr) return;
    if (recorder->ownsFd) ::close(recorder->fd);
    AIBinder_decStrong(recorder->only);
}

binder_status_t add(std::unique_ptr<Recorder> recorder, const char* packageHash) {
    MutexLock lock(gMutex);
    // One recorder per binder, and one with a null binder for the whole process; a second start is
    // refused before anything is written.
    for (const auto& other : gRecorders) {
        if (other->only == recorder->only) return STATUS_ALREADY_EXISTS;
    }
    const uint32_t fileHeader[] = {kMagic, kVersion};
    begin(kStart);
    put(gBuffer, realtimeNs());
    put(gBuffer, static_cast<uint32_t>(getpid()));
    putString(gBuffer, packageHash != nullptr ? packageHash : "");
    seal();
    // Without a package hash the kStart record is 8 + 1 + 8 + 4 + 4 = 25 bytes, so the smallest
    // cap accepted is 8 + 25 + 256 = 289.
    if (recorder->capBytes < sizeof fileHeader + gBuffer.size() + kStopRecordBytes) {
        return STATUS_BAD_VALUE;
    }
    if (!writeAll(recorder->fd, reinterpret_cast<const uint8_t*>(fileHeader), sizeof fileHeader) ||
        !emit(*recorder)) {
        return STATUS_FAILED_TRANSACTION;
    }
    recorder->written += sizeof fileHeader;
    // The reference is taken only once nothing can fail. On the earlier returns the recorder is
    // simply destroyed, which neither closes the descriptor nor releases the binder.
    AIBinder_incStrong(recorder->only);
    gRecorders.push_back(std::move(recorder));
    gActiveRecordings.fetch_add(1, std::memory_order_relaxed);
    return STATUS_OK;
}

// BINDER_HOST_RECORD=<path> records every transaction of the process from its start;
// BINDER_HOST_RECORD_LIMIT=<bytes> sets the size cap.
struct RecordingFromEnvironment {
    // Runs during static initialization. The lock, list and buffer that add uses are defined above
    // in this file, so they are constructed first.
    RecordingFromEnvironment() {
        const char* path = std::getenv("BINDER_HOST_RECORD");
        if (path == nullptr || *path == '\0') return;
        uint64_t capBytes = kDefaultRecordingCapBytes;
        if (const char* limit = std::getenv("BINDER_HOST_RECORD_LIMIT"); limit != nullptr) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(limit, &end, 10);
            // The whole text must be a number: "1048576" is taken, while "10MB" stops at the M and
            // leaves the default cap.
            if (end != limit && *end == '\0') capBytes = value;
        }
        std::string error;
        const int fd = openRecordingFile(path, &error);
        if (fd < 0) {
            std::fprintf(stderr, "binder_host: cannot record to %s\n", error.c_str());
            return;
        }
        auto recorder =
                std::make_unique<Recorder>(fd, true, nullptr, capBytes, std::string("to ") + path);
        // A failed add leaves the descriptor open, so it is closed here.
        if (add(std::move(recorder), nullptr) != STATUS_OK) {
            std::fprintf(stderr, "binder_host: cannot record to %s\n", path);
            ::close(fd);
        }
    }
} gRecordingFromEnvironment;

}  // namespace

// Adds to the process count and the thread's own; leave must run on the same thread, or the two no
// longer match.
void Span::enter() {
    gSpansInFlight.fetch_add(1, std::memory_order_acq_rel);
    ++tSpansInFlight;
}

void Span::leave() {
    --tSpansInFlight;
    gSpansInFlight.fetch_sub(1, std::memory_order_acq_rel);
}

// The event's descriptor and request must not be null, as they are read unchecked; reply may be.
void write(const Event& e) {
    // Collects recorders that end here, so that finish can release them after the lock's scope.
    std::vector<std::unique_ptr<Recorder>> stopped;
    {
        MutexLock lock(gMutex);
        // A recording started during the call has no start time for it.
        const auto took = e.started == std::chrono::steady_clock::time_point{}
                                  ? std::chrono::steady_clock::duration{}
                                  : std::chrono::steady_clock::now() - e.started;
        const uint64_t durationNs = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        // The duration comes from the steady clock and the end from the wall clock: a call ending
        // at 5,000,000 ns after 2,000,000 ns is given start 3,000,000. An untimed call gets
        // duration 0 and the present time.
        const uint64_t startNs = realtimeNs() - durationNs;
        const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
        for (size_t i = 0; i < gRecorders.size();) {
            Recorder& r = *gRecorders[i];
            if (r.only != nullptr && r.only != e.target) {
                ++i;
                continue;
            }
            // Built afresh for each recorder because the handles differ. The order and widths of
            // these fields must match readTransaction.
            begin(kTransaction);
            put(gBuffer, startNs);
            put(gBuffer, durationNs);
            put(gBuffer, static_cast<uint32_t>(getpid()));
            put(gBuffer, tid);
            put(gBuffer, static_cast<uint8_t>(e.direction));
            put(gBuffer, handleOf(r, e.target));
            putString(gBuffer, *e.descriptor);
            put(gBuffer, e.code);
            put(gBuffer, e.flags);
            put(gBuffer, e.status);
            put(gBuffer, static_cast<uint32_t>(e.fdCount));
            putParcel(gBuffer, r, *e.request);
            put(gBuffer, static_cast<uint8_t>(e.reply != nullptr ? 1 : 0));
            if (e.reply != nullptr) putParcel(gBuffer, r, *e.reply);
            seal();
            std::string failure;
            // Checked before writing, so a refused record leaves no partial bytes. With a cap of
            // 1000 and 600 written, a record of 144 bytes still fits beside the reserved 256; one
            // of 145 ends the recording.
            if (gBuffer.size() - kRecordHeaderBytes > kMaxRecordBytes) {
                failure = "a record of " + std::to_string(gBuffer.size()) +
                          " bytes, past what a reader takes";
            } else if (r.written + gBuffer.size() + kStopRecordBytes > r.capBytes) {
                failure = "size cap of " + std::to_string(r.capBytes) + " bytes reached";
            } else if (!emit(r)) {
                failure = std::string("write failed: ") + std::strerror(errno);
            }
            if (failure.empty()) {
                ++i;
                continue;
            }
            stopWith(r, failure);
            // The index stays put, since the next recorder has moved into this place.
            stopped.push_back(take(i));
        }
    }
    for (auto& recorder : stopped) finish(std::move(recorder));
}

void forget(const AIBinder* binder) {
    MutexLock lock(gMutex);
    for (const auto& recorder : gRecorders) recorder->handles.erase(binder);
}

}  // namespace binder_host::recording

namespace binder_host {

// Returns an empty file open for appending, or -1 with the cause in error, which must not be null.
int openRecordingFile(const char* path, std::string* error) {
    // Not truncated before it is known to be this user's own plain file: a name planted in a
    // shared directory (a link to another file) is refused rather than written through.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = std::string(path) + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    const char* refusal = nullptr;
    // The checks look at the open descriptor, not the path, so they hold for the very file that
    // will be written. Truncation comes last, after every refusal, and fchmod narrows the mode of
    // a file that already existed.
    if (::fstat(fd, &info) != 0) {
        refusal = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
        refusal = "not a plain file of one name";
    } else if (info.st_uid != ::geteuid()) {
        refusal = "owned by another user";
    } else if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0) {
        refusal = std::strerror(errno);
    }
    if (refusal != nullptr) {
        *error = std::string(path) + ": " + refusal;
        ::close(fd);
        return -1;
    }
    return fd;
}

// The descriptor stays the caller's: it must remain open while recording, and finish does not
// close it. A null binder records all transactions.
binder_status_t Recording_start(AIBinder* binder, int fd, uint64_t capBytes,
                                const char* packageHash) {
    if (fd < 0) return STATUS_BAD_VALUE;
    auto recorder = std::make_unique<recording::Recorder>(fd, false, binder, capBytes,
                                                          "on descriptor " + std::to_string(fd));
    return recording::add(std::move(recorder), packageHash);
}

// Gives STATUS_NAME_NOT_FOUND also when the recording has already ended by itself, for instance at
// its cap. A stop asked for here writes no kStopped record.
binder_status_t Recording_stop(AIBinder* binder) {
    recording::awaitSpansInFlight();
    std::unique_ptr<recording::Recorder> recorder;
    {
        MutexLock lock(recording::gMutex);
        for (size_t i = 0; i < recording::gRecorders.size(); ++i) {
            if (recording::gRecorders[i]->only == binder && !recording::gRecorders[i]->ownsFd) {
                recorder = recording::take(i);
                break;
            }
        }
    }
    if (recorder == nullptr) return STATUS_NAME_NOT_FOUND;
    recording::finish(std::move(recorder));
    return STATUS_OK;
}

}  // namespace binder_host
