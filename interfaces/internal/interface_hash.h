#pragma once

namespace aidl::android::hardware {

// The stand-ins have no frozen interface definition to hash; this is what an interface version
// without one answers to the hash query.
constexpr char kUnfrozenInterfaceHash[] = "notfrozen";

}  // namespace aidl::android::hardware
