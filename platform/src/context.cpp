// Contexts and their thread pools, the host API over them, and the process's own context.

#include "context.h"

#include <android/binder_process.h>
#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace binder_host {

namespace {
constexpr uint32_t kProcessMaxThreads = 15;
// A quiet caller's channel goes back to the poller after this long. Long, so that its timer is
// rarely the next one a processor has to wake for.
std::atomic<long> gLingerMs{250};

// How long the reserve watches at a time before it looks whether a looper is back.
constexpr int kReserveWatchMs = 50;

// The watchdog's looks at turns of one-way calls run with a main socket held: a turn it sees at
// two looks has run for a tick at least. It sleeps once nothing has been watched for
// kHeldWatchQuietTicks, so a quiet process has no thread that wakes.
constexpr auto kHeldWatchTick = std::chrono::milliseconds(5);
constexpr int kHeldWatchQuietTicks = 20;

thread_local const Context* tReserveOf = nullptr;

// A lingering looper blocks in its channel's receive, which a recall interrupts with this
// signal. The handler also makes the socket non-blocking, so that a recall landing just before
// the receive starts still cuts it short; the looper makes it blocking again afterwards.
int recallSignal() {
    return SIGRTMAX - 2;
}
__attribute__((tls_model("initial-exec"))) thread_local std::atomic<int> tLingerFd{-1};
__attribute__((tls_model("initial-exec"))) thread_local std::atomic<bool> tMadeNonblocking{false};

void onRecall(int) {
    const int fd = tLingerFd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    const int saved = errno;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        tMadeNonblocking.store(true, std::memory_order_relaxed);
    }
    errno = saved;
}

// Whether recalls go by signal: only when nothing else in the process handles it.
bool recallsBySignal() {
    static const bool bySignal = [] {
        struct sigaction current {};
        if (::sigaction(recallSignal(), nullptr, &current) != 0 ||
            (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
            return false;
        }
        struct sigaction recall {};
        recall.sa_handler = onRecall;
        sigemptyset(&recall.sa_mask);
        recall.sa_flags = SA_RESTART;  // a receive with a timeout is cut short all the same
        return ::sigaction(recallSignal(), &recall, nullptr) == 0;
    }();
    return bySignal;
}

// A busy looper looks at idle memory every so many events, so that a busy pool does not keep
// what its idle connections left.
constexpr uint32_t kEventsPerMemoryLook = 256;
thread_local uint32_t tEventsSinceLook = 0;
thread_local int64_t tNextParcelLookMs = 0;

// Looks at idle memory free heap blocks on a looper of a process that is otherwise quiet, where a
// fork may come at any moment: it waits for a look to end, so that the child finds no allocator
// lock held by a looper that it does not have.
Mutex& memoryLook() {
    static auto* mutex = new Mutex;
    return *mutex;
}

void holdMemoryLooks() NO_THREAD_SAFETY_ANALYSIS {
    memoryLook().lock();
}

void allowMemoryLooks() NO_THREAD_SAFETY_ANALYSIS {
    memoryLook().unlock();
}

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

void makeReadable(int eventFd) {
    const uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
}

void drain(int eventFd) {
    uint64_t count = 0;
    (void)!::read(eventFd, &count, sizeof count);
}

// Starts body on *thread unless a thread is there already; one that cannot start is reported,
// and the next call tries again.
template <class F>
void startOnce(std::thread* thread, const char* what, F body) {
    if (thread->joinable()) return;
    try {
        *thread = std::thread(std::move(body));
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "binder_host: cannot start %s: %s\n", what, error.what());
    }
}
}  // namespace

// A looper's part in a recall by signal; the context keeps those that linger.
struct Context::Lingerer {
    Mutex mutex ACQUIRED_AFTER(Context::mutex_);  // a recall takes it under the context's
    pthread_t thread = pthread_self();
    bool listed = false;  // only its own thread reads and writes it
    bool recalled GUARDED_BY(mutex) = false;
    bool waiting GUARDED_BY(mutex) = false;  // in the receive, where the signal may reach it
};

namespace {
thread_local Context::Lingerer tLingerer;
}  // namespace

void setCallerLinger(std::chrono::milliseconds linger) {
    gLingerMs.store(std::max<long>(0, static_cast<long>(linger.count())),
                    std::memory_order_relaxed);
}

Context::Context(uint32_t maxThreads, bool serving)
    : epollFd_(epoll_create1(EPOLL_CLOEXEC)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      recallFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      handOffFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      idleTimer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
      maxThreads_(maxThreads) {
    (void)recallsBySignal();
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = nullptr;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake);
    // Each hand-off wakes one waiting looper; a busy one finds the work as it comes back.
    epoll_event handedOff{};
    handedOff.events = EPOLLIN | EPOLLET;
    handedOff.data.ptr = const_cast<int*>(&handOffFd_);
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, handOffFd_, &handedOff);
    epoll_event idleTimer{};
    idleTimer.events = EPOLLIN | EPOLLET;
    idleTimer.data.ptr = const_cast<int*>(&idleTimer_);
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, idleTimer_, &idleTimer);
    if (serving) startPool();
}

Context::~Context() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        all = connections_;
    }
    for (auto& connection : all) connection->close(FrameError::kLocalClose);
    {
        MutexLock lock(mutex_);
        recallLingering();
    }
    reserveWake_.notifyAll();
    std::thread watchdog;
    {
        MutexLock lock(watchMutex_);
        watchStopping_ = true;
        watchdog.swap(watchdog_);
    }
    watchWake_.notifyAll();
    if (watchdog.joinable()) watchdog.join();
    makeReadable(wakeFd_);
    std::vector<std::thread> joinable;
    std::deque<HandedOff> unserved;
    {
        MutexLock lock(mutex_);
        joinable.swap(threads_);
        if (reserve_.joinable()) joinable.push_back(std::move(reserve_));
    }
    for (auto& thread : joinable) thread.join();
    {
        MutexLock lock(mutex_);
        unserved.swap(handedOff_);
        for (auto& [key, share] : peerShares_) {
            for (auto& work : share.waiting) unserved.push_back(std::move(work));
        }
        peerShares_.clear();
    }
    unserved.clear();  // what it holds goes with no lock held
    // No looper is left to take the events of sockets still armed, those of connections
    // dropped already included: they are all shut down, so each is ready and taken here.
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, wakeFd_, nullptr);
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, handOffFd_, nullptr);
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, idleTimer_, nullptr);  // only channels are left
    takeLeftoverEvents();
    for (auto& connection : all) connection->finishClosing();
    for (auto& connection : all) {
        for (Channel* channel : connection->servedChannels()) {
            MutexLock lock(channel->armMutex);
            channel->hold.reset();
            channel->armState = Channel::ArmState::kIdle;
        }
    }
    {
        MutexLock lock(mutex_);
        connections_.clear();
    }
    all.clear();
    ::close(wakeFd_);
    ::close(recallFd_);
    ::close(handOffFd_);
    ::close(idleTimer_);
    ::close(epollFd_);
}

void Context::takeLeftoverEvents() {
    epoll_event events[64];
    int ready;
    while ((ready = epoll_wait(epollFd_, events, 64, 0)) > 0) {
        for (int i = 0; i < ready; ++i) {
            auto* channel = static_cast<Channel*>(events[i].data.ptr);
            std::shared_ptr<Connection> hold;
            {
                MutexLock lock(channel->armMutex);
                if (channel->armState != Channel::ArmState::kArmed) continue;
                channel->armState = Channel::ArmState::kHeld;
                hold = std::move(channel->hold);
            }
            if (channel->kind == ChannelKind::kMain) hold->finishClosing();
            letGo(*channel);
        }
    }
}

void Context::add(const std::shared_ptr<Connection>& connection) {
    {
        MutexLock lock(mutex_);
        connections_.push_back(connection);
    }
    for (Channel* channel : connection->servedChannels()) arm(*channel);
}

void Context::beginServing() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        MutexLock lock(mutex_);
        if (serving_.exchange(true)) return;
        all = connections_;
    }
    for (auto& connection : all) {
        for (Channel* channel : connection->servedChannels()) arm(*channel);
    }
}

void Context::startPool() {
    if (poolStarted_.exchange(true)) return;
    {
        MutexLock lock(mutex_);
        spawnLooper(std::max<uint32_t>(1, maxThreads()));
    }
    beginServing();
}

void Context::joinPool() {
    beginServing();
    looperLoop();
}

namespace {
thread_local bool tPolling = false;  // an event loop's thread never lingers with a caller
}  // namespace

int Context::beginPolling() {
    beginServing();
    return epollFd_;
}

void Context::serveWaiting() {
    tPolling = true;
    epoll_event event{};
    while (epoll_wait(epollFd_, &event, 1, 0) > 0 && serveEvent(event, false)) {
    }
    tPolling = false;
}

void Context::armLocked(Channel& channel) {
    channel.hold = channel.connection->shared_from_this();
    channel.armState = Channel::ArmState::kArmed;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.ptr = &channel;
    const int op = channel.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    channel.registered = true;
    if (epoll_ctl(epollFd_, op, channel.socket.fd(), &event) != 0) {
        // Only a socket already gone gets here; its connection is closing.
        channel.hold.reset();
        channel.armState = Channel::ArmState::kIdle;
    }
}

void Context::arm(Channel& channel) {
    if (!serving_.load()) return;
    MutexLock lock(channel.armMutex);
    if (channel.armState == Channel::ArmState::kIdle) armLocked(channel);
}

void Context::rearm(Channel& channel) {
    MutexLock lock(channel.armMutex);
    armLocked(channel);
}

void Context::unregister(Channel& channel) {
    MutexLock lock(channel.armMutex);
    if (!channel.registered || channel.armState != Channel::ArmState::kHeld) return;
    if (epoll_ctl(epollFd_, EPOLL_CTL_DEL, channel.socket.fd(), nullptr) == 0) {
        channel.registered = false;
    }
}

void Context::letGo(Channel& channel) {
    std::shared_ptr<Connection> hold;  // may be the last reference: dropped after the lock
    MutexLock lock(channel.armMutex);
    hold = std::move(channel.hold);
    channel.armState = Channel::ArmState::kIdle;
}

void Context::spawnLooper(uint32_t bound) {
    if (stopping_ || loopers_ >= bound) return;
    try {
        threads_.emplace_back([this] { looperLoop(); });
        ++loopers_;
    } catch (const std::system_error& error) {
        // The threads there are serve on; the next busy moment tries again.
        std::fprintf(stderr, "binder_host: cannot start a binder thread: %s\n", error.what());
    }
}

// The poller is never left unwatched: past the pool's bound the lingering loopers come back.
void Context::spawnIfAllBusy() {
    if (idleLoopers_.load() > 0) return;
    MutexLock lock(mutex_);
    if (loopers_ < maxThreads()) {
        spawnLooper(maxThreads());
    } else {
        recallLingering();
        callReserve();
    }
}

void Context::callReserve() {
    if (stopping_) return;
    reserveCalled_ = true;
    startOnce(&reserve_, "the reserve binder thread", [this] { reserveLoop(); });
    reserveWake_.notifyOne();
}

bool Context::onReserve() const {
    return tReserveOf == this;
}

void Context::handOff(std::shared_ptr<Connection> connection, Channel* channel,
                      ReceivedFrame frame) {
    {
        MutexLock lock(mutex_);
        handedOff_.push_back({std::move(connection), channel, std::move(frame)});
    }
    makeReadable(handOffFd_);
}

uint32_t Context::threadsPerPeer() const {
    const uint32_t threads = std::max<uint32_t>(1, maxThreads());  // a pool has one at least
    return std::max<uint32_t>(1, threads - 1);
}

void Context::serveWithinShare(HandedOff work) {
    const uint64_t key = work.connection->budgetKey;
    {
        MutexLock lock(mutex_);
        PeerShare& share = peerShares_[key];
        if (share.serving >= threadsPerPeer()) {
            share.waiting.push_back(std::move(work));
            return;
        }
        ++share.serving;
    }
    for (;;) {
        work.connection->serveHandedOff(work.channel, std::move(work.frame));
        work = HandedOff();  // may be the connection's last reference: dropped with no lock held
        MutexLock lock(mutex_);
        auto it = peerShares_.find(key);
        if (!it->second.waiting.empty()) {
            work = std::move(it->second.waiting.front());
            it->second.waiting.pop_front();
            continue;
        }
        if (--it->second.serving == 0) peerShares_.erase(it);
        return;
    }
}

bool Context::takeHandedOff(HandedOff* work) {
    MutexLock lock(mutex_);
    if (handedOff_.empty()) return false;
    *work = std::move(handedOff_.front());
    handedOff_.pop_front();
    return true;
}

// Sleeps until the pool is at its bound with every looper busy, then watches the poller until a
// looper waits on it again.
void Context::reserveLoop() {
    tReserveOf = this;
    for (;;) {
        {
            MutexLock lock(mutex_);
            while (!stopping_ && !reserveCalled_) reserveWake_.wait(mutex_);
            if (stopping_) return;
            reserveCalled_ = false;
        }
        while (idleLoopers_.load() == 0) {
            epoll_event event{};
            const int ready = epoll_wait(epollFd_, &event, 1, kReserveWatchMs);
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0) continue;
            if (event.data.ptr == nullptr) return;  // the context stops
            if (event.data.ptr == &handOffFd_) {
                // Meant for a looper: one that waits now is woken again.
                if (idleLoopers_.load() > 0) makeReadable(handOffFd_);
                continue;
            }
            if (event.data.ptr == &idleTimer_) {
                closeIdleConnections();
                continue;
            }
            std::shared_ptr<Connection> hold;
            if (Channel* channel = claim(event, &hold)) hold->serveReady(*channel);
        }
    }
}

void Context::recallLingering() {
    if (lingering_ == 0 || recalling_) return;
    recalling_ = true;
    if (!recallsBySignal()) {
        makeReadable(recallFd_);
        return;
    }
    // Signalled only while in the receive, so that no call the looper serves is interrupted.
    for (Lingerer* lingerer : lingerers_) {
        MutexLock lock(lingerer->mutex);
        lingerer->recalled = true;
        if (lingerer->waiting) pthread_kill(lingerer->thread, recallSignal());
    }
}

bool Context::beginLinger() {
    MutexLock lock(mutex_);
    if (tPolling || stopping_ || recalling_ || recallFd_ < 0 || idleLoopers_.load() == 0) {
        return false;
    }
    if (recallsBySignal()) {
        Lingerer& self = tLingerer;
        if (self.listed) return false;  // lingering already, for another context
        {
            MutexLock selfLock(self.mutex);
            self.recalled = false;
        }
        self.listed = true;
        lingerers_.push_back(&self);
    }
    ++lingering_;
    return true;
}

bool Context::awaitNextCall(FrameChannel& socket, BriefWait* wait) {
    if (!recallsBySignal()) return pollNextCall(socket, wait);
    Lingerer& self = tLingerer;
    tLingerFd.store(socket.fd(), std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    {
        MutexLock lock(self.mutex);
        if (self.recalled) {
            tLingerFd.store(-1, std::memory_order_relaxed);
            return false;
        }
        self.waiting = true;
    }
    // Polled as waiting already, so that a recall meanwhile signals: its handler's mark ends the
    // poll, and the socket it made non-blocking ends the receive after it at once.
    bool ready = wait->poll([&] { return socket.awaitBytes(0); },
                            [] { return tMadeNonblocking.load(std::memory_order_relaxed); },
                            [&] { return socket.bell(); });
    if (!ready) {
        ready = socket.awaitBytes(static_cast<int>(gLingerMs.load(std::memory_order_relaxed)));
        wait->settle();
    }
    tLingerFd.store(-1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    {
        MutexLock lock(self.mutex);
        self.waiting = false;
    }
    if (tMadeNonblocking.exchange(false, std::memory_order_relaxed)) {
        const int flags = ::fcntl(socket.fd(), F_GETFL);
        if (flags >= 0) ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return ready;  // what was read ahead is served before the recall is heeded
}

bool Context::pollNextCall(const FrameChannel& socket, BriefWait* wait) const {
    pollfd ready[2] = {{socket.fd(), POLLIN, 0}, {recallFd_, POLLIN, 0}};
    const auto await = [&](const timespec& timeout) {
        int polled;
        do {
            polled = ::ppoll(ready, 2, &timeout, nullptr);
        } while (polled < 0 && errno == EINTR);
        return polled > 0;
    };
    const long lingerMs = gLingerMs.load(std::memory_order_relaxed);
    const timespec linger{lingerMs / 1000, (lingerMs % 1000) * 1000000};
    bool polled = wait->poll([&] { return await(timespec{}); }, [] { return false; });
    if (!polled) {
        polled = await(linger);
        wait->settle();
    }
    return polled && ready[1].revents == 0;
}

void Context::endLinger() {
    MutexLock lock(mutex_);
    if (Lingerer& self = tLingerer; self.listed) {
        self.listed = false;
        auto it = std::find(lingerers_.begin(), lingerers_.end(), &self);
        if (it != lingerers_.end()) {
            *it = lingerers_.back();
            lingerers_.pop_back();
        }
    }
    if (--lingering_ == 0 && recalling_) {
        if (!recallsBySignal()) drain(recallFd_);
        recalling_ = false;
    }
}

// A spare looper that has had nothing to do for a while goes; the pool keeps one watching the
// poller, so a busy looper (running a queue of one-way calls, say) is never the only one left
// while what it re-arms waits for a reader.
bool Context::retireIfSpare() {
    MutexLock lock(mutex_);
    if (stopping_) return true;  // joined by the context as it goes
    // The lingering count on a watcher.
    if (loopers_ <= 1 || lingering_ > 0 || idleLoopers_.load() == 0) return false;
    auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& thread) {
        return thread.get_id() == std::this_thread::get_id();
    });
    if (self == threads_.end()) return false;  // a joined thread stays
    self->detach();
    threads_.erase(self);
    --loopers_;
    return true;
}

void Context::releaseIdleMemory(bool waitedInVain) {
    static const bool forkWaits = [] {
        pthread_atfork(holdMemoryLooks, allowMemoryLooks, allowMemoryLooks);
        return true;
    }();
    (void)forkWaits;
    MutexLock look(memoryLook());
    const int64_t now = nowMs();
    if (waitedInVain && now >= tNextParcelLookMs) {
        tNextParcelLookMs = now + kIdleMemoryMs;
        releaseIdleParcels();
    }
    int64_t due = nextMemoryLookMs_.load(std::memory_order_relaxed);
    if (now < due || !nextMemoryLookMs_.compare_exchange_strong(due, now + kIdleMemoryMs)) return;
    // One at a time rather than a copy of the list, which a busy looper would allocate once a
    // look. Connections are only appended and erased: one erased meanwhile makes the look skip
    // the next, which the next look takes, and none is looked at twice.
    for (size_t i = 0;; ++i) {
        std::shared_ptr<Connection> connection;
        {
            MutexLock lock(mutex_);
            if (stopping_ || i >= connections_.size()) return;
            connection = connections_[i];
        }
        connection->releaseIdleMemory();
    }
}

Channel* Context::claim(const epoll_event& event, std::shared_ptr<Connection>* hold) {
    auto* channel = static_cast<Channel*>(event.data.ptr);
    MutexLock lock(channel->armMutex);
    if (channel->armState != Channel::ArmState::kArmed) return nullptr;
    channel->armState = Channel::ArmState::kHeld;
    *hold = std::move(channel->hold);
    return channel;
}

void Context::looperLoop() {
    constexpr int kSpareIdleMs = 250;
    if (recallsBySignal()) {
        // A thread started with every signal blocked (by a process that takes its signals with
        // sigwait) must still hear a recall.
        sigset_t recall;
        sigemptyset(&recall);
        sigaddset(&recall, recallSignal());
        pthread_sigmask(SIG_UNBLOCK, &recall, nullptr);
    }
    for (;;) {
        epoll_event event{};
        // Counted idle before looking for handed-off work, so that a hand-off meanwhile either
        // is found here or wakes this looper (see reserveLoop).
        idleLoopers_.fetch_add(1);
        if (HandedOff work; takeHandedOff(&work)) {
            idleLoopers_.fetch_sub(1);
            spawnIfAllBusy();
            serveHandedOff(std::move(work));
            continue;
        }
        const int ready = epoll_wait(epollFd_, &event, 1, kSpareIdleMs);
        idleLoopers_.fetch_sub(1);
        if (ready == 0 || ++tEventsSinceLook % kEventsPerMemoryLook == 0) {
            releaseIdleMemory(ready == 0);
        }
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0 && retireIfSpare()) return;
        if (ready <= 0) continue;
        if (!serveEvent(event, true)) return;
    }
}

bool Context::serveEvent(const epoll_event& event, bool mayAddLooper) {
    if (event.data.ptr == nullptr) return false;  // the context stops
    if (event.data.ptr == &handOffFd_) {
        drain(handOffFd_);
        // A looper takes the work at the top of its loop; an event loop's thread takes it here.
        if (!mayAddLooper) {
            for (HandedOff work; takeHandedOff(&work);) serveHandedOff(std::move(work));
        }
        return true;
    }
    if (event.data.ptr == &idleTimer_) {
        closeIdleConnections();
        return true;
    }
    std::shared_ptr<Connection> hold;
    Channel* channel = claim(event, &hold);
    if (channel == nullptr) return true;
    if (mayAddLooper) spawnIfAllBusy();
    if (channel->kind == ChannelKind::kPeer) {
        serveWithinShare({std::move(hold), channel, ReceivedFrame()});
    } else {
        hold->serveReady(*channel);
    }
    return true;
}

void Context::serveHandedOff(HandedOff work) {
    if (work.channel != nullptr) {
        serveWithinShare(std::move(work));
    } else {
        work.connection->serveHandedOff(nullptr, std::move(work.frame));
    }
}

void Context::watchHeld(std::shared_ptr<Connection> connection) {
    MutexLock lock(watchMutex_);
    if (watchStopping_) return;
    held_.push_back({std::move(connection), 0});
    if (watchdogAsleep_) watchWake_.notifyOne();
    startOnce(&watchdog_, "the watchdog thread", [this] { watchdogLoop(); });
}

void Context::unwatchHeld(const Connection* connection) {
    std::shared_ptr<Connection> dropped;  // may be the last reference: dropped after the lock
    MutexLock lock(watchMutex_);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldWatch& watch) {
        return watch.connection.get() == connection;
    });
    if (it == held_.end()) return;
    dropped = std::move(it->connection);
    *it = std::move(held_.back());
    held_.pop_back();
}

void Context::watchdogLoop() {
    std::vector<std::pair<std::shared_ptr<Connection>, uint64_t>> overdue;
    int quietTicks = 0;
    for (;;) {
        {
            MutexLock lock(watchMutex_);
            if (watchStopping_) return;
            if (held_.empty() && quietTicks >= kHeldWatchQuietTicks) {
                watchdogAsleep_ = true;
                watchWake_.wait(watchMutex_);
                watchdogAsleep_ = false;
                quietTicks = 0;
                continue;
            }
            watchWake_.waitFor(watchMutex_, kHeldWatchTick);
            if (watchStopping_) return;
            quietTicks = held_.empty() ? quietTicks + 1 : 0;
            for (HeldWatch& watch : held_) {
                const uint64_t turn = watch.connection->heldTurn();
                if ((turn & 1) != 0 && turn == watch.seen) {
                    overdue.emplace_back(watch.connection, turn);
                }
                watch.seen = turn;
            }
        }
        // With no lock of the context's held: taking back takes the connection's.
        for (auto& [connection, turn] : overdue) connection->takeBackHeld(turn);
        overdue.clear();
    }
}

void Context::watchIdle() {
    MutexLock lock(mutex_);
    const long periodMs = std::max<long>(1, idleConnectionTimeout().count() / 4);
    if (idleTimerMs_ == periodMs) return;
    idleTimerMs_ = periodMs;
    const timespec period{periodMs / 1000, (periodMs % 1000) * 1000000};
    const itimerspec timer{period, period};
    timerfd_settime(idleTimer_, 0, &timer, nullptr);
}

// Stops the timer once no connection is left to watch; a connection watched meanwhile is in
// connections_ before it asks, so the last count sees it.
void Context::closeIdleConnections() {
    drain(idleTimer_);
    std::vector<std::shared_ptr<Connection>> watched;
    {
        MutexLock lock(mutex_);
        for (auto& connection : connections_) {
            if (connection->closesWhenIdle()) watched.push_back(connection);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto& connection : watched) connection->closeIfIdle(now);
    watched.clear();  // may be the last references: dropped with no lock held
    MutexLock lock(mutex_);
    const bool anyLeft = std::any_of(connections_.begin(), connections_.end(), [](const auto& c) {
        return c->closesWhenIdle() && c->isOpen();
    });
    if (!anyLeft && idleTimerMs_ != 0) {
        idleTimerMs_ = 0;
        const itimerspec stopped{};
        timerfd_settime(idleTimer_, 0, &stopped, nullptr);
    }
}

// The caller's pointer is all that may keep a closed connection in mind: it is marked under the
// context's lock, so that a close on another thread cannot drop it in between.
void Context::forget(Connection* connection) {
    std::shared_ptr<Connection> dropped;  // destroyed after the lock
    MutexLock lock(mutex_);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [connection](const auto& c) { return c.get() == connection; });
    if (it == connections_.end()) return;
    connection->markForgotten();
    if (!connection->isForgottenAndClosed()) return;
    dropped = std::move(*it);
    connections_.erase(it);
}

void Context::dropIfForgotten(Connection* connection) {
    std::shared_ptr<Connection> dropped;  // destroyed after the lock
    MutexLock lock(mutex_);
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [connection](const auto& c) { return c.get() == connection; });
    if (it == connections_.end() || !connection->isForgottenAndClosed()) return;
    dropped = std::move(*it);
    connections_.erase(it);
}

void Context::abandonInChild() {
    for (auto& connection : connections_) connection->abandonInChild();
    ::close(wakeFd_);
    ::close(epollFd_);
}

// ---- the process's context ----

namespace {

std::atomic<Context*> gProcessContext{nullptr};

// A forked child has the parent's sockets but none of its threads, so it starts over with a
// context of its own. The old context stays as it is: without its threads it can never be torn
// down, and shutting its sockets down would cut the parent's connections too.
void startOverInChild() {
    gProcessContext.load(std::memory_order_relaxed)->abandonInChild();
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

// ---- host API ----

Context* Context_new(uint32_t maxThreads) {
    return new Context(maxThreads, true);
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
    connection->objects.exchangeRoot(StrongRef::acquire(root));
    context->add(connection);
    return connection.get();
}

void Connection_setRoot(Connection* connection, AIBinder* root) {
    connection->objects.exchangeRoot(StrongRef::acquire(root));
}

namespace {

AIBinder* fetchRoot(Connection* connection, int timeoutMs) {
    AParcel request;
    AParcel* reply = nullptr;
    static const std::string kRoot = "root";
    if (connection->transact(0, kRoot, kRootTransaction, &request, &reply, 0, nullptr, 0,
                             timeoutMs) != STATUS_OK) {
        return nullptr;
    }
    AIBinder* binder = nullptr;
    AParcel_readStrongBinder(reply, &binder);
    AParcel_delete(reply);
    return binder;
}

}  // namespace

AIBinder* Connection_getRoot(Connection* connection) {
    return fetchRoot(connection, -1);
}

AIBinder* Connection_getRoot(Connection* connection, std::chrono::milliseconds timeout) {
    return fetchRoot(connection, static_cast<int>(std::max<int64_t>(0, timeout.count())));
}

void Connection_close(Connection* connection) {
    connection->close(FrameError::kLocalClose);
}

void Connection_forget(Connection* connection) {
    connection->poller->forget(connection);
}

bool Connection_isOpen(const Connection* connection) {
    return const_cast<Connection*>(connection)->isOpen();
}

size_t Connection_channelCount(const Connection* connection) {
    return const_cast<Connection*>(connection)->ownChannelCount();
}

FrameError Connection_closeReason(const Connection* connection) {
    return const_cast<Connection*>(connection)->closeReason();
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

}  // namespace binder_host

void ABinderProcess_startThreadPool() {
    binder_host::processContext()->startPool();
}

void ABinderProcess_joinThreadPool() {
    binder_host::processContext()->joinPool();
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    binder_host::processContext()->setMaxThreads(numThreads);
    return true;
}

bool ABinderProcess_isThreadPoolStarted() {
    return binder_host::processContext()->poolStarted();
}

binder_status_t ABinderProcess_setupPolling(int* fd) {
    if (fd == nullptr) return STATUS_UNEXPECTED_NULL;
    *fd = binder_host::processContext()->beginPolling();
    return STATUS_OK;
}

binder_status_t ABinderProcess_handlePolledCommands() {
    binder_host::processContext()->serveWaiting();
    return STATUS_OK;
}
