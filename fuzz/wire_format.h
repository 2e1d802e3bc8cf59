#pragma once

// The frames a peer writes on a connection: the platform's own layout, so the fuzzer speaks
// exactly what the receiver parses.

#include <frame_format.h>

#include <cstdint>

namespace fuzz::wire {

using binder_host::wire::kDumpTransaction;
using binder_host::wire::kMagic;
using binder_host::wire::kNullBinder;
using binder_host::wire::kOpenChannel;
using binder_host::wire::kPingTransaction;
using binder_host::wire::kReceiverBinder;
using binder_host::wire::kRelease;
using binder_host::wire::kReply;
using binder_host::wire::kRootTransaction;
using binder_host::wire::kSenderBinder;
using binder_host::wire::kSharedData;
using binder_host::wire::kSharedDataAttached;
using binder_host::wire::kShellTransaction;
using binder_host::wire::kTransaction;
using Header = binder_host::wire::WireHeader;
using Object = binder_host::wire::WireObject;

}  // namespace fuzz::wire
