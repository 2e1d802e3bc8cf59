#include <aidl/android/hardware/keymaster/Timestamp.h>
#include <aidl/runtime/parcelable.h>
#include <android/binder_parcel.h>
