#pragma once

// A whole stroke from world points for scripts: brush spheres of the brush's
// radius instead of a screen circle, a negative strength for the opposite
// action, refusals thrown; committed to the host as one edit.

#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <vector>

namespace quorvane {

class StrokeHost;

// The vertices or texels a map stroke changed, else 0. Throws
// std::invalid_argument "stroke points are finite numbers" before anything
// else when a point is not.
std::size_t scriptedStroke(StrokeHost& host, BrushToolSettings settings, const std::vector<Vec3f>& points);

}  // namespace quorvane
