#pragma once

// The check a tool call's arguments pass before its handler runs.

#include <quorvane/platform/json.h>

namespace quorvane::cli {

// The arguments without their null members, or a ToolError naming the first
// unknown, missing or mistyped argument. Only the top level of the schema is
// enforced ("properties", "required", each argument's "type" and "enum");
// handlers check inside arrays and objects themselves.
nlohmann::json checkArguments(const nlohmann::json& inputSchema, const nlohmann::json& arguments);

}  // namespace quorvane::cli
