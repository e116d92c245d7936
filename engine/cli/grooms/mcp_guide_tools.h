#pragma once

// Handlers of the guide tools (add, list, tube shaping, scalp sampling) and
// the readers they share.

#include "mcp_tools.h"

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/vec.h>

#include <quorvane/platform/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class ScalpMesh;
}

namespace quorvane::cli {

// The stored hierarchy, at the session's groom scale when that is set.
GuideHierarchy groomHierarchy(Groom& groom);
// The evaluated scalp; ToolError "the groom has no scalp" without triangles.
std::shared_ptr<const ScalpMesh> requireScalp(Groom& groom);
Vec3f groomUpVector(const Groom& groom);
// Three finite numbers; ToolError naming the value otherwise.
Vec3f readVec3(const nlohmann::json& value, const std::string& name);
// The profile with what the object gives of shape, width, aspect and twist.
TubeProfile applyTubeArguments(const nlohmann::json& arguments, TubeProfile tube, const GuideHierarchy& hierarchy);
// Each value times scale, to 4 decimals.
nlohmann::json numberListJson(const std::vector<float>& values, double scale);

// The scalp sampler's random numbers: splitmix64 seeded from "quorvane".
class ScalpSampleRandom {
public:
    double next();

private:
    uint64_t state_ = 0x71756F7276616E65ull;
};

ToolResult addGuidesTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult getGuidesTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult setTubeTool(McpTools& tools, const nlohmann::json& arguments);
ToolResult sampleScalpTool(McpTools& tools, const nlohmann::json& arguments);

}  // namespace quorvane::cli
