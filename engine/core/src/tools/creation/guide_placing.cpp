/*
 * Makes new guides on a scalp from a single surface point, a path of points or a drawn stroke. The
 * public functions resolve the target group, check that the guide fits in memory, build its
 * points, derive a tube, add the guide to the hierarchy and evaluate that guide's subtree. When
 * matching is on, existing guides near the root lend segment count, shape, attributes and tube,
 * weighted by closeness. The hierarchy is the shared state: helpers read it first and it changes
 * late, except that a missing group is created before the points are built. That group stays if a
 * later step throws.
 */
#include <quorvane/tools/guide_placing.h>

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Borrows a guide from the hierarchy, so a list of these is used up before any guide is added. The
// distance is from root to root, and it can hold a ratio instead of a square for very distant
// guides (see nearestGuides).
struct Neighbor {
    const HierarchyGuide* guide = nullptr;
    float distanceSquared = 0.0f;
};

float squaredDistance(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = a - b;
    return dot(d, d);
}

// The square in double, which holds any float points' squares.
double wideSquaredDistance(const Vec3f& a, const Vec3f& b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return x * x + y * y + z * z;
}

// a nearer than b; squares that passed a float's range (guides some 1.8e19
// units away) are compared again in double.
bool nearer(float a, float b, const Vec3f& at, const Vec3f& pa, const Vec3f& pb) {
    // Equal distances give false both ways, so neither of two tied guides counts as nearer.
    if (a < b) return true;
    return std::isinf(a) && std::isinf(b) && wideSquaredDistance(pa, at) < wideSquaredDistance(pb, at);
}

std::string placementGroupName(const PlaceSettings& settings) {
    return settings.group.empty() ? std::string("primary") : settings.group;
}

// Id 0 means no such group. A group made here has parent 0, so it is a root group and its guides
// need no parent guide.
int32_t placementGroup(GuideHierarchy& h, const PlaceSettings& settings) {
    const std::string name = placementGroupName(settings);
    const int32_t id = h.findGroup(name);
    return id != 0 ? id : h.addGroup(name, 0);
}

// The group's own count wins over the settings when it is at least 1. Otherwise the settings count
// is used, raised to 1, so callers can divide by the result: a setting of 0 gives one segment and
// two points.
int32_t segmentCount(const GuideHierarchy& h, int32_t group, const PlaceSettings& settings) {
    const GuideGroup* g = h.group(group);
    if (g != nullptr && g->segments >= 1) return g->segments;
    return std::max(settings.segments, 1);
}

// A new guide's points are made, copied, resampled and framed one by one, as
// many as its segments and one: refused before the first is made (and before
// its group is) when the process cannot hold them.
void requireGuideFits(const GuideHierarchy& h, const PlaceSettings& settings, const char* what) {
    constexpr uint64_t kBytesPerPoint = 9 * sizeof(Vec3f);
    const int32_t n = segmentCount(h, h.findGroup(placementGroupName(settings)), settings);
    // The count is widened to 64 bits before 1 is added, so the largest int32 segment count does
    // not overflow here.
    const std::string refusal = memoryRefusal(std::string(what) + ": segments " + std::to_string(n),
                                              (static_cast<uint64_t>(n) + 1) * kBytesPerPoint);
    if (!refusal.empty()) throw std::invalid_argument(refusal);
}

// Picks the groups whose guides may act as neighbours. A group that has a guide of two or more
// points answers for itself alone. Otherwise the other groups at the same depth that have such a
// guide stand in, each listed once in order of first appearance. The result can be empty.
std::vector<int32_t> neighborGroups(const GuideHierarchy& h, int32_t group) {
    for (const HierarchyGuide& g : h.guides)
        if (g.group == group && g.points.size() > 1) return {group};
    const int32_t depth = h.groupDepth(group);
    std::vector<int32_t> out;
    for (const HierarchyGuide& g : h.guides) {
        if (g.group == group || g.points.size() <= 1) continue;
        if (std::find(out.begin(), out.end(), g.group) != out.end()) continue;
        if (h.groupDepth(g.group) == depth) out.push_back(g.group);
    }
    return out;
}

// Returns up to three guides of the given groups, nearest root first. Guides with one point or
// none are passed over, because they have no shape to lend and the blending reads points[1].
std::vector<Neighbor> nearestGuides(const GuideHierarchy& h, const std::vector<int32_t>& groups, const Vec3f& at) {
    std::vector<Neighbor> candidates;
    for (const HierarchyGuide& g : h.guides) {
        if (g.points.size() <= 1) continue;
        if (std::find(groups.begin(), groups.end(), g.group) == groups.end()) continue;
        candidates.push_back({&g, squaredDistance(g.points[0], at)});
    }
    const std::size_t keep = std::min<std::size_t>(3, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                      [&at](const Neighbor& a, const Neighbor& b) {
                          return nearer(a.distanceSquared, b.distanceSquared, at, a.guide->points[0],
                                        b.guide->points[0]);
                      });
    candidates.resize(keep);
    // Weights go as the inverse squares: when every square passed a float's
    // range they are kept as their ratios to the nearest one's, which weigh
    // as they do (as infinities they would all weigh 0).
    if (keep > 0 && std::isinf(candidates[0].distanceSquared)) {
        // The list is sorted, so an infinite first square means that all of them are infinite, and
        // the divisor cannot be zero. Squares of 1e40 and 4e40 become 1 and 4 here. When just a
        // later square is infinite it stays so, and that guide weighs 0.
        const double nearest = wideSquaredDistance(candidates[0].guide->points[0], at);
        for (Neighbor& n : candidates)
            n.distanceSquared = static_cast<float>(wideSquaredDistance(n.guide->points[0], at) / nearest);
    }
    return candidates;
}

// The small term keeps a neighbour on the very same root from dividing by zero. It then weighs
// about 1e8 against about 1 for a guide one unit away, so it decides the blend nearly alone.
float neighborWeight(const Neighbor& n) { return 1.0f / (n.distanceSquared + 1e-8f); }

// Returns segments + 1 offsets from the new root, the first one zero, or nothing when there are no
// neighbours. Each neighbour is resampled to the same count, turned from its own root direction to
// the new normal, and added by weight.
std::vector<Vec3f> blendNeighborShape(const GuideHierarchy& h, const std::vector<int32_t>& groups,
                                      const ScalpMesh* scalp, const SurfacePoint& at, int32_t segments) {
    const std::vector<Neighbor> near = nearestGuides(h, groups, at.position);
    if (near.empty()) return {};
    const std::size_t count = static_cast<std::size_t>(segments) + 1;
    const Vec3f target = at.normal.normalized();
    std::vector<Vec3f> offsets(count);
    float lengthSum = 0.0f;
    float weightSum = 0.0f;
    for (const Neighbor& n : near) {
        const float w = neighborWeight(n);
        const HierarchyGuide& g = *n.guide;
        // The direction the neighbour grew from is the scalp normal at its root. Without a scalp,
        // or with a root the scalp does not contain, its first segment stands in.
        Vec3f reference =
            (scalp != nullptr && scalp->contains(g.root)) ? scalp->normalAt(g.root) : g.points[1] - g.points[0];
        reference = reference.normalized();
        const std::vector<Vec3f> resampled = resampleUniform(g.points.data(), g.points.size(), count, 1.0f);
        for (std::size_t i = 0; i < count; ++i)
            offsets[i] += rotateVectorBetween(resampled[i] - resampled[0], reference, target) * w;
        lengthSum += w * polylineLength(g.points.data(), g.points.size());
        weightSum += w;
    }
    for (Vec3f& o : offsets) o /= weightSum;
    // Averaging guides that bend different ways shortens the result, so it is stretched back to
    // the weighted mean length. If two guides of length 1 average to a curve of length 0.5, the
    // scale is 2. Shapes that cancel out almost wholly are left alone, since dividing by their
    // length would blow up.
    const float blended = polylineLength(offsets.data(), offsets.size());
    if (blended > 1e-6f) {
        const float scale = (lengthSum / weightSum) / blended;
        for (Vec3f& o : offsets) o *= scale;
    }
    return offsets;
}

// Each attribute has its own weight sum, so a neighbour that lacks a name does not pull its value
// towards 0.
std::map<std::string, float> blendNeighborAttributes(const GuideHierarchy& h, const std::vector<int32_t>& groups,
                                                     const Vec3f& at) {
    std::map<std::string, std::pair<float, float>> sums;
    for (const Neighbor& n : nearestGuides(h, groups, at)) {
        const float w = neighborWeight(n);
        for (const auto& [name, value] : h.effectiveAttributes(*n.guide)) {
            sums[name].first += w * value;
            sums[name].second += w;
        }
    }
    std::map<std::string, float> out;
    for (const auto& [name, s] : sums) out[name] = s.first / s.second;
    return out;
}

// Mixes the tubes of the two nearest guides, weighted by inverse distance and not by inverse
// square as shapes are. The cross-section is not mixed: shape and customShape come from the
// fallback, which is returned whole when there are no neighbours.
TubeProfile blendNeighborTube(const GuideHierarchy& h, const std::vector<int32_t>& groups, const Vec3f& at,
                              std::size_t pointCount, const TubeProfile& fallback) {
    std::vector<Neighbor> near = nearestGuides(h, groups, at);
    if (near.empty()) return fallback;
    // Relies on nearestGuides sorting its result: cutting the tail drops the farthest one.
    if (near.size() > 2) near.resize(2);
    std::vector<TubeProfile> tubes;
    std::vector<float> weights;
    for (const Neighbor& n : near) {
        tubes.push_back(n.guide->tube);
        // The floor of 1e-6 caps a weight at 1e6 when the roots coincide.
        weights.push_back(1.0f / std::max(std::sqrt(n.distanceSquared), 1e-6f));
    }
    TubeProfile out = blendTubeProfiles(tubes, weights, static_cast<int>(std::max<std::size_t>(pointCount, 2)));
    out.shape = fallback.shape;
    out.customShape = fallback.customShape;
    return out;
}

// Turns the settings tube into one for this hierarchy. Widths are divided by the groom scale, so
// 0.2 at scale 2 is stored as 0.1, and any roll is dropped. A zero, negative or non-finite scale
// leaves the widths undivided.
TubeProfile newGuideTube(const GuideHierarchy& h, const PlaceSettings& settings) {
    TubeProfile tube = settings.tube;
    const float scale = h.groomScale;
    // A width below 0 (a script's setting) is no width: a negative one would
    // reach every renderer's curve widths.
    for (float& w : tube.width) w = std::max(w, 0.0f);
    if (scale > 0.0f && std::isfinite(scale))
        for (float& w : tube.width) w /= scale;
    tube.roll.clear();
    if (!settings.tube_shape.empty()) {
        // A built-in name wins over a hierarchy shape of the same name. A name that neither knows
        // leaves the settings tube's own shape in place.
        if (const auto builtin = builtinTubeShapeIndex(settings.tube_shape)) {
            tube.shape = static_cast<TubeShape>(*builtin);
            tube.customShape.reset();
        } else if (auto shape = h.tubeShape(settings.tube_shape)) {
            tube.customShape = std::move(shape);
        }
    }
    return tube;
}

// Finds the guide of the parent group whose root is closest, or null when that group has no guide
// with points. One point is enough here, unlike in nearestGuides, because just the root is
// compared.
const HierarchyGuide* nearestParentGuide(const GuideHierarchy& h, int32_t parentGroup, const Vec3f& at) {
    const HierarchyGuide* best = nullptr;
    float bestDistance = kInfinity;
    for (const HierarchyGuide& g : h.guides) {
        if (g.group != parentGroup || g.points.empty()) continue;
        const float d = squaredDistance(g.points[0], at);
        // The null test comes first so that the first candidate is taken even at an infinite
        // distance, and so that best is not read before it is set.
        if (best == nullptr || nearer(d, bestDistance, at, g.points[0], best->points[0])) {
            best = &g;
            bestDistance = d;
        }
    }
    return best;
}

// Adds to a root group directly. In a child group the guide is attached to the nearest guide of
// the parent group, and the call throws before adding anything when there is none.
uint64_t addPlacedGuide(GuideHierarchy& h, int32_t group, std::vector<Vec3f> points, const TubeProfile& tube) {
    const GuideGroup* g = h.group(group);
    if (g == nullptr || g->parent == 0) return h.addGuide(group, std::move(points), tube);
    const Vec3f first = points.empty() ? Vec3f() : points[0];
    const HierarchyGuide* parent = nearestParentGuide(h, g->parent, first);
    if (parent == nullptr) throw std::invalid_argument("no parent guides to attach a child to in the parent group");
    return h.addChildGuide(group, parent->id, std::move(points), tube);
}

}  // namespace

// Walks from root to tip and bends segments that dip under the surface, keeping each segment's
// length. The root is not moved. Fewer than two points, no scalp or a scalp without triangles
// gives the points back unchanged.
std::vector<Vec3f> keepOffScalp(const std::vector<Vec3f>& points, const ScalpMesh* scalp, float offset) {
    if (points.size() < 2 || scalp == nullptr || scalp->triangles.empty()) return points;
    std::vector<Vec3f> out(points.size());
    out[0] = points[0];
    // A tolerance, so that a point resting on the surface is not taken for one under it through
    // rounding.
    const float below = offset - 1e-5f;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const float e = (points[i] - points[i - 1]).length();
        // Aims from the already moved previous point at the original position, so a strand pushed
        // aside heads back to its course once it is clear. If the two coincide, the original
        // segment's direction is used instead.
        Vec3f dir = (points[i] - out[i - 1]).normalized();
        if (dir == Vec3f()) dir = (points[i] - points[i - 1]).normalized();
        Vec3f c = out[i - 1] + dir * e;
        // A point with no surface inside this radius comes back with a face below 0 and is left
        // where it is.
        const float limit = e + offset + 1e-4f;
        SurfacePoint s = scalp->closestPoint(c, limit);
        if (s.root.face >= 0) {
            Vec3f n = s.normal.normalized();
            if (dot(c - s.position, n) < below) {
                // Takes out the part of the direction that runs along the normal, so the segment
                // slides over the surface. On a flat scalp at y = 0, a step from the origin to
                // (0.3, -0.2, 0) has length 0.36 and ends at (0.36, 0, 0). A segment pointing
                // straight down has no such remainder and takes any perpendicular.
                Vec3f t = dir - n * dot(n, dir);
                if (t.length() < 1e-6f) t = anyPerpendicular(n);
                t = t.normalized();
                c = out[i - 1] + t * e;
                // On a curved scalp the tangent step can still end under the surface. Up to two
                // further tries aim at the spot offset above the closest surface point, each set
                // back to length e.
                for (int k = 0; k < 2; ++k) {
                    s = scalp->closestPoint(c, limit);
                    if (s.root.face < 0) break;
                    n = s.normal.normalized();
                    if (!(dot(c - s.position, n) < below)) break;
                    const Vec3f d = (s.position + n * offset - out[i - 1]).normalized();
                    if (d == Vec3f()) break;
                    c = out[i - 1] + d * e;
                }
            }
        }
        out[i] = c;
    }
    return out;
}

// Builds the points in order of preference: blended from neighbours, then, in a child group
// without neighbours, from the parent group's guides, and last a straight line along the normal.
// Throws std::invalid_argument for a point off the scalp, a guide too large for memory, or a child
// with no parent guide.
uint64_t placeGuide(GuideHierarchy& h, const ScalpMesh* scalp, const PlaceSettings& settings, const SurfacePoint& at) {
    if (at.root.face < 0) throw std::invalid_argument("placeGuide: not a point on the scalp");
    requireGuideFits(h, settings, "placeGuide");
    const int32_t group = placementGroup(h, settings);
    const int32_t n = segmentCount(h, group, settings);
    const int32_t depth = h.groupDepth(group);
    std::vector<Vec3f> points;
    bool matched = false;
    std::map<std::string, float> attributes;
    std::vector<int32_t> neighbors;
    if (settings.match_neighbors) {
        neighbors = neighborGroups(h, group);
        const std::vector<Neighbor> near = nearestGuides(h, neighbors, at.position);
        std::vector<Vec3f> offsets;
        if (!near.empty()) {
            matched = true;
            float sum = 0.0f, weights = 0.0f;
            for (const Neighbor& nb : near) {
                const float w = neighborWeight(nb);
                sum += w * static_cast<float>(nb.guide->points.size());
                weights += w;
            }
            // The weighted mean of the neighbours' point counts, less one, gives the segments to
            // blend at. Two guides of 5 and 9 points at equal distance average 7, so 6 segments.
            // The result is then resampled to what the group asks for.
            const int32_t s = std::max(static_cast<int32_t>(std::round(sum / weights)) - 1, 1);
            offsets = blendNeighborShape(h, neighbors, scalp, at, s);
            attributes = blendNeighborAttributes(h, neighbors, at.position);
        } else if (depth > 0) {
            // Borrows shape alone: matched stays false, so tube and attributes still come from the
            // settings side.
            offsets = blendNeighborShape(h, {h.group(group)->parent}, scalp, at, n);
        }
        for (const Vec3f& o : offsets) points.push_back(at.position + o);
        if (matched) points = h.resampledToGroup(group, std::move(points));
        if (!points.empty()) points = keepOffScalp(points, scalp, 0.0f);
    }
    if (points.empty()) {
        // A length below 0 is none: the guide would grow into the scalp.
        const float length = std::max(settings.length, 0.0f);
        // Counted wide: a count of the largest int would never end.
        for (int64_t i = 0; i <= n; ++i) {
            const float along = static_cast<float>(i) * length;
            // A length near the float's largest would pass it before the
            // division: the share of it is taken first there instead.
            const float reach = std::isfinite(along) ? along / static_cast<float>(n)
                                                     : length * (static_cast<float>(i) / static_cast<float>(n));
            points.push_back(at.position + at.normal * reach);
        }
    }
    TubeProfile tube = newGuideTube(h, settings);
    // Must come before the points are moved into the hierarchy, as it needs their count. The
    // settings tube goes in as the fallback and supplies the cross-section.
    if (matched) tube = blendNeighborTube(h, neighbors, at.position, points.size(), tube);
    const uint64_t id = addPlacedGuide(h, group, std::move(points), tube);
    // Blended attributes are written to guides of root groups, and before the evaluation below so
    // that it sees them.
    if (matched && depth == 0)
        for (const auto& [name, value] : attributes) h.setAttribute(id, name, value);
    h.evaluateSubtrees(scalp, {id});
    return id;
}

// Returns the new ids in path order. Path points without a closest scalp point, or too near a root
// of the same group, are skipped. If placeGuide throws, the guides placed before it stay in the
// hierarchy.
std::vector<uint64_t> placeGuides(GuideHierarchy& h, const ScalpMesh& scalp, const PlaceSettings& settings,
                                  const std::vector<Vec3f>& path) {
    const int32_t group = h.findGroup(placementGroupName(settings));
    std::vector<Vec3f> roots;
    if (group != 0)
        for (const HierarchyGuide& g : h.guides)
            if (g.group == group && !g.points.empty()) roots.push_back(g.points[0]);
    // A spacing below 0 keeps new roots no distance apart, as 0 does: its
    // square would space them as the positive one.
    const float spacing = std::max(settings.spacing, 0.0f);
    const float spacing2 = spacing * spacing;
    std::vector<uint64_t> out;
    for (const Vec3f& p : path) {
        const SurfacePoint s = scalp.closestPoint(p, kInfinity);
        if (s.root.face < 0) continue;
        bool crowded = false;
        // Strictly greater: a root exactly one spacing away is accepted, and a spacing of 0
        // rejects nothing, even on the same spot. Each accepted root joins the list, so the path
        // also keeps its distance from itself.
        for (const Vec3f& r : roots)
            if (spacing2 > squaredDistance(r, s.position)) {
                crowded = true;
                break;
            }
        if (crowded) continue;
        out.push_back(placeGuide(h, &scalp, settings, s));
        roots.push_back(s.position);
    }
    return out;
}

uint64_t drawGuide(GuideHierarchy& h, const ScalpMesh& scalp, const PlaceSettings& settings,
                   const std::vector<Vec3f>& path) {
    // Written as a negated comparison so that a length that is not a number is refused too.
    if (path.size() < 2 || !(polylineLength(path.data(), path.size()) >= 1e-4f))
        throw std::invalid_argument("drawGuide: draw a longer stroke");
    const SurfacePoint at = scalp.closestPoint(path[0], kInfinity);
    if (at.root.face < 0) throw std::invalid_argument("drawGuide: the stroke does not start on the scalp");
    requireGuideFits(h, settings, "drawGuide");
    const int32_t group = placementGroup(h, settings);
    const int32_t n = segmentCount(h, group, settings);
    std::vector<Vec3f> drawn = path;
    // The stroke's start is moved to the closest scalp point while the other points stay as drawn,
    // so a stroke begun above the surface is joined to it.
    drawn[0] = at.position;
    std::vector<Vec3f> points =
        keepOffScalp(resampleUniform(drawn.data(), drawn.size(), static_cast<std::size_t>(n) + 1, 1.0f), &scalp, 0.0f);
    std::map<std::string, float> attributes;
    // The stroke gives the shape here, so neighbours lend just attributes, for root groups, and
    // the tube. With no neighbours the attributes stay empty and the settings tube is used.
    const std::vector<int32_t> neighbors = neighborGroups(h, group);
    if (settings.match_neighbors && h.groupDepth(group) == 0)
        attributes = blendNeighborAttributes(h, neighbors, at.position);
    TubeProfile tube = newGuideTube(h, settings);
    if (settings.match_neighbors) tube = blendNeighborTube(h, neighbors, at.position, points.size(), tube);
    const uint64_t id = addPlacedGuide(h, group, std::move(points), tube);
    for (const auto& [name, value] : attributes) h.setAttribute(id, name, value);
    h.evaluateSubtrees(&scalp, {id});
    return id;
}

// Turning matching off sends placeGuide to its straight branch. The tube still passes through
// newGuideTube, so its widths are divided by the groom scale and its roll is cleared.
uint64_t placeStraightGuide(GuideHierarchy& h, const ScalpMesh* scalp, const std::string& group, const SurfacePoint& at,
                            float length, int32_t segments, const TubeProfile& tube) {
    PlaceSettings settings;
    settings.group = group;
    settings.length = length;
    settings.segments = segments;
    settings.tube = tube;
    settings.match_neighbors = false;
    return placeGuide(h, scalp, settings, at);
}

}  // namespace quorvane
