#pragma once

// The platform's header as a device may offer it: without FLAG_PRIVATE_VENDOR (a device may
// declare it elsewhere, or only to vendor builds). The host's enumerator is renamed away.

#define FLAG_PRIVATE_VENDOR FLAG_PRIVATE_VENDOR_not_declared_by_this_platform
#include_next <android/binder_ibinder.h>
#undef FLAG_PRIVATE_VENDOR
