#pragma once

// What a connection asks of whoever polls its sockets (a context): to arm its channels and give
// them back, to let a looper stay with a caller's channel, to hand work to another thread, and
// the binder buffer its received transactions share. The connection knows its poller by this
// alone, so the transport below the context does not depend on the context's own workings.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "brief_wait.h"

namespace binder_host {

struct Channel;
struct Connection;
class FrameChannel;
struct ReceivedFrame;

class Poller {
  public:
    Poller() = default;
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // A channel the loopers read, armed for the first time (a no-op until serving starts).
    virtual void arm(Channel& channel) = 0;
    // The channel's holder gives it back to the poller, or lets it go for good.
    virtual void rearm(Channel& channel) = 0;
    virtual void letGo(Channel& channel) = 0;
    // The holder of a channel that it reads on for a while takes it out of the poller until it
    // gives it back: a socket in the poller costs each of the peer's sends a call into it,
    // even while its event is taken.
    virtual void unregister(Channel& channel) = 0;

    // After serving a call on a peer's channel a looper may stay with the channel for its
    // caller's next call (true), until awaitNextCall says nothing more comes or it is recalled;
    // endLinger then ends its stay.
    virtual bool beginLinger() = 0;
    // Whether the channel has more to read before a recall or the linger's end; wait is the
    // linger's record of whether polling for a moment first pays.
    virtual bool awaitNextCall(FrameChannel& socket, BriefWait* wait) = 0;
    virtual void endLinger() = 0;

    // Work read by a thread that does not run the service's code, left to a looper: a two-way
    // call on channel, which stays held until it is served (a channel with no frame yet read:
    // what comes on it), or (channel null) a one-way call ready to run.
    virtual void handOff(std::shared_ptr<Connection> connection, Channel* channel,
                         ReceivedFrame frame) = 0;
    // Whether the calling thread is the poller's reserve, which never runs a service's code.
    virtual bool onReserve() const = 0;
    // The most loopers the poller starts.
    virtual uint32_t maxThreads() const = 0;

    // A looper runs one-way calls with a connection's main socket held, for as long as they run
    // quickly; while it is watched, a turn found running too long has the socket taken back,
    // so that a call that blocks holds up no more than its own binder's queue.
    virtual void watchHeld(std::shared_ptr<Connection> connection) = 0;
    virtual void unwatchHeld(const Connection* connection) = 0;

    // A connection that closes once idle is there, to be looked at now and then.
    virtual void watchIdle() = 0;
    // The connection's owner is done with it: it goes once closed.
    virtual void forget(Connection* connection) = 0;
    virtual void dropIfForgotten(Connection* connection) = 0;

    std::atomic<size_t> bufferInUse{0};  // bytes of received transactions not yet served

  protected:
    ~Poller() = default;
};

}  // namespace binder_host
