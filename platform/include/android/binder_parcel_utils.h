#pragma once

// The host platform keeps its C++ helper classes beside the package's headers.
#include <ndk/binder_parcel_utils.h>
