/*
 * Turns brush settings into a dab and paints dabs and strokes onto a canvas, which is either a
 * vertex value array or a texture. A stroke spaces dabs along its path, each dab paints itself and
 * perhaps a mirrored copy, and both go through one routine that picks the canvas kind. Paint modes
 * that measure from the stroke's start need a snapshot or an open texture edit, which the stroke
 * sets up and takes down if the caller has not. The last functions read and store vertex maps by
 * name.
 */
#include <quorvane/tools/map_dab.h>

#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/scalp/map_channels.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/vertex_map_brush.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// Paints at one centre without mirroring. Vertex values win when the canvas has both kinds, and a
// canvas with neither returns 0. The result sums what the passes report, so a vertex touched by
// several passes can count more than once.
uint64_t paintOnce(MapCanvas& canvas, const ScalpMesh& scalp, const MapDab& dab, const Vec3f& c, float r,
                   const BrushWeightFunction& w, bool flag) {
    uint64_t n = 0;
    if (canvas.values != nullptr) {
        const BrushWeights weights = brushVertexWeights(scalp, c, r, w);
        ScalpVertexNeighbors none;
        const ScalpVertexNeighbors* neighbors = canvas.neighbors;
        if (neighbors == nullptr) {
            none.offsets.assign(scalp.points.size() + 1, 0);
            neighbors = &none;
        }
        for (int32_t pass = 0; pass < dab.passes; ++pass) {
            if (dab.smooth)
                n += smoothVertexMap(*canvas.values, canvas.channels, dab.channelMask, scalp, *neighbors, weights,
                                     dab.amount);
            else
                n += stampVertexMap(*canvas.values, canvas.channels, dab.channelMask, scalp, weights, dab.strength,
                                    dab.color, dab.paintMode, dab.fromStrokeStart ? canvas.strokeStart : nullptr);
        }
        return n;
    }
    if (canvas.texture != nullptr) {
        const BrushWeights weights = canvas.texture->brushTexelWeights(c, r, w, flag);
        for (int32_t pass = 0; pass < dab.passes; ++pass) {
            if (dab.smooth)
                n += canvas.texture->smoothTexels(weights, dab.amount, dab.channelMask);
            else
                n += canvas.texture->paintTexels(weights, dab.strength, dab.color, dab.channelMask, dab.paintMode,
                                                 dab.fromStrokeStart);
        }
    }
    return n;
}

}  // namespace

MapDab makeMapDab(const BrushToolSettings& settings, const BrushSettings& brush, int32_t channels, bool ctrl, float s) {
    MapDab dab;
    dab.smooth = brush.mode == BrushMode::Smooth;
    if (dab.smooth) {
        dab.fromStrokeStart = false;
        const float a = s * settings.smooth_strength;
        // The small subtraction keeps rounding just above a whole number from adding a pass. A
        // strength of 2.5 gives ceil(2.4999) = 3 passes of 0.8333, and a strength of 0 still gives
        // one pass, of amount 0. The bound is applied before the cast, since a huge float does not
        // fit an int32_t.
        const float c = std::ceil(a - 0.0001f);
        // Each pass moves a value at most all the way to its neighbours' mean
        // (the amount is clamped to 1 there), so passes past the bound would
        // only cost time: a script's smooth strength of 1e6 made every dab of
        // a stroke a million passes. A strength above it smooths as the bound.
        dab.passes = c >= 1.0f ? static_cast<int32_t>(std::min(c, static_cast<float>(kMostSmoothingPasses))) : 1;
        dab.amount = a / static_cast<float>(dab.passes);
    } else {
        dab.passes = 1;
        dab.amount = brush.strength;
        // Modes other than replace work from the values at the stroke's start, so overlapping dabs
        // of one stroke do not pile up.
        dab.fromStrokeStart = brush.paint_mode != kPaintReplace;
    }
    dab.strength = brush.strength;
    // Ctrl matters here just for four-channel maps. With another channel count the brush value
    // fills all four colour slots.
    if (channels == 4)
        dab.color = settings.paintColorFor(ctrl);
    else
        dab.color = {brush.value, brush.value, brush.value, brush.value};
    dab.channelMask = settings.paint_channels;
    dab.paintMode = brush.paint_mode;
    dab.falloff = brushFalloffOf(brush);
    dab.symmetryAxis = brush.mirror_axis;
    dab.symmetryCenter = brush.mirror_center;
    dab.topologySymmetry = brush.topology_symmetry;
    // By default a mirrored dab gets a plain sphere weight. A caller that shapes its own weight
    // function sets this to have that shape reflected instead.
    dab.mirrorWeight = false;
    return dab;
}

uint64_t paintMapDab(MapCanvas& canvas, const ScalpMesh& scalp, const MapDab& dab, const Vec3f& c, float r,
                     const BrushWeightFunction& w, bool f) {
    uint64_t n = paintOnce(canvas, scalp, dab, c, r, w, f);
    auto mirrored = [&](const Vec3f& other, const std::function<Vec3f(const Vec3f&)>& reflect) {
        // A centre on the mirror plane reflects onto itself, and a second dab there would paint it
        // twice. Written as a negation, the test also skips a NaN distance.
        if (!((other - c).length() > 1e-6f)) return;
        if (dab.mirrorWeight && w) {
            // A point near the mirrored centre is reflected back to the original side and weighed
            // there, so the brush's shape is mirrored along with its place.
            const BrushWeightFunction mw = [w, reflect](const Vec3f& p) { return w(reflect(p)); };
            n += paintOnce(canvas, scalp, dab, other, r, mw, f);
        } else {
            n += paintOnce(canvas, scalp, dab, other, r, sphereWeight(other, r, dab.falloff), true);
        }
    };
    // Topology symmetry takes precedence over the axis. An inactive map leaves the other centre
    // equal to c, so the distance test drops the second dab.
    if (dab.topologySymmetry) {
        BrushSettings only;
        only.topology_symmetry = true;
        const SymmetryMap map = symmetryMapOf(only, &scalp);
        const Vec3f other = map.active() ? map.mirrorPoint(c) : c;
        mirrored(other, [map](const Vec3f& p) { return map.mirrorPoint(p); });
    } else if (dab.symmetryAxis >= 0) {
        const int32_t k = dab.symmetryAxis;
        const float center = dab.symmetryCenter;
        auto reflect = [k, center](Vec3f p) {
            // Reflection across the plane at center: with center 1, a coordinate of 3 becomes -1.
            // An axis above 2 changes nothing, so no mirrored dab follows.
            if (k == 0) p.x = 2.0f * center - p.x;
            if (k == 1) p.y = 2.0f * center - p.y;
            if (k == 2) p.z = 2.0f * center - p.z;
            return p;
        };
        mirrored(reflect(c), reflect);
    }
    return n;
}

uint64_t paintMapStroke(MapCanvas& canvas, const ScalpMesh& scalp, const MapDab& dab, const std::vector<Vec3f>& path,
                        float r) {
    if (path.empty()) return 0;
    std::vector<float> start;
    // A snapshot is taken just when the canvas has none. A caller painting one stroke over several
    // calls can supply its own, and then it is kept. The pointer set here refers to a local
    // vector, so it must be cleared on every way out.
    const bool ownStart = dab.fromStrokeStart && canvas.values != nullptr && canvas.strokeStart == nullptr;
    if (ownStart) {
        start = *canvas.values;
        canvas.strokeStart = &start;
    }
    // The texture counterpart of the snapshot: an edit the caller is already recording is left for
    // the caller to end.
    const bool ownEdit =
        dab.fromStrokeStart && canvas.values == nullptr && canvas.texture != nullptr && !canvas.texture->recording();
    if (ownEdit) canvas.texture->beginEdit();

    // A zero or NaN radius would space the dabs without bound.
    float step = r * 0.25f;
    if (!(step >= 0.0001f)) step = 0.0001f;
    uint64_t total = 0;
    auto dabAt = [&](const Vec3f& q) {
        total += paintMapDab(canvas, scalp, dab, q, r, sphereWeight(q, r, dab.falloff), true);
    };
    try {
        // Each dab is made as it is painted: a stroke holds one at a time,
        // however many its path spaces out.
        dabAt(path[0]);
        // A segment with a non-finite end or length is skipped without ending the stroke, so later
        // segments still paint.
        for (std::size_t i = 1; i < path.size(); ++i) {
            const Vec3f segment = path[i] - path[i - 1];
            const float d = segment.length();
            if (!std::isfinite(d) || !isFinite(path[i - 1])) continue;
            // With radius 1 the step is 0.25, so a segment of length 1 gets dabs at 1/4, 2/4, 3/4
            // and 4/4. Its start is left to the first dab or the segment before. A repeated point
            // has length 0 and still gets one dab.
            const double k = std::max(1.0, std::ceil(static_cast<double>(d) / static_cast<double>(step)));
            // More dabs than this could not be painted in time.
            if (k > 4294967295.0) continue;
            const std::size_t n = static_cast<std::size_t>(k);
            for (std::size_t j = 1; j <= n; ++j)
                dabAt(path[i - 1] + segment * (static_cast<float>(j) / static_cast<float>(n)));
        }
    } catch (...) {
        // Painting may throw midway. The canvas must not keep a pointer to the dying local vector,
        // nor the texture an edit this call opened.
        if (ownStart) canvas.strokeStart = nullptr;
        if (ownEdit) canvas.texture->endEdit();
        throw;
    }
    if (ownStart) canvas.strokeStart = nullptr;
    if (ownEdit) canvas.texture->endEdit();
    return total;
}

std::vector<float> vertexMapValues(const ScalpMaps& maps, const std::string& name, int32_t channels,
                                   std::size_t vertices, bool* resized) {
    std::vector<float> values;
    const auto it = maps.maps.find(name);
    if (it != maps.maps.end() && it->second.kind == "vertices") values = it->second.values;
    if (resized != nullptr) *resized = false;
    if (values.size() != vertices * static_cast<std::size_t>(channels)) {
        // Reports true just when stored vertex values exist but their count does not fit. A
        // missing map or one of another kind also yields fresh values, but reports false.
        if (resized != nullptr) *resized = !values.empty();
        // The blank map starts as one channel of zeros and is then converted, so the extra
        // channels get the converter's defaults: one vertex in four channels reads 0, 0, 0, 1.
        values = convertMapChannels(std::vector<float>(vertices, 0.0f), 1, channels);
    }
    return values;
}

// Works on its own copy of the maps and returns it, so a caller's set changes just when it assigns
// the result. An entry of the same name is replaced whole, even if it was a texture map.
ScalpMaps storeVertexMap(ScalpMaps maps, const std::string& name, std::vector<float> values, int32_t channels) {
    ScalpMap map;
    map.kind = "vertices";
    map.values = std::move(values);
    map.channels = channels;
    maps.maps[name] = std::move(map);
    return maps;
}

// Any stored count other than 4 reads as 1, as does a missing map.
int32_t mapChannels(const ScalpMaps& maps, const std::string& name) {
    const auto it = maps.maps.find(name);
    return it != maps.maps.end() && it->second.channels == 4 ? 4 : 1;
}

}  // namespace quorvane
