/*
 * Spreads one named guide attribute over a scalp by scattered interpolation. The vertex map and
 * texture forms only gather query positions and hand them to the point query, which builds one
 * sample per guide that has points. Samples and queries both prefer the rest pose, so distances
 * are measured in the same space.
 */
#include <quorvane/paint/guide_layers.h>

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/interpolate_scattered.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/paint/texture_paint.h>

#include "paint/unit_value.h"

#include <algorithm>

namespace quorvane {

std::vector<float> guideLayerAtPoints(const GuideSet& guides, const std::string& name, const ScalpMesh* scalp,
                                      const std::vector<Vec3f>& queries) {
    std::vector<Vec3f> positions;
    std::vector<float> values;
    // Without a scalp the count is 0, so the face test below fails for every guide and each sample
    // sits at its guide's first point.
    const std::size_t triangles = scalp ? scalp->triangles.size() : 0;
    for (const Guide& guide : guides.guides) {
        if (guide.points.empty()) continue;
        const bool onScalp = guide.root.face >= 0 && static_cast<std::size_t>(guide.root.face) < triangles;
        positions.push_back(onScalp ? scalp->restPositionOr(guide.root, guide.points[0]) : guide.points[0]);
        // A guide lacking the attribute still becomes a sample, so it pulls nearby results towards
        // 0.
        const auto value = guide.attributes.find(name);
        values.push_back(value == guide.attributes.end() ? 0.0f : value->second);
    }
    return interpolateScattered(positions, values, queries);
}

std::vector<float> guideLayerToVertexMap(const GuideSet& guides, const std::string& name, const ScalpMesh& scalp) {
    return guideLayerAtPoints(guides, name, &scalp, restPointsOrPoints(scalp));
}

std::unique_ptr<TexturePaint> guideLayerToTexture(const GuideSet& guides, const std::string& name,
                                                  const ScalpMesh& scalp, int32_t width, int32_t height) {
    auto paint = std::make_unique<TexturePaint>(scalp, width, height, 0.0f);
    const TexelTable& table = *paint->texelTable();
    std::vector<Vec3f> positions;
    // Remembers which texel each packed position came from, since uncovered texels are left out.
    std::vector<std::size_t> pixels;
    for (int32_t y = 0; y < table.height; ++y) {
        for (int32_t x = 0; x < table.width; ++x) {
            const std::size_t texel = static_cast<std::size_t>(y) * static_cast<std::size_t>(table.width) + x;
            if (table.kinds[texel] == static_cast<uint8_t>(TexelKind::None)) continue;
            positions.push_back(scalp.restPositionOr(table.roots[texel], table.positions[texel]));
            pixels.push_back(texel);
        }
    }
    const std::vector<float> values = guideLayerAtPoints(guides, name, &scalp, positions);
    std::vector<float>& out = paint->mutableValues();
    // Clamped here only: a guide value of 2 gives 1 in a texture but stays 2 in a vertex map.
    for (std::size_t i = 0; i < pixels.size(); ++i) out[pixels[i]] = unitValue(values[i]);
    return paint;
}

}  // namespace quorvane
