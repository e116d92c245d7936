#pragma once

// Presets, default graphs and new nodes fitted to a scalp's size: measuring
// values scale by the ratio of that size to the size they were authored at.

#include <quorvane/foundation/vec.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The size defaults and new nodes are authored at.
constexpr double kDefaultsScalpSize = 20.0;

// The largest side of the points' axis-aligned box; none for no points or a
// side that is not positive (a single point, NaN coordinates).
std::optional<float> pointBounds(const std::vector<Vec3f>& points);

// The preset fitted from its "size" to size, compact, "size" dropped.
// std::runtime_error when the text is not a JSON object.
std::string fitPresetJson(const std::string& presetText, std::optional<double> size);

// The default graph fitted from kDefaultsScalpSize to size, compact.
std::string defaultGraphJsonFor(std::optional<double> size = std::nullopt);

// The params with the measuring defaults they leave out written in, fitted
// from kDefaultsScalpSize to the groom size; given values stay as given.
// std::runtime_error "a node's params are a JSON object".
std::string fitNodeParamsJson(const std::string& type, const std::string& paramsText, std::optional<double> groomSize);

}  // namespace quorvane
