/*
 * Serves and sends the transactions that the platform's tests use. A test makes a local binder
 * over its own State, and call builds a parcel in the order onTransact reads it and fetches the
 * int32 answer. onTransact switches on the code and leaves its traces in that State, which the
 * test then inspects or waits on. Serving threads and the test share the State, so the handler
 * touches its lists, flags and held binder under the mutex, while the two counters are atomic. The
 * binders only point to the State, so it must outlive them.
 */
#include "test_binders.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_binders {
namespace {

// A byte array's allocator for AParcel_readByteArray: the bytes go into a std::vector<int8_t>.
bool intoVector(void* vector, int32_t length, int8_t** buffer) {
    auto* into = static_cast<std::vector<int8_t>*>(vector);
    // A null array comes with length -1: clamping keeps resize from seeing a huge size_t, and the
    // false returned below refuses the array.
    into->resize(static_cast<size_t>(std::max(length, 0)));
    *buffer = into->data();
    return length >= 0;
}

// Several threads may be in here at once with the same State. A status other than STATUS_OK
// reaches the caller as the transaction's own status, without an answer.
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
    auto* state = static_cast<State*>(AIBinder_getUserData(binder));
    state->transactions++;
    int32_t value = 0;
    switch (code) {
        case kAddOne:
            if (binder_status_t s = AParcel_readInt32(in, &value); s != STATUS_OK) return s;
            return AParcel_writeInt32(out, value + 1);
        case kCallBack: {
            AIBinder* callback = nullptr;
            if (binder_status_t s = AParcel_readStrongBinder(in, &callback); s != STATUS_OK) {
                return s;
            }
            AParcel_readInt32(in, &value);
            int32_t answer = 0;
            // Sent 10, the callback answers 11, and that becomes this call's answer.
            binder_status_t s = call(callback, kAddOne, value, &answer);
            // The read gave this function a reference of its own, so it is dropped before the
            // status is looked at, on failure too.
            AIBinder_decStrong(callback);
            if (s != STATUS_OK) return s;
            return AParcel_writeInt32(out, answer);
        }
        case kRecord: {
            if (binder_status_t s = AParcel_readInt32(in, &value); s != STATUS_OK) return s;
            std::lock_guard lock(state->mutex);
            state->recorded.push_back(value);
            // Wakes waitForRecorded, which checks the size again each time.
            state->changed.notify_all();
            return STATUS_OK;
        }
        case kSleep:
            if (binder_status_t s = AParcel_readInt32(in, &value); s != STATUS_OK) return s;
            // With no descriptors poll can only time out or fail, so the answer is 0 after a full
            // sleep and 1 after a signal. A negative value sets no time limit.
            return AParcel_writeInt32(out, ::poll(nullptr, 0, value) < 0 && errno == EINTR);
        case kBlock: {
            std::unique_lock lock(state->mutex);
            // Announced before the wait, so a test that sees the count knows the call is inside
            // the handler. It is not lowered again, and once release is true later calls pass
            // straight through.
            state->blocked++;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->release; });
            return AParcel_writeInt32(out, 0);
        }
        case kEchoBinder: {
            AIBinder* argument = nullptr;
            if (binder_status_t s = AParcel_readStrongBinder(in, &argument); s != STATUS_OK) {
                return s;
            }
            binder_status_t s = AParcel_writeStrongBinder(out, argument);
            AIBinder_decStrong(argument);
            return s;
        }
        case kHoldBinder: {
            AIBinder* argument = nullptr;
            if (binder_status_t s = AParcel_readStrongBinder(in, &argument); s != STATUS_OK) {
                return s;
            }
            std::lock_guard lock(state->mutex);
            // The reference from the read moves into held, so the earlier one is dropped first.
            // Sending the same binder twice works, since its new reference already exists by then.
            if (state->held != nullptr) AIBinder_decStrong(state->held);
            state->held = argument;
            return STATUS_OK;
        }
        case kEchoBytes: {
            std::vector<int8_t> bytes;
            binder_status_t s = AParcel_readByteArray(in, &bytes, intoVector);
            if (s != STATUS_OK) return s;
            return AParcel_writeByteArray(out, bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        case kEchoBytesAfterCallBack: {
            AIBinder* callback = nullptr;
            int32_t size = 0;
            if (binder_status_t s = AParcel_readStrongBinder(in, &callback); s != STATUS_OK) {
                return s;
            }
            // Peeks at the length in front of the array, then puts the position back so that the
            // array can be read whole later.
            const int32_t start = AParcel_getDataPosition(in);
            binder_status_t s = AParcel_readInt32(in, &size);
            AParcel_setDataPosition(in, start);
            AParcel* nested = nullptr;
            AIBinder_associateClass(callback, testClass());
            if (s == STATUS_OK) s = AIBinder_prepareTransaction(callback, &nested);
            const std::vector<int8_t> own(static_cast<size_t>(std::max(size, 0)), 0x3c);
            if (s == STATUS_OK) s = AParcel_writeByteArray(nested, own.data(), size);
            AParcel* answer = nullptr;
            if (s == STATUS_OK) s = AIBinder_transact(callback, kEchoBytes, &nested, &answer, 0);
            // A transaction takes its parcel over and nulls the pointer, so nested is still set
            // here only if an earlier step stopped the chain.
            AParcel_delete(nested);
            AParcel_delete(answer);
            AIBinder_decStrong(callback);
            std::vector<int8_t> bytes;
            // Read only after the nested call has finished on this thread: the bytes come out
            // right only if the nested reply left this parcel's data alone.
            if (s == STATUS_OK) s = AParcel_readByteArray(in, &bytes, intoVector);
            if (s != STATUS_OK) return s;
            return AParcel_writeByteArray(out, bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        case kByteCount: {
            // Keeps its capacity between calls, but resize sets the exact size: 10 bytes after 100
            // count as 10.
            static thread_local std::vector<int8_t> bytes;
            binder_status_t s = AParcel_readByteArray(in, &bytes, intoVector);
            if (s != STATUS_OK) return s;
            return AParcel_writeInt32(out, static_cast<int32_t>(bytes.size()));
        }
        case kWhoCalls:
            // call reads just the first int32, so through it a test sees the uid.
            AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
            return AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingPid()));
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

binder_status_t onDump(AIBinder*, int fd, const char** args, uint32_t numArgs) {
    std::string text = "dump";
    for (uint32_t i = 0; i < numArgs; ++i) text += std::string(" ") + args[i];
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? STATUS_OK
                                                                                    : -errno;
}

// What this returns becomes the binder's user data, so the State pointer given to AIBinder_new
// passes through as it is.
void* onCreate(void* args) {
    return args;
}
// Counts instead of deleting, because the State belongs to the test, which reads the count
// afterwards.
void onDestroy(void* userData) {
    if (userData != nullptr) static_cast<State*>(userData)->destroyed++;
}

}  // namespace

const AIBinder_Class* testClass() {
    // The static's initializer runs once and sets the dump hook before any thread can get the
    // class.
    static const AIBinder_Class* cls = [] {
        AIBinder_Class* c =
                AIBinder_Class_define("test.platform.IEcho", onCreate, onDestroy, onTransact);
        AIBinder_Class_setOnDump(c, onDump);
        return c;
    }();
    return cls;
}

const AIBinder_Class* otherClass() {
    static const AIBinder_Class* cls =
            AIBinder_Class_define("test.platform.IOther", onCreate, onDestroy, onTransact);
    return cls;
}

AIBinder* newBinder(State* state, const AIBinder_Class* cls) {
    return AIBinder_new(cls != nullptr ? cls : testClass(), state);
}

binder_status_t call(AIBinder* binder, transaction_code_t code, int32_t value, int32_t* answer,
                     AIBinder* argument, binder_flags_t flags) {
    // A remote needs its class before AIBinder_prepareTransaction can write the interface token; a
    // local binder has it from newBinder.
    if (AIBinder_isRemote(binder)) AIBinder_associateClass(binder, testClass());
    AParcel* in = nullptr;
    if (binder_status_t s = AIBinder_prepareTransaction(binder, &in); s != STATUS_OK) return s;
    if (code == kCallBack || code == kEchoBinder || code == kHoldBinder) {
        AParcel_writeStrongBinder(in, argument);
    }
    AParcel_writeInt32(in, value);
    AParcel* out = nullptr;
    binder_status_t status = AIBinder_transact(binder, code, &in, &out, flags);
    // A one-way call has no reply to read. When the transaction fails, answer keeps its old value.
    if (status == STATUS_OK && answer != nullptr && (flags & FLAG_ONEWAY) == 0) {
        status = AParcel_readInt32(out, answer);
    }
    AParcel_delete(out);
    return status;
}

// The count includes "." and "..", and for the process's own descriptors the one opendir holds, so
// compare two counts instead of trusting one. A directory that can't be opened gives 0.
size_t entriesOf(const char* dir) {
    size_t count = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count;
}

// Relies on the member order: state and pair are built before the binders that need them, and
// state is destroyed after pair.
RemotePair::RemotePair() : local(newBinder(&state)), remote(pair.remoteOf(local)) {}

RemotePair::~RemotePair() {
    AIBinder* held = nullptr;
    {
        std::lock_guard lock(state.mutex);
        // Taken out under the mutex but released outside it, since dropping a last reference runs
        // the binder's destroy hook.
        held = std::exchange(state.held, nullptr);
    }
    if (held != nullptr) AIBinder_decStrong(held);
    AIBinder_decStrong(remote);
    AIBinder_decStrong(local);
}

int pipeReadEnd() {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[1]);
    return ends[0];
}

bool readRawReply(int channel, int timeoutMs) {
    pollfd ready{channel, POLLIN, 0};
    // The timeout covers only the start of the frame; the reads after it block until all bytes are
    // in or the peer closes.
    if (timeoutMs >= 0 && poll(&ready, 1, timeoutMs) != 1) return false;
    binder_host::wire::WireHeader reply{};
    if (recv(channel, &reply, sizeof reply, MSG_WAITALL) != sizeof reply) return false;
    std::vector<uint8_t> rest(reply.dataSize +
                              reply.objectCount * sizeof(binder_host::wire::WireObject) +
                              reply.descriptorBytes);
    // A frame of another type leaves its body unread, so the channel is no longer at a frame
    // boundary.
    return reply.type == binder_host::wire::kReply &&
           recv(channel, rest.data(), rest.size(), MSG_WAITALL) ==
                   static_cast<ssize_t>(rest.size());
}

}  // namespace testing_binders
