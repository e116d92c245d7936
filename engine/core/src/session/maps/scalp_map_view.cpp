// A painted map or a guide layer as the scalp shows it, with a version that
// moves only when what is shown changes.

#include <quorvane/session/groom_session.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/image/texture.h>

#include "painted_map_view.h"
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/interpolate_scattered.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>

namespace quorvane {

// With no levels or no values the same pointer comes back uncopied. Otherwise the values must hold
// the given number of channels for each cage point.
std::shared_ptr<const std::vector<float>> refineMapValues(std::shared_ptr<const std::vector<float>> values,
                                                          int32_t levels, const ScalpMesh& cage, int32_t channels) {
    if (levels <= 0 || !values) return values;
    const auto plan = SubdivisionPlan::of(cage, levels);
    return std::make_shared<const std::vector<float>>(plan->refineValues(*values, channels));
}

// Any kind but vertices is shown as a texture. For vertices a live stroke of the right size wins
// over the stored values, which go through the cache.
void paintedMapView(ScalpMapView& view, const ScalpMap& map, const PaintedMapInputs& in, MapViewCache& cache) {
    view.kind = map.kind;
    view.channels = map.channels == 4 ? 4 : 1;
    // The channel enters the version only for a four-channel map; for a single-channel map
    // choosing another one changes nothing shown.
    const uint64_t c = hashCombineString(0x2149acd4e3c45d3aull, view.channels == 4 ? view.channel : std::string());
    const ScalpMesh& scalp = *in.scalp;
    if (map.kind != "vertices") {
        {
            // The inner block ends the scope as soon as the path is resolved.
            ResolverScope scope(in.resolver && *in.resolver ? in.resolver : nullptr);
            view.texture = resolvePath(map.texture);
        }
        // Stays 0 unless this map has a live preview, so the serial of a stroke on another map
        // leaves this version alone.
        uint64_t serial = 0;
        if (in.live && in.liveTexture) {
            view.textureImage = in.liveTexture;
            serial = in.previewSerial;
        }
        uint64_t version =
            hashCombine(hashCombineString(0xf4c4af924af6d9f6ull, view.texture), imageFileStamp(view.texture));
        version = hashCombine(version, hashCombine(serial, scalp.contentHash));
        view.version = hashCombine(version, c);
        return;
    }
    const bool liveValues = in.live && in.liveValues;
    const uint64_t k = hashCombine(hashCombine(hashCombineString(0x2bcf85a093fa75e2ull, view.name), in.mapsHash),
                                   liveValues ? in.previewSerial : 0);
    const ScalpMesh& cage = in.cage ? *in.cage : scalp;
    const int32_t levels = scalp.subdivisionLevel;
    // Values are kept per cage point, before subdivision: 100 points with 4 channels need 400
    // floats.
    const std::size_t expected = cage.points.size() * static_cast<std::size_t>(view.channels);
    if (liveValues && in.liveValues->size() == expected) {
        // A stroke's values change every call: never cached.
        view.values = refineMapValues(in.liveValues, levels, cage, view.channels);
    } else if (map.values.size() == expected) {
        // The key takes the topology hash and not the content hash, so a scalp whose content hash
        // alone changes reuses the refined values while the version below still moves.
        const uint64_t k2 = hashCombine(k, scalp.topologyHash);
        if (k2 != cache.key || !cache.values) {
            cache.values =
                refineMapValues(std::make_shared<const std::vector<float>>(map.values), levels, cage, view.channels);
            cache.key = k2;
        }
        view.values = cache.values;
    } else {
        view.kind.clear();  // the values do not fit this scalp
    }
    view.version = hashCombine(hashCombine(k, scalp.contentHash), c);
}

// A painted map hides a guide layer of the same name. An empty name, a missing scalp or an unknown
// name gives a view with no values, and an unknown channel becomes rgb.
ScalpMapView GroomSession::scalpMapView(const std::string& name, const std::string& channel) {
    ScalpMapView view;
    view.name = name;
    view.channel = channel == "r" || channel == "g" || channel == "b" || channel == "a" ? channel : "rgb";
    if (name.empty() || !evaluatedScalp_) return view;
    const ScalpMesh& scalp = *evaluatedScalp_;

    const auto painted = scalpMaps_.maps.find(name);
    if (painted != scalpMaps_.maps.end()) {
        PaintedMapInputs in;
        in.scalp = evaluatedScalp_;
        in.cage = cage_;
        in.mapsHash = scalpMapsHash_;
        in.live = name == previewMapName_;
        in.liveValues = previewVertexValues_;
        in.liveTexture = previewTexture_;
        in.previewSerial = previewSerial_;
        in.resolver = pathResolver_ && *pathResolver_ ? pathResolver_.get() : nullptr;
        // The cache is a local copy of two members that guide layers use as well, so the result
        // must be written back, and only the last values computed are kept.
        MapViewCache cache{mapViewKey_, mapViewValues_};
        paintedMapView(view, painted->second, in, cache);
        mapViewKey_ = cache.key;
        mapViewValues_ = std::move(cache.values);
        return view;
    }
    // Not a painted map: perhaps a guide layer of the active hierarchy.
    const auto& hierarchy = activeHierarchy_;
    if (!hierarchy) return view;
    const std::vector<std::string> layers = hierarchy->attributeNames();
    if (std::find(layers.begin(), layers.end(), name) == layers.end()) return view;
    view.kind = "guides";
    const std::set<int32_t> deepest = hierarchy->deepestGroups();
    // The key takes in the position and value of each guide that contributes, so moving one or
    // changing its attribute forces a new interpolation below, while an unchanged set reuses the
    // old result.
    uint64_t key = hashCombine(hashCombineString(hash64(0x5ca1cc), name), scalp.contentHash);
    std::vector<Vec3f> positions;
    std::vector<float> values;
    const std::size_t triangles = scalp.triangles.size();
    for (const HierarchyGuide& guide : hierarchy->guides) {
        if (deepest.count(guide.group) == 0 || guide.points.size() < 2) continue;
        // A root face outside the triangle list falls back to the guide's first point, which the
        // size test above guarantees.
        const Vec3f p = guide.root.face >= 0 && static_cast<std::size_t>(guide.root.face) < triangles
                            ? scalp.restPositionOr(guide.root, guide.points[0])
                            : guide.points[0];
        float v = 0.0f;
        // A guide without an effective value still takes part, as a sample of 0.
        if (!hierarchy->effectiveAttribute(&guide, name, &v)) v = 0.0f;
        key = hashCombineFloat(hashCombineFloat(hashCombineFloat(hashCombineFloat(key, p.x), p.y), p.z), v);
        positions.push_back(p);
        values.push_back(v);
    }
    key = hashCombine(key, positions.size());
    if (key != mapViewKey_ || !mapViewValues_) {
        mapViewValues_ = std::make_shared<const std::vector<float>>(
            interpolateScattered(positions, values, restPointsOrPoints(scalp)));
        mapViewKey_ = key;
    }
    view.values = mapViewValues_;
    view.version = key;
    return view;
}

}  // namespace quorvane
