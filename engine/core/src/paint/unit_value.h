#pragma once

// Map values live in 0 to 1. std::clamp hands a NaN back unchanged, so a NaN
// texel of an image or a NaN sum would stay in the map; here it reads as 0,
// the value the map's 8-bit images already show for it (mapByte) and the
// value a blank map starts from.

namespace quorvane {

inline float unitValue(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace quorvane
