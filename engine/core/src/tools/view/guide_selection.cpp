/*
 * Turns a filter or a pick into guide ids and weights. Both guidesAt overloads list ids in the
 * order of h.guides, the second dropping those whose group is hidden. softSelection spreads a
 * selection to neighbours within the same groups, measuring from root to root, a root being a
 * guide's first point. No state is kept between calls.
 */
#include <quorvane/tools/guide_selection.h>

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/id_hash.h>

#include <cmath>

namespace quorvane {

std::vector<uint64_t> guidesAt(const GuideHierarchy& h, int32_t level, const std::string& group) {
    std::vector<uint64_t> out;
    int32_t groupId = 0;
    if (!group.empty()) {
        // A group name outranks level, which is then ignored. An id of 0 means the name is
        // unknown, and it must return here or the loop would fall back to the level filter.
        groupId = h.findGroup(group);
        if (groupId == 0) return out;
    }
    std::unordered_map<int32_t, int32_t, IdHash> depths;
    if (groupId == 0 && level >= 0) depths = h.groupDepths();
    for (const HierarchyGuide& g : h.guides) {
        if (groupId != 0) {
            if (g.group != groupId) continue;
        } else if (level >= 0) {
            const auto it = depths.find(g.group);
            if (it == depths.end() || it->second != level) continue;
        }
        out.push_back(g.id);
    }
    return out;
}

std::vector<uint64_t> guidesAt(const GuideHierarchy& h, int32_t level, const std::string& group,
                               const std::set<std::string>& hiddenGroups) {
    std::vector<uint64_t> out = guidesAt(h, level, group);
    if (hiddenGroups.empty()) return out;
    std::vector<uint64_t> kept;
    for (uint64_t id : out) {
        const HierarchyGuide* g = h.findGuide(id);
        // An id whose guide or group can't be found is kept, as there is no name to match against
        // the hidden ones.
        const GuideGroup* own = g != nullptr ? h.group(g->group) : nullptr;
        if (own != nullptr && hiddenGroups.count(own->name) != 0) continue;
        kept.push_back(id);
    }
    return kept;
}

std::map<uint64_t, float> softSelection(const GuideHierarchy& h, const std::vector<uint64_t>& selected, float radius) {
    std::map<uint64_t, float> out;
    std::set<int32_t> groups;
    std::vector<Vec3f> roots;
    for (uint64_t id : selected) {
        const HierarchyGuide* g = h.findGuide(id);
        if (g == nullptr) continue;
        out[id] = 1.0f;
        // A guide without points has no root to measure from: it weighs no other.
        if (g->points.empty()) continue;
        groups.insert(g->group);
        roots.push_back(g->points[0]);
    }
    // The negated comparison also stops a NaN radius, leaving just the selected guides at weight
    // 1.
    if (!(radius > 0.0f) || roots.empty()) return out;
    const PointIndex index(roots);
    const BrushFalloff falloff;
    for (const HierarchyGuide& g : h.guides) {
        // Selected guides are skipped so that a falloff weight can't replace their 1.0.
        if (out.count(g.id) != 0 || groups.count(g.group) == 0 || g.points.empty()) continue;
        float d2 = 0.0f;
        index.nearestOne(g.points[0], &d2);
        const float w = falloff.weight(std::sqrt(d2), radius);
        if (w > 0.0f) out[g.id] = w;
    }
    return out;
}

}  // namespace quorvane
