#include <android/binder_ibinder.h>
#include <binder_host/binder_host.h>

#include <mutex>
