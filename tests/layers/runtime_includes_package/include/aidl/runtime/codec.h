#pragma once

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/ISession.h>
