#pragma once

// A thread that expects its peer's bytes within microseconds (a reply to a small call, or a
// caller's next call) polls its socket for a moment before it blocks. A thread that blocks
// leaves its processor idle, and where idle processors halt the peer's bytes then wait for it to
// wake, which costs 40-65 us: more than the whole call. One that polls keeps its processor
// running and takes the bytes as they come, with no wakeup on either side. Where the socket has
// a doorbell (a word in shared memory that the peer moves after each send), the poll watches the
// word and looks at the socket only once it moved, so that a poll costs no system call but the
// receive that takes the bytes.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace binder_host {

// How long a thread polls before it blocks. A small call's turn at the peer (the peer's
// receive, dispatch and reply, or a caller's next request) takes 2-10 us while both poll; past
// this the bytes come late anyway, and a longer poll only burns what a halt would save.
constexpr std::chrono::microseconds kBriefWait{20};
// Once a poll has found nothing for its whole time, the next ones start by giving the processor
// to whoever waits for it: the peer, if both share it, whose bytes a poll there would only hold
// back. Only then, because a yield may also hand the processor to a thread of lower priority for
// its whole slice (milliseconds), which a thread that blocks and is woken never waits for. A
// yield that takes longer than kCrowded ran another thread: the peer on this processor, which
// blocking serves as well, or others that want it; either way polling does not pay for a while.
// One that takes longer than kHogged ran more than a peer's turn and poll (a slice is 0.75 ms
// or more), and polling stops for kMaxSkippedPolls.
constexpr std::chrono::microseconds kCrowded{3};
constexpr std::chrono::microseconds kHogged{200};
// Polls stop yielding first after this many in a row whose yield ran nobody.
constexpr uint32_t kIdleYields = 8;
// The peer's turn takes two system calls and its work, 1.5 us at the least: the first look
// comes no sooner, since one before finds nothing and costs a system call (unless a doorbell
// rang before).
constexpr std::chrono::nanoseconds kFirstLook{1500};
// Between two looks at the socket (each a non-blocking receive, about 0.3 us) the thread waits
// this many pause instructions (about 20 ns each).
constexpr int kPausesPerLook = 24;
// A wait that blocks after a poll in vain and gets the bytes sooner than this had its peer
// waiting for the processor the poll held; one that gets them later than kFarApart has a peer
// that answers or calls again slowly. Either way polling does not pay. In between, the peer
// was waking from a halt (because this side blocked the time before): the next wait polls.
constexpr std::chrono::microseconds kFarApart{1000};
// Once polling does not pay the next waits block at once, twice as many after each further
// time, up to this many: a slow peer, or one that shares the processor, costs a poll now and
// then, and an idle service nothing once its caller's last call is done.
constexpr uint32_t kMaxSkippedPolls = 256;

// What a socket's doorbell says: there is none (every look is a receive), it has not moved since
// the last receive, or it has.
enum class Bell { kNone, kSilent, kRang };

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One stream of waits on one socket, owned by its reader: whether polling pays. (Tests give it
// a clock of their own.)
template <class Clock>
class BasicBriefWait {
  public:
    // Polls ready() until it says true (then true), or until stop() says true or the time is up
    // (then false, and the caller blocks as it would have, and then calls settle()).
    template <class Ready, class Stop>
    bool poll(Ready ready, Stop stop) {
        return poll(ready, stop, [] { return Bell::kNone; });
    }

    // The same, with ready() called only while bell() says it may find something: kSilent
    // spares the look, kRang ends the pauses before the next one. A bell that rings without
    // bytes costs the looks of a poll without one and no more: after a look in vain the next
    // waits its full pauses.
    template <class Ready, class Stop, class Rang>
    bool poll(Ready ready, Stop stop, Rang bell) {
        blockedAt_ = typename Clock::time_point();
        if (skipping_ > 0) {
            --skipping_;
            return false;
        }
        const typename Clock::time_point start = Clock::now();
        // Another thread that the processor went to meanwhile wants it: the bytes it may have
        // brought are taken, and polling does not pay for a while.
        bool crowded = false;
        if (yielding_) {
            const typename Clock::duration yielded = yieldProcessor();
            if (yielded > kHogged) {
                yielding_ = false;
                skips_ = skipping_ = kMaxSkippedPolls;
                return ready();
            }
            crowded = yielded > kCrowded;
        }
        while (!crowded && Clock::now() - start < kFirstLook && bell() != Bell::kRang) {
            if (stop()) return false;
            for (int i = 0; i < kPausesPerLook / 4; ++i) cpuRelax();
        }
        for (;;) {
            const bool looks = bell() != Bell::kSilent;
            if (looks && ready()) {
                if (crowded) {
                    skip();
                } else {
                    skips_ = 0;
                    if (yielding_ && ++idleYields_ == kIdleYields) yielding_ = false;
                }
                return true;
            }
            if (stop()) return false;
            if (crowded) {
                skip();
                return false;
            }
            if (Clock::now() - start > kBriefWait) break;
            for (int i = 0; i < kPausesPerLook && (looks || bell() != Bell::kRang); ++i) {
                cpuRelax();
            }
        }
        yielding_ = true;
        idleYields_ = 0;
        blockedAt_ = Clock::now();
        return false;
    }

    // After the wait that blocked once poll() gave up: how long it took tells whether the next
    // waits poll.
    void settle() {
        if (blockedAt_ == typename Clock::time_point()) return;
        const typename Clock::duration blocked = Clock::now() - blockedAt_;
        blockedAt_ = typename Clock::time_point();
        if (blocked < kBriefWait || blocked > kFarApart) skip();
    }

  private:
    // Gives the processor to whoever waits for it; how long until it came back.
    static typename Clock::duration yieldProcessor() {
        const typename Clock::time_point before = Clock::now();
        sched_yield();
        return Clock::now() - before;
    }

    void skip() {
        skips_ = skips_ == 0 ? 1 : std::min(2 * skips_, kMaxSkippedPolls);
        skipping_ = skips_;
    }

    uint32_t skips_ = 0;                    // how many waits polling was last given up for
    uint32_t skipping_ = 0;                 // of those, still to come
    bool yielding_ = false;                 // polls start with a yield
    uint32_t idleYields_ = 0;               // since a yield last ran another thread
    typename Clock::time_point blockedAt_;  // when poll() last gave up for its time, until settle()
};

using BriefWait = BasicBriefWait<std::chrono::steady_clock>;

}  // namespace binder_host
