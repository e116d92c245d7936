/*
 * Adds weighted layers of point corrections to posed guides, and records new corrections from
 * sculpted ones. Offsets are stored in each guide's own frames and divided by groomScale. apply
 * goes from the shallowest group depth to the deepest and re-evaluates descendants after each, so
 * a guide is corrected on top of its ancestors' corrections. record inverts this one depth at a
 * time, writing to one layer that its next call of apply already reads.
 */
#include <quorvane/guides/correctives.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/id_hash.h>

#include <stdexcept>
#include <unordered_map>

namespace quorvane {

// The set merges guides named by several layers, and the map hands depths to apply in ascending
// order, which apply depends on.
std::map<int32_t, std::vector<uint64_t>> Correctives::activeGuidesByDepth(const GuideHierarchy& h,
                                                                          double seconds) const {
    std::set<uint64_t> ids;
    for (const CorrectiveLayer& l : layers) {
        if (!l.enabled || !(l.weightAt(seconds) > 0.0f)) continue;
        for (const auto& entry : l.offsets) ids.insert(entry.first);
    }
    std::map<int32_t, std::vector<uint64_t>> byDepth;
    const std::unordered_map<int32_t, int32_t, IdHash> depths = h.groupDepths();
    const auto depthOf = [&depths](int32_t group) {
        auto found = depths.find(group);
        // A group without a known depth sorts ahead of depth 0.
        return found == depths.end() ? -1 : found->second;
    };
    for (uint64_t id : ids) {
        const HierarchyGuide* g = h.findGuide(id);
        if (g != nullptr) byDepth[depthOf(g->group)].push_back(id);
    }
    return byDepth;
}

void Correctives::apply(GuideHierarchy& h, double seconds, const ScalpMesh* scalp,
                        const std::set<uint64_t>* skip) const {
    const float s = h.groomScale;
    for (const auto& [depth, ids] : activeGuidesByDepth(h, seconds)) {
        std::vector<uint64_t> changed;
        for (uint64_t id : ids) {
            if (skip != nullptr && skip->count(id) != 0) continue;
            const HierarchyGuide* g = h.findGuide(id);
            if (g == nullptr || g->points.size() < 2) continue;
            const std::size_t n = g->points.size();
            // Frames and points are read once, before any layer is added, so the layers sum in the
            // same frames. record counts on this when it subtracts the other layers.
            const std::vector<Frame> frames = g->frames();
            std::vector<Vec3f> points = g->points;
            bool corrected = false;
            for (const CorrectiveLayer& l : layers) {
                const float w = l.weightAt(seconds);
                if (!(w > 0.0f)) continue;
                auto found = l.offsets.find(id);
                if (found == l.offsets.end()) continue;
                corrected = true;
                const std::vector<Vec3f>& offsets = found->second;
                // Points beyond the stored offsets stay as posed. With groomScale 2 and weight
                // 0.5, an offset of 1 along a frame axis moves the point by 1.
                for (std::size_t i = 0; i < n && i < offsets.size(); ++i)
                    points[i] += frames[i].toWorld(offsets[i] * s) * w;
            }
            if (corrected) {
                h.replacePoints(id, std::move(points));
                changed.push_back(id);
            }
        }
        // Descendants must follow before the next depth reads their points and frames.
        if (!changed.empty()) h.evaluateDescendants(scalp, changed);
    }
}

// Returns the ids it wrote, shallower depths first. The named layer is created at this time if
// there is none.
std::vector<uint64_t> Correctives::record(const std::string& name, const GuideHierarchy& posed,
                                          const GuideHierarchy& sculpted, double seconds, const ScalpMesh* scalp) {
    std::size_t li = layers.size();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].name == name) {
            li = i;
            break;
        }
    }
    if (li == layers.size()) {
        CorrectiveLayer fresh;
        fresh.name = name;
        fresh.time = seconds;
        layers.push_back(std::move(fresh));
    }
    const float w = layers[li].weightAt(seconds);
    // The offsets are divided by this weight below, so a tiny one would blow them up: at 0.001
    // they are already a thousand times the visible move.
    if (w < 0.001f)
        throw std::invalid_argument("corrective layer '" + name +
                                    "' has no weight on this frame: raise its weight (and key it) to sculpt here");

    const float inv = 1.0f / posed.groomScale;
    const int32_t deepest = posed.maxDepth();
    std::vector<uint64_t> result;
    const std::unordered_map<int32_t, int32_t, IdHash> sculptedDepths = sculpted.groupDepths();
    for (int32_t depth = 0; depth <= deepest; ++depth) {
        // Rebuilt for each depth so that it includes what was just stored for the ancestors. A
        // child that merely followed its sculpted parent then matches and is not recorded.
        GuideHierarchy applied = posed;
        apply(applied, seconds, scalp, nullptr);
        std::set<uint64_t> moved;
        for (const HierarchyGuide& x : sculpted.guides) {
            auto known = sculptedDepths.find(x.group);
            if ((known == sculptedDepths.end() ? -1 : known->second) != depth) continue;
            const HierarchyGuide* a = applied.findGuide(x.id);
            // Guides with differing point counts cannot be compared point by point and are passed
            // over.
            if (a == nullptr || a->points.size() != x.points.size()) continue;
            // The tolerance is relative: a guide of length 10 must have a point more than 0.001
            // away to count as moved.
            const float tolerance = polylineLength(a->points.data(), a->points.size()) * 1e-4f;
            for (std::size_t j = 0; j < x.points.size(); ++j) {
                if ((x.points[j] - a->points[j]).length() > tolerance) {
                    moved.insert(x.id);
                    break;
                }
            }
        }
        if (moved.empty()) continue;
        GuideHierarchy bare = posed;
        // The moved guides are left without corrections from any layer, while their ancestors keep
        // theirs. This is the base the sculpted points are measured from.
        apply(bare, seconds, scalp, &moved);
        for (uint64_t id : moved) {
            const HierarchyGuide* o = bare.findGuide(id);
            const HierarchyGuide* x = sculpted.findGuide(id);
            if (o == nullptr || x == nullptr) continue;
            const std::vector<Frame> frames = o->frames();
            const std::size_t n = o->points.size();
            std::vector<Vec3f>& stored = layers[li].offsets[id];
            // Earlier offsets of this guide in the layer are replaced, not added to.
            stored.resize(n);
            for (std::size_t j = 0; j < n && j < x->points.size(); ++j) {
                Vec3f v = frames[j].toLocal(x->points[j] - o->points[j]) * inv;
                for (std::size_t r = 0; r < layers.size(); ++r) {
                    if (r == li) continue;
                    const float rw = layers[r].weightAt(seconds);
                    if (!(rw > 0.0f)) continue;
                    auto other = layers[r].offsets.find(id);
                    if (other == layers[r].offsets.end() || other->second.size() <= j) continue;
                    // Takes out what the other layers already contribute. If 3 is needed and
                    // another layer holds 2 at weight 0.5, 2 remains; with w = 0.5 this layer
                    // stores 4, and apply adds 2 + 1 = 3 again.
                    v -= other->second[j] * rw;
                }
                stored[j] = v / w;
            }
            result.push_back(id);
        }
    }
    return result;
}

}  // namespace quorvane
