#pragma once

// The JSON form of parameter values, as graph JSON and parameter
// param descriptions store them.

#include <quorvane/graph/param.h>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorvane {

// One value in its JSON form; a ramp with straight segments is written as
// {"keys": [...], "linear": true}, a map reference with all four members.
nlohmann::json paramValueJson(const ParamValue& value);

// Reads one value; numbers take the kind of specDefault (integer or number)
// when given. Throws GraphError naming the param, or the JSON library's type
// errors for members of a map or ramp object of the wrong type.
ParamValue parseParamValue(const nlohmann::json& value, const ParamValue* specDefault, const std::string& name);

// The set's values as one compact JSON object, members in name order.
std::string paramValuesJson(const ParamSet& params);

// A ramp given alone as text (brush profiles, node files).
Ramp parseRamp(const std::string& text);

}  // namespace quorvane
