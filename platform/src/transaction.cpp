// Transactions as a binder of this process sees them: the interface token that begins a class's
// requests (written by the client, checked by the binder that serves it), and a transaction
// served on a local binder, the platform's own codes among them.

#include <android/binder_ibinder.h>
#include <android/binder_shell.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "binder_internal.h"
#include "output_pump.h"

using binder_host::OutputPump;

namespace {

// Token words ahead of the descriptor, as a device writes them.
constexpr int32_t kStrictModeHeader = static_cast<int32_t>(0x80000000u);
constexpr int32_t kWorkSourceUnset = -1;
constexpr int32_t kVendorHeader = 0x564e4452;  // 'VNDR'
constexpr int32_t kSystemHeader = 0x53595354;  // 'SYST'
constexpr size_t kTokenWords = 3 * sizeof(int32_t);
constexpr size_t kPartitionAt = 2 * sizeof(int32_t);  // the last of the header words
// Reserved past the token in a new request, enough for the arguments of most calls.
constexpr size_t kArgumentRoom = 64;

std::vector<uint8_t> interfaceTokenOf(const std::string& descriptor) {
    AParcel scratch;
    for (int32_t word : {kStrictModeHeader, kWorkSourceUnset, kVendorHeader}) {
        AParcel_writeInt32(&scratch, word);
    }
    AParcel_writeString(&scratch, descriptor.data(), static_cast<int32_t>(descriptor.size()));
    return {scratch.data.data(), scratch.data.data() + scratch.data.size()};
}

}  // namespace

// ---- classes ----

AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr || onTransact == nullptr) return nullptr;
    // Classes live as long as the process, as on a device.
    auto* cls = new AIBinder_Class{interfaceDescriptor, interfaceTokenOf(interfaceDescriptor),
                                   onCreate, onDestroy, onTransact};
    return cls;
}

// ---- requests ----

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* cls = binder->clazz.load(std::memory_order_acquire);
    if (cls == nullptr) return STATUS_INVALID_OPERATION;
    binder_host::ParcelPtr parcel(AParcel_create());
    if (parcel == nullptr) return STATUS_NO_MEMORY;
    const std::vector<uint8_t>& token = cls->token;
    try {
        parcel->data.reserve(token.size() + kArgumentRoom);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    parcel->data.resizeInBlock(token.size());  // within the block reserved
    uint8_t* at = parcel->data.data();
    std::memcpy(at, token.data(), token.size());
    if (!binder->vintf.load(std::memory_order_relaxed) && !binder->isRemote()) {
        std::memcpy(at + kPartitionAt, &kSystemHeader, sizeof kSystemHeader);
    }
    parcel->pos = token.size();
    parcel->tokenClass = cls;
    parcel->tokenEnd = token.size();
    if (binder->isRemote()) parcel->destination = static_cast<RemoteBinder*>(binder)->connectionId;
    *in = parcel.release();
    return STATUS_OK;
}

namespace {

// enforceInterface() for a token that must be compared.
__attribute__((noinline)) binder_status_t compareInterface(const AParcel* in,
                                                           const AIBinder_Class* cls) {
    const std::vector<uint8_t>& token = cls->token;
    const size_t start = in->pos;
    const size_t end = start + token.size();
    if (end > in->data.size()) return STATUS_BAD_TYPE;
    binder_host::settleDeferred(in, start, end - start);
    const uint8_t* at = in->data.data() + start;
    int32_t partition;
    std::memcpy(&partition, at + kPartitionAt, sizeof partition);
    if (partition != kVendorHeader && partition != kSystemHeader) return STATUS_BAD_TYPE;
    if (std::memcmp(at + kTokenWords, token.data() + kTokenWords, token.size() - kTokenWords) !=
        0) {
        return STATUS_BAD_TYPE;
    }
    for (const auto& object : in->objects) {
        if (object.offset >= start && object.offset < end) return STATUS_BAD_TYPE;
    }
    in->pos = end;
    return STATUS_OK;
}

// Positions the request after a valid interface token for cls, or refuses it. A request that
// prepareTransaction started for cls and nothing has written over since holds that token: it is
// not compared again, inline, so that a local call takes no call for it.
inline binder_status_t enforceInterface(const AParcel* in, const AIBinder_Class* cls) {
    if (in->tokenClass == cls && in->pos == 0) {
        in->pos = in->tokenEnd;
        return STATUS_OK;
    }
    return compareInterface(in, cls);
}

// Reads the argument strings of a dump or shell request.
binder_status_t readArgs(const AParcel* in, std::vector<std::string>* args,
                         std::vector<const char*>* argv) {
    int32_t count = 0;
    if (binder_status_t status = AParcel_readInt32(in, &count); status != STATUS_OK) {
        return status;
    }
    if (count < 0 || count > AParcel_getDataSize(in) / 4) {
        return STATUS_BAD_VALUE;
    }
    args->resize(static_cast<size_t>(count));
    for (auto& arg : *args) {
        binder_status_t status =
                AParcel_readString(in, &arg, [](void* data, int32_t length, char** buffer) {
                    if (length <= 0) return false;
                    auto* text = static_cast<std::string*>(data);
                    text->resize(static_cast<size_t>(length - 1));
                    *buffer = text->data();
                    return true;
                });
        if (status != STATUS_OK) return status;
    }
    argv->clear();
    for (const auto& arg : *args) argv->push_back(arg.c_str());
    return STATUS_OK;
}

// The platform's own codes on a local binder; out of line, so that an interface call, nearly
// every transaction, does not carry the frame that dump and shell requests need.
__attribute__((noinline)) binder_status_t servePlatformCode(LocalBinder* binder,
                                                            const AIBinder_Class* cls,
                                                            transaction_code_t code,
                                                            const AParcel* in, const int* fds,
                                                            size_t fdCount) {
    switch (code) {
        case binder_host::kPingTransaction:
            return STATUS_OK;
        case binder_host::kDumpTransaction:
        case binder_host::kShellTransaction: {
            const size_t needed = code == binder_host::kDumpTransaction ? 1 : 3;
            if (fdCount != needed) return STATUS_BAD_VALUE;
            std::vector<std::string> args;
            std::vector<const char*> argv;
            if (binder_status_t status = readArgs(in, &args, &argv); status != STATUS_OK) {
                return status;
            }
            if (code == binder_host::kDumpTransaction) {
                if (cls->onDump == nullptr) return STATUS_OK;
                OutputPump out(fds[0]);
                return cls->onDump(binder, out.fd(), argv.data(),
                                   static_cast<uint32_t>(argv.size()));
            }
            if (cls->handleShellCommand == nullptr) return STATUS_OK;
            OutputPump out(fds[1]);
            OutputPump err(fds[2]);
            return cls->handleShellCommand(binder, fds[0], out.fd(), err.fd(), argv.data(),
                                           static_cast<uint32_t>(argv.size()));
        }
        default:
            // Outside the interface range only the platform's own codes mean anything.
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// transactLocal, inlined into the local half of AIBinder_transact.
inline binder_status_t serveLocal(LocalBinder* binder, transaction_code_t code, const AParcel* in,
                                  AParcel* reply, const int* fds, size_t fdCount) {
    const AIBinder_Class* cls = binder->clazz.load(std::memory_order_relaxed);
    if (code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION) {
        if (binder_status_t status = enforceInterface(in, cls); status != STATUS_OK) {
            return status;
        }
        return cls->onTransact(binder, code, in, reply);
    }
    return servePlatformCode(binder, cls, code, in, fds, fdCount);
}

}  // namespace

binder_status_t binder_host::transactLocal(LocalBinder* binder, transaction_code_t code,
                                           const AParcel* in, AParcel* reply, binder_flags_t,
                                           const int* fds, size_t fdCount) {
    return serveLocal(binder, code, in, reply, fds, fdCount);
}

binder_status_t binder_host::writeArgs(AParcel* parcel, const char** args, uint32_t count) {
    if (count > 0 && args == nullptr) return STATUS_UNEXPECTED_NULL;
    binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(count));
    for (uint32_t i = 0; i < count && status == STATUS_OK; ++i) {
        if (args[i] == nullptr) return STATUS_UNEXPECTED_NULL;
        status = AParcel_writeString(parcel, args[i], static_cast<int32_t>(std::strlen(args[i])));
    }
    return status;
}

binder_status_t binder_host::transactLocal(LocalBinder* binder, transaction_code_t code,
                                           AParcel* request, AParcel** out) noexcept {
    AParcel* reply = AParcel_create();
    binder_status_t status = STATUS_NO_MEMORY;
    if (reply != nullptr) {
        request->pos = 0;
        status = serveLocal(binder, code, request, reply, nullptr, 0);
        if (status == STATUS_OK) {
            reply->pos = 0;
            *out = reply;
        } else {
            AParcel_delete(reply);
        }
    }
    AParcel_delete(request);
    return status;
}
