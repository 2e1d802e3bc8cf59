#pragma once

// The host platform keeps its C++ helper classes beside the package's headers.
#include <ndk/binder_auto_utils.h>
