#pragma once

// The typed arguments fpctl accepts on its command line and the text it prints for the values
// the package's operations and callbacks carry.

#include <aidl/android/hardware/biometrics/common/OperationContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/AcquiredInfo.h>
#include <aidl/android/hardware/biometrics/fingerprint/Error.h>
#include <aidl/android/hardware/biometrics/fingerprint/PointerContext.h>
#include <aidl/android/hardware/biometrics/fingerprint/SensorProps.h>
#include <aidl/android/hardware/keymaster/HardwareAuthToken.h>

#include "json_mapping.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fpctl {

namespace common = ::aidl::android::hardware::biometrics::common;
namespace platform_fp = ::aidl::android::hardware::biometrics::fingerprint;
namespace keymaster = ::aidl::android::hardware::keymaster;

enum class ArgType {
    kInt,
    kLong,
    kFloat,
    kString,
    kBytes,
    kIntArray,
    kAuthToken,
    kOperationContext,
    kPointerContext,
    // Supplied by the tool itself: its own callback objects take no command-line argument.
    kSessionCallback,
    kFidoCallback,
};

// What the operation's help line shows for the type ("int", "bytes", "HardwareAuthToken", ...).
const char* typeName(ArgType type);
bool takesArgument(ArgType type);
// The type a raw transaction's "type:value" word names, for the types that take an argument.
// A device's `service call` names are taken too: i32, i64, f, s16.
std::optional<ArgType> argTypeNamed(const std::string& name);
// Every name argTypeNamed takes, for messages.
std::string argTypeNames();
// The syntax of each type, for --help.
std::string describeArgumentSyntax();

using Value = std::variant<std::monostate, int32_t, int64_t, float, std::string,
                           std::vector<uint8_t>, std::vector<int32_t>, keymaster::HardwareAuthToken,
                           common::OperationContext, platform_fp::PointerContext>;

// Parses text as a value of type; on failure returns false and says why in *error. A bytes
// argument "@path" is the content of that file.
bool parseValue(ArgType type, const std::string& text, Value* value, std::string* error);

// The text an argument names: "@-" standard input (unless stdinFree is false: a script is on
// it), "@path" the file's content, anything else itself.
bool readArgumentText(const std::string& given, bool stdinFree, std::string* text,
                      std::string* error);

// Reads the JSON form of a value of type (json_mapping.h); path names it in errors.
bool valueFromJson(ArgType type, const json::Json& json, Value* value, std::string* error,
                   const std::string& path);

std::string formatBytes(const std::vector<uint8_t>& bytes);
std::string formatInts(const std::vector<int32_t>& values);
// A summary for a person, one line per sensor and part; the types' own toString() names the
// enumerations.
std::string formatSensorProps(const std::vector<platform_fp::SensorProps>& props);

}  // namespace fpctl
