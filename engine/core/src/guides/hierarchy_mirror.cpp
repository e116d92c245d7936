#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace quorvane {

namespace {

float& component(Vec3f& v, int32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

float componentOf(const Vec3f& v, int32_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

Vec3f reflected(Vec3f v, int32_t axis) {
    component(v, axis) = -component(v, axis);
    return v;
}

// Sources on the kept side, targets on the other; guides on the plane are neither.
void sortBySide(const GuideHierarchy& h, int32_t group, int32_t axis, float center, int32_t sign,
                std::vector<uint64_t>& sources, std::vector<uint64_t>& targets) {
    for (uint64_t id : h.guidesInGroup(group)) {
        const HierarchyGuide* g = h.findGuide(id);
        if (g == nullptr || g->points.empty()) continue;
        const int32_t side = g->sideOfPlane(axis, center);
        if (side == sign)
            sources.push_back(id);
        else if (side == -sign)
            targets.push_back(id);
    }
}

// What a reflected guide keeps of its source besides its shape, tube and
// group: all but its place in the hierarchy and its binding to the scalp,
// which the next evaluation makes afresh.
void keepSourceFields(const HierarchyGuide& source, HierarchyGuide& mirror, int32_t axis) {
    mirror.ownSegments = source.ownSegments;
    mirror.tubeless = source.tubeless;
    mirror.unrooted = source.unrooted;
    mirror.attributes = source.attributes;
    mirror.pointAttributes = source.pointAttributes;
    mirror.frameUp = reflected(source.frameUp, axis);
}

}  // namespace

int32_t HierarchyGuide::sideOfPlane(int32_t axis, float center) const {
    if (points.empty()) return 0;
    const Vec3f& p0 = points[0];
    const float a = componentOf(p0, axis) - center;
    const float m = std::max(std::fabs(p0.x), std::max(std::fabs(p0.y), std::fabs(p0.z)));
    const float length = polylineLength(points.data(), points.size());
    const float tolerance = (length + m) * 1e-5f;
    if (std::fabs(a) <= tolerance) return 0;
    return a > 0.0f ? 1 : -1;
}

std::vector<Vec3f> mirroredPoints(const HierarchyGuide& guide, int32_t axis, float center) {
    std::vector<Vec3f> out = guide.points;
    for (Vec3f& p : out) component(p, axis) = 2.0f * center - component(p, axis);
    return out;
}

std::vector<uint64_t> GuideHierarchy::mirrorAll(int32_t axis, float center, bool fromPositive) {
    markChanged();
    if (static_cast<uint32_t>(axis) > 2u) throw std::invalid_argument("mirrorAll: axis must be 0, 1 or 2");
    const int32_t sign = fromPositive ? 1 : -1;
    std::vector<int32_t> roots;
    for (const GuideGroup& g : groups) {
        if (g.parent == 0) roots.push_back(g.id);
    }
    std::vector<uint64_t> result;
    for (int32_t root : roots) {
        std::vector<uint64_t> sources, targets;
        sortBySide(*this, root, axis, center, sign, sources, targets);
        removeGuides(targets);
        std::unordered_map<uint64_t, std::vector<uint64_t>, IdHash> children;
        for (const HierarchyGuide& g : guides) {
            if (g.parent != 0) children[g.parent].push_back(g.id);
        }
        for (uint64_t source : sources) mirrorSubtree(source, 0, axis, center, children, result);
    }
    return result;
}

// A work stack instead of recursion: guide trees as deep as stored data may
// hold would overflow the call stack. Children go on in reverse so the
// mirrors come out in depth-first order, each before its descendants.
void GuideHierarchy::mirrorSubtree(uint64_t id, uint64_t newParent, int32_t axis, float center,
                                   const std::unordered_map<uint64_t, std::vector<uint64_t>, IdHash>& children,
                                   std::vector<uint64_t>& result) {
    std::vector<std::pair<uint64_t, uint64_t>> pending{{id, newParent}};  // source, parent of its mirror
    while (!pending.empty()) {
        const auto [sourceId, parentId] = pending.back();
        pending.pop_back();
        const HierarchyGuide* found = findGuide(sourceId);
        if (found == nullptr) continue;
        const HierarchyGuide source = *found;  // adding guides may move the vector
        if (source.points.size() < 2) continue;
        std::vector<Vec3f> points = mirroredPoints(source, axis, center);
        const uint64_t made = parentId == 0 ? addGuide(source.group, std::move(points), source.tube)
                                            : addChildGuide(source.group, parentId, std::move(points), source.tube);
        HierarchyGuide& mirror = guides[index.at(made)];
        keepSourceFields(source, mirror, axis);
        result.push_back(made);
        if (source.locked && mirror.parent != 0) {
            markChanged();
            mirror.locked = true;
            mirror.offsets.clear();
            mirror.rootLocal.clear();
        }
        auto kids = children.find(sourceId);
        if (kids != children.end()) {
            for (auto child = kids->second.rbegin(); child != kids->second.rend(); ++child)
                pending.emplace_back(*child, made);
        }
    }
}

std::vector<uint64_t> GuideHierarchy::mirrorGroup(int32_t groupId, int32_t axis, float center, bool fromPositive) {
    markChanged();
    const GuideGroup* g = group(groupId);
    if (g == nullptr) throw std::invalid_argument("mirrorGroup: unknown group");
    if (g->parent != 0) throw std::invalid_argument("mirrorGroup: mirror root groups (then regenerate children)");
    if (static_cast<uint32_t>(axis) > 2u) throw std::invalid_argument("mirrorGroup: axis must be 0, 1 or 2");
    const int32_t sign = fromPositive ? 1 : -1;
    std::vector<uint64_t> sources, targets;
    sortBySide(*this, groupId, axis, center, sign, sources, targets);
    removeGuides(targets);
    std::vector<uint64_t> result;
    for (uint64_t id : sources) {
        const HierarchyGuide* found = findGuide(id);
        if (found == nullptr) continue;
        const HierarchyGuide source = *found;
        const uint64_t made = addGuide(groupId, mirroredPoints(source, axis, center), source.tube);
        HierarchyGuide& mirror = guides[index.at(made)];
        keepSourceFields(source, mirror, axis);
        result.push_back(made);
    }
    return result;
}

}  // namespace quorvane
