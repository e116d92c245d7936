/*
 * Turns clicks, lassos and cursor positions on screen into guides, and combines or mirrors lists
 * of guide ids. pickGuides decides whether the pixel path is a click or a lasso; for a lasso it
 * can first drop guides by their projected bounds, and guidesInLasso then tests single points with
 * pointInPolygon. pickGuidePoint works apart from these and looks for one point, weighing screen
 * distance against depth. The ids found can be passed on to combineSelection or mirrorSelection.
 * No state is kept between calls.
 */
#include <quorvane/tools/guide_picking.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/tools/tool_view.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace quorvane {
namespace {

// Returns false for no points and leaves lo and hi unset, so callers must check the result first.
bool boundsOf(const std::vector<Vec3f>& points, Vec3f& lo, Vec3f& hi) {
    if (points.empty()) return false;
    lo = hi = points.front();
    for (const Vec3f& p : points) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    return true;
}

}  // namespace

// Even-odd test: a ray runs from the pixel towards +x, and each edge it crosses flips the answer.
bool pointInPolygon(const ScreenPoint& pixel, const std::vector<ScreenPoint>& polygon) {
    if (polygon.size() < 2) return false;
    const float px = pixel.first, py = pixel.second;
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const float xi = polygon[i].first, yi = polygon[i].second;
        const float xj = polygon[j].first, yj = polygon[j].second;
        // The edge must have one end above py and one not, so yj - yi is never zero here and a
        // corner exactly at py is not counted twice on a passing outline. For pixel (1, 1) in the
        // square from 0 to 2, the left edge gives x = 0 and does not flip, the right gives x = 2
        // and flips once: inside. Pixel (3, 1) flips at neither.
        if ((py < yi) != (py < yj) && px < (py - yi) * (xj - xi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

// One projected point inside the polygon is enough to take a guide. The result follows the order
// of the candidates, and unknown ids are skipped.
std::vector<uint64_t> guidesInLasso(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates,
                                    const Projector& projector, const std::vector<ScreenPoint>& polygon,
                                    bool rootsOnly) {
    std::vector<uint64_t> out;
    if (polygon.size() < 3) return out;
    for (uint64_t id : candidates) {
        const HierarchyGuide* guide = hierarchy.findGuide(id);
        if (!guide || guide->points.empty()) continue;
        // The first point of a guide is its root, so a count of 1 tests the root alone.
        const size_t count = rootsOnly ? 1 : guide->points.size();
        for (size_t k = 0; k < count; ++k) {
            float pixel[2];
            if (projector(guide->points[k], pixel) && pointInPolygon({pixel[0], pixel[1]}, polygon)) {
                out.push_back(id);
                break;
            }
        }
    }
    return out;
}

std::vector<uint64_t> pickGuides(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates,
                                 const Projector& projector, const std::vector<ScreenPoint>& screenPoints,
                                 bool rootsOnly, float clickPixels, const ViewProjection* projection) {
    if (screenPoints.empty()) return {};
    const float x0 = screenPoints[0].first, y0 = screenPoints[0].second;
    float spread = 0.0f;
    for (const ScreenPoint& p : screenPoints)
        spread = std::max(spread, std::fabs(p.first - x0) + std::fabs(p.second - y0));
    // Spread is the largest Manhattan distance from the first point, not the length of the path.
    // The path (108,100), (109,101), (110,101) has spread 2 + 1 = 3 and is still a click. Fewer
    // than three points are a click at the first one, however far apart they lie.
    if (screenPoints.size() < 3 || spread <= 3.0f) {
        float best = clickPixels;
        uint64_t picked = 0;
        bool found = false;
        for (uint64_t id : candidates) {
            const HierarchyGuide* guide = hierarchy.findGuide(id);
            if (!guide) continue;
            for (const Vec3f& point : guide->points) {
                float pixel[2];
                if (!projector(point, pixel)) continue;
                const float d = std::hypot(pixel[0] - x0, pixel[1] - y0);
                // Strictly less, so a point exactly clickPixels away is not picked and the earlier
                // candidate wins a tie.
                if (d < best) {
                    best = d;
                    picked = id;
                    found = true;
                }
            }
        }
        return found ? std::vector<uint64_t>{picked} : std::vector<uint64_t>{};
    }
    // The bounds test needs a projection, and with roots only there is just one point per guide to
    // project, so both cases go straight to the lasso.
    if (!projection || rootsOnly) return guidesInLasso(hierarchy, candidates, projector, screenPoints, rootsOnly);
    float lx0 = FLT_MAX, ly0 = FLT_MAX, lx1 = -FLT_MAX, ly1 = -FLT_MAX;
    for (const ScreenPoint& p : screenPoints) {
        lx0 = std::min(lx0, p.first);
        ly0 = std::min(ly0, p.second);
        lx1 = std::max(lx1, p.first);
        ly1 = std::max(ly1, p.second);
    }
    std::vector<uint64_t> survivors;
    for (uint64_t id : candidates) {
        const HierarchyGuide* guide = hierarchy.findGuide(id);
        Vec3f lo, hi;
        if (!guide || !boundsOf(guide->points, lo, hi)) continue;
        float minX, minY, maxX, maxY;
        // Drops a guide only if its pixel rectangle is known and lies more than 2 pixels outside
        // the lasso's. With a lasso starting at x = 155, a guide ending at 130 goes (155 > 132)
        // but one ending at 153 stays. When pixelRect fails the guide is kept, and the point test
        // decides.
        if (projection->pixelRect(lo, hi, minX, minY, maxX, maxY) &&
            (lx0 > maxX + 2.0f || lx1 < minX - 2.0f || ly0 > maxY + 2.0f || ly1 < minY - 2.0f))
            continue;
        survivors.push_back(id);
    }
    return guidesInLasso(hierarchy, survivors, projector, screenPoints, false);
}

std::vector<uint64_t> pickGuides(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& candidates,
                                 const ToolView& view, const std::vector<ScreenPoint>& screenPoints,
                                 float clickPixels) {
    if (!view.projection.valid) throw std::invalid_argument("the view has no matrix");
    return pickGuides(hierarchy, candidates, pixelProjector(view.projection), screenPoints, false, clickPixels,
                      &view.projection);
}

// Searches the whole hierarchy, not a candidate list. On success pick.guide points into
// hierarchy.guides, so it must not be used after that list changes or is destroyed; on failure
// pick is left as it was. A null visibility hides nothing.
bool pickGuidePoint(const GuideHierarchy& hierarchy, const ToolView& view, float x, float y, float radius,
                    const Vec3f& eye, const Vec3f& direction, const ScalpVisibility* visibility, GuidePick& pick) {
    // Screen distances are compared squared, which is why the margins of 1.0 below are in squared
    // pixels.
    float best = radius * radius;
    float bestDepth = FLT_MAX;
    bool found = false;
    for (const HierarchyGuide& guide : hierarchy.guides) {
        for (const Vec3f& point : guide.points) {
            float px, py;
            if (!view.project(point, px, py)) continue;
            const float g = (px - x) * (px - x) + (py - y) * (py - y);
            const float depth = dot(point - eye, direction);
            // Drops points level with or behind the eye; written this way round, it drops a NaN
            // depth too.
            if (!(depth > 0.0f)) continue;
            if (g < best + 1.0f && visibility && visibility->hidden(point)) continue;
            // Clearly closer on screen wins; within the margin the smaller depth decides. After a
            // point at 25, one at 25.5 wins if it is nearer the eye, while one at 36 loses
            // whatever its depth.
            if (g < best - 1.0f || (g <= best + 1.0f && depth < bestDepth)) {
                pick.guide = &guide;
                pick.point = point;
                best = g;
                bestDepth = depth;
                found = true;
            }
        }
    }
    return found;
}

// Matches the whole text and its case, so "Add" or "replace " with a trailing space throws.
SelectionMode parseSelectionMode(const std::string& text) {
    if (text == "replace") return SelectionMode::Replace;
    if (text == "add") return SelectionMode::Add;
    if (text == "toggle") return SelectionMode::Toggle;
    if (text == "deselect") return SelectionMode::Deselect;
    throw std::invalid_argument("a selection mode is replace, add, toggle or deselect, not " + text);
}

std::vector<uint64_t> combineSelection(const std::vector<uint64_t>& current, const std::vector<uint64_t>& picked,
                                       SelectionMode mode) {
    switch (mode) {
        case SelectionMode::Replace:
            // Returned as given, duplicates included.
            return picked;
        case SelectionMode::Add: {
            std::vector<uint64_t> out = current;
            std::unordered_set<uint64_t, IdHash> present(current.begin(), current.end());
            // The insert both tests and records an id, so repeats within picked are added once:
            // {1, 4, 4, 5} onto {3, 1, 2} gives {3, 1, 2, 4, 5}.
            for (uint64_t id : picked)
                if (present.insert(id).second) out.push_back(id);
            return out;
        }
        case SelectionMode::Toggle: {
            std::vector<uint64_t> out = current;
            // Each occurrence toggles again. With {3, 1, 2}, picking {1, 1} removes 1 and then
            // appends it, giving {3, 2, 1}; picking {4, 4} changes nothing.
            for (uint64_t id : picked) {
                auto found = std::find(out.begin(), out.end(), id);
                if (found != out.end())
                    out.erase(found);
                else
                    out.push_back(id);
            }
            return out;
        }
        case SelectionMode::Deselect: {
            std::unordered_set<uint64_t, IdHash> drop(picked.begin(), picked.end());
            std::vector<uint64_t> out;
            for (uint64_t id : current)
                if (!drop.count(id)) out.push_back(id);
            return out;
        }
    }
    // Reached only by a mode value outside the four cases.
    return {};
}

// Reflects each selected root across the plane at centre on the given axis and takes the nearest
// root of the same group within tolerance. An axis outside 0 to 2 leaves the root where it is, so
// the search starts from the guide's own root.
std::vector<uint64_t> mirrorSelection(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& selected,
                                      int32_t axis, float centre, float tolerance) {
    struct GroupRoots {
        // ids[i] belongs to the i-th point in the index, so both lists must be filled together;
        // guides without points are left out of both.
        std::vector<uint64_t> ids;
        std::unique_ptr<PointIndex> index;
    };
    std::map<int32_t, GroupRoots> groups;
    // Builds a group's index on first use and reuses it for later guides of that group.
    auto rootsOf = [&](int32_t group) -> GroupRoots& {
        auto found = groups.find(group);
        if (found != groups.end()) return found->second;
        GroupRoots& roots = groups[group];
        std::vector<Vec3f> points;
        for (const HierarchyGuide& g : hierarchy.guides)
            if (g.group == group && !g.points.empty()) {
                roots.ids.push_back(g.id);
                points.push_back(g.points.front());
            }
        roots.index = std::make_unique<PointIndex>(std::move(points));
        return roots;
    };
    std::vector<uint64_t> out;
    std::unordered_set<uint64_t, IdHash> added;
    std::vector<size_t> indices;
    std::vector<float> distances;
    for (uint64_t id : selected) {
        const HierarchyGuide* guide = hierarchy.findGuide(id);
        if (!guide || guide->points.empty()) continue;
        Vec3f r = guide->points.front();
        if (axis == 0) r.x = 2.0f * centre - r.x;
        if (axis == 1) r.y = 2.0f * centre - r.y;
        if (axis == 2) r.z = 2.0f * centre - r.z;
        GroupRoots& roots = rootsOf(guide->group);
        const size_t count = roots.ids.size();
        size_t k = std::min<size_t>(4, count);
        size_t got = 0;
        for (;;) {
            indices.resize(k);
            distances.resize(k);
            got = roots.index->nearest(r, k, indices.data(), distances.data());
            // If all k neighbours are equally far, more ties may lie beyond them, so the search
            // widens. In a group of 20 roots k goes 4, 16, 20 at most.
            if (got == k && k < count && got > 0 && distances[0] == distances[k - 1])
                k = std::min(4 * k, count);
            else
                break;
        }
        // The index returns squared distances, hence the root. A tolerance of 0 still accepts an
        // exact match, and a NaN tolerance accepts none.
        if (got == 0 || !(tolerance >= std::sqrt(distances[0]))) continue;
        size_t bestIndex = indices[0];
        // Among equal distances the highest index wins, that is the later guide in the hierarchy,
        // whatever order the index returns ties in. For a target at 1.0, roots at 0.75 and 1.25
        // tie at 0.0625 and the later is taken.
        for (size_t i = 0; i < got && distances[i] == distances[0]; ++i) bestIndex = std::max(bestIndex, indices[i]);
        const uint64_t mirror = roots.ids[bestIndex];
        // Two selected guides can share a mirror; it is listed once, where it was first found.
        if (added.insert(mirror).second) out.push_back(mirror);
    }
    return out;
}

}  // namespace quorvane
