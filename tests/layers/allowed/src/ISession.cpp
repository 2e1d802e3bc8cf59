#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>
#include <aidl/runtime/runtime.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>
#include <android/binder_parcel_utils.h>
