#pragma once

// Float fields of stored JSON and of JSON sent by clients, shared by every
// reader that keeps a number as a float.

#include "foundation/float_range.h"

#include <quorvane/platform/json.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::detail {

// A float field as the JSON library converts it (a boolean reads 0 or 1,
// anything else not a number is the library's type error), or nothing for a
// number beyond float's range. Converted, such a number would become an
// infinity that no writer stores: the data would load and never save again.
inline std::optional<float> jsonFloat(const nlohmann::json& value) {
    // The library reads a double from numbers only, a float from booleans too.
    if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
    return floatInRange(value.get<double>());
}

// A value read as a list: anything else is the library's type error, in the
// words its own conversion to a list uses.
inline void requireJsonArray(const nlohmann::json& value) {
    if (!value.is_array())
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(),
                                                 &value);
}

// A list of float fields, or nothing when one of them has no float value.
inline std::optional<std::vector<float>> jsonFloats(const nlohmann::json& value) {
    requireJsonArray(value);
    std::vector<float> out;
    out.reserve(value.size());
    for (const nlohmann::json& element : value) {
        const std::optional<float> x = jsonFloat(element);
        if (!x) return std::nullopt;
        out.push_back(*x);
    }
    return out;
}

// A float field, or the library's own out-of-range error naming the key for
// a number beyond float's range, so readers that report the library's errors
// report it like any other bad field (as jsonInteger does for integers).
inline float jsonFloat(const nlohmann::json& value, const char* key) {
    const std::optional<float> x = jsonFloat(value);
    if (!x)
        throw nlohmann::json::out_of_range::create(406, std::string("the number in '") + key + "' is out of range",
                                                   &value);
    return *x;
}

// An optional float member: the fallback when absent, else as jsonFloat.
inline float jsonFloatOr(const nlohmann::json& object, const char* key, float fallback) {
    if (!object.is_object()) return object.value(key, fallback);
    const auto it = object.find(key);
    return it == object.end() ? fallback : jsonFloat(*it, key);
}

}  // namespace quorvane::detail
