#pragma once

// The shapes the tool table builds its input schemas from; add_guides also
// checks a guide's own tube against objectSchema(tubeProperties(), {}).

#include "mcp_tools.h"

#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane::cli {

// {"type": type, "description": text}
nlohmann::json typedProperty(const std::string& type, const std::string& text);
// A string out of the choices, in the order given.
nlohmann::json choiceProperty(const std::vector<std::string>& choices, const std::string& text);
// One number, or a list of numbers.
nlohmann::json numberOrListProperty(const std::string& text);
// Three numbers; no description.
nlohmann::json pointProperty();
// An object of those properties (none when not an object), nothing else
// allowed; "required" only when some are.
nlohmann::json objectSchema(const nlohmann::json& properties, const std::vector<std::string>& required);
// A guide tube's "shape", "width", "aspect" and "twist_degrees".
nlohmann::json tubeProperties();

}  // namespace quorvane::cli
