#pragma once

// The constants every binder interface of the runtime shares on the wire.

#include <android/binder_ibinder.h>

#include <cstdint>

namespace aidl::runtime {

// Meta transactions answered by every interface besides its own operations (numbered from
// FIRST_CALL_TRANSACTION in declaration order).
constexpr transaction_code_t kGetInterfaceVersion = 0xFFFFFF;
constexpr transaction_code_t kGetInterfaceHash = 0xFFFFFE;

constexpr binder_flags_t kTwoWayFlags = FLAG_PRIVATE_VENDOR;
constexpr binder_flags_t kOneWayFlags = FLAG_PRIVATE_VENDOR | FLAG_ONEWAY;

// A proxy's meta caches hold these until the remote object has answered.
constexpr int32_t kUnknownVersion = -1;
constexpr const char* kUnknownHash = "-1";

}  // namespace aidl::runtime
