#pragma once

// A context: one process's binder state. Its connections' main sockets and the channels their
// peers opened are watched by one poller; the context's loopers (the thread pool) wait on it
// and serve whatever becomes ready, up to the pool's maximum across all connections.
//
// While every looper is busy at the pool's maximum, one more thread, the reserve, watches the
// poller for the platform's own work: it adopts channels, applies releases and answers root
// fetches and pings itself, so a lookup of a busy service succeeds, and hands every call that
// runs the service's code to the next looper that comes back (handOff).
//
// One peer's two-way calls hold at most kThreadsPerPeer loopers at once, one fewer than the
// pool, so that another peer always finds one: past it the peer's channels wait, held, for one of
// its loopers to come back.

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "brief_wait.h"
#include "connection.h"
#include "mutex.h"
#include "poller.h"

namespace binder_host {

struct Context final : public Poller {
    Context(uint32_t maxThreads, bool serving);
    ~Context();

    void add(const std::shared_ptr<Connection>& connection) EXCLUDES(mutex_);
    // Starts serving and the pool's first thread, even at a maximum of 0 (as a device does);
    // the pool adds threads while all are busy, up to the maximum.
    void startPool() EXCLUDES(mutex_);
    // The calling thread serves as a looper for good, besides the threads the pool starts: at a
    // maximum of 0 it serves alone, one transaction at a time.
    void joinPool() EXCLUDES(mutex_);
    // Bounds the threads the pool starts from now on; ends none.
    void setMaxThreads(uint32_t maxThreads) { maxThreads_.store(maxThreads); }
    uint32_t maxThreads() const override { return maxThreads_.load(std::memory_order_relaxed); }
    bool poolStarted() const { return poolStarted_.load(); }
    // An event loop's thread serves instead of a looper: the descriptor is readable while a
    // transaction waits, and serveWaiting serves what waits on the calling thread.
    int beginPolling() EXCLUDES(mutex_);
    void serveWaiting() EXCLUDES(mutex_);

    void arm(Channel& channel) override;
    void rearm(Channel& channel) override;
    void letGo(Channel& channel) override;
    void unregister(Channel& channel) override;

    // After serving a call on a peer's channel a looper may stay with the channel for its
    // caller's next call, blocked in the channel's receive itself, so that a steady call costs
    // the service one receive and one send, as a raw echo does. It may stay only while another
    // looper watches the poller; one that takes an event and leaves nobody watching at the
    // pool's bound recalls them all, with a signal that cuts their receives short (or, where the
    // process owns that signal itself, through a descriptor they poll beside the channel).
    bool beginLinger() override EXCLUDES(mutex_);
    // The looper polls the channel for a moment first (wait: its linger's record of whether
    // that pays), heeding a recall at once all the same.
    bool awaitNextCall(FrameChannel& socket, BriefWait* wait) override;
    void endLinger() override EXCLUDES(mutex_);
    struct Lingerer;  // a looper's part in a recall by signal

    // What the reserve read and left to a looper (see Poller::handOff).
    struct HandedOff {
        std::shared_ptr<Connection> connection;
        Channel* channel = nullptr;
        ReceivedFrame frame;
    };
    void handOff(std::shared_ptr<Connection> connection, Channel* channel,
                 ReceivedFrame frame) override EXCLUDES(mutex_);
    // Whether the calling thread is this context's reserve.
    bool onReserve() const override;

    // A looper runs one-way calls with a connection's main socket held, for as long as they run
    // quickly. The watchdog, a thread of the context's that looks every kHeldWatchTick while
    // such connections are watched, takes the socket back from a turn it finds running at two
    // looks in a row, so that a call that blocks holds up no more than its own binder's queue.
    void watchHeld(std::shared_ptr<Connection> connection) override EXCLUDES(watchMutex_);
    void unwatchHeld(const Connection* connection) override EXCLUDES(watchMutex_);

    // A connection that closes once idle is there: the context looks at such connections every
    // quarter of the idle timeout, on whichever thread takes the timer's event.
    void watchIdle() override EXCLUDES(mutex_);

    void forget(Connection* connection) override EXCLUDES(mutex_);
    void dropIfForgotten(Connection* connection) override EXCLUDES(mutex_);
    // In a forked child: the sockets go without a word to the parent's peers.
    void abandonInChild() NO_THREAD_SAFETY_ANALYSIS;

  private:
    void armLocked(Channel& channel) REQUIRES(channel.armMutex);
    void beginServing() EXCLUDES(mutex_);
    // Takes the channel of a ready event and serves it; false once the context stops.
    bool serveEvent(const epoll_event& event, bool mayAddLooper) EXCLUDES(mutex_);
    void looperLoop();
    void takeLeftoverEvents();
    bool retireIfSpare() EXCLUDES(mutex_);
    // A looper's look, every kIdleMemoryMs, at the memory connections keep for reuse; and at
    // its own spare parcels, when it has waited in vain.
    void releaseIdleMemory(bool waitedInVain) EXCLUDES(mutex_);
    void spawnLooper(uint32_t bound) REQUIRES(mutex_);
    void spawnIfAllBusy() EXCLUDES(mutex_);
    void recallLingering() REQUIRES(mutex_);
    bool pollNextCall(const FrameChannel& socket, BriefWait* wait) const;
    // The channel of a poller's event, now held by the caller, or null if it was not armed.
    static Channel* claim(const epoll_event& event, std::shared_ptr<Connection>* hold);
    bool takeHandedOff(HandedOff* work) EXCLUDES(mutex_);
    // Serves work on a peer's channel within its peer's share of the loopers, then whatever of
    // the same peer waited meanwhile; past the share the work waits instead.
    void serveWithinShare(HandedOff work) EXCLUDES(mutex_);
    void serveHandedOff(HandedOff work) EXCLUDES(mutex_);
    uint32_t threadsPerPeer() const;
    void callReserve() REQUIRES(mutex_);
    void reserveLoop() EXCLUDES(mutex_);
    void closeIdleConnections() EXCLUDES(mutex_);
    void watchdogLoop() EXCLUDES(watchMutex_);

    const int epollFd_;
    const int wakeFd_;     // readable once the context stops
    const int recallFd_;   // readable while lingering loopers are called back
    const int handOffFd_;  // written as work is handed off, edge-triggered
    const int idleTimer_;  // a timerfd, running while a connection that closes once idle is there
    std::atomic<uint32_t> maxThreads_;
    std::atomic<bool> serving_{false};
    std::atomic<bool> poolStarted_{false};
    std::atomic<int> idleLoopers_{0};
    std::atomic<int64_t> nextMemoryLookMs_{0};

    Mutex mutex_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    uint32_t loopers_ GUARDED_BY(mutex_) = 0;  // pool threads started, the joined ones aside
    std::vector<std::thread> threads_ GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<Connection>> connections_ GUARDED_BY(mutex_);
    size_t lingering_ GUARDED_BY(mutex_) = 0;
    std::vector<Lingerer*> lingerers_ GUARDED_BY(mutex_);  // when recalled by signal
    bool recalling_ GUARDED_BY(mutex_) = false;
    std::deque<HandedOff> handedOff_ GUARDED_BY(mutex_);
    struct PeerShare {
        uint32_t serving = 0;
        std::deque<HandedOff> waiting;
    };
    std::unordered_map<uint64_t, PeerShare> peerShares_ GUARDED_BY(mutex_);  // by budgetKey
    std::thread reserve_ GUARDED_BY(mutex_);
    bool reserveCalled_ GUARDED_BY(mutex_) = false;
    long idleTimerMs_ GUARDED_BY(mutex_) = 0;  // the timer's period, 0 when stopped
    CondVar reserveWake_;

    struct HeldWatch {
        std::shared_ptr<Connection> connection;
        uint64_t seen = 0;  // its held turn at the last look
    };
    Mutex watchMutex_;  // held alone
    std::vector<HeldWatch> held_ GUARDED_BY(watchMutex_);
    std::thread watchdog_ GUARDED_BY(watchMutex_);
    bool watchdogAsleep_ GUARDED_BY(watchMutex_) = false;
    bool watchStopping_ GUARDED_BY(watchMutex_) = false;
    CondVar watchWake_;
};

}  // namespace binder_host
