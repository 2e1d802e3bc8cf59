// The calls optimisations_bench times, built once per build of the platform it compares and
// loaded by it with dlopen, each build in a scope of its own: linked into the benchmark itself,
// the first build's symbols would answer every build's calls.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/binder_host.h>

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"
#include "small_call.h"

namespace {

using bench_small_call::callSmall;
using bench_small_call::onTransact;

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
