#pragma once

// What the three fuzz targets share: a reader over the fuzz input, the transaction code
// selector, the binders they transact with or place in parcels, and the failure report.

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

// Reads the input front to back. Past its end every read yields zeros, so any input parses.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t u8();
    uint16_t u16();  // little-endian, like the wire
    uint32_t u32();
    uint64_t u64();
    // Up to n bytes, fewer when the input ends first.
    std::vector<uint8_t> bytes(size_t n);
    std::vector<uint8_t> rest() { return bytes(remaining()); }
    size_t remaining() const { return size_ - at_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// One selector byte picks a transaction code: 0..39 are the interface codes 1..40 (every
// operation of the package and a few beyond), 40..47 the codes the runtime and the platform
// answer themselves and the edges of the interface range, and 48..255 take the code from the
// next four bytes.
transaction_code_t readCode(Input& input);
// The selector (and raw code, if needed) that readCode turns back into code.
void appendCode(std::vector<uint8_t>* out, transaction_code_t code);

// The binders a target transacts with or writes into parcels: the package's three interfaces
// served by objects that answer OK, one of a class nobody knows, and null. They live as long
// as the process. The session's verifyUser asks its callback for its version (two-way).
enum BinderChoice : uint8_t { kNull, kFingerprint, kSession, kCallback, kForeign, kBinderChoices };
AIBinder* binderOf(uint8_t choice);  // choice modulo kBinderChoices
uint8_t choiceOf(const AIBinder* binder);

// The interface token a request to binder starts with (what AIBinder_prepareTransaction writes).
std::vector<uint8_t> interfaceToken(AIBinder* binder);

// The parcel's bytes through AParcel_marshal; empty when it holds binders.
std::vector<uint8_t> bytesOf(const AParcel* parcel);

// A broken promise of the code under test: names it and aborts, so the fuzzer keeps the input.
[[noreturn]] void fail(const char* what);
inline void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

}  // namespace fuzz
