// The calls optimisations_bench times, built once per build of the platform it compares and
// loaded by it with dlopen, each build in a scope of its own: linked into the benchmark itself,
// the first build's symbols would answer every build's calls.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/binder_host.h>

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace {

constexpr transaction_code_t kSmall = FIRST_CALL_TRANSACTION;  // int32 -> int32 + 1

binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
    int32_t value = 0;
    if (binder_status_t status = AParcel_readInt32(in, &value); status != STATUS_OK) {
        return status;
    }
    return AParcel_writeInt32(out, value + 1);
}

bool callSmall(AIBinder* binder) {
    AParcel* in = nullptr;
    if (AIBinder_prepareTransaction(binder, &in) != STATUS_OK) return false;
    AParcel_writeInt32(in, 41);
    AParcel* out = nullptr;
    binder_status_t status = AIBinder_transact(binder, kSmall, &in, &out, 0);
    int32_t answer = 0;
    if (status == STATUS_OK) status = AParcel_readInt32(out, &answer);
    AParcel_delete(out);
    return status == STATUS_OK && answer == 42;
}

struct Probe {
    binder_host::ContextPair pair;
    AIBinder* local = nullptr;
    AIBinder* remote = nullptr;
};

}  // namespace

extern "C" {

// A binder of this build's, local and across two of its contexts; null if either is missing.
void* probe_open() {
    static const AIBinder_Class* cls = AIBinder_Class_define(
            "optimisations.bench", [](void* args) { return args; }, [](void*) {}, onTransact);
    auto* probe = new Probe;
    probe->local = AIBinder_new(cls, nullptr);
    probe->remote = probe->pair.remoteOf(probe->local);
    if (probe->remote == nullptr || !AIBinder_associateClass(probe->remote, cls)) {
        AIBinder_decStrong(probe->remote);
        AIBinder_decStrong(probe->local);
        delete probe;
        return nullptr;
    }
    return probe;
}

void probe_close(void* opened) {
    auto* probe = static_cast<Probe*>(opened);
    AIBinder_decStrong(probe->remote);
    AIBinder_decStrong(probe->local);
    delete probe;
}

// count small transactions on the local binder: parcels, token and dispatch on this thread.
bool probe_local_calls(void* opened, int count) {
    auto* probe = static_cast<Probe*>(opened);
    for (int i = 0; i < count; ++i) {
        if (!callSmall(probe->local)) return false;
    }
    return true;
}

// One small two-way call from the client context to the service context.
bool probe_remote_call(void* opened) {
    return callSmall(static_cast<Probe*>(opened)->remote);
}

void probe_copy(void* to, const void* from, size_t n) {
    binder_host::copyBytes(to, from, n);
}

}  // extern "C"
