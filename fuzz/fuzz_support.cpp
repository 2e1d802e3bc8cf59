/*
 * Turns fuzz bytes into values and transaction codes, and keeps one table of binders that an input
 * names by a small number. A cursor moves through the input and stops at its end; readCode maps
 * the byte found there to a code, and appendCode does the reverse when a recipe is written out.
 * The table is built on first use and lives on, so a binder maps back to its number by address
 * alone. Tokens and parcel bytes come from the NDK's own parcel calls rather than a second encoder
 * here.
 */
#include "fuzz_support.h"

#include <aidl/runtime/wire.h>

#include <android/binder_auto_utils.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "test_objects.h"
#include "wire_format.h"

namespace fuzz {

uint8_t Input::u8() {
    // At the end the cursor stays put, so at_ never passes size_ and remaining() cannot wrap.
    return at_ < size_ ? data_[at_++] : 0;
}

uint16_t Input::u16() {
    return static_cast<uint16_t>(u8() | u8() << 8);
}

uint32_t Input::u32() {
    return u16() | uint32_t{u16()} << 16;
}

uint64_t Input::u64() {
    // Widened first, as shifting a 32-bit value by 32 is undefined.
    return u32() | uint64_t{u32()} << 32;
}

std::vector<uint8_t> Input::bytes(size_t n) {
    // Clamped before the copy, so n may itself come straight from the input.
    n = std::min(n, remaining());
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
}

namespace {

constexpr size_t kInterfaceCodes = 40;
// The runtime's meta codes, the platform's own (ping, dump and shell, as the platform numbers
// them, and the root query of a connection) and the first codes outside the interface range on
// either side.
constexpr transaction_code_t kSpecialCodes[] = {
        aidl::runtime::kGetInterfaceVersion,
        aidl::runtime::kGetInterfaceHash,
        wire::kPingTransaction,
        wire::kDumpTransaction,
        wire::kShellTransaction,
        wire::kRootTransaction,
        FIRST_CALL_TRANSACTION - 1,
        LAST_CALL_TRANSACTION + 1,
};
// 40 + 8 = 48 now. Another special code moves it, and saved inputs whose selector was the old
// value then mean something else.
constexpr uint8_t kRawCode = kInterfaceCodes + std::size(kSpecialCodes);

}  // namespace

transaction_code_t readCode(Input& input) {
    const uint8_t selector = input.u8();
    if (selector < kInterfaceCodes) return FIRST_CALL_TRANSACTION + selector;
    if (selector < kRawCode) return kSpecialCodes[selector - kInterfaceCodes];
    return input.u32();
}

// Takes the shortest form: FIRST_CALL_TRANSACTION + 2 becomes the single byte 2, a special code
// one byte from 40 on, and the rest five bytes.
void appendCode(std::vector<uint8_t>* out, transaction_code_t code) {
    if (code >= FIRST_CALL_TRANSACTION && code < FIRST_CALL_TRANSACTION + kInterfaceCodes) {
        out->push_back(static_cast<uint8_t>(code - FIRST_CALL_TRANSACTION));
        return;
    }
    const auto* special = std::find(std::begin(kSpecialCodes), std::end(kSpecialCodes), code);
    if (special != std::end(kSpecialCodes)) {
        out->push_back(static_cast<uint8_t>(kInterfaceCodes + (special - kSpecialCodes)));
        return;
    }
    out->push_back(kRawCode);
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(code >> shift));
}

namespace {

class CallbackObject : public test_objects::BnFidoAuthenticationCallback {
  public:
    ndk::ScopedAStatus onUserVerificationResult(int32_t, int64_t, const std::vector<uint8_t>&,
                                                const std::vector<uint8_t>&) override {
        return ndk::ScopedAStatus::ok();
    }
};

// Calls its callback back, two-way, so that a peer's frames also reach a thread that waits for
// the peer's reply.
class SessionObject : public test_objects::SessionObject {
  public:
    ndk::ScopedAStatus verifyUser(
            const std::shared_ptr<test_objects::IFidoAuthenticationCallback>& callback, int32_t,
            const std::string&, const std::vector<uint8_t>&, int32_t*) override {
        int32_t version = 0;
        // Version and status are both dropped: whatever the callback gives back, the session
        // answers OK.
        if (callback != nullptr) callback->getInterfaceVersion(&version);
        return ndk::ScopedAStatus::ok();
    }
};

binder_status_t refuseEverything(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// A reference of the process's own: the object stays alive through its binder.
template <class Object>
AIBinder* keptBinderOf() {
    ndk::SpAIBinder binder = ndk::SharedRefBase::make<Object>()->asBinder();
    // The holder releases its own reference on return; this one is not given back, which keeps the
    // raw pointer valid.
    AIBinder_incStrong(binder.get());
    return binder.get();
}

struct Binders {
    // Indexed by BinderChoice, so the entries follow the enumerators' order. SessionObject is the
    // class above, which calls back, not its base of the same name.
    AIBinder* of[kBinderChoices] = {
            nullptr,
            keptBinderOf<test_objects::FingerprintObject>(),
            keptBinderOf<SessionObject>(),
            keptBinderOf<CallbackObject>(),
            AIBinder_new(AIBinder_Class_define("fuzz.IForeign", nullptr, nullptr, refuseEverything),
                         nullptr),
    };
};

// Never destroyed: a context's threads may still use them while the process exits.
const Binders& binders() {
    static const Binders* all = new Binders;
    return *all;
}

}  // namespace

// Any input byte is a valid choice: 7 gives 7 % 5 = 2, the session. The pointer is borrowed, so a
// caller that hands it to an owner must add a reference.
AIBinder* binderOf(uint8_t choice) {
    return binders().of[choice % kBinderChoices];
}

// Compares addresses. A binder from outside the table gives kBinderChoices, which binderOf would
// turn into null.
uint8_t choiceOf(const AIBinder* binder) {
    const auto& of = binders().of;
    return static_cast<uint8_t>(std::find(std::begin(of), std::end(of), binder) - of);
}

std::vector<uint8_t> interfaceToken(AIBinder* binder) {
    AParcel* request = nullptr;
    // The request is never sent, so it is deleted here. A binder that cannot prepare one, such as
    // null, has an empty token.
    if (AIBinder_prepareTransaction(binder, &request) != STATUS_OK) return {};
    std::vector<uint8_t> token = bytesOf(request);
    AParcel_delete(request);
    return token;
}

std::vector<uint8_t> bytesOf(const AParcel* parcel) {
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(parcel)));
    if (AParcel_marshal(parcel, bytes.data(), 0, bytes.size()) != STATUS_OK) return {};
    return bytes;
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
