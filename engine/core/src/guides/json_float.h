#pragma once

// Float fields of stored JSON, shared by the hierarchy and corrective readers
// and the groom file's up-axis turn of guide shapes.

#include <nlohmann/json.hpp>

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
    const double x = value.get<double>();
    if (!(std::fabs(x) <= static_cast<double>(std::numeric_limits<float>::max()))) return std::nullopt;
    return static_cast<float>(x);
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

}  // namespace quorvane::detail
