#pragma once

// The small call the platform's own benchmarks time: an int32 that comes back one more, on a
// class whose onTransact answers it. Each benchmark binary (or probe, built once per build of the
// platform it compares) takes its own copy.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <cstdint>

namespace bench_small_call {

constexpr transaction_code_t kSmall = FIRST_CALL_TRANSACTION;  // int32 -> int32 + 1

inline binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) {
    int32_t value = 0;
    if (binder_status_t status = AParcel_readInt32(in, &value); status != STATUS_OK) {
        return status;
    }
    return AParcel_writeInt32(out, value + 1);
}

// One small call on binder; whether it came back as it should.
inline bool callSmall(AIBinder* binder) {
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

}  // namespace bench_small_call
