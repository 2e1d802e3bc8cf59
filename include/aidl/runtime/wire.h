#pragma once

// The constants every binder interface of the runtime shares on the wire.

#include <android/binder_ibinder.h>

#include <cstdint>

namespace aidl::runtime {

// Meta transactions answered by every interface besides its own operations (numbered from
// FIRST_CALL_TRANSACTION in declaration order).
constexpr transaction_code_t kGetInterfaceVersion = 0xFFFFFF;
constexpr transaction_code_t kGetInterfaceHash = 0xFFFFFE;

// Every call of a vendor interface carries the platform's private-vendor flag. A device's
// headers may declare it elsewhere or only to vendor builds, so the runtime has its own, equal
// to the platform's wherever both exist (the host's tests check it).
constexpr binder_flags_t kPrivateVendorFlag = 0x10000000;
#ifdef FLAG_PRIVATE_VENDOR
static_assert(kPrivateVendorFlag == FLAG_PRIVATE_VENDOR, "the platform's private-vendor flag");
#endif

constexpr binder_flags_t kTwoWayFlags = kPrivateVendorFlag;
constexpr binder_flags_t kOneWayFlags = kPrivateVendorFlag | FLAG_ONEWAY;

// A proxy's meta caches hold these until the remote object has answered.
constexpr int32_t kUnknownVersion = -1;
constexpr const char* kUnknownHash = "-1";

}  // namespace aidl::runtime
