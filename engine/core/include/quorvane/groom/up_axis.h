#pragma once

// Turning a groom into the other up axis: every stored point and world-space
// direction a quarter turn about X, toward Y (x, z, -y) or toward Z
// (x, -z, y).

#include <quorvane/groom/groom_file.h>

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorvane {

// Turns the scalps, colliders, flat guides, transfer markers, the
// hierarchy's guide shapes and the graph's world-direction params, then sets
// upAxis. GroomFileError for an axis other than "Y" or "Z" and for hierarchy
// or graph JSON that does not parse; a failure changes nothing.
void convertUpAxis(GroomFile& file, const std::string& targetAxis);

// The world-direction params of a graph's nodes, Compound definitions down
// to depth 16 included; nodes whose type description (JSON) cannot be made are left.
void convertGraphUpAxis(nlohmann::json& graph, bool towardY, int depth);

}  // namespace quorvane
