// What a peer writes on a connection: a context serves one end of a socketpair, offering a root
// binder, and the input (fuzz::FrameRecipe) is written to the other end, descriptors and all;
// then the peer hangs up. The context is the process's for every input, as a service's is for
// its clients: an input costs a connection, not a thread pool started and joined, and ends only
// once its connection is gone, so that nothing it left (a binder, a parked frame, a buffer
// share, a thread, a descriptor) reaches the next. Like any peer, it first opens a channel for its
// calls: two-way calls, and replies and calls meant for the receiver's waiting thread (a session
// calls a peer's callback back while it serves the peer's call), go on that channel, everything
// else on the main socket. The peer reads what the receiver sends only to learn when the receiver
// waits on it. A peer may put its frames' data in memory beside the socket, which it may also
// rewrite once a frame is sent. The receiver must read it all, answer what it answers, notice the
// hang-up and close the connection within a bounded time for a reason it names, and leave no
// descriptor behind once the context is gone.

#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "context.h"
#include "fd_passing.h"
#include "fuzz_support.h"
#include "raw_peer.h"
#include "recipes.h"
#include "wire_format.h"

namespace {

using Clock = std::chrono::steady_clock;
// How long the peer gives the receiver for what it waits for: far beyond what it takes.
constexpr auto kPatience = std::chrono::seconds(10);
// How long the peer waits to be called back before it sends a frame meant for that call.
constexpr auto kCallerPatience = std::chrono::milliseconds(5);
// How long the receiver's send waits for a peer that takes nothing before it gives up: short,
// as this peer stops reading at will and its reads are prompt otherwise.
constexpr auto kSendStall = std::chrono::milliseconds(5);
// The receiver's pool: a looper besides the one that serves a call, and the reserve.
constexpr uint32_t kPoolThreads = 2;

// What the peer writes with one sendmsg (more if the socket takes it in parts).
struct Chunk {
    std::vector<uint8_t> bytes;
    size_t fds = 0;
    bool call = false;      // a two-way transaction: the receiver will reply
    bool reply = false;     // answers the receiver's call it goes to
    bool toCaller = false;  // waits (a little) for the receiver to call first
    bool onChannel = false;
    bool started = false;
    int memory = -1;             // sent after the descriptors
    uint8_t* rewrite = nullptr;  // memory written once the chunk is sent
    size_t rewriteSize = 0;
};

// The memory a peer makes for its frames' data, kept until the receiver is gone.
class PeerMemory {
  public:
    PeerMemory() = default;
    PeerMemory(const PeerMemory&) = delete;
    PeerMemory& operator=(const PeerMemory&) = delete;
    ~PeerMemory() {
        for (const Made& made : made_) {
            if (made.mapped != nullptr) munmap(made.mapped, made.size);
            close(made.fd);
        }
    }

    // The memory a frame attaches (-1 for none); it becomes the one data is written into.
    int make(uint8_t choice, size_t size) {
        constexpr size_t kMost = 2 << 20;
        size = std::min(size, kMost);
        Made made{-1, nullptr, size};
        if (choice == fuzz::FrameRecipe::kNotMemory) {
            made.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        } else if (choice != fuzz::FrameRecipe::kNoMemory) {
            made.fd = memfd_create("fuzz-peer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            fuzz::require(made.fd >= 0 && ftruncate(made.fd, static_cast<off_t>(size)) == 0,
                          "no memory for the peer");
            if (choice == fuzz::FrameRecipe::kSealedMemory) {
                fcntl(made.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
            }
            void* at = size > 0
                               ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, made.fd, 0)
                               : MAP_FAILED;
            made.mapped = at != MAP_FAILED ? static_cast<uint8_t*>(at) : nullptr;
        }
        if (made.fd < 0) return -1;
        made_.push_back(made);
        return made.fd;
    }

    // Writes data at offset into the memory made last, as far as it fits; where it went.
    uint8_t* write(const std::vector<uint8_t>& data, uint64_t offset, size_t* size) {
        *size = 0;
        if (made_.empty() || made_.back().mapped == nullptr || offset >= made_.back().size) {
            return nullptr;
        }
        const Made& last = made_.back();
        *size = std::min<uint64_t>(data.size(), last.size - offset);
        if (*size > 0) std::memcpy(last.mapped + offset, data.data(), *size);
        return last.mapped + offset;
    }

  private:
    struct Made {
        int fd;
        uint8_t* mapped;
        size_t size;
    };
    std::vector<Made> made_;
};

template <class T>
void appendRaw(std::vector<uint8_t>* out, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out->insert(out->end(), bytes, bytes + sizeof value);
}

std::string descriptorOf(const fuzz::FrameRecipe::Object& object) {
    if (object.descriptorChoice == 0) return {};
    if (object.descriptorChoice == object.kOwnDescriptor) return object.descriptor;
    return AIBinder_Class_getDescriptor(AIBinder_getClass(fuzz::binderOf(object.descriptorChoice)));
}

Chunk wireOf(const fuzz::FrameRecipe::Frame& frame, PeerMemory* memory) {
    std::vector<uint8_t> data = frame.token != 0 ? fuzz::interfaceToken(fuzz::binderOf(frame.token))
                                                 : std::vector<uint8_t>{};
    data.insert(data.end(), frame.payload.begin(), frame.payload.end());
    data.resize((data.size() + 3) & ~size_t{3});

    std::vector<uint8_t> objects;
    std::string descriptors;
    for (const auto& object : frame.objects) {
        const std::string descriptor = descriptorOf(object);
        appendRaw(&objects, fuzz::wire::Object{4u * object.word, object.kind, object.handle,
                                               static_cast<uint32_t>(descriptor.size()), 0});
        descriptors += descriptor;
    }
    const fuzz::wire::Header header{
            fuzz::wire::kMagic,
            frame.type,
            frame.code,
            frame.flags,
            frame.status,
            frame.dataSize.value_or(static_cast<uint32_t>(data.size())),
            frame.objectCount.value_or(static_cast<uint8_t>(frame.objects.size())),
            frame.fdCount.value_or(frame.attachedFds),
            frame.target,
            frame.senderThread,  // as the order number, so that releases wait on gaps
            frame.dataOffset.value_or(frame.destThread),
            frame.descriptorBytes.value_or(static_cast<uint16_t>(descriptors.size())),
            frame.dataPlace};
    Chunk chunk;
    const bool beside = frame.dataPlace != binder_host::wire::kInlineData;
    if (frame.dataPlace >= binder_host::wire::kSharedDataAttached) {
        const size_t page = 4096;
        chunk.memory = memory->make(
                frame.memory,
                frame.memorySize.value_or(std::max(page, (data.size() + page - 1) / page * page)));
    }
    if (beside) {
        chunk.rewrite = memory->write(data, header.dataOffset, &chunk.rewriteSize);
        if (!frame.rewrites) chunk.rewrite = nullptr;
    }
    chunk.fds = frame.attachedFds;
    chunk.call = frame.type == fuzz::wire::kTransaction && (frame.flags & FLAG_ONEWAY) == 0;
    chunk.reply = frame.type == fuzz::wire::kReply;
    chunk.toCaller = frame.toCaller;
    chunk.onChannel = chunk.call || chunk.reply || chunk.toCaller;
    appendRaw(&chunk.bytes, header);
    if (!beside) chunk.bytes.insert(chunk.bytes.end(), data.begin(), data.end());
    chunk.bytes.insert(chunk.bytes.end(), objects.begin(), objects.end());
    chunk.bytes.insert(chunk.bytes.end(), descriptors.begin(), descriptors.end());
    return chunk;
}

// A peer that stops answering leaves out every frame that answers the receiver.
std::vector<Chunk> chunksOf(const fuzz::FrameRecipe& recipe, PeerMemory* memory) {
    if (recipe.raw) return {Chunk{recipe.bytes, 0}};
    std::vector<Chunk> chunks;
    for (const auto& frame : recipe.frames) {
        Chunk chunk = wireOf(frame, memory);
        if (recipe.stopsAnswering && (chunk.reply || chunk.toCaller)) continue;
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

size_t entriesOf(const char* directory) {
    size_t count = 0;
    if (DIR* dir = opendir(directory)) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

size_t openDescriptors() {
    return entriesOf("/proc/self/fd");
}

size_t threads() {
    return entriesOf("/proc/self/task");
}

// The receiving context, made for the first input and kept for the process.
struct Receiver {
    binder_host::Context* context;
    size_t threads;  // of the process once it serves: one looper
};

Receiver& receiver() {
    static Receiver* made = [] {
        binder_host::setSendStall(kSendStall);
        binder_host::Context* context = binder_host::Context_new(kPoolThreads);
        return new Receiver{context, threads()};
    }();
    return *made;
}

// The peer's ends: the main socket and the channel it opened.
class Peer {
  public:
    Peer(int main, int channel, bool reads) : fds_{main, channel}, reads_(reads) {}
    const int* fds() const { return fds_; }
    // What to poll the ends for: a peer that stops reading waits only for the hang-up, which
    // poll reports anyway, as what it leaves unread would wake it at once.
    short readEvents() const { return reads_ ? POLLIN : 0; }

    // Sends what the socket takes of chunk from offset on, with chunk's descriptors (copies of
    // /dev/null) on its first byte. False once the receiver no longer reads.
    bool sendSome(Chunk& chunk, size_t* offset);
    // Reads what the receiver sent, noting the two-way calls it makes; descriptors never come.
    void drain();

  private:
    // Whether the receiver waits on the channel (0 if none comes soon).
    bool receiverWaits();

    int fds_[2];
    bool reads_;                     // a peer that stops reading leaves the receiver's sends
    std::vector<uint8_t> received_;  // of the channel
    size_t callers_ = 0;             // the receiver's calls on the channel not answered yet
    size_t unanswered_ = 0;          // the peer's two-way calls not answered yet
};

bool Peer::sendSome(Chunk& chunk, size_t* offset) {
    if (!chunk.started) {
        chunk.started = true;
        if (chunk.toCaller && receiverWaits() && chunk.reply) --callers_;
        if (chunk.call) ++unanswered_;
    }
    iovec iov{chunk.bytes.data() + *offset, chunk.bytes.size() - *offset};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    std::vector<int> fds;
    const bool attaches = chunk.fds > 0 || chunk.memory >= 0;
    if (*offset == 0 && attaches) {  // until the first byte is taken
        for (size_t i = 0; i < chunk.fds; ++i) {
            fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        if (chunk.memory >= 0) fds.push_back(chunk.memory);
        binder_host::attachFds(&message, control, fds.data(), fds.size());
    }
    ssize_t sent;
    do {
        sent = sendmsg(fds_[chunk.onChannel ? 1 : 0], &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    for (int copy : fds) {
        if (copy != chunk.memory) close(copy);
    }
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    *offset += static_cast<size_t>(sent);
    if (*offset == chunk.bytes.size() && chunk.rewrite != nullptr) {
        std::memset(chunk.rewrite, 0xa5, chunk.rewriteSize);
    }
    return true;
}

void Peer::drain() {
    if (!reads_) return;
    uint8_t buffer[16 * 1024];
    // The main socket brings only what the peer ignores (releases, the receiver's channels).
    while (recv(fds_[0], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    ssize_t got;
    while ((got = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        received_.insert(received_.end(), buffer, buffer + got);
    }
    // The receiver's frames are well formed: whole ones are taken off the front.
    size_t at = 0;
    fuzz::wire::Header header;
    while (received_.size() - at >= sizeof header) {
        std::memcpy(&header, received_.data() + at, sizeof header);
        const size_t inlineBytes =
                header.dataPlace == binder_host::wire::kInlineData ? header.dataSize : 0;
        const size_t size = sizeof header + inlineBytes +
                            header.objectCount * sizeof(fuzz::wire::Object) +
                            header.descriptorBytes;
        if (received_.size() - at < size) break;
        if (header.type == fuzz::wire::kTransaction && (header.flags & FLAG_ONEWAY) == 0) {
            ++callers_;
        } else if (header.type == fuzz::wire::kReply && unanswered_ > 0) {
            --unanswered_;
        }
        at += size;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<ptrdiff_t>(at));
}

bool Peer::receiverWaits() {
    const auto deadline = Clock::now() + kCallerPatience;
    // The receiver calls the peer only while it serves one of the peer's calls.
    for (drain(); callers_ == 0 && unanswered_ > 0 && Clock::now() < deadline; drain()) {
        pollfd end{fds_[1], readEvents(), 0};
        poll(&end, 1, 1);
    }
    return callers_ > 0;
}

void talk(Peer& peer, std::vector<Chunk>& chunks, binder_host::Connection* connection) {
    const auto deadline = Clock::now() + kPatience;
    size_t next = 0;
    size_t offset = 0;
    bool hungUp = false;
    // The peer sends before it polls, and polls (taking what the receiver sent) once the socket
    // is full or after a few sends: a poll per frame would cost the run a system call each.
    constexpr size_t kSendsPerPoll = 4;
    size_t sends = 0;
    while (next < chunks.size() && !hungUp) {
        if (offset == chunks[next].bytes.size()) {
            ++next, offset = 0;
            continue;
        }
        if (sends < kSendsPerPoll) {
            const size_t before = offset;
            if (!peer.sendSome(chunks[next], &offset)) break;
            if (offset > before) {
                ++sends;
                continue;
            }
        }
        sends = 0;
        const int writeTo = chunks[next].onChannel ? 1 : 0;
        pollfd ends[2] = {{peer.fds()[0], peer.readEvents(), 0},
                          {peer.fds()[1], peer.readEvents(), 0}};
        ends[writeTo].events |= POLLOUT;
        poll(ends, 2, 10);
        if (((ends[0].revents | ends[1].revents) & POLLIN) != 0) peer.drain();
        hungUp = ((ends[0].revents | ends[1].revents) & (POLLHUP | POLLERR)) != 0;
        fuzz::require(Clock::now() < deadline, "the receiver stopped reading an open connection");
    }
    shutdown(peer.fds()[0], SHUT_WR);
    shutdown(peer.fds()[1], SHUT_WR);
    while (binder_host::Connection_isOpen(connection)) {
        fuzz::require(Clock::now() < deadline, "the connection stays open after its peer hung up");
        pollfd ends[2] = {{peer.fds()[0], peer.readEvents(), 0},
                          {peer.fds()[1], peer.readEvents(), 0}};
        poll(ends, 2, 10);
        peer.drain();
    }
    const auto reason = binder_host::Connection_closeReason(connection);
    fuzz::require(reason != binder_host::FrameError::kNone &&
                          static_cast<size_t>(reason) < binder_host::kFrameErrorCount,
                  "the connection closed for no reason it names");
}

// Waits, briefly at first, for what the receiver's threads finish on their own.
template <class Done>
void awaitReset(Done done, Clock::time_point deadline, const char* what) {
    for (int spins = 0; !done(); ++spins) {
        fuzz::require(Clock::now() < deadline, what);
        if (spins < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

// What the input left must be gone before the next: the connection, and with it every binder
// it carried, parked frame, one-way queue and buffer share that held it; its descriptors; any
// threads beyond the pool.
void checkReset(Receiver& receiver, const std::weak_ptr<binder_host::Connection>& connection,
                size_t descriptorsBefore) {
    const auto deadline = Clock::now() + kPatience;
    awaitReset([&] { return connection.expired(); }, deadline,
               "the connection is still held after its peer hung up");
    fuzz::require(receiver.context->bufferInUse.load() == 0,
                  "a served call's share of the binder buffer outlives its connection");
    awaitReset([&] { return openDescriptors() <= descriptorsBefore; }, deadline,
               "descriptors stay open after the connection is gone");
    // A looper beyond the first and the reserve may stay; a spare one on its way out is let go.
    awaitReset([&] { return threads() <= receiver.threads + kPoolThreads; }, deadline,
               "threads stay beyond the receiver's pool after the connection is gone");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const fuzz::FrameRecipe recipe = fuzz::FrameRecipe::read(input);
    PeerMemory memory;
    std::vector<Chunk> chunks = chunksOf(recipe, &memory);

    Receiver& served = receiver();
    const size_t descriptorsBefore = openDescriptors();
    int ends[2];
    fuzz::require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "no socketpair");
    binder_host::Connection* connection =
            binder_host::Context_connect(served.context, ends[0], fuzz::binderOf(recipe.root));
    fuzz::require(connection != nullptr, "a socketpair end is refused as a connection");
    const std::weak_ptr<binder_host::Connection> watched = connection->weak_from_this();
    const int channel = raw_peer::openRawChannel(ends[1]);
    fuzz::require(channel >= 0, "no channel opened");
    Peer peer(ends[1], channel, !recipe.stopsReading);
    talk(peer, chunks, connection);
    close(ends[1]);
    close(channel);
    binder_host::Connection_forget(connection);
    checkReset(served, watched, descriptorsBefore);
    return 0;
}
