/*
 * Converts 64-bit integers and floats to and from JSON in forms that survive readers which keep
 * only doubles, and words a JSON value for error messages. Integers are read through
 * integerFromJson(), which takes a number or a decimal string and checks it against the caller's
 * range. The readers write *value only when they return true.
 */
#include "json_mapping.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace fpctl::json {
namespace {

// A whole decimal integer in [min, max], with an optional sign.
bool parseDecimal(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    // strtoll() would skip leading whitespace and read an empty text as 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // *end catches trailing text, as in "12x", and errno an overflow, which strtoll() clamps to
    // the nearest limit.
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

}  // namespace

Json int64ToJson(int64_t value) {
    return Json(std::to_string(value));
}

bool int64FromJson(const Json& json, int64_t* value) {
    return integerFromJson(json, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max(), value);
}

bool integerFromJson(const Json& json, int64_t min, int64_t max, int64_t* value) {
    if (json.is_string()) return parseDecimal(json.get<std::string>(), min, max, value);
    if (json.is_number_unsigned()) {
        const uint64_t number = json.get<uint64_t>();
        // A negative max is tested before the cast, which would turn it into a huge bound.
        if (max < 0 || number > static_cast<uint64_t>(max)) return false;
        *value = static_cast<int64_t>(number);
        return true;
    }
    // is_number_integer() also holds for unsigned values, so those have to be taken above, where
    // large ones cannot wrap.
    if (json.is_number_integer()) {
        const int64_t number = json.get<int64_t>();
        if (number < min || number > max) return false;
        *value = number;
        return true;
    }
    return false;
}

Json floatToJson(float value) {
    // JSON has no number for NaN or the infinities, and dump() would write null.
    if (std::isnan(value)) return Json("NaN");
    if (std::isinf(value)) return Json(value > 0 ? "Infinity" : "-Infinity");
    return Json(value);
}

bool floatFromJson(const Json& json, float* value) {
    if (json.is_number()) {
        *value = json.get<float>();
        return true;
    }
    if (!json.is_string()) return false;
    const std::string& text = json.get_ref<const std::string&>();
    if (text == "NaN") {
        *value = std::numeric_limits<float>::quiet_NaN();
    } else if (text == "Infinity") {
        *value = std::numeric_limits<float>::infinity();
    } else if (text == "-Infinity") {
        *value = -std::numeric_limits<float>::infinity();
    } else {
        return false;
    }
    return true;
}

std::string kindOf(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::string:
            return "the string " + json.dump();
        case Json::value_t::boolean:
            return json.dump();
        case Json::value_t::number_float:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return json.dump();
        default:
            return "that";
    }
}

}  // namespace fpctl::json
