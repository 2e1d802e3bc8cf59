#pragma once

#include <android/binder_parcel_utils.h>

#include <vector>
