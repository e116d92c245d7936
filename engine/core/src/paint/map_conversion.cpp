/*
 * Moves scalp maps between two forms: values per vertex and texels of an image laid out by the
 * scalp's UVs. Going to a texture, each texel's root is evaluated by barycentric interpolation;
 * going back, the image is sampled at triangle corners and averaged per vertex. Reads of vertex
 * maps at a root fall back to a default when the root or map doesn't fit the scalp, while the
 * conversions throw on unusable input.
 */
#include <quorvane/paint/map_conversion.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include "paint/unit_value.h"

#include <algorithm>
#include <stdexcept>

namespace quorvane {

namespace {

// A root off the scalp may carry a negative face or one past the triangles; the sign is tested
// first because the cast would turn a negative face into a huge index.
bool onMesh(const ScalpMesh& scalp, const StrandRoot& root) {
    return root.face >= 0 && static_cast<std::size_t>(root.face) < scalp.triangles.size();
}

}  // namespace

float vertexMapValueAt(const std::vector<float>& values, const ScalpMesh& scalp, const StrandRoot& root) {
    // A map of the wrong length reads as 0 rather than being indexed out of range.
    if (!onMesh(scalp, root) || values.size() != scalp.points.size()) return 0.0f;
    const ScalpMesh::Triangle& t = scalp.triangles[root.face];
    // Barycentric blend: u weighs the second corner, v the third and the first takes the rest.
    // With corner values 0, 1, 2 and u 0.25, v 0.5 the result is 0.25 + 1.0 = 1.25.
    return (1.0f - root.u - root.v) * values[t[0]] + root.u * values[t[1]] + root.v * values[t[2]];
}

Rgba vertexMapColorAt(const std::vector<float>& values, int32_t channels, const ScalpMesh& scalp,
                      const StrandRoot& root) {
    // Any misfit gives opaque black, so a gray map passed with 4 channels fails the length test
    // and is not read past its end.
    if ((channels != 1 && channels != 4) || !onMesh(scalp, root) ||
        values.size() != static_cast<std::size_t>(channels) * scalp.points.size())
        return Rgba(0, 0, 0, 1);
    const ScalpMesh::Triangle& t = scalp.triangles[root.face];
    const float w[3] = {1.0f - root.u - root.v, root.u, root.v};
    float sum[4] = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const float* v = values.data() + static_cast<std::size_t>(t[k]) * channels;
        // A gray map is widened to r = g = b with alpha 1. As the corner weights sum to 1, the
        // blended alpha stays 1 too.
        const float c[4] = {v[0], channels == 1 ? v[0] : v[1], channels == 1 ? v[0] : v[2],
                            channels == 1 ? 1.0f : v[3]};
        for (int j = 0; j < 4; ++j) sum[j] += w[k] * c[j];
    }
    return Rgba(sum[0], sum[1], sum[2], sum[3]);
}

std::vector<float> vertexMapAtRoots(const std::vector<float>& values, const ScalpMesh& scalp,
                                    const std::vector<StrandRoot>& roots) {
    std::vector<float> out(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) out[i] = vertexMapValueAt(values, scalp, roots[i]);
    return out;
}

std::vector<float> textureGrayAtRoots(const Texture& texture, const ScalpMesh& scalp,
                                      const std::vector<StrandRoot>& roots) {
    // Both checks come before the roots are looked at, so an unusable image or scalp throws even
    // for an empty list. Single roots off the mesh just keep 0.
    requireSingleImage(texture);
    if (!scalp.hasUvs()) throw std::invalid_argument("the scalp has no UVs to read a texture map at");
    std::vector<float> out(roots.size(), 0.0f);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (!onMesh(scalp, roots[i])) continue;
        const Vec2f uv = scalp.uvAt(roots[i]);
        out[i] = unitValue(sampleTextureGray(texture, uv.x, uv.y));
    }
    return out;
}

std::shared_ptr<TexturePaint> textureFromVertexMap(const std::vector<float>& values, int32_t channels,
                                                   const ScalpMesh& scalp, int32_t width, int32_t height) {
    if (channels == 1) {
        // The length is checked here because the reader would silently return 0 for a mismatch and
        // bake a black texture.
        if (values.size() != scalp.points.size())
            throw std::invalid_argument("textureFromVertexMap: one value per scalp vertex");
        auto paint = std::make_shared<TexturePaint>(scalp, width, height, 0.0f);
        // The lambda borrows the map and scalp by reference and is used within this call. Values
        // are not clamped on this side, so 1.5 in the map reaches the reader's result as 1.5.
        paint->assign([&](const StrandRoot& root) {
            const float g = vertexMapValueAt(values, scalp, root);
            return Rgba(g, g, g, 1.0f);
        });
        return paint;
    }
    requireMapChannels(channels, "textureFromVertexMap");
    if (values.size() != 4 * scalp.points.size())
        throw std::invalid_argument("textureFromVertexMap: four values per scalp vertex");
    auto paint = std::make_shared<TexturePaint>(scalp, width, height, Rgba(0, 0, 0, 1));
    paint->assign([&](const StrandRoot& root) { return vertexMapColorAt(values, 4, scalp, root); });
    return paint;
}

std::shared_ptr<TexturePaint> textureFromVertexMap(const std::vector<float>& values, const ScalpMesh& scalp,
                                                   int32_t width, int32_t height) {
    return textureFromVertexMap(values, 1, scalp, width, height);
}

std::vector<float> vertexMapFromTexture(const Texture& texture, const ScalpMesh& scalp, int32_t channels) {
    requireMapChannels(channels, "vertexMapFromTexture");
    requireSingleImage(texture);
    if (!scalp.hasUvs()) throw std::invalid_argument("the scalp has no UVs to read a texture map at");
    const std::size_t n = scalp.points.size();
    // Sums and counts are kept per vertex because one vertex can have different UVs in different
    // triangles.
    std::vector<float> sum(n * channels, 0.0f);
    std::vector<uint32_t> count(n, 0);
    for (std::size_t t = 0; t < scalp.triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t v = static_cast<std::size_t>(scalp.triangles[t][k]);
            // Corner UVs are stored three per triangle in triangle order, so corner 2 of triangle
            // 4 is entry 14.
            const Vec2f& uv = scalp.cornerUvs[3 * t + k];
            if (channels == 1) {
                sum[v] += sampleTextureGray(texture, uv.x, uv.y);
            } else {
                const Rgba c = sampleTextureRgba(texture, uv.x, uv.y);
                sum[v * 4] += c.r;
                sum[v * 4 + 1] += c.g;
                sum[v * 4 + 2] += c.b;
                sum[v * 4 + 3] += c.a;
            }
            ++count[v];
        }
    }
    std::vector<float> out(n * channels, 0.0f);
    for (std::size_t v = 0; v < n; ++v) {
        if (count[v] == 0) {
            // A vertex no triangle uses has no UV to sample. It becomes 0 in a gray map and opaque
            // black in a color map, and the division by zero below is avoided.
            if (channels == 4) out[v * 4 + 3] = 1.0f;
            continue;
        }
        // Clamping follows averaging: corner samples 0.5 and 2 average to 1.25 and store 1, where
        // clamping first would give 0.75.
        for (int32_t c = 0; c < channels; ++c)
            out[v * channels + c] = unitValue(sum[v * channels + c] / static_cast<float>(count[v]));
    }
    return out;
}

}  // namespace quorvane
