#pragma once

// Fitting presets to a scalp's size.

#include <quorvane/vec.h>

#include <optional>
#include <vector>

namespace quorvane {

// The largest side of the points' axis-aligned box; none for no points or a
// side that is not positive (a single point, NaN coordinates).
std::optional<double> pointBounds(const std::vector<Vec3f>& points);

}  // namespace quorvane
