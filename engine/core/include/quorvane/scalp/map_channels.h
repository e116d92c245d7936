#pragma once

// Gray (one channel) and colour (r, g, b, a) forms of painted vertex maps.

#include <quorvane/foundation/rgba.h>

#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;

// Gray g becomes (g, g, g, 1); colour becomes its Rec. 709 luminance clamped
// to [0, 1]; a trailing partial group is dropped. Throws std::invalid_argument
// for a channel count other than 1 or 4.
std::vector<float> convertMapChannels(const std::vector<float>& values, int32_t from, int32_t to);

// One colour per triangle corner from a vertex map of channels values per
// scalp point. Throws std::invalid_argument for another channel count or
// value count.
std::vector<Rgba> cornerColorsFromVertexMap(const std::vector<float>& values, const ScalpMesh& scalp, int32_t channels);

}  // namespace quorvane
