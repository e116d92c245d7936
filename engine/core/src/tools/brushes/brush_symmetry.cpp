/*
 * Carries brush stamps, guide lists and seam lines to the other side of a scalp, either across an
 * axis plane or through the partner map of the mesh. The settings decide between the two once, in
 * a symmetry map, and the other functions follow that choice. A stamp is mirrored as a whole, with
 * its settings, so the caller can run the same stamping code a second time on the result. Where no
 * symmetry applies, the result is inactive or empty, or the input ids come back unchanged.
 */
#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/scalp_mirror.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace quorvane {

namespace {

float& coordinate(Vec3f& v, int32_t k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// Reflects across the plane where component k equals c: with c = 0.5 a coordinate of 2 becomes 2 *
// 0.5 - 2 = -1. An axis outside 0 to 2 leaves the point as it is.
Vec3f reflect(Vec3f p, int32_t k, float c) {
    if (k >= 0 && k <= 2) coordinate(p, k) = 2.0f * c - coordinate(p, k);
    return p;
}

}  // namespace

SymmetryMap symmetryMapOf(const BrushSettings& settings, const ScalpMesh* scalp) {
    SymmetryMap map;
    map.scalp = scalp;
    // Topology symmetry takes precedence over the axis. When the scalp is absent, has no triangles
    // or has no partnered points, the map is returned with neither kind set; it does not fall back
    // to the plane.
    if (!settings.topology_symmetry) {
        map.axis = settings.mirror_axis;
        map.center = settings.mirror_center;
        return map;
    }
    if (scalp == nullptr || scalp->triangles.empty()) return map;
    auto shared = ScalpMirror::of(*scalp);
    if (shared && shared->partnerCount() > 0) map.mirror = std::move(shared);
    return map;
}

BrushSettings mirroredBrushSettings(const BrushSettings& settings) {
    BrushSettings out = settings;
    // Reflection reverses the sense of a rotation, so the two twisting cases need the opposite
    // strength for both sides to turn as mirror images. Other modes keep their strength.
    if (settings.mode == BrushMode::Twist ||
        (settings.mode == BrushMode::ShapeTube && settings.tube_channel == TubePaintChannel::Twist))
        out.strength = -settings.strength;
    return out;
}

BrushWeightFunction mirroredWeight(const BrushWeightFunction& weight, int32_t axis, float center) {
    if (!weight) return {};
    // The query point is reflected back to the side where weight is defined. The function is
    // captured by copy, so the result does not depend on the caller's object, and an empty
    // function stays empty so that callers can still test for it.
    return [weight, axis, center](const Vec3f& p) { return weight(reflect(p, axis, center)); };
}

BrushReachFunction mirroredReach(const BrushReachFunction& reach, int32_t axis, float center) {
    if (!reach) return {};
    return [reach, axis, center](const Vec3f& lo, const Vec3f& hi) {
        const Vec3f a = reflect(lo, axis, center);
        const Vec3f b = reflect(hi, axis, center);
        // Reflection swaps the low and high ends along the axis, so the corners are sorted again:
        // with center 1, a span from 2 to 4 reflects to 0 and -2 and is passed on as -2 to 0.
        return reach(componentMin(a, b), componentMax(a, b));
    };
}

MirrorStamp mirrorStampOf(const BrushSettings& settings, const ScalpMesh* scalp, const Vec3f& centre, const Vec3f& drag,
                          const BrushWeightFunction& weight, const BrushReachFunction& reach) {
    MirrorStamp out;
    if (settings.topology_symmetry) {
        const SymmetryMap map = symmetryMapOf(settings, scalp);
        if (!map.mirror) return out;
        // Weight and reach stay empty in this branch, so the mirrored stamp falls back to the
        // plain radius around its own centre.
        out.active = true;
        out.centre = map.mirrorPoint(centre);
        out.drag = map.mirrorDirection(centre, drag);
    } else if (settings.mirror_axis >= 0 && settings.mirror_axis <= 2) {
        const int32_t k = settings.mirror_axis;
        const float c = settings.mirror_center;
        out.active = true;
        out.centre = reflect(centre, k, c);
        out.drag = drag;
        // Drag is a direction, so only its sign along the axis changes; the plane's position plays
        // no part.
        coordinate(out.drag, k) = -coordinate(out.drag, k);
        out.weight = mirroredWeight(weight, k, c);
        out.reach = mirroredReach(reach, k, c);
    } else {
        return out;
    }
    out.settings = mirroredBrushSettings(settings);
    return out;
}

std::vector<Vec3f> symmetrySeamLines(const ScalpMesh& scalp, const SymmetryMap& map, float lift) {
    std::vector<Vec3f> out;
    if (!map.active()) return out;
    const std::size_t pointCount = scalp.points.size();
    // Triangle indices are checked before they are used to read points, and a triangle with a bad
    // index is skipped.
    auto valid = [&](const ScalpMesh::Triangle& t) {
        for (int32_t i : t)
            if (i < 0 || static_cast<std::size_t>(i) >= pointCount) return false;
        return true;
    };
    auto liftOf = [&](const Vec3f& a, const Vec3f& b, const Vec3f& c) {
        const Vec3f n = cross(b - a, c - a);
        const float len = n.lengthWithoutOverflow();
        // A triangle without area has no normal; it gets no lift instead of a division by zero.
        return len > 0.0f ? n * (lift / len) : Vec3f();
    };
    if (!map.mirror) {
        const int32_t k = map.axis;
        for (const auto& t : scalp.triangles) {
            if (!valid(t)) continue;
            Vec3f corner[3] = {scalp.points[t[0]], scalp.points[t[1]], scalp.points[t[2]]};
            float d[3];
            for (int j = 0; j < 3; ++j) d[j] = coordinate(corner[j], k) - map.center;
            Vec3f crossings[2];
            int found = 0;
            for (int e = 0; e < 3 && found < 2; ++e) {
                const int a = e, b = (e + 1) % 3;
                // A corner on the plane counts as the positive side, so a triangle has either no
                // crossed edge or two. With distances 0, -1 and 1 the first edge crosses at
                // fraction 0, which is the corner itself, the second at 0.5, and the third has
                // both ends on the positive side.
                if ((d[a] >= 0.0f) == (d[b] >= 0.0f)) continue;
                crossings[found++] = corner[a] + (corner[b] - corner[a]) * (d[a] / (d[a] - d[b]));
            }
            if (found != 2) continue;
            const Vec3f offset = liftOf(corner[0], corner[1], corner[2]);
            out.push_back(crossings[0] + offset);
            out.push_back(crossings[1] + offset);
        }
        return out;
    }
    const ScalpMirror& mirror = *map.mirror;
    // The partner table is read by point index below, so it must belong to this scalp and have one
    // entry for each point.
    if (!mirror.matches(scalp) || mirror.partners.size() != pointCount) return out;
    std::set<std::pair<int32_t, int32_t>> seen;
    for (const auto& t : scalp.triangles) {
        if (!valid(t)) continue;
        const Vec3f offset = liftOf(scalp.points[t[0]], scalp.points[t[1]], scalp.points[t[2]]);
        for (int e = 0; e < 3; ++e) {
            const int32_t a = t[e], b = t[(e + 1) % 3];
            // A point that is its own partner lies on the seam, and an edge belongs to the seam
            // when both ends do.
            if (mirror.partners[a] != a || mirror.partners[b] != b) continue;
            // Neighbouring triangles share an edge in opposite directions; the ordered pair makes
            // it one key, so the edge is drawn once, with the lift of the first triangle met.
            if (!seen.insert({std::min(a, b), std::max(a, b)}).second) continue;
            out.push_back(scalp.points[a] + offset);
            out.push_back(scalp.points[b] + offset);
        }
    }
    return out;
}

std::vector<uint64_t> withMirrorGuides(const GuideHierarchy& h, const std::vector<uint64_t>& ids,
                                       const SymmetryMap& map) {
    if (!map.active() || ids.empty()) return ids;
    struct GroupRoots {
        std::vector<uint64_t> ids;
        std::vector<Vec3f> roots;
        std::unique_ptr<PointIndex> index;
    };
    // Roots are indexed separately for each group, so the mirror of a guide is looked for only
    // within its own group. Guides without points have no root and cannot be found as a mirror.
    std::map<int32_t, GroupRoots> groups;
    for (const HierarchyGuide& g : h.guides) {
        if (g.points.empty()) continue;
        GroupRoots& r = groups[g.group];
        r.ids.push_back(g.id);
        r.roots.push_back(g.points[0]);
    }
    for (auto& [group, r] : groups) r.index = std::make_unique<PointIndex>(r.roots);
    std::vector<uint64_t> out;
    std::unordered_set<uint64_t, IdHash> listed;
    // Keeps first-seen order and drops repeats and the id 0.
    auto append = [&](uint64_t id) {
        if (id != 0 && listed.insert(id).second) out.push_back(id);
    };
    for (uint64_t id : ids) {
        append(id);
        const HierarchyGuide* g = h.findGuide(id);
        if (g == nullptr || g->points.empty()) continue;
        const GroupRoots& r = groups[g->group];
        const Vec3f m = map.mirrorPoint(g->points[0]);
        const std::size_t nearest = r.index->nearestOne(m, nullptr);
        // The nearest root is taken however far it lies from the mirrored point. A guide on the
        // seam finds itself and is then listed once.
        if (nearest < r.ids.size()) append(r.ids[nearest]);
    }
    return out;
}

uint64_t mirrorGuideOf(const GuideHierarchy& h, uint64_t id, const SymmetryMap& map) {
    if (!map.active() || h.findGuide(id) == nullptr) return 0;
    const std::vector<uint64_t> both = withMirrorGuides(h, {id}, map);
    // The given id comes first and its mirror second. One entry means the guide is its own mirror
    // or has no points; in both cases its own id is returned.
    return both.size() > 1 ? both[1] : id;
}

}  // namespace quorvane
