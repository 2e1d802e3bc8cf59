#pragma once

// Names of the platform's status and exception codes, for tools and diagnostics on the host.

#include <android/binder_status.h>

namespace binder_host {

// "STATUS_DEAD_OBJECT" for STATUS_DEAD_OBJECT and so on; nullptr for a code without a name.
const char* statusName(binder_status_t status);
// "EX_SERVICE_SPECIFIC" for EX_SERVICE_SPECIFIC and so on; nullptr for a code without a name.
const char* exceptionName(binder_exception_t exception);

}  // namespace binder_host
