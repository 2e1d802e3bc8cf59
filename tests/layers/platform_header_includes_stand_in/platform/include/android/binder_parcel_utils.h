#pragma once

#include <aidl/android/hardware/keymaster/Timestamp.h>
