// Remote binders: contexts joined by connections over Unix stream sockets.
//
// A frame is a fixed header, the parcel's data, its binder objects and, for dump and shell
// requests, file descriptors passed alongside. A thread that sends a two-way transaction reads
// the socket itself until its reply arrives (one send and one receive per direction, no
// handoff); frames it meets for other threads are routed to them, and transactions the peer
// sends it while it waits (a service calling back into its caller) are served on it, so nested
// calls never deadlock. Context threads ("loopers") read when no caller waits and serve fresh
// transactions; one-way transactions to one binder run one at a time in the order sent.
//
// A binder crossing a connection is either the sender's own (exported: the sender keeps a
// strong reference per transfer until the receiver releases it) or the receiver's own (a
// binder the receiver exported earlier, resolved back to its object).

#include <binder_host/binder_host.h>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "binder_internal.h"
#include "frame_format.h"

namespace binder_host {
namespace {

using namespace wire;
constexpr size_t kMaxFds = 3;
constexpr size_t kMaxDescriptor = 1024;
constexpr size_t kMaxDescriptorBytes = 64 * 1024;  // all of one frame's
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kReadAhead = 8 * 1024;

std::atomic<uint64_t> gNextThreadId{1};
// The library is loaded with the program, so its thread-locals can take the faster model.
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tThreadId = 0;

uint64_t currentThreadId() {
    if (tThreadId == 0) tThreadId = gNextThreadId.fetch_add(1);
    return tThreadId;
}

struct ReleaseBinder {
    void operator()(AIBinder* binder) const { AIBinder_decStrong(binder); }
};

// The part of a context's binder buffer that a received transaction holds until it is served,
// as a device's transactions in flight share one buffer per process.
class BufferShare {
  public:
    BufferShare() = default;
    BufferShare(std::atomic<size_t>* pool, size_t bytes) : pool_(pool), bytes_(bytes) {}
    BufferShare(BufferShare&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), bytes_(other.bytes_) {}
    BufferShare& operator=(BufferShare&& other) noexcept {
        release();
        pool_ = std::exchange(other.pool_, nullptr);
        bytes_ = other.bytes_;
        return *this;
    }
    ~BufferShare() { release(); }

  private:
    void release() {
        if (pool_ != nullptr) pool_->fetch_sub(bytes_, std::memory_order_relaxed);
        pool_ = nullptr;
    }
    std::atomic<size_t>* pool_ = nullptr;
    size_t bytes_ = 0;
};

// A frame holds references to binders, and releasing a remote binder takes its connection's
// lock: a frame is always let go of with that lock not held.
struct Frame {
    WireHeader header{};
    std::unique_ptr<AParcel> parcel;
    // A transaction's target, resolved when the frame is read: a release the peer sends right
    // after a one-way call must not take the binder away before the call is served.
    std::unique_ptr<AIBinder, ReleaseBinder> target;
    BufferShare buffer;
    bool overBuffer = false;  // a two-way call that the receiver's buffer had no room for
    std::vector<int> fds;

    Frame() = default;
    Frame(Frame&& other) noexcept { *this = std::move(other); }
    Frame& operator=(Frame&& other) noexcept {
        closeFds();
        header = other.header;
        parcel = std::move(other.parcel);
        target = std::move(other.target);
        buffer = std::move(other.buffer);
        overBuffer = other.overBuffer;
        fds = std::move(other.fds);
        other.fds.clear();
        return *this;
    }
    ~Frame() { closeFds(); }

  private:
    void closeFds() {
        for (int fd : fds) ::close(fd);
        fds.clear();
    }
};

// Each waiter's condition variable has exactly one thread waiting on it; it is woken with
// notify_all, which does not share the lost-wakeup window that signalling one thread has in
// some C libraries.
struct Waiter {
    std::condition_variable cv;
    std::vector<Frame> inbox;  // rarely used: a vector allocates nothing until then
    bool wantsToRead = false;
};

struct Export {
    AIBinder* binder;  // one strong reference while the peer holds any
    uint64_t refs;
};

struct OnewayQueue {
    bool busy = false;
    std::deque<Frame> pending;
};

}  // namespace

struct Context {
    explicit Context(uint32_t maxThreads, bool serving)
        : maxThreads(maxThreads), serving(serving) {}
    ~Context();

    void setServing();
    void startLooper(const std::shared_ptr<Connection>& connection);
    // Drops a closed connection its owner has forgotten; its descriptor closes with its last user.
    void dropIfForgotten(Connection* connection);

    std::mutex mutex;
    uint32_t maxThreads;
    bool serving;
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::thread> threads;
    std::atomic<size_t> bufferInUse{0};  // bytes of received transactions not yet served
};

struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Context* context, int fd, CallerIdentity peer)
        : context(context), fd(fd), peer(peer) {}
    ~Connection();

    binder_status_t transact(uint64_t handle, transaction_code_t code, AParcel* in, AParcel** reply,
                             binder_flags_t flags, const int* fds, size_t fdCount);
    void release(uint64_t handle, uint32_t count);
    void loop();
    void close();

    // Reading, under the read role.
    bool readFrame(Frame* frame);
    bool fill();
    ssize_t receive(uint8_t* into, size_t room);
    // Table work, under mutex.
    bool resolveObjects(const std::vector<WireObject>& wire, const std::string& descriptors,
                        AParcel* parcel);
    void exportObjects(const AParcel& parcel, std::vector<WireObject>* wire,
                       std::string* descriptors);
    // Decides what a frame read from the socket is for; returns true when the caller should
    // serve it now. Releases whose references drop are handed back in dropped.
    bool route(Frame& frame, bool isWaiter, uint64_t selfThread, std::vector<AIBinder*>* dropped);

    void serve(Frame frame);
    bool send(const WireHeader& header, const AParcel* parcel,
              const std::vector<WireObject>& objects, const std::string& descriptors,
              const int* fds, size_t fdCount);
    // Under mutex, when the read role is given up: a waiting caller that wants it is woken;
    // a looper only when wakeLooper says nobody else will come back for it soon.
    void wakeNextReader(bool wakeLooper);

    Context* const context;
    const int fd;
    const CallerIdentity peer;
    bool forgotten = false;  // guarded by the context's mutex

    std::mutex writeMutex;
    // Owned by whoever holds the read role.
    std::vector<uint8_t> readBuffer;
    size_t readStart = 0;
    size_t readEnd = 0;
    std::deque<int> receivedFds;

    std::mutex mutex;  // everything below
    bool open = true;
    bool reading = false;
    uint32_t loopers = 0;
    uint32_t idleLoopers = 0;     // waiting to be woken
    bool watching = false;        // one idle looper waits with a timeout instead
    uint32_t servingLoopers = 0;  // loopers serving a frame they read themselves
    std::condition_variable looperCv;
    std::deque<Frame> fresh;
    std::unordered_map<uint64_t, std::vector<Waiter*>> waiters;
    std::unordered_map<uint64_t, Export> exports;
    std::unordered_map<AIBinder*, uint64_t> exportHandles;
    uint64_t nextHandle = 1;
    std::unordered_map<uint64_t, RemoteBinder*> imports;
    std::unordered_map<uint64_t, OnewayQueue> oneway;
    AIBinder* root = nullptr;
};

namespace {

void releaseAll(const std::vector<AIBinder*>& binders) {
    for (AIBinder* binder : binders) AIBinder_decStrong(binder);
}

// The waiting thread to which a transaction on this connection belongs: a thread serving a
// call from the peer that calls the peer back sends to the thread that waits for it.
uint64_t nestedDestination(const Connection* connection) {
    for (CallerScope* scope = currentCaller(); scope != nullptr; scope = scope->outer) {
        if (scope->connection == connection) return scope->senderThread;
    }
    return 0;
}

}  // namespace

// ---- contexts ----

Context::~Context() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex);
        all = connections;
    }
    for (auto& connection : all) connection->close();
    std::vector<std::thread> joinable;
    {
        std::lock_guard lock(mutex);
        joinable.swap(threads);
        connections.clear();
    }
    for (auto& thread : joinable) thread.join();
}

void Context::setServing() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex);
        if (serving) return;
        serving = true;
        all = connections;
    }
    for (auto& connection : all) startLooper(connection);
}

void Context::startLooper(const std::shared_ptr<Connection>& connection) {
    {
        std::lock_guard lock(connection->mutex);
        if (!connection->open || connection->loopers >= maxThreads) return;
        ++connection->loopers;
    }
    std::lock_guard lock(mutex);
    threads.emplace_back([this, connection] {
        connection->loop();
        // A closed connection leaves no thread behind: a looper lets itself go, unless the
        // context is being deleted and has taken it to join.
        std::lock_guard lock(mutex);
        auto self = std::find_if(threads.begin(), threads.end(), [](const std::thread& t) {
            return t.get_id() == std::this_thread::get_id();
        });
        if (self != threads.end()) {
            self->detach();
            threads.erase(self);
        }
    });
}

void Context::dropIfForgotten(Connection* connection) {
    std::lock_guard lock(mutex);
    if (!connection->forgotten) return;
    {
        std::lock_guard connectionLock(connection->mutex);
        if (connection->open) return;
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [connection](const auto& c) { return c.get() == connection; }),
                      connections.end());
}

namespace {

constexpr uint32_t kProcessMaxThreads = 15;
std::atomic<Context*> gProcessContext{nullptr};

// A forked child has the parent's sockets but none of its threads, so it starts over with a
// context of its own. The parent's connections are cut on the child's side only (a shutdown
// would cut the parent's too); the old context stays as it is, as without its threads it can
// never be torn down.
void startOverInChild() {
    Context* inherited = gProcessContext.load(std::memory_order_relaxed);
    for (auto& connection : inherited->connections) {
        connection->open = false;
        ::close(connection->fd);
    }
    gProcessContext.store(new Context(kProcessMaxThreads, false), std::memory_order_relaxed);
}

}  // namespace

Context* processContext() {
    // Lives for the whole process: its threads may still run while statics are destroyed.
    static const bool created = [] {
        gProcessContext.store(new Context(kProcessMaxThreads, false));
        pthread_atfork(nullptr, nullptr, startOverInChild);
        return true;
    }();
    (void)created;
    return gProcessContext.load(std::memory_order_acquire);
}

Context* Context_new(uint32_t maxThreads) {
    return new Context(maxThreads == 0 ? 1 : maxThreads, true);
}

void Context_delete(Context* context) {
    delete context;
}

Connection* Context_connect(Context* context, int fd, AIBinder* root) {
    if (context == nullptr || fd < 0) {
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>(context, fd, CallerIdentity{cred.uid, cred.pid});
    AIBinder_incStrong(root);
    connection->root = root;
    bool serving;
    {
        std::lock_guard lock(context->mutex);
        context->connections.push_back(connection);
        serving = context->serving;
    }
    if (serving) context->startLooper(connection);
    return connection.get();
}

void Connection_setRoot(Connection* connection, AIBinder* root) {
    AIBinder_incStrong(root);
    AIBinder* old;
    {
        std::lock_guard lock(connection->mutex);
        old = std::exchange(connection->root, root);
    }
    AIBinder_decStrong(old);
}

AIBinder* Connection_getRoot(Connection* connection) {
    AParcel request;
    AParcel* reply = nullptr;
    if (connection->transact(0, kRootTransaction, &request, &reply, 0, nullptr, 0) != STATUS_OK) {
        return nullptr;
    }
    AIBinder* binder = nullptr;
    AParcel_readStrongBinder(reply, &binder);
    AParcel_delete(reply);
    return binder;
}

AIBinder* Connection_getRoot(Connection* connection, std::chrono::milliseconds timeout) {
    // A watchdog closes the connection when the answer is late, which fails the fetch as the
    // peer's death would.
    struct Watch {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
        bool expired = false;
    } watch;
    std::thread watchdog;
    try {
        watchdog = std::thread([&] {
            std::unique_lock lock(watch.mutex);
            if (watch.done.wait_for(lock, timeout, [&] { return watch.answered; })) return;
            watch.expired = true;
            lock.unlock();
            connection->close();
        });
    } catch (const std::system_error&) {
        connection->close();  // no time limit can be kept
        return nullptr;
    }
    AIBinder* root = Connection_getRoot(connection);
    {
        std::lock_guard lock(watch.mutex);
        watch.answered = true;
    }
    watch.done.notify_one();
    watchdog.join();
    if (watch.expired) {  // answered just too late: the connection is gone all the same
        AIBinder_decStrong(root);
        return nullptr;
    }
    return root;
}

void Connection_close(Connection* connection) {
    connection->close();
}

void Connection_forget(Connection* connection) {
    Context* context = connection->context;
    {
        std::lock_guard lock(context->mutex);
        connection->forgotten = true;
    }
    context->dropIfForgotten(connection);
}

void startThreadPool(Context* context) {
    context->setServing();
}

bool setMaxThreads(Context* context, uint32_t maxThreads) {
    std::lock_guard lock(context->mutex);
    if (context->serving) return false;
    context->maxThreads = maxThreads == 0 ? 1 : maxThreads;
    return true;
}

bool Connection_isOpen(const Connection* connection) {
    std::lock_guard lock(const_cast<Connection*>(connection)->mutex);
    return connection->open;
}

ContextPair::ContextPair(uint32_t maxThreads)
    : service_(Context_new(maxThreads)), client_(Context_new(maxThreads)) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        serviceEnd_ = Context_connect(service_, fds[0], nullptr);
        clientEnd_ = Context_connect(client_, fds[1], nullptr);
    }
}

ContextPair::~ContextPair() {
    Context_delete(client_);
    Context_delete(service_);
}

AIBinder* ContextPair::remoteOf(AIBinder* local) {
    if (local == nullptr || serviceEnd_ == nullptr || service_ == nullptr) return nullptr;
    Connection_setRoot(serviceEnd_, local);
    AIBinder* remote = Connection_getRoot(clientEnd_);
    Connection_setRoot(serviceEnd_, nullptr);
    return remote;
}

void ContextPair::killService() {
    Context_delete(std::exchange(service_, nullptr));
    serviceEnd_ = nullptr;
}

// ---- connections ----

Connection::~Connection() {
    for (int received : receivedFds) ::close(received);
    ::close(fd);
}

void Connection::close() {
    const auto self = shared_from_this();  // the context may drop it below
    std::vector<RemoteBinder*> dying;
    std::vector<AIBinder*> dropped;
    std::deque<Frame> discarded;
    {
        std::lock_guard lock(mutex);
        if (!open) return;
        open = false;
        for (auto& [handle, binder] : imports) {
            if (binder->tryIncStrong()) dying.push_back(binder);
        }
        imports.clear();
        for (auto& [handle, entry] : exports) dropped.push_back(entry.binder);
        exports.clear();
        exportHandles.clear();
        if (root != nullptr) dropped.push_back(std::exchange(root, nullptr));
        discarded.swap(fresh);
        for (auto& [handle, queue] : oneway) {
            for (auto& frame : queue.pending) discarded.push_back(std::move(frame));
        }
        oneway.clear();
        for (auto& [thread, stack] : waiters) {
            for (Waiter* waiter : stack) waiter->cv.notify_all();
        }
        looperCv.notify_all();
        ::shutdown(fd, SHUT_RDWR);
    }
    discarded.clear();
    for (RemoteBinder* binder : dying) {
        notifyDeath(binder);
        AIBinder_decStrong(binder);
    }
    releaseAll(dropped);
    context->dropIfForgotten(this);
}

bool Connection::send(const WireHeader& header, const AParcel* parcel,
                      const std::vector<WireObject>& objects, const std::string& descriptors,
                      const int* fds, size_t fdCount) {
    iovec iov[4];
    size_t count = 0;
    iov[count++] = {const_cast<WireHeader*>(&header), sizeof header};
    if (header.dataSize > 0) {
        iov[count++] = {const_cast<uint8_t*>(parcel->data.data()), header.dataSize};
    }
    if (!objects.empty()) {
        iov[count++] = {const_cast<WireObject*>(objects.data()),
                        objects.size() * sizeof(WireObject)};
    }
    if (!descriptors.empty()) {
        iov[count++] = {const_cast<char*>(descriptors.data()), descriptors.size()};
    }
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    if (fdCount > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * fdCount);
    }
    std::lock_guard lock(writeMutex);
    while (message.msg_iovlen > 0) {
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        size_t left = static_cast<size_t>(sent);
        while (message.msg_iovlen > 0 && left >= message.msg_iov->iov_len) {
            left -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + left;
            message.msg_iov->iov_len -= left;
        }
    }
    return true;
}

// One receive into [into, into + room), keeping descriptors passed along; 0 when the peer has
// gone, -1 on an error.
ssize_t Connection::receive(uint8_t* into, size_t room) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds * 4)];
    iovec iov{into, room};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg != nullptr;
         cmsg = CMSG_NXTHDR(&message, cmsg)) {
        if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
            size_t n = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(cmsg) + i * sizeof(int), sizeof received);
                receivedFds.push_back(received);
            }
        }
    }
    // Our frames carry at most kMaxFds each; a pile of descriptors is a peer's nonsense.
    if ((message.msg_flags & MSG_CTRUNC) != 0 || receivedFds.size() > 4 * kMaxFds) return -1;
    return got;
}

bool Connection::fill() {
    if (readStart > 0 && readStart == readEnd) readStart = readEnd = 0;
    if (readBuffer.size() - readEnd < kReadChunk / 4) {
        if (readStart > 0) {
            std::memmove(readBuffer.data(), readBuffer.data() + readStart, readEnd - readStart);
            readEnd -= readStart;
            readStart = 0;
        }
        if (readBuffer.size() - readEnd < kReadChunk / 4) {
            readBuffer.resize(readBuffer.size() + kReadChunk);
        }
    }
    // Reads ahead only so far: the data of a large frame is received into its parcel instead.
    const ssize_t got =
            receive(readBuffer.data() + readEnd, std::min(readBuffer.size() - readEnd, kReadAhead));
    if (got <= 0) return false;
    readEnd += static_cast<size_t>(got);
    return true;
}

// Reads one whole frame and checks its shape; false means the peer is gone or spoke nonsense,
// and the connection must close. The parcel's data is received straight into the parcel once
// what is buffered has been taken, so a large transaction is copied once on this side.
bool Connection::readFrame(Frame* frame) {
    while (readEnd - readStart < sizeof(WireHeader)) {
        if (!fill()) return false;
    }
    WireHeader header;
    std::memcpy(&header, readBuffer.data() + readStart, sizeof header);
    if (header.magic != kMagic || header.type < kTransaction || header.type > kRelease ||
        header.dataSize > kBinderBufferBytes || header.dataSize % 4 != 0 ||
        header.objectCount > header.dataSize / kBinderFieldSize || header.fdCount > kMaxFds ||
        header.descriptorBytes >
                std::min<size_t>(header.objectCount * kMaxDescriptor, kMaxDescriptorBytes)) {
        return false;
    }
    readStart += sizeof header;

    frame->header = header;
    frame->parcel = std::make_unique<AParcel>();
    std::vector<uint8_t>& data = frame->parcel->data;
    data.resize(header.dataSize);
    size_t have = std::min<size_t>(readEnd - readStart, header.dataSize);
    if (have > 0) std::memcpy(data.data(), readBuffer.data() + readStart, have);
    readStart += have;
    while (have < header.dataSize) {
        const ssize_t got = receive(data.data() + have, header.dataSize - have);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }

    const size_t objectBytes = header.objectCount * sizeof(WireObject);
    while (readEnd - readStart < objectBytes + header.descriptorBytes) {
        if (!fill()) return false;
    }
    if (receivedFds.size() < header.fdCount) return false;
    const uint8_t* cursor = readBuffer.data() + readStart;
    std::vector<WireObject> objects(header.objectCount);
    if (objectBytes > 0) std::memcpy(objects.data(), cursor, objectBytes);
    cursor += objectBytes;
    std::string descriptors(reinterpret_cast<const char*>(cursor), header.descriptorBytes);
    readStart += objectBytes + header.descriptorBytes;
    for (uint32_t i = 0; i < header.fdCount; ++i) {
        frame->fds.push_back(receivedFds.front());
        receivedFds.pop_front();
    }
    // Descriptors arrive with the first bytes of the frame they were sent with: any left over
    // once nothing more is buffered were sent with no frame declaring them.
    if (readStart == readEnd && !receivedFds.empty()) return false;

    uint32_t nextFree = 0;
    size_t descriptorTotal = 0;
    for (const auto& object : objects) {
        if (object.offset % 4 != 0 || object.offset < nextFree ||
            object.offset + kBinderFieldSize > header.dataSize || object.kind > kReceiverBinder ||
            object.descriptorSize > kMaxDescriptor) {
            return false;
        }
        nextFree = object.offset + kBinderFieldSize;
        descriptorTotal += object.descriptorSize;
    }
    if (descriptorTotal != header.descriptorBytes) return false;
    if (objects.empty()) return true;
    std::lock_guard lock(mutex);
    return resolveObjects(objects, descriptors, frame->parcel.get());
}

bool Connection::resolveObjects(const std::vector<WireObject>& wire, const std::string& descriptors,
                                AParcel* parcel) {
    size_t descriptorAt = 0;
    parcel->objects.reserve(wire.size());
    for (const auto& object : wire) {
        std::string descriptor = descriptors.substr(descriptorAt, object.descriptorSize);
        descriptorAt += object.descriptorSize;
        AIBinder* binder = nullptr;
        if (object.kind == kSenderBinder) {
            auto it = imports.find(object.handle);
            if (it != imports.end() && it->second->tryIncStrong()) {
                binder = it->second;
            } else {
                auto* remote = new RemoteBinder;
                remote->connection = shared_from_this();
                remote->handle = object.handle;
                remote->descriptor = std::move(descriptor);
                imports[object.handle] = remote;
                binder = remote;
            }
            ++static_cast<RemoteBinder*>(binder)->transfers;
        } else if (object.kind == kReceiverBinder) {
            auto it = exports.find(object.handle);
            if (it == exports.end()) return false;
            binder = it->second.binder;
            AIBinder_incStrong(binder);
        }
        parcel->objects.push_back({object.offset, binder});
    }
    return true;
}

void Connection::exportObjects(const AParcel& parcel, std::vector<WireObject>* wire,
                               std::string* descriptors) {
    for (const auto& object : parcel.objects) {
        WireObject out{object.offset, kNullBinder, 0, 0, 0};
        AIBinder* binder = object.binder;
        if (binder != nullptr && binder->isRemote() &&
            static_cast<RemoteBinder*>(binder)->connection.get() == this) {
            out.kind = kReceiverBinder;
            out.handle = static_cast<RemoteBinder*>(binder)->handle;
        } else if (binder != nullptr) {
            out.kind = kSenderBinder;
            auto [it, added] = exportHandles.try_emplace(binder, nextHandle);
            if (added) {
                ++nextHandle;
                AIBinder_incStrong(binder);
                exports[it->second] = Export{binder, 0};
            }
            out.handle = it->second;
            ++exports[it->second].refs;
            const std::string& descriptor =
                    binder->isRemote() ? static_cast<RemoteBinder*>(binder)->descriptor
                                       : binder->clazz.load(std::memory_order_relaxed)->descriptor;
            out.descriptorSize = static_cast<uint32_t>(descriptor.size());
            descriptors->append(descriptor);
        }
        wire->push_back(out);
    }
}

void Connection::wakeNextReader(bool wakeLooper) {
    for (auto& [thread, stack] : waiters) {
        // A waiter with a frame in its inbox will take that first and may never read.
        if (!stack.empty() && stack.back()->wantsToRead && stack.back()->inbox.empty()) {
            stack.back()->wantsToRead = false;
            stack.back()->cv.notify_all();  // one thread waits on it; see Waiter
            return;
        }
    }
    if (wakeLooper) looperCv.notify_one();
}

bool Connection::route(Frame& frame, bool isWaiter, uint64_t selfThread,
                       std::vector<AIBinder*>* dropped) {
    const WireHeader& header = frame.header;
    if (header.type == kRelease) {
        auto it = exports.find(header.target);
        if (it == exports.end() || it->second.refs < header.code) return false;
        it->second.refs -= header.code;
        if (it->second.refs == 0) {
            dropped->push_back(it->second.binder);
            exportHandles.erase(it->second.binder);
            exports.erase(it);
        }
        return false;
    }
    if (header.type == kTransaction) {
        AIBinder* target = root;
        if (header.target != 0) {
            auto it = exports.find(header.target);
            target = it == exports.end() ? nullptr : it->second.binder;
        }
        AIBinder_incStrong(target);
        frame.target.reset(target);
        // One-way calls were held to half the buffer when sent and always wait their turn; a
        // two-way call that does not fit fails as it would on a device.
        const size_t bytes = header.dataSize;
        const size_t before = context->bufferInUse.fetch_add(bytes, std::memory_order_relaxed);
        frame.buffer = BufferShare(&context->bufferInUse, bytes);
        frame.overBuffer = (header.flags & FLAG_ONEWAY) == 0 && before + bytes > kBinderBufferBytes;
    }
    if (header.type == kReply || header.destThread != 0) {
        auto it = waiters.find(header.destThread);
        if (it == waiters.end() || it->second.empty()) return false;  // nobody waits: dropped
        if (header.destThread == selfThread) return true;
        Waiter* waiter = it->second.back();
        waiter->inbox.push_back(std::move(frame));
        waiter->cv.notify_all();
        return false;
    }
    if ((header.flags & FLAG_ONEWAY) != 0) {
        OnewayQueue& queue = oneway[header.target];
        if (queue.busy) {
            queue.pending.push_back(std::move(frame));
            return false;
        }
        queue.busy = true;
    }
    if (isWaiter && loopers > 0) {
        fresh.push_back(std::move(frame));
        looperCv.notify_one();
        return false;
    }
    return true;
}

void Connection::serve(Frame frame) {
    for (;;) {
        const WireHeader& header = frame.header;
        const bool isOneway = (header.flags & FLAG_ONEWAY) != 0;
        AIBinder* target = frame.target.get();
        const bool isRoot = header.target == 0;
        AParcel reply;
        binder_status_t status;
        if (frame.overBuffer) {
            status = STATUS_FAILED_TRANSACTION;
        } else if (isRoot) {
            status = header.code == kRootTransaction ? AParcel_writeStrongBinder(&reply, target)
                                                     : STATUS_BAD_VALUE;
        } else if (target == nullptr) {
            status = STATUS_DEAD_OBJECT;
        } else {
            // Calls back from a one-way call go to the peer's threads, as nobody waits for it.
            CallerScope scope(this, isOneway ? 0 : header.senderThread, peer);
            frame.parcel->pos = 0;
            if (target->isRemote()) {
                // A binder this side holds from a third context: forward the call.
                AParcel* forwarded = nullptr;
                status = transactRemote(static_cast<RemoteBinder*>(target), header.code,
                                        frame.parcel.get(), &forwarded, header.flags);
                if (forwarded != nullptr) {
                    reply.data.swap(forwarded->data);
                    reply.objects.swap(forwarded->objects);
                    AParcel_delete(forwarded);
                }
            } else {
                status = transactLocal(static_cast<LocalBinder*>(target), header.code,
                                       frame.parcel.get(), &reply, header.flags, frame.fds.data(),
                                       frame.fds.size());
            }
        }
        frame.target.reset();
        frame.parcel.reset();

        if (!isOneway) {
            if (status == STATUS_OK && reply.data.size() > kBinderBufferBytes) {
                status = STATUS_FAILED_TRANSACTION;
            }
            WireHeader out{kMagic, kReply, header.code,         0, status, 0, 0, 0,
                           0,      0,      header.senderThread, 0, 0};
            std::vector<WireObject> objects;
            std::string descriptors;
            if (status == STATUS_OK) {
                out.dataSize = static_cast<uint32_t>(reply.data.size());
                std::lock_guard lock(mutex);
                exportObjects(reply, &objects, &descriptors);
                out.objectCount = static_cast<uint32_t>(objects.size());
                out.descriptorBytes = static_cast<uint32_t>(descriptors.size());
            }
            if (!send(out, &reply, objects, descriptors, nullptr, 0)) close();
            return;
        }
        // One-way: run the next one queued for the same binder, in order.
        std::lock_guard lock(mutex);
        auto it = oneway.find(header.target);
        if (it == oneway.end()) return;
        if (it->second.pending.empty()) {
            oneway.erase(it);
            return;
        }
        frame = std::move(it->second.pending.front());
        it->second.pending.pop_front();
    }
}

// A looper that reads a transaction serves it itself and then reads again, so a stream of
// calls costs the service one receive and one send each, as a plain socket server would. It
// does not wake another looper to read meanwhile: one idle looper watches instead and takes
// the read role when it finds nobody reading after a short while (a long call), and frames
// already buffered behind a two-way call being served wake a looper at once.
void Connection::loop() {
    constexpr auto kTakeOver = std::chrono::milliseconds(1);
    constexpr auto kIdleWatch = std::chrono::milliseconds(5);
    std::unique_lock lock(mutex);
    while (open) {
        if (!fresh.empty()) {
            Frame frame = std::move(fresh.front());
            fresh.pop_front();
            ++servingLoopers;
            lock.unlock();
            serve(std::move(frame));
            lock.lock();
            --servingLoopers;
            continue;
        }
        if (reading || servingLoopers > 0) {
            if (watching) {
                ++idleLoopers;
                looperCv.wait(lock);
                --idleLoopers;
                continue;
            }
            watching = true;
            looperCv.wait_for(lock, servingLoopers > 0 ? kTakeOver : kIdleWatch);
            watching = false;
            if (reading || !fresh.empty() || !open) continue;
            if (idleLoopers > 0) looperCv.notify_one();  // the next one watches
        }
        reading = true;
        lock.unlock();
        Frame frame;
        const bool ok = readFrame(&frame);
        const bool moreBuffered = readEnd > readStart;
        std::vector<AIBinder*> dropped;
        lock.lock();
        reading = false;
        if (!ok) {
            wakeNextReader(true);
            lock.unlock();
            frame = Frame();
            close();
            lock.lock();
            break;
        }
        const bool serveNow = route(frame, false, 0, &dropped);
        // One-way calls behind this one most likely go to the same binder, which serves them in
        // order anyway: this looper comes back for them sooner than another could help.
        const bool isOneway = (frame.header.flags & FLAG_ONEWAY) != 0;
        wakeNextReader(serveNow && moreBuffered && !isOneway);
        const bool spawn =
                serveNow && idleLoopers == 0 && !watching && loopers < context->maxThreads;
        if (serveNow) ++servingLoopers;
        lock.unlock();
        releaseAll(dropped);
        if (spawn) context->startLooper(shared_from_this());
        if (serveNow) serve(std::move(frame));
        frame = Frame();  // what route left behind, released without the lock
        lock.lock();
        if (serveNow) --servingLoopers;
    }
    --loopers;
}

binder_status_t Connection::transact(uint64_t handle, transaction_code_t code, AParcel* in,
                                     AParcel** reply, binder_flags_t flags, const int* fds,
                                     size_t fdCount) {
    const bool isOneway = (flags & FLAG_ONEWAY) != 0;
    if (in->data.size() > (isOneway ? kBinderBufferBytes / 2 : kBinderBufferBytes)) {
        return STATUS_FAILED_TRANSACTION;
    }
    WireHeader header{kMagic, kTransaction, code, flags, 0, static_cast<uint32_t>(in->data.size()),
                      0, static_cast<uint32_t>(fdCount), handle, currentThreadId(),
                      // A one-way call is never served by a thread waiting for its own reply.
                      isOneway ? 0 : nestedDestination(this), 0, 0};
    std::vector<WireObject> objects;
    std::string descriptors;
    Waiter waiter;
    {
        std::lock_guard lock(mutex);
        if (!open) return STATUS_DEAD_OBJECT;
        if (!in->objects.empty()) {
            exportObjects(*in, &objects, &descriptors);
            header.objectCount = static_cast<uint32_t>(objects.size());
            header.descriptorBytes = static_cast<uint32_t>(descriptors.size());
        }
        if (!isOneway) waiters[currentThreadId()].push_back(&waiter);
    }
    auto unregister = [&] {
        auto& stack = waiters[currentThreadId()];
        stack.pop_back();
    };
    if (!send(header, in, objects, descriptors, fds, fdCount)) {
        {
            std::lock_guard lock(mutex);
            if (!isOneway) unregister();
        }
        close();
        return STATUS_DEAD_OBJECT;
    }
    if (isOneway) return STATUS_OK;

    std::unique_lock lock(mutex);
    for (;;) {
        Frame frame;
        bool haveFrame = false;
        if (!waiter.inbox.empty()) {
            frame = std::move(waiter.inbox.front());
            waiter.inbox.erase(waiter.inbox.begin());
            haveFrame = true;
        } else if (!open) {
            unregister();
            return STATUS_DEAD_OBJECT;
        } else if (!reading) {
            reading = true;
            waiter.wantsToRead = false;
            lock.unlock();
            const bool ok = readFrame(&frame);
            std::vector<AIBinder*> dropped;
            lock.lock();
            reading = false;
            wakeNextReader(true);
            if (!ok) {
                lock.unlock();
                frame = Frame();
                close();
                lock.lock();
                continue;
            }
            haveFrame = route(frame, true, currentThreadId(), &dropped);
            // A fresh call handed to the loopers needs one that is free to take it.
            const bool spawn = !fresh.empty() && idleLoopers == 0 && !watching &&
                               loopers < context->maxThreads;
            if (!haveFrame || !dropped.empty() || spawn) {
                lock.unlock();
                if (!haveFrame) frame = Frame();
                releaseAll(dropped);
                if (spawn) context->startLooper(shared_from_this());
                lock.lock();
            }
        } else {
            waiter.wantsToRead = true;
            waiter.cv.wait(lock);
            continue;
        }
        if (!haveFrame) continue;
        // This thread leaves the reading to others now: whoever waits to read must know.
        if (!reading) wakeNextReader(true);
        if (frame.header.type == kReply && frame.header.destThread == currentThreadId()) {
            unregister();
            lock.unlock();
            if (frame.header.status == STATUS_OK) {
                frame.parcel->pos = 0;
                *reply = frame.parcel.release();
            }
            return frame.header.status;
        }
        // A transaction for this thread to serve: a nested call, or a fresh one nobody else
        // is there to take.
        lock.unlock();
        serve(std::move(frame));
        lock.lock();
    }
}

void Connection::release(uint64_t handle, uint32_t count) {
    WireHeader header{kMagic, kRelease, count, 0, 0, 0, 0, 0, handle, 0, 0, 0, 0};
    if (!send(header, nullptr, {}, {}, nullptr, 0)) close();
}

binder_status_t transactRemote(RemoteBinder* binder, transaction_code_t code, AParcel* in,
                               AParcel** reply, binder_flags_t flags, const int* fds,
                               size_t fdCount) {
    if (binder->dead.load(std::memory_order_acquire)) return STATUS_DEAD_OBJECT;
    return binder->connection->transact(binder->handle, code, in, reply, flags, fds, fdCount);
}

}  // namespace binder_host

// ---- remote binder lifetime ----

void RemoteBinder::onLastStrongRef() {
    uint32_t count;
    {
        std::lock_guard lock(connection->mutex);
        auto it = connection->imports.find(handle);
        if (it != connection->imports.end() && it->second == this) connection->imports.erase(it);
        count = std::exchange(transfers, 0);
        if (!connection->open) return;
    }
    if (count > 0) connection->release(handle, count);
}

RemoteBinder::~RemoteBinder() {
    binder_host::forgetDeathLinks(this);
}
