#pragma once

// A small binder class for exercising the platform without any interface runtime on top.

#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "raw_peer.h"

namespace testing_binders {

enum Code : transaction_code_t {
    kAddOne = 1,      // int32 -> int32 + 1
    kCallBack = 2,    // binder, int32 -> what the binder answers to kAddOne
    kRecord = 3,      // int32, recorded (meant for one-way)
    kBlock = 4,       // blocks until released
    kEchoBinder = 5,  // binder -> the same binder
    kWhoCalls = 6,    // -> calling uid, pid
    kEchoBytes = 7,   // byte array -> the same byte array
    kByteCount = 9,   // byte array (read into a buffer the thread keeps) -> its length
    // binder, byte array -> the same byte array, read once the binder has answered kEchoBytes
    // with a byte array of the same size of its own
    kEchoBytesAfterCallBack = 10,
    kSleep = 8,  // int32 ms: sleeps in poll(), which no signal handler restarts -> 1 if cut short
    kHoldBinder = 11,  // binder: held in the state (as a service keeps a callback) until it goes
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> recorded;
    bool release = false;
    int blocked = 0;
    std::atomic<int> destroyed{0};
    std::atomic<int> transactions{0};
    // Under mutex: the last binder kHoldBinder brought, let go of with the pair.
    AIBinder* held = nullptr;

    void waitForRecorded(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return recorded.size() >= n; });
    }
};

const AIBinder_Class* testClass();
const AIBinder_Class* otherClass();  // same hooks, another descriptor

// A new local binder of testClass (or cls) whose user data is state.
AIBinder* newBinder(State* state, const AIBinder_Class* cls = nullptr);

// A binder of testClass in a pair's service context, and its remote in the client context.
struct RemotePair {
    RemotePair();
    ~RemotePair();
    RemotePair(const RemotePair&) = delete;
    RemotePair& operator=(const RemotePair&) = delete;

    State state;
    binder_host::ContextPair pair;
    AIBinder* local = nullptr;
    AIBinder* remote = nullptr;  // null if the pair could not connect
};

// Sends code with an int32 argument (and a binder, for kCallBack); returns the transaction's
// status and the int32 answer, if any.
// Waits (for at most about ten seconds) for what another context or process does on its own.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

binder_status_t call(AIBinder* binder, transaction_code_t code, int32_t value, int32_t* answer,
                     AIBinder* argument = nullptr, binder_flags_t flags = 0);

// Entries of a /proc directory: open descriptors, threads.
size_t entriesOf(const char* dir);

// A descriptor that is neither memory nor a socket: a pipe's read end, its write end closed.
int pipeReadEnd();

using raw_peer::openRawChannel;
using raw_peer::sendWithFds;

// Reads a whole reply frame off a channel the test speaks raw, waiting at most timeoutMs for it
// to start (< 0: for as long as it takes); false for anything else or nothing in time.
bool readRawReply(int channel, int timeoutMs = -1);

}  // namespace testing_binders
