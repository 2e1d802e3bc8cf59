#pragma once

// The one JSON form of every value type of the package and the platform types it passes:
//   bool, int8_t, int32_t      JSON true/false and numbers
//   int64_t                    a decimal string ("-5"), so that no JSON reader rounds it;
//                              read from a string or a number
//   float                      a number; "NaN", "Infinity", "-Infinity" as strings
//   std::string                a string
//   enumerations               the enumerator's name ("GOOD"); a value without one as its
//                              number; read from the name, the number or its decimal string
//   std::vector<T> (byte[])    an array of the elements (bytes as numbers 0..255)
//   parcelables                an object with one member per field, by the field's name; read
//                              from an object whose members are all fields (missing ones keep
//                              their default)
// Everything else (interfaces, file descriptors) has no JSON form and does not compile here.

#include <aidl/runtime/parcelable.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace fpctl::json {

using Json = nlohmann::ordered_json;

Json int64ToJson(int64_t value);
bool int64FromJson(const Json& json, int64_t* value);
Json floatToJson(float value);
bool floatFromJson(const Json& json, float* value);
// A JSON integer, or a string holding a decimal one, in [min, max].
bool integerFromJson(const Json& json, int64_t min, int64_t max, int64_t* value);
// What the JSON value is, for errors: "a string", "an object", ...
std::string kindOf(const Json& json);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T, class = void>
struct IsParcelable : std::false_type {};
template <class T>
struct IsParcelable<T, std::void_t<decltype(T::fields())>> : std::true_type {};

// The enumerator whose toString() is name. toString() names each enumerator and gives any other
// value as its number; the package's enumerations are int8_t or small int32_t values, so the
// whole range of a byte-sized one and [-1024, 1024] of a wider one are looked through.
template <class E>
bool enumFromName(const std::string& name, E* value) {
    using U = std::underlying_type_t<E>;
    constexpr int64_t kLow = sizeof(U) == 1 ? std::numeric_limits<U>::min() : -1024;
    constexpr int64_t kHigh = sizeof(U) == 1 ? std::numeric_limits<U>::max() : 1024;
    for (int64_t number = kLow; number <= kHigh; ++number) {
        const E candidate = static_cast<E>(number);
        if (toString(candidate) == name && name != std::to_string(number)) {
            *value = candidate;
            return true;
        }
    }
    return false;
}

template <class T>
Json toJson(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int8_t> ||
                  std::is_same_v<T, int32_t> || std::is_same_v<T, uint8_t> ||
                  std::is_same_v<T, std::string>) {
        return Json(value);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return int64ToJson(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return floatToJson(value);
    } else if constexpr (std::is_enum_v<T>) {
        const std::string name = toString(value);
        const auto number = static_cast<std::underlying_type_t<T>>(value);
        if (name == std::to_string(number)) return Json(static_cast<int64_t>(number));
        return Json(name);
    } else if constexpr (IsVector<T>::value) {
        Json array = Json::array();
        for (const auto& element : value) array.push_back(toJson(element));
        return array;
    } else {
        static_assert(IsParcelable<T>::value, "no JSON form for this type");
        Json object = Json::object();
        aidl::runtime::eachField<T>([&](const auto& field) {
            object[field.name] = toJson(value.*field.member);
            return true;
        });
        return object;
    }
}

// Reads json as a T; on failure says why in *error, with the path of the member that is wrong
// ("hat.timestamp.milliSeconds: ...").
template <class T>
bool fromJson(const Json& json, T* value, std::string* error, const std::string& path = "") {
    const auto fail = [&](const std::string& expected) {
        *error = (path.empty() ? "" : path + ": ") + "expected " + expected + ", not " +
                 kindOf(json);
        return false;
    };
    if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) return fail("true or false");
        *value = json.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, int64_t>) {
        int64_t number = 0;
        if (!integerFromJson(json, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             &number)) {
            return fail("an integer in [" + std::to_string(std::numeric_limits<T>::min()) + ", " +
                        std::to_string(std::numeric_limits<T>::max()) + "]");
        }
        *value = static_cast<T>(number);
        return true;
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return int64FromJson(json, value) || fail("a 64-bit integer (a string or a number)");
    } else if constexpr (std::is_same_v<T, float>) {
        return floatFromJson(json, value) || fail("a number");
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string()) return fail("a string");
        *value = json.get<std::string>();
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        int64_t number = 0;
        if (json.is_string() && enumFromName(json.get<std::string>(), value)) return true;
        if (integerFromJson(json, std::numeric_limits<U>::min(), std::numeric_limits<U>::max(),
                            &number)) {
            *value = static_cast<T>(number);
            return true;
        }
        return fail("an enumerator's name or number");
    } else if constexpr (IsVector<T>::value) {
        if (!json.is_array()) return fail("an array");
        T elements(json.size());
        for (size_t i = 0; i < json.size(); ++i) {
            if (!fromJson(json[i], &elements[i], error, path + "[" + std::to_string(i) + "]")) {
                return false;
            }
        }
        *value = std::move(elements);
        return true;
    } else {
        static_assert(IsParcelable<T>::value, "no JSON form for this type");
        if (!json.is_object())
            return fail("an object with the fields of " + std::string(T::descriptor));
        T parsed{};
        for (auto item = json.begin(); item != json.end(); ++item) {
            const std::string& key = item.key();
            const Json& member = item.value();
            bool known = false;
            bool ok = true;
            aidl::runtime::eachField<T>([&](const auto& field) {
                if (key != field.name) return true;
                known = true;
                ok = fromJson(member, &(parsed.*field.member), error,
                              path.empty() ? key : path + "." + key);
                return false;
            });
            if (!known) {
                *error = (path.empty() ? "" : path + ": ") + "no field '" + key + "' in " +
                         T::descriptor;
                return false;
            }
            if (!ok) return false;
        }
        *value = std::move(parsed);
        return true;
    }
}

}  // namespace fpctl::json
