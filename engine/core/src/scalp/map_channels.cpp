/*
 * Converts painted map values between gray (1 channel) and color (4 channels), and spreads
 * per-vertex values onto triangle corners. Both functions reject other channel counts through
 * requireChannels before they touch the data.
 */
#include <quorvane/scalp/map_channels.h>

#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

void requireChannels(const char* operation, int32_t channels) {
    if (channels != 1 && channels != 4)
        throw std::invalid_argument(std::string(operation) + ": a map has 1 channel (gray) or 4 (color)");
}

}  // namespace

std::vector<float> convertMapChannels(const std::vector<float>& values, int32_t from, int32_t to) {
    requireChannels("convertMapChannels", from);
    requireChannels("convertMapChannels", to);
    if (from == to) return values;
    // The division drops an incomplete last group: 10 values read as color give 2 pixels.
    const std::size_t n = values.size() / static_cast<std::size_t>(from);
    std::vector<float> out;
    out.reserve(n * static_cast<std::size_t>(to));
    for (std::size_t i = 0; i < n; ++i) {
        if (from == 1) {
            const float g = values[i];
            // Gray fills the three color channels unclamped, with alpha 1.
            out.insert(out.end(), {g, g, g, 1.0f});
        } else {
            const float* c = &values[i * 4];
            // Rec. 709 luminance; alpha plays no part. {2, 0, 0, 1} gives 0.4252, and the clamp to
            // 0..1 affects only this direction.
            const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
            out.push_back(std::min(1.0f, std::max(0.0f, y)));
        }
    }
    return out;
}

std::vector<Rgba> cornerColorsFromVertexMap(const std::vector<float>& values, const ScalpMesh& scalp,
                                            int32_t channels) {
    requireChannels("cornerColorsFromVertexMap", channels);
    const std::size_t c = static_cast<std::size_t>(channels);
    // The size must match all points, even those no triangle uses, because the lookup below
    // indexes by point number.
    if (values.size() != c * scalp.points.size())
        throw std::invalid_argument("cornerColorsFromVertexMap: one value per scalp vertex and channel");
    std::vector<Rgba> out;
    out.reserve(scalp.triangles.size() * 3);
    for (const auto& tri : scalp.triangles) {
        for (const int32_t corner : tri) {
            // A point shared by several triangles is repeated, once per corner.
            const float* v = &values[static_cast<std::size_t>(corner) * c];
            out.push_back(c == 1 ? Rgba(v[0], v[0], v[0], 1.0f) : Rgba(v[0], v[1], v[2], v[3]));
        }
    }
    return out;
}

}  // namespace quorvane
