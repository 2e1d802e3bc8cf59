// The poll a reader makes before it blocks: when it takes the bytes, when it gives up, and for
// how many waits it then blocks at once.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "brief_wait.h"

namespace {

using namespace std::chrono_literals;

// A clock that moves a microsecond each time it is read, and as far as a test says in between;
// or, once, further at a read to come (a thread that ran while this one gave way).
struct StepClock {
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<StepClock>;

    static time_point now() {
        at += 1us;
        if (jumpIn > 0 && --jumpIn == 0) at += jumpBy;
        return time_point(at);
    }
    static void advance(duration by) { at += by; }
    static void jumpAtRead(int read, duration by) {
        jumpIn = read;
        jumpBy = by;
    }
    static inline duration at = 1s;
    static inline int jumpIn = 0;
    static inline duration jumpBy{};
};

using Wait = binder_host::BasicBriefWait<StepClock>;

// How many waits block at once (the skipped) before one polls again; that one polls in vain,
// and the wait that then blocks takes blocked.
int skippedThenInVain(Wait& wait, StepClock::duration blocked, int* looks) {
    for (int skipped = 0; skipped < 1000; ++skipped) {
        *looks = 0;
        const bool got = wait.poll(
                [&] {
                    ++*looks;
                    return false;
                },
                [] { return false; });
        EXPECT_FALSE(got);
        if (*looks > 0) {
            StepClock::advance(blocked);
            wait.settle();
            return skipped;
        }
        wait.settle();
    }
    return -1;
}

// How many waits block at once before one polls again, which finds its bytes at its first look.
int waitsSkipped(Wait& wait) {
    for (int skipped = 0; skipped < 1000; ++skipped) {
        bool looked = false;
        const bool got = wait.poll(
                [&] {
                    looked = true;
                    return true;
                },
                [] { return false; });
        if (looked) {
            EXPECT_TRUE(got);
            return skipped;
        }
        EXPECT_FALSE(got);
        wait.settle();
    }
    return -1;
}

}  // namespace

TEST(BriefWait, TakesTheBytesAtTheLookThatFindsThemAndPollsAgainNextTime) {
    Wait wait;
    int looks = 0;
    EXPECT_TRUE(wait.poll([&] { return ++looks == 3; }, [] { return false; }));
    EXPECT_EQ(looks, 3);
    EXPECT_EQ(waitsSkipped(wait), 0);
}

// A recall, say: the poll ends at once, and is no reason to block at once the next time.
TEST(BriefWait, AStopEndsThePollAtOnceAndCountsForNothing) {
    Wait wait;
    int looks = 0;
    EXPECT_FALSE(wait.poll(
            [&] {
                ++looks;
                return false;
            },
            [] { return true; }));
    EXPECT_LE(looks, 1);
    wait.settle();
    EXPECT_EQ(waitsSkipped(wait), 0);
}

// Only a poll after one in vain gives way first. It reads the clock as it starts, and then
// before and after it gives way: a jump at its third read is another thread that ran meanwhile.
// Bytes it brought are taken (the peer on this processor); with them or not, the next wait
// blocks at once, since others want the processor or the peer is served as well by a blocked
// wait. A long one (a thread of lower priority's slice, say) stops polling for the longest skip.
TEST(BriefWait, AYieldThatRanAnotherThreadEndsThePoll) {
    struct Case {
        const char* what;
        StepClock::duration ran;
        bool bytes;
        int skipped;
    };
    const Case cases[] = {
            {"the peer ran and answered", 10us, true, 1},
            {"another thread ran", 10us, false, 1},
            {"a thread ran for its slice", 3ms, true,
             static_cast<int>(binder_host::kMaxSkippedPolls)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wait wait;
        int looks = 0;
        EXPECT_EQ(skippedThenInVain(wait, 100us, &looks), 0);  // now polls give way first
        StepClock::jumpAtRead(3, c.ran);
        EXPECT_EQ(wait.poll(
                          [&] {
                              ++looks;
                              return c.bytes;
                          },
                          [] { return false; }),
                  c.bytes);
        wait.settle();
        EXPECT_EQ(waitsSkipped(wait), c.skipped);
    }
}

TEST(BriefWait, AFirstPollDoesNotGiveWay) {
    Wait wait;
    int looks = 0;
    StepClock::jumpAtRead(3, 10us);  // would count as a thread that ran, were there a yield
    EXPECT_TRUE(wait.poll([&] { return ++looks == 2; }, [] { return false; }));
    EXPECT_EQ(looks, 2);
    StepClock::jumpAtRead(0, {});
}

TEST(BriefWait, APollInVainLooksForItsWholeTimeAndNoLonger) {
    Wait wait;
    int looks = 0;
    EXPECT_EQ(skippedThenInVain(wait, 100us, &looks), 0);
    // A look a tick of the clock, which the poll reads at its start and once a look.
    const auto ticks =
            std::chrono::duration_cast<std::chrono::microseconds>(binder_host::kBriefWait).count();
    EXPECT_GE(looks, ticks / 2);
    EXPECT_LE(looks, ticks + 2);
}

// What the wait that blocked after a poll in vain took decides whether the next waits poll: a
// peer that waited for this processor (the bytes came at once) or one that is slow (they came
// late) makes polling pointless for a while, twice as long each time up to a bound; a peer that
// was waking from a halt does not.
TEST(BriefWait, WhatTheBlockedWaitTookDecidesWhetherTheNextOnesPoll) {
    struct Case {
        const char* what;
        StepClock::duration blocked;
        bool skips;
    };
    const Case cases[] = {
            {"the peer shared the processor", 2us, true},
            {"the peer was waking", 100us, false},
            {"the peer is slow", 5ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wait wait;
        int looks = 0;
        EXPECT_EQ(skippedThenInVain(wait, c.blocked, &looks), 0);
        uint32_t expected = c.skips ? 1 : 0;
        for (int round = 0; round < 12; ++round) {
            EXPECT_EQ(static_cast<uint32_t>(skippedThenInVain(wait, c.blocked, &looks)), expected)
                    << round;
            if (c.skips) expected = std::min(2 * expected, binder_host::kMaxSkippedPolls);
        }
        EXPECT_EQ(expected, c.skips ? binder_host::kMaxSkippedPolls : 0);
    }
}

// Bytes taken by a poll start the skips over: the next poll in vain is followed by one wait
// that blocks at once.
TEST(BriefWait, BytesTakenStartTheSkipsOver) {
    Wait wait;
    int looks = 0;
    for (int i = 0; i < 5; ++i) skippedThenInVain(wait, 5ms, &looks);
    EXPECT_EQ(waitsSkipped(wait), 16);  // 1, 2, 4, 8, 16
    EXPECT_EQ(skippedThenInVain(wait, 5ms, &looks), 0);
    EXPECT_EQ(waitsSkipped(wait), 1);
}

// With a doorbell the poll looks only once it rang; one that rings without bytes costs the looks
// of a poll without a doorbell (and at most the one look sooner a ring allows), never more.
TEST(BriefWait, ADoorbellDecidesWhenThePollLooks) {
    using binder_host::Bell;
    struct Case {
        const char* what;
        std::vector<Bell> rings;  // what the bell says at each question, the last from then on
        bool bytes;               // a look after a ring finds them
        int looks;                // -1: as many as a poll in vain without a doorbell, or one more
    };
    const Case cases[] = {
            {"silent", {Bell::kSilent}, true, 0},
            {"rings at once", {Bell::kRang}, true, 1},
            {"rings later", {Bell::kSilent, Bell::kSilent, Bell::kSilent, Bell::kRang}, true, 1},
            {"rings without bytes", {Bell::kRang}, false, -1},
    };
    Wait plain;
    int plainLooks = 0;
    EXPECT_EQ(skippedThenInVain(plain, 100us, &plainLooks), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wait wait;
        size_t asked = 0;
        int looks = 0;
        const auto bell = [&] { return c.rings[std::min(asked++, c.rings.size() - 1)]; };
        const bool got = wait.poll(
                [&] {
                    ++looks;
                    return c.bytes;
                },
                [] { return false; }, bell);
        EXPECT_EQ(got, c.bytes && c.looks > 0);
        if (c.looks >= 0) {
            EXPECT_EQ(looks, c.looks);
        } else {
            EXPECT_GE(looks, plainLooks);
            EXPECT_LE(looks, plainLooks + 1);
        }
    }
}
