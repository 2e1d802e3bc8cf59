#include <aidl/vendor/velka/hardware/biometrics/fingerprint/IFingerprint.h>
