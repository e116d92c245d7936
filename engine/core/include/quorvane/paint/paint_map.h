#pragma once

// Rules every painting operation on a scalp map shares: channel counts and
// masks, paint modes, gray and colour, texel rectangles and the clamped
// texture sampler.

#include <quorvane/foundation/rgba.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

class Texture;

// A half-open rectangle of texels; (0, 0, 0, 0) is the cleared one.
struct PixelRect {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    // Grows to cover other; an empty other changes nothing.
    void unite(const PixelRect& other);
};

inline bool operator==(const PixelRect& a, const PixelRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
inline bool operator!=(const PixelRect& a, const PixelRect& b) { return !(a == b); }

// (texel or vertex index, weight) pairs of one dab; no weight is exactly 0.
using BrushWeights = std::vector<std::pair<uint64_t, float>>;

using PaintMode = int32_t;
constexpr PaintMode kPaintReplace = 0;
constexpr PaintMode kPaintAdd = 1;
constexpr PaintMode kPaintSubtract = 2;
constexpr PaintMode kPaintClampMaximum = 3;

// "replace" (or empty), "add", "subtract", "clampMaximum" (or "clamp").
PaintMode parsePaintMode(std::string_view name);

// The current value combined with a brush value, in 0-1; an unknown mode
// replaces.
float combinePaintValue(float current, float brush, PaintMode mode);

// 1 for a gray map whatever is asked, else the mask's low four bits.
uint32_t effectiveChannelMask(int32_t channels, uint32_t mask);

// "r", "g", "b", "a" for bits 1, 2, 4, 8, in that order.
std::string channelMaskText(uint32_t mask);

// The letters of rgba in either case as a mask of 1 to 15 (r bit 0).
uint32_t parsePaintChannels(std::string_view text);

// Rec. 709 weights, not clamped.
inline float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Scalp maps hold 1 channel or 4: throws std::invalid_argument naming what.
void requireMapChannels(int32_t channels, std::string_view what);

// Throws std::invalid_argument for a UDIM tile set.
void requireSingleImage(const Texture& texture);

// The texture at (u, v), kept half a texel inside the border so that the
// wrapping bilinear filter never reaches the opposite edge.
Rgba sampleTextureRgba(const Texture& texture, float u, float v);
float sampleTextureGray(const Texture& texture, float u, float v);

// round(clamp(v, 0, 1) × 255), halves away from zero.
uint8_t mapByte(float value);

}  // namespace quorvane
