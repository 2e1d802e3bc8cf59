#pragma once

// Marks what a binder interface library exports when it is built with hidden visibility: the
// interface classes, and (on an explicit instantiation declaration) the ndk base instances.
#define AIDL_EXPORT __attribute__((visibility("default")))
