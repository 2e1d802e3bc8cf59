#pragma once

// What the package's three sources share: the package hash and the order of their load-time
// objects.

namespace aidl::vendor::velka::hardware::biometrics::fingerprint {

// Interface hash of package version 1, the same for its three interfaces.
constexpr char kPackageHash[] = "b75916e7825ba24efdbfdb86cecbf02a4f466185";

// The hashes, binder classes and default slots live in three sources, and the order in which
// C++ initialises objects of different translation units is unspecified. init_priority fixes it:
// the toolchain (GCC and Clang on ELF) constructs prioritised objects of a library in ascending
// priority across all its translation units, before any unprioritised one, and destroys them in
// the reverse order at unload. The descriptors and kPackageHash are constant-initialised and so
// exist before any of these steps.
enum LoadStep : int {
    kFidoHash = 1001,
    kFidoClass,
    kFidoDefault,
    kSessionHash,
    kFingerprintHash,
    kFingerprintClass,
    kFingerprintDefault,
    kSessionClass,
    kSessionDefault,
};

}  // namespace aidl::vendor::velka::hardware::biometrics::fingerprint

#define LOAD_STEP(step) \
    __attribute__((init_priority(::aidl::vendor::velka::hardware::biometrics::fingerprint::step)))
