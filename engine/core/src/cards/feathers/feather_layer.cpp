/*
 * Turns a strand's points into samples for ribbon building, each with a position, a frame, a
 * radius and a length fraction v, and gathers the names of layer groups. Frames start from the
 * scalp normal where one can be had and are carried along the strand with minimal rotation. The
 * caller supplies the frame and length buffers, which can be reused from strand to strand.
 */
#include <quorvane/cards/feather_layer.h>

#include <quorvane/foundation/frame.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>

namespace quorvane {

// The strand needs at least two points, since p[1] is read unchecked, and out must have room for
// one sample per point.
void sampleStrandFrames(const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                        const StrandMeshSettings& settings, std::vector<Frame>& frames, std::vector<float>& lengths,
                        FrameSample* out) {
    const std::size_t begin = strands.strandBegin(strand);
    const std::size_t n = strands.strandBegin(strand + 1) - begin;
    const Vec3f* p = strands.strandPoints(strand);
    const Vec3f first = p[1] - p[0];
    const float firstLength = first.length();
    const Vec3f d = firstLength > 0.0f ? first / firstLength : Vec3f(0.0f, 0.0f, 0.0f);
    Vec3f up = anyPerpendicular(d);
    // The scalp's normal makes the binormal, along which ribbons spread, lie
    // along the skin at the root.
    if (scalp && strand < strands.roots().size()) {
        const StrandRoot& root = strands.roots()[strand];
        if (scalp->contains(root)) {
            const Vec3f normal = scalp->normalAt(root);
            // A normal far shorter than unit length gives no direction, so the perpendicular
            // chosen above stays.
            if (normal.length() > 0.5f) up = normal;
        }
    }
    rotationMinimizingFramesInto(p, n, up, frames);
    lengths.resize(n);
    lengths[0] = 0.0f;
    for (std::size_t j = 1; j < n; ++j) lengths[j] = lengths[j - 1] + (p[j] - p[j - 1]).length();
    // A strand of zero length divides by 1 instead, leaving v at 0 throughout.
    const float total = lengths[n - 1] > 0.0f ? lengths[n - 1] : 1.0f;
    const std::vector<float>& widths = strands.widths();
    for (std::size_t j = 0; j < n; ++j) {
        const float w = begin + j < widths.size() ? widths[begin + j] : 1.0f;
        FrameSample& s = out[j];
        s.position = p[j];
        s.tangent = frames[j].tangent;
        s.normal = frames[j].normal;
        s.binormal = frames[j].binormal;
        s.radius = 0.5f * std::max(settings.minWidth, w * settings.widthScale);
        s.v = lengths[j] / total;
    }
}

// Null layers, ids of 0 or less and empty names are skipped; emplace keeps the first name when
// layers share an id.
std::map<int32_t, std::string> layerGroupNames(const std::vector<std::shared_ptr<const FeatherLayer>>& layers) {
    std::map<int32_t, std::string> names;
    for (const auto& layer : layers)
        if (layer && layer->groupId > 0 && !layer->groupName.empty()) names.emplace(layer->groupId, layer->groupName);
    return names;
}

}  // namespace quorvane
