#include <aidl/runtime/wire.h>
