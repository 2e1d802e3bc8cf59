// A client's calls on a binder: served on the calling thread by a binder of this process, or
// sent over a remote binder's connection.

#include <android/binder_ibinder.h>
#include <android/binder_shell.h>
#include <binder_host/binder_host.h>

#include <utility>

#include "binder_internal.h"

namespace {

// AIBinder_transact for a remote binder or a missing argument, out of line so that the local
// half keeps no frame of its own.
__attribute__((noinline)) binder_status_t transactOtherwise(AIBinder* binder,
                                                            transaction_code_t code, AParcel* taken,
                                                            AParcel** out, binder_flags_t flags) {
    binder_host::ParcelPtr request(taken);
    if (binder == nullptr || request == nullptr || out == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder_host::transactRemote(static_cast<RemoteBinder*>(binder), code, request.get(), out,
                                       flags);
}

}  // namespace

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    AParcel* request = std::exchange(*in, nullptr);
    // Handed over whole: the local half is a jump rather than a call.
    if (binder != nullptr && request != nullptr && out != nullptr && !binder->isRemote()) {
        return binder_host::transactLocal(static_cast<LocalBinder*>(binder), code, request, out);
    }
    return transactOtherwise(binder, code, request, out, flags);
}

binder_status_t AIBinder_ping(AIBinder* binder) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->isRemote()) return STATUS_OK;
    AParcel request;
    AParcel* reply = nullptr;
    binder_status_t status = binder_host::transactRemote(
            static_cast<RemoteBinder*>(binder), binder_host::kPingTransaction, &request, &reply, 0);
    AParcel_delete(reply);
    return status;
}

namespace {

binder_status_t sendFdRequest(AIBinder* binder, transaction_code_t code, const int* fds,
                              size_t fdCount, const char** args, uint32_t count) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    AParcel request;
    if (binder_status_t status = binder_host::writeArgs(&request, args, count);
        status != STATUS_OK) {
        return status;
    }
    request.pos = 0;
    if (!binder->isRemote()) {
        AParcel reply;
        return binder_host::transactLocal(static_cast<LocalBinder*>(binder), code, &request, &reply,
                                          0, fds, fdCount);
    }
    AParcel* reply = nullptr;
    binder_status_t status = binder_host::transactRemote(static_cast<RemoteBinder*>(binder), code,
                                                         &request, &reply, 0, fds, fdCount);
    AParcel_delete(reply);
    return status;
}

}  // namespace

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    return sendFdRequest(binder, binder_host::kDumpTransaction, &fd, 1, args, numArgs);
}

binder_status_t binder_host::shellCommand(AIBinder* binder, int in, int out, int err,
                                          const char** argv, uint32_t argc) {
    const int fds[] = {in, out, err};
    return sendFdRequest(binder, kShellTransaction, fds, 3, argv, argc);
}
