#pragma once

// The description of node types that node editors, add-node menus and tools
// build their user interface from. Nothing here is read back.

#include <quorvane/graph/operator.h>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorvane {

// Every type of the built-in registry, in type-name order, as compact JSON.
std::string nodeSpecJson();

// One parameter's description as compact JSON.
std::string paramSpecJson(const ParamSpec& spec);

// One port; "optional" only where asked (inputs).
nlohmann::json portSpecJson(const PortSpec& port, bool withOptional);

// How many decimals a number field of the param shows (0 to 4); kind is the
// param's kind word ("int", "float", "vec3", ...).
int decimalsFor(const ParamSpec& spec, const std::string& kind);

}  // namespace quorvane
