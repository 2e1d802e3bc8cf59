#include "values.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <type_traits>

namespace fpctl {
namespace {

// Used for bytes, int lists and parcelables. Numbers and booleans do not go through it, so "-" is
// an error for them, and for a string argument "-" is just a dash.
bool isEmptyMarker(const std::string& text) {
    return text.empty() || text == "-";
}

// Decimal in the type's range, or 0x-hex as the type's bit pattern (so a 64-bit id can be
// written as it is printed).
template <typename T>
bool parseInteger(const std::string& text, T* out) {
    // Decimal text is read as a signed long long, and hex goes through the unsigned type of the
    // same width. Both steps assume that T is signed.
    static_assert(std::is_signed_v<T>, "signed types only");
    using Unsigned = std::make_unsigned_t<T>;
    if (text.empty()) return false;
    // A bare "0x" is too short to count as hex. It falls to the decimal branch, where strtoll
    // stops at the 'x' and the word is rejected.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    // strtoull and strtoll set errno only on failure, so an old value has to be cleared before the
    // range check below can mean anything.
    errno = 0;
    if (hex) {
        // strtoull accepts a sign of its own, so "0x-1" would otherwise be read as a negated
        // number.
        if (text[2] == '-' || text[2] == '+') return false;
        unsigned long long value = std::strtoull(text.c_str() + 2, &end, 16);
        // For a 32-bit T, 0xffffffff passes and becomes -1, while 0x100000000 is above the
        // unsigned maximum and fails. For a 64-bit T the comparison cannot fail, and an overlong
        // number is caught by errno instead.
        if (errno != 0 || *end != '\0' || value > std::numeric_limits<Unsigned>::max()) {
            return false;
        }
        *out = static_cast<T>(static_cast<Unsigned>(value));
        return true;
    }
    long long value = std::strtoll(text.c_str(), &end, 10);
    // "2147483648" fits a long long but is one above the int32_t maximum, so the comparison
    // rejects it for an int. For a long, errno reports the overflow. Trailing text such as "12x"
    // fails because end does not reach the terminator.
    if (errno != 0 || end == text.c_str() || *end != '\0' ||
        value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        return false;
    }
    *out = static_cast<T>(value);
    return true;
}

// Accepts whatever strtof accepts in full, which includes exponents as well as "inf" and "nan".
bool parseFloat(const std::string& text, float* out) {
    // With empty text strtof converts nothing and leaves end on the terminator, which would
    // otherwise pass as a valid 0.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(text.c_str(), &end);
    // A number too large for a float, such as 1e50, sets errno and is refused instead of becoming
    // infinity.
    if (errno != 0 || *end != '\0') return false;
    *out = value;
    return true;
}

// The match is exact and case-sensitive, so "True" and "yes" are refused and *out keeps its value.
bool parseBool(const std::string& text, bool* out) {
    if (text == "true" || text == "1") {
        *out = true;
    } else if (text == "false" || text == "0") {
        *out = false;
    } else {
        return false;
    }
    return true;
}

// Returns -1 for a character that is not a hex digit, which lets parseBytes test both halves of a
// byte with a sign check.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On failure *out may hold the bytes read before the bad digit, so a caller has to discard it.
// parseInto and parseStruct do, since they parse into a local.
bool parseBytes(const std::string& text, std::vector<uint8_t>* out) {
    out->clear();
    if (isEmptyMarker(text)) return true;
    // A lone "0x" leaves no digits after the prefix and so gives an empty vector.
    size_t start = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    // An even digit count also keeps text[i + 1] below inside the string. "abc" is refused here.
    if ((text.size() - start) % 2 != 0) return false;
    for (size_t i = start; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        // For "ca", high is 12 and low is 10, which gives 0xca.
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// A byte argument too large for one transaction fails there; this bound only keeps a wrong
// path (a device node, a huge log) from being read into memory.
constexpr std::streamoff kMaxFileBytes = 1 << 20;

bool readFile(const std::string& path, std::string* content, std::string* error) {
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored) &&
        !std::filesystem::is_regular_file(path, ignored)) {
        *error = "'" + path + "' is not a regular file";
        return false;
    }
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxFileBytes) {
        *error = "'" + path + "' holds more than 1 MiB";
        return false;
    }
    file.seekg(0);
    content->resize(static_cast<size_t>(size));
    if (!file.read(content->data(), size)) {
        *error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool readFileBytes(const std::string& path, Value* value, std::string* error) {
    std::string content;
    if (!readFile(path, &content, error)) return false;
    *value = std::vector<uint8_t>(content.begin(), content.end());
    return true;
}

// Keeps empty parts: "1,,2" gives "1", "" and "2", and empty text gives one empty part. Callers
// rely on this to reject stray separators.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type at = text.find(separator, start);
        // For the last part, at is npos and the length is far too large, which substr() cuts to
        // the end of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Each item follows parseInteger's rules, so "0xffffffff,2" gives -1 and 2. An empty item, as in
// "1,,2" or "1,", fails the whole list.
bool parseIntArray(const std::string& text, std::vector<int32_t>* out) {
    out->clear();
    if (isEmptyMarker(text)) return true;
    for (const std::string& part : split(text, ',')) {
        int32_t value = 0;
        if (!parseInteger(part, &value)) return false;
        out->push_back(value);
    }
    return true;
}

// An enum given by the name its toString() gives one of values, or by its number.
template <typename E>
bool parseEnum(const std::string& text, std::initializer_list<E> values, E* out) {
    // Names are tried before numbers and must match toString() exactly.
    for (E value : values) {
        if (text == toString(value)) {
            *out = value;
            return true;
        }
    }
    using Underlying = std::underlying_type_t<E>;
    int32_t number = 0;
    // A number need not be one of values, so enumerators without a name here can still be sent. It
    // must fit the underlying type, or the cast would change it: with an 8-bit signed type, 200 is
    // refused.
    if (!parseInteger(text, &number) || number < std::numeric_limits<Underlying>::min() ||
        number > std::numeric_limits<Underlying>::max()) {
        return false;
    }
    *out = static_cast<E>(number);
    return true;
}

// One settable field of a parcelable given as key=value pairs.
template <typename T>
struct Field {
    const char* key;
    // A plain function pointer, so the lambdas in the tables below cannot capture anything and
    // reach the object only through target.
    bool (*set)(const std::string& text, T* target);
};

template <typename T>
bool parseFields(const std::string& text, const std::vector<Field<T>>& fields, T* out,
                 std::string* error) {
    *out = T{};
    // The object was just reset, so these spellings give a default-constructed T. Fields that a
    // longer text leaves out keep their defaults too.
    if (isEmptyMarker(text) || text == "default") return true;
    for (const std::string& pair : split(text, ',')) {
        std::string::size_type equals = pair.find('=');
        // Without '=', equals is npos and the whole pair becomes the key. A trailing comma gives
        // an empty key, which is reported as unknown.
        const std::string key = pair.substr(0, equals);
        const Field<T>* field = nullptr;
        for (const Field<T>& candidate : fields) {
            if (key == candidate.key) field = &candidate;
        }
        if (field == nullptr) {
            *error = "unknown field '" + key + "'";
            return false;
        }
        // The npos test must come first, since npos + 1 wraps to 0 and would hand the whole pair
        // to the setter as its value. A key given twice is set twice, so the last value stays.
        if (equals == std::string::npos || !field->set(pair.substr(equals + 1), out)) {
            *error = "bad value for '" + key + "'";
            return false;
        }
    }
    return true;
}

// Joins the keys in table order for the help text, so a field added to a table shows up there
// without another edit.
template <typename T>
std::string fieldKeys(const std::vector<Field<T>>& fields) {
    std::string keys;
    for (const Field<T>& field : fields)
        keys += (keys.empty() ? "" : ", ") + std::string(field.key);
    return keys;
}

// The table is built on the first call and shared by parsing and help, hence the returned
// reference. Its mac setter calls parseBytes directly, so mac takes hex or "-" but not the @path
// form that a bytes argument has.
const std::vector<Field<keymaster::HardwareAuthToken>>& authTokenFields() {
    using keymaster::HardwareAuthenticatorType;
    using T = keymaster::HardwareAuthToken;
    static const std::vector<Field<T>> fields = {
            {"challenge",
             [](const std::string& s, T* t) { return parseInteger(s, &t->challenge); }},
            {"userId", [](const std::string& s, T* t) { return parseInteger(s, &t->userId); }},
            {"authenticatorId",
             [](const std::string& s, T* t) { return parseInteger(s, &t->authenticatorId); }},
            {"authenticatorType",
             [](const std::string& s, T* t) {
                 return parseEnum(
                         s,
                         {HardwareAuthenticatorType::NONE, HardwareAuthenticatorType::PASSWORD,
                          HardwareAuthenticatorType::FINGERPRINT, HardwareAuthenticatorType::ANY},
                         &t->authenticatorType);
             }},
            {"timestamp", [](const std::string& s,
                             T* t) { return parseInteger(s, &t->timestamp.milliSeconds); }},
            {"mac", [](const std::string& s, T* t) { return parseBytes(s, &t->mac); }},
    };
    return fields;
}

// Works like authTokenFields(). The reason can be one of the three names listed or a number that
// parseEnum accepts.
const std::vector<Field<common::OperationContext>>& operationContextFields() {
    using common::OperationReason;
    using T = common::OperationContext;
    static const std::vector<Field<T>> fields = {
            {"id", [](const std::string& s, T* t) { return parseInteger(s, &t->id); }},
            {"reason",
             [](const std::string& s, T* t) {
                 return parseEnum(s,
                                  {OperationReason::UNKNOWN, OperationReason::BIOMETRIC_PROMPT,
                                   OperationReason::KEYGUARD},
                                  &t->reason);
             }},
            {"isAod", [](const std::string& s, T* t) { return parseBool(s, &t->isAod); }},
            {"isCrypto", [](const std::string& s, T* t) { return parseBool(s, &t->isCrypto); }},
    };
    return fields;
}

// The keys are flat and each sets one member. Values follow the scalar parsers, so the integer
// fields also take 0x-hex.
const std::vector<Field<platform_fp::PointerContext>>& pointerContextFields() {
    using T = platform_fp::PointerContext;
    static const std::vector<Field<T>> fields = {
            {"pointerId",
             [](const std::string& s, T* t) { return parseInteger(s, &t->pointerId); }},
            {"x", [](const std::string& s, T* t) { return parseFloat(s, &t->x); }},
            {"y", [](const std::string& s, T* t) { return parseFloat(s, &t->y); }},
            {"minor", [](const std::string& s, T* t) { return parseFloat(s, &t->minor); }},
            {"major", [](const std::string& s, T* t) { return parseFloat(s, &t->major); }},
            {"orientation",
             [](const std::string& s, T* t) { return parseFloat(s, &t->orientation); }},
            {"isAod", [](const std::string& s, T* t) { return parseBool(s, &t->isAod); }},
            {"time", [](const std::string& s, T* t) { return parseInteger(s, &t->time); }},
            {"gestureStart",
             [](const std::string& s, T* t) { return parseInteger(s, &t->gestureStart); }},
    };
    return fields;
}

// T decides which alternative of Value becomes active, so parseValue names it explicitly: an int
// has to be stored as int32_t and not as int64_t. *value is untouched if parse fails.
template <typename T>
bool parseInto(const std::string& text, Value* value, bool (*parse)(const std::string&, T*)) {
    T parsed{};
    if (!parse(text, &parsed)) return false;
    *value = std::move(parsed);
    return true;
}

// Unlike parseInto, this leaves a message in *error that names the offending field.
template <typename T>
bool parseStruct(const std::string& text, const std::vector<Field<T>>& fields, Value* value,
                 std::string* error) {
    T parsed{};
    if (!parseFields(text, fields, &parsed, error)) return false;
    *value = std::move(parsed);
    return true;
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}

// The result may point into text, so it is valid only while that string lives unchanged.
// formatSensorProps streams it at once.
const char* orDash(const std::string& text) {
    return text.empty() ? "-" : text.c_str();
}

// What a word of the type has to be, for messages about one that is not.
const char* expectedText(ArgType type) {
    // Only scalar and list types need their own wording, since parseValue returns early for
    // strings, parcelables and callbacks.
    switch (type) {
        case ArgType::kInt:
            return "an int";
        case ArgType::kLong:
            return "a long";
        case ArgType::kFloat:
            return "a float";
        case ArgType::kBytes:
            return "hex bytes";
        case ArgType::kIntArray:
            return "a comma list of ints";
        default:
            return "valid";
    }
}

}  // namespace

// argTypeNamed compares against these strings, so changing one also changes the word accepted as a
// type name.
const char* typeName(ArgType type) {
    switch (type) {
        case ArgType::kInt:
            return "int";
        case ArgType::kLong:
            return "long";
        case ArgType::kFloat:
            return "float";
        case ArgType::kString:
            return "string";
        case ArgType::kBytes:
            return "bytes";
        case ArgType::kIntArray:
            return "int[]";
        case ArgType::kAuthToken:
            return "HardwareAuthToken";
        case ArgType::kOperationContext:
            return "OperationContext";
        case ArgType::kPointerContext:
            return "PointerContext";
        case ArgType::kSessionCallback:
            return "ISessionCallback";
        case ArgType::kFidoCallback:
            return "IFidoAuthenticationCallback";
    }
    // Reached only for a value that is not an enumerator.
    return "?";
}

bool takesArgument(ArgType type) {
    return type != ArgType::kSessionCallback && type != ArgType::kFidoCallback;
}

namespace {

constexpr ArgType kWireTypes[] = {ArgType::kInt,           ArgType::kLong,
                                  ArgType::kFloat,         ArgType::kString,
                                  ArgType::kBytes,         ArgType::kIntArray,
                                  ArgType::kAuthToken,     ArgType::kOperationContext,
                                  ArgType::kPointerContext};

// The names a device's `service call` gives the same types.
const struct {
    const char* name;
    ArgType type;
} kDeviceTypeNames[] = {
        {"i32", ArgType::kInt},
        {"i64", ArgType::kLong},
        {"f", ArgType::kFloat},
        {"s16", ArgType::kString},
};

}  // namespace

std::optional<ArgType> argTypeNamed(const std::string& name) {
    for (ArgType type : kWireTypes) {
        if (name == typeName(type)) return type;
    }
    for (const auto& device : kDeviceTypeNames) {
        if (name == device.name) return device.type;
    }
    return std::nullopt;
}

std::string argTypeNames() {
    std::string names;
    for (ArgType type : kWireTypes)
        names += (names.empty() ? "" : ", ") + std::string(typeName(type));
    for (const auto& device : kDeviceTypeNames) names += ", " + std::string(device.name);
    return names;
}

// The parcelable keys come from the field tables, but the enumerator names and the examples are
// written by hand and must be edited when the parsers change.
std::string describeArgumentSyntax() {
    return "  int, long           decimal, or 0x-hex for the bit pattern (0xffffffff is -1)\n"
           "  float               decimal (1.5, -2e3)\n"
           "  string              one word; quote it in scripts (\"\" is empty)\n"
           "  bytes               hex digits, optional 0x (cafe01); - is empty; @path is the file\n"
           "  int[]               comma list (1,2,3); - is empty\n"
           "  HardwareAuthToken   - for defaults, or key=value,... of " +
           fieldKeys(authTokenFields()) +
           "\n"
           "                      (authenticatorType NONE|PASSWORD|FINGERPRINT|ANY, mac in hex)\n"
           "  OperationContext    - for defaults, or key=value,... of " +
           fieldKeys(operationContextFields()) +
           "\n"
           "                      (reason UNKNOWN|BIOMETRIC_PROMPT|KEYGUARD, booleans true|false)\n"
           "  PointerContext      - for defaults, or key=value,... of " +
           fieldKeys(pointerContextFields()) +
           "\n"
           "  ISessionCallback, IFidoAuthenticationCallback\n"
           "                      supplied by fpctl, which prints every callback it receives\n";
}

// *error is written only on failure, and *value only on success.
bool parseValue(ArgType type, const std::string& text, Value* value, std::string* error) {
    bool parsed = false;
    switch (type) {
        case ArgType::kInt:
            parsed = parseInto<int32_t>(text, value, parseInteger<int32_t>);
            break;
        case ArgType::kLong:
            parsed = parseInto<int64_t>(text, value, parseInteger<int64_t>);
            break;
        case ArgType::kFloat:
            parsed = parseInto<float>(text, value, parseFloat);
            break;
        case ArgType::kString:
            *value = text;
            return true;
        case ArgType::kBytes:
            // '@' is not a hex digit, so a file reference cannot be confused with bytes written
            // out. readFileBytes sets its own error text.
            if (!text.empty() && text[0] == '@') return readFileBytes(text.substr(1), value, error);
            parsed = parseInto<std::vector<uint8_t>>(text, value, parseBytes);
            break;
        case ArgType::kIntArray:
            parsed = parseInto<std::vector<int32_t>>(text, value, parseIntArray);
            break;
        case ArgType::kAuthToken:
            return parseStruct(text, authTokenFields(), value, error);
        case ArgType::kOperationContext:
            return parseStruct(text, operationContextFields(), value, error);
        case ArgType::kPointerContext:
            return parseStruct(text, pointerContextFields(), value, error);
        case ArgType::kSessionCallback:
        // The text is ignored. The empty alternative marks a place that the tool fills with its
        // own callback object.
        case ArgType::kFidoCallback:
            *value = std::monostate{};
            return true;
    }
    // The parsers used through parseInto return only a bool, so their message is made here, as in
    // "'abc' is not hex bytes".
    if (!parsed) *error = "'" + text + "' is not " + expectedText(type);
    return parsed;
}

bool readArgumentText(const std::string& given, bool stdinFree, std::string* text,
                      std::string* error) {
    if (given == "@-") {
        if (!stdinFree) {
            *error = "@- reads standard input, which holds the script here";
            return false;
        }
        std::string content((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
        if (static_cast<std::streamoff>(content.size()) > kMaxFileBytes) {
            *error = "standard input holds more than 1 MiB";
            return false;
        }
        *text = std::move(content);
        return true;
    }
    if (!given.empty() && given[0] == '@') return readFile(given.substr(1), text, error);
    *text = given;
    return true;
}

namespace {

template <class T>
bool valueOf(const json::Json& json, Value* value, std::string* error, const std::string& path) {
    T parsed{};
    if (!json::fromJson(json, &parsed, error, path)) return false;
    *value = std::move(parsed);
    return true;
}

}  // namespace

bool valueFromJson(ArgType type, const json::Json& json, Value* value, std::string* error,
                   const std::string& path) {
    switch (type) {
        case ArgType::kInt:
            return valueOf<int32_t>(json, value, error, path);
        case ArgType::kLong:
            return valueOf<int64_t>(json, value, error, path);
        case ArgType::kFloat:
            return valueOf<float>(json, value, error, path);
        case ArgType::kString:
            return valueOf<std::string>(json, value, error, path);
        case ArgType::kBytes:
            return valueOf<std::vector<uint8_t>>(json, value, error, path);
        case ArgType::kIntArray:
            return valueOf<std::vector<int32_t>>(json, value, error, path);
        case ArgType::kAuthToken:
            return valueOf<keymaster::HardwareAuthToken>(json, value, error, path);
        case ArgType::kOperationContext:
            return valueOf<common::OperationContext>(json, value, error, path);
        case ArgType::kPointerContext:
            return valueOf<platform_fp::PointerContext>(json, value, error, path);
        case ArgType::kSessionCallback:
        case ArgType::kFidoCallback:
            *value = std::monostate{};
            return true;
    }
    return false;
}

// Writes lowercase digits without a prefix, and "-" for no bytes, so parseBytes can read the
// result back. 0xca gives "ca": the high half is 12 and the low half is 10.
std::string formatBytes(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    if (bytes.empty()) return "-";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

// Gives "[1, 2]", or "[]" when empty. The brackets make this a display form that parseIntArray
// does not accept.
std::string formatInts(const std::vector<int32_t>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text + "]";
}

// Each further line starts with its own newline, so the text ends without one and the caller
// decides what follows. No sensors gives "0 sensors" alone.
std::string formatSensorProps(const std::vector<platform_fp::SensorProps>& props) {
    std::ostringstream out;
    out << props.size() << (props.size() == 1 ? " sensor" : " sensors");
    for (const platform_fp::SensorProps& sensor : props) {
        const common::CommonProps& common = sensor.commonProps;
        out << "\n  sensor " << common.sensorId << ": " << toString(sensor.sensorType) << ", "
            << toString(common.sensorStrength) << ", at most " << common.maxEnrollmentsPerUser
            << " enrollments per user";
        for (const common::ComponentInfo& info : common.componentInfo) {
            out << "\n    component " << orDash(info.componentId) << ": hardware "
                << orDash(info.hardwareVersion) << ", firmware " << orDash(info.firmwareVersion)
                << ", serial " << orDash(info.serialNumber) << ", software "
                << orDash(info.softwareVersion);
        }
        for (const platform_fp::SensorLocation& location : sensor.sensorLocations) {
            out << "\n    location: display " << location.displayId << " \"" << location.display
                << "\" at (" << location.sensorLocationX << ", " << location.sensorLocationY
                << "), radius " << location.sensorRadius;
        }
        out << "\n    navigation gestures " << yesNo(sensor.supportsNavigationGestures)
            << ", detect interaction " << yesNo(sensor.supportsDetectInteraction)
            << ", HAL handles display touches " << yesNo(sensor.halHandlesDisplayTouches)
            << ", HAL controls illumination " << yesNo(sensor.halControlsIllumination);
    }
    return out.str();
}

}  // namespace fpctl
