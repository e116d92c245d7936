#pragma once

// Painting and smoothing vertex maps and textures dab by dab along a stroke,
// mirrored when the brush is symmetric, and the per-vertex maps of a groom's
// ScalpMaps.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/tools/brush_settings.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class TexturePaint;
struct BrushToolSettings;
struct ScalpMaps;
struct ScalpVertexNeighbors;

// What a dab paints on; owns nothing. The vertex map when `values` is set,
// else the texture.
struct MapCanvas {
    std::vector<float>* values = nullptr;
    const std::vector<float>* strokeStart = nullptr;
    const ScalpVertexNeighbors* neighbors = nullptr;  // null: no neighbours
    TexturePaint* texture = nullptr;
    int32_t channels = 1;
};

struct MapDab {
    bool smooth = false;
    bool fromStrokeStart = false;
    int32_t passes = 1;
    float amount = 1.0f;
    float strength = 1.0f;
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t channelMask = 15;
    PaintMode paintMode = kPaintReplace;
    BrushFalloff falloff;
    int32_t symmetryAxis = -1;
    float symmetryCenter = 0.0f;
    bool topologySymmetry = false;
    bool mirrorWeight = false;
};

// The most smoothing passes one dab makes, whatever the smooth strength.
inline constexpr int32_t kMostSmoothingPasses = 100;

MapDab makeMapDab(const BrushToolSettings& settings, const BrushSettings& brush, int32_t channels, bool ctrl,
                  float strokeStrength);
// The dab and its mirror image: the vertices or texels changed over every pass.
uint64_t paintMapDab(MapCanvas& canvas, const ScalpMesh& scalp, const MapDab& dab, const Vec3f& centre, float radius,
                     const BrushWeightFunction& weight, bool threadSafeWeight);
// Dabs a quarter radius apart (at least 0.0001) including the last point;
// segments of no finite length make none.
uint64_t paintMapStroke(MapCanvas& canvas, const ScalpMesh& scalp, const MapDab& dab, const std::vector<Vec3f>& path,
                        float radius);

// The named vertex map's values, or a black map of V x channels values
// (`resized` says an existing map had another size). A name with no vertex
// map (none at all, or a texture map's) starts black, so a paint stroke makes
// the map it names.
std::vector<float> vertexMapValues(const ScalpMaps& maps, const std::string& name, int32_t channels,
                                   std::size_t vertices, bool* resized = nullptr);
// Replaces a record of that name of either kind: a texture map's name becomes
// a vertex map.
ScalpMaps storeVertexMap(ScalpMaps maps, const std::string& name, std::vector<float> values, int32_t channels);
int32_t mapChannels(const ScalpMaps& maps, const std::string& name);

}  // namespace quorvane
