#pragma once

// The device manifest check, opt-in with BINDER_HOST_VINTF_MANIFEST=<file>: as on a device, a
// VINTF-stable binder registers only under an instance the manifest declares, and
// AServiceManager_isDeclared answers from the manifest. Without the variable nothing changes.

#include <android/binder_ibinder.h>

#include <optional>
#include <set>
#include <string>

namespace binder_host {

// The AIDL instances a manifest declares, each "<package>.<IName>/<instance>". A manifest outside
// the subset of XML read here, or whose AIDL entries are incomplete, gives false with its line
// in *error and declares nothing.
bool parseVintfManifest(const std::string& text, std::set<std::string>* declared,
                        std::string* error);

// Whether binder may register as instance; false with the reason, naming the missing entry, in
// *why. Always true while the check is off or for a binder that is not VINTF-stable.
bool manifestAllows(const AIBinder* binder, const char* instance, std::string* why);

// Whether the manifest declares instance; nullopt while the check is off. A manifest that cannot
// be read declares nothing (and says why on stderr).
std::optional<bool> manifestDeclares(const char* instance);

}  // namespace binder_host
