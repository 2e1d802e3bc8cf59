#pragma once

#include <android/binder_status.h>
#include <binder_host/status_names.h>

#include <string>

// Only the field that belongs to the exception is meaningful: serviceSpecific for
// EX_SERVICE_SPECIFIC, status (never STATUS_OK) for EX_TRANSACTION_FAILED.
struct AStatus {
    binder_exception_t exception = EX_NONE;
    int32_t serviceSpecific = 0;
    binder_status_t status = STATUS_OK;
    std::string message;
};

namespace binder_host {

// Hidden, so that code of this library takes its address without a load.
extern const AStatus kOkStatus __attribute__((visibility("hidden")));
// The status of every OK result, inline so that a reply's header is read without a call.
inline AStatus* okStatus() {
    return const_cast<AStatus*>(&kOkStatus);
}

// A status read from a peer: the shared OK one for EX_NONE. Null when none can be made.
AStatus* newStatus(binder_exception_t exception, int32_t serviceSpecific, std::string message);

}  // namespace binder_host
