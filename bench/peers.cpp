/*
 * Builds every channel between the benchmark and its peers first, then forks the peers that
 * inherit them, the binder service last. The benchmark keeps one end of each socket pair plus the
 * read end of the completion pipe, and closes the far ends once all forks are done. Allocation
 * counting runs over a control socket apart from the binder connections. Teardown closes the
 * benchmark's ends before it reaps the processes.
 */
#include "peers.h"

#include <android/binder_process.h>
#include <binder_host/binder_host.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "alloc_counter.h"
#include "bench_objects.h"
#include "child_process.h"
#include "raw_echo.h"

namespace fingerprint_bench {
namespace {

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
}

// Answers the benchmark's counting requests until it closes its end.
void serveControl(int fd) {
    char request;
    // A closed far end makes readAll return false, which ends the loop; so does an unknown byte.
    while (readAll(fd, &request, sizeof request)) {
        if (request == kStartCounting) {
            startCountingAllocations();
            // The byte goes back only after counting has begun, so whatever the benchmark sends
            // after reading it falls inside the count.
            if (!writeAll(fd, &request, sizeof request)) return;
        } else if (request == kStopCounting) {
            // The count is taken before the answer is written, so sending the answer is not part
            // of it.
            const uint64_t allocations = stopCountingAllocations();
            if (!writeAll(fd, &allocations, sizeof allocations)) return;
        } else {
            return;
        }
    }
}

// Offers the session as the root of each session connection and the callback on its own, then
// serves on the binder thread pool until killed.
void serveBinder(const std::vector<int>& sessionFds, int callbackFd, int completionFd,
                 int controlFd) {
    const auto session = makeSession();
    const auto callback = makeCallback(completionFd);
    binder_host::Context* context = binder_host::processContext();
    // The size is set before the pool starts below, and each connection is made before it too, so
    // no pool thread runs while a root is still missing.
    ABinderProcess_setThreadPoolMaxThreadCount(kThreadPoolSize);
    for (int fd : sessionFds) {
        if (binder_host::Context_connect(context, fd, session->asBinder().get()) == nullptr) {
            _exit(1);
        }
    }
    if (binder_host::Context_connect(context, callbackFd, callback->asBinder().get()) == nullptr) {
        _exit(1);
    }
    ABinderProcess_startThreadPool();
    serveControl(controlFd);
    // Pool threads do the serving, so this thread only has to stay: returning would destroy
    // session and callback, which are locals here. The loop is needed because pause returns after
    // a handled signal.
    for (;;) pause();
}

// A connected pair: [0] stays with the benchmark, [1] goes to a peer.
bool makePair(int pair[2], std::vector<int>* all) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // Both ends are listed only once the pair exists, so closing everything in the list never
    // touches an unset entry.
    all->insert(all->end(), {pair[0], pair[1]});
    return true;
}

}  // namespace

Peers::Peers() {
    // The arrays have no initializer in the struct. With -1 throughout, stopPeers skips entries
    // that were never opened instead of closing descriptor numbers left by chance.
    std::fill(std::begin(rawFds), std::end(rawFds), -1);
    std::fill(std::begin(sessionFds), std::end(sessionFds), -1);
}

bool startPeers(Peers* peers, int lingerUs) {
    std::vector<int> all;
    int raw[kMaxClientThreads][2];
    int session[kMaxClientThreads][2];
    int callback[2];
    int control[2];
    int completion[2];
    int shared[2] = {-1, -1};
    int lingering[2] = {-1, -1};
    bool made = true;
    // The first failure stops the loop and leaves later array entries unset, which is why the
    // cleanup goes by the list and not by these arrays.
    for (int i = 0; i < kMaxClientThreads && made; ++i) {
        made = makePair(raw[i], &all) && makePair(session[i], &all);
    }
    // The pipe comes last in the chain: if it fails there is nothing of it to close, and if it
    // succeeds its ends join the list below.
    made = made && makePair(callback, &all) && makePair(control, &all) && makePair(shared, &all) &&
           makePair(lingering, &all) && makeSharedRegion(&peers->region) &&
           pipe2(completion, O_CLOEXEC) == 0;
    if (!made) {
        closeAll(all);
        return false;
    }
    // The list now holds 42 descriptors: 32 for eight raw and eight session pairs, 8 for the four
    // other pairs and 2 for the pipe.
    all.insert(all.end(), {completion[0], completion[1]});

    std::vector<int> serviceSessions;
    for (int i = 0; i < kMaxClientThreads; ++i) {
        peers->rawFds[i] = raw[i][0];
        peers->sessionFds[i] = session[i][0];
        serviceSessions.push_back(session[i][1]);
    }
    peers->callbackFd = callback[0];
    peers->controlFd = control[0];
    peers->completionFd = completion[0];
    peers->sharedFd = shared[0];
    peers->lingeringFd = lingering[0];

    for (int i = 0; i < kMaxClientThreads; ++i) {
        const int fd = raw[i][1];
        peers->raw.push_back(forkPeer(all, {fd}, [fd] {
            serveRaw(fd);
            // The benchmark sees the end; the peer waits to be reaped.
            ::close(fd);
            for (;;) pause();
        }));
    }
    // The child gets the struct by value; its pointers stay good there because a mapping made
    // before fork keeps its address in the child.
    const SharedRegion region = peers->region;
    peers->shared = forkPeer(all, {shared[1]}, [fd = shared[1], region] {
        serveShared(fd, region);
        ::close(fd);
        for (;;) pause();
    });
    if (lingerUs > 0) {
        peers->lingering = forkPeer(all, {lingering[1]}, [fd = lingering[1], lingerUs] {
            serveRaw(fd, lingerUs);
            ::close(fd);
            for (;;) pause();
        });
    }
    const bool rpcStarted = startRpcPeers(all, &peers->rpc);
    std::vector<int> serviceOwn = serviceSessions;
    serviceOwn.insert(serviceOwn.end(), {callback[1], completion[1], control[1]});
    peers->service = forkPeer(all, serviceOwn, [&] {
        serveBinder(serviceSessions, callback[1], completion[1], control[1]);
    });
    // Only now: a descriptor closed earlier could come back as a later child's usage channel.
    for (int fd : serviceOwn) ::close(fd);
    // As long as the benchmark held a far end itself, a read on its own end could not report end
    // of file after the peer had died.
    for (int i = 0; i < kMaxClientThreads; ++i) ::close(raw[i][1]);
    ::close(shared[1]);
    ::close(lingering[1]);
    const bool forked = rpcStarted && peers->service.pid > 0 && peers->shared.pid > 0 &&
                        (lingerUs == 0 || peers->lingering.pid > 0) &&
                        std::all_of(peers->raw.begin(), peers->raw.end(),
                                    [](const PeerProcess& peer) { return peer.pid > 0; });
    // The kept ends are already stored in peers, so stopPeers can undo a start that got only part
    // of the way.
    if (!forked) {
        stopPeers(peers);
        return false;
    }
    return true;
}

void stopPeers(Peers* peers) {
    // Each descriptor becomes -1 once closed, so a second call closes nothing twice.
    for (int* fd : {&peers->callbackFd, &peers->completionFd, &peers->controlFd, &peers->sharedFd,
                    &peers->lingeringFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    for (int i = 0; i < kMaxClientThreads; ++i) {
        for (int* fd : {&peers->rawFds[i], &peers->sessionFds[i]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    // The raw and shared-memory echoes have seen their sockets close by now or soon will, and then
    // sit in pause, so they don't exit on their own before being reaped.
    for (PeerProcess& peer : peers->raw) reapPeer(&peer, "raw socket");
    reapPeer(&peers->shared, "shared-memory");
    reapPeer(&peers->lingering, "lingering raw socket");
    reapPeer(&peers->service, "binder service");
    stopRpcPeers(&peers->rpc);
    // startPeers appends to this vector, so entries left here would be counted among the peers of
    // a later start.
    peers->raw.clear();
}

bool startServiceCounting(const Peers& peers) {
    char ack = 0;
    // Blocks until the service echoes the start byte; a different byte counts as failure.
    return writeAll(peers.controlFd, &kStartCounting, 1) && readAll(peers.controlFd, &ack, 1) &&
           ack == kStartCounting;
}

bool stopServiceCounting(const Peers& peers, uint64_t* allocations) {
    // The count crosses as the eight raw bytes of a uint64_t, which works because both processes
    // run the same program on one machine.
    return writeAll(peers.controlFd, &kStopCounting, 1) &&
           readAll(peers.controlFd, allocations, sizeof *allocations);
}

}  // namespace fingerprint_bench
