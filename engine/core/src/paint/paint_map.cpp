/*
 * Holds the value, channel and image rules that painting on scalp maps shares. Text is parsed into
 * a mode or a channel mask, combinePaintValue applies a mode to one value, and the samplers and
 * mapByte take a texture to colours, gray values and bytes. The functions keep no state between
 * calls. Text, channel counts and images that can't be used are refused with
 * std::invalid_argument.
 */
#include <quorvane/paint/paint_map.h>
#include <quorvane/image/texture.h>

#include "paint/unit_value.h"
#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

// Grows this rectangle to the box around both. Empty ones are skipped, since the corners of {0, 0,
// 0, 0} would otherwise drag {3, 4, 5, 6} out to the origin.
void PixelRect::unite(const PixelRect& other) {
    if (other.empty()) return;
    if (empty()) {
        *this = other;
        return;
    }
    x0 = std::min(x0, other.x0);
    y0 = std::min(y0, other.y0);
    x1 = std::max(x1, other.x1);
    y1 = std::max(y1, other.y1);
}

// Names are case-sensitive, and empty text means replace.
PaintMode parsePaintMode(std::string_view name) {
    if (name.empty() || name == "replace") return kPaintReplace;
    if (name == "add") return kPaintAdd;
    if (name == "subtract") return kPaintSubtract;
    if (name == "clampMaximum" || name == "clamp") return kPaintClampMaximum;
    throw std::invalid_argument("paint mode takes replace, add, subtract or clampMaximum");
}

namespace {
float clamp01(float v) { return unitValue(v); }
}  // namespace

float combinePaintValue(float current, float brush, PaintMode mode) {
    // A brush value that is not a number leaves the value as it is, in every
    // mode, the way clampMaximum keeps it.
    if (std::isnan(brush)) return current;
    switch (mode) {
        case kPaintAdd:
            return clamp01(current + brush);
        case kPaintSubtract:
            return clamp01(current - brush);
        case kPaintClampMaximum: {
            const float limit = clamp01(brush);
            // This mode only lowers: a brush of 0.4 turns 0.7 into 0.4 and leaves 0.3 alone. A NaN
            // current value compares false and is returned as it is.
            return limit < current ? limit : current;
        }
        // A mode outside the named ones also lands here and replaces.
        default:
            return clamp01(brush);
    }
}

// A gray map has just channel 0, so its mask is 1 whatever was asked for. Otherwise bits above the
// fourth are dropped: 0x1f becomes 15.
uint32_t effectiveChannelMask(int32_t channels, uint32_t mask) { return channels == 1 ? 1u : (mask & 15u); }

std::string channelMaskText(uint32_t mask) {
    std::string text;
    for (int c = 0; c < 4; ++c)
        if (mask & (1u << c)) text += "rgba"[c];
    return text;
}

// Bits are or-ed together, so order and repeats don't matter: "rrA" gives 1 | 8 = 9.
uint32_t parsePaintChannels(std::string_view text) {
    if (text.empty()) throw std::invalid_argument("name at least one channel of rgba");
    uint32_t mask = 0;
    for (const char ch : text) {
        const char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        int bit = -1;
        // Stopping at 4 keeps the literal's closing NUL from matching a NUL in the text.
        for (int c = 0; c < 4; ++c)
            if (lower == "rgba"[c]) bit = c;
        if (bit < 0) throw std::invalid_argument("channels are letters of rgba, not '" + std::string(text) + "'");
        mask |= 1u << bit;
    }
    return mask;
}

void requireMapChannels(int32_t channels, std::string_view what) {
    if (channels == 1 || channels == 4) return;
    throw std::invalid_argument(std::string(what) + ": a map has 1 channel (gray) or 4 (color)");
}

void requireSingleImage(const Texture& texture) {
    if (texture.isUdim())
        throw std::invalid_argument(
            "a scalp map is one image over UVs 0-1: UDIM tile sets can't be used as scalp maps");
}

Rgba sampleTextureRgba(const Texture& texture, float u, float v) {
    const float w = static_cast<float>(std::max(texture.width(), 1));
    const float h = static_cast<float>(std::max(texture.height(), 1));
    // The bounds are the centres of the border texels: a width of 4 keeps u within 0.125 to 0.875.
    // With a width of 1 both bounds are 0.5, so the clamp's range stays valid.
    u = std::clamp(u, 0.5f / w, 1.0f - 0.5f / w);
    v = std::clamp(v, 0.5f / h, 1.0f - 0.5f / h);
    return texture.sample(u, v);
}

float sampleTextureGray(const Texture& texture, float u, float v) {
    const Rgba c = sampleTextureRgba(texture, u, v);
    return luminance(c.r, c.g, c.b);
}

uint8_t mapByte(float value) {
    // NaN reads as 0 like the clamp's lower end.
    return detail::roundedInteger<uint8_t>(value * 255.0f, 0, 255);
}

}  // namespace quorvane
