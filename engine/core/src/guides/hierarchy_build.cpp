#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/foundation/frame.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quorvane {

int32_t GuideHierarchy::addGroup(const std::string& name, int32_t parent) {
    markChanged();
    if (parent != 0 && group(parent) == nullptr) throw std::invalid_argument("addGroup: unknown parent group");
    if (findGroup(name) != 0) throw std::invalid_argument("addGroup: group '" + name + "' exists");
    // Past the largest id the counter holds 0, which no group takes: an id is
    // never handed out twice nor wrapped to a negative one. The reader leaves
    // it at 0 too after reading the largest id.
    if (nextGroupId <= 0 || group(nextGroupId) != nullptr) throw std::length_error("addGroup: no group ids left");
    GuideGroup g;
    g.id = nextGroupId;
    nextGroupId = nextGroupId < std::numeric_limits<int32_t>::max() ? nextGroupId + 1 : 0;
    g.name = name;
    g.parent = parent;
    const bool indexed = indexedGroups_ == groups.size();
    groups.push_back(std::move(g));
    if (indexed) {
        groupIndex_.emplace(groups.back().id, groups.size() - 1);
        indexedGroups_ = groups.size();
    } else {
        rebuildIndex();
    }
    return groups.back().id;
}

uint64_t GuideHierarchy::addGuide(int32_t groupId, std::vector<Vec3f> points, TubeProfile tube, uint64_t id) {
    markChanged();
    const GuideGroup* g = group(groupId);
    if (g == nullptr) throw std::invalid_argument("addGuide: unknown group");
    if (g->parent != 0) throw std::invalid_argument("addGuide: primary guides belong in root groups");
    if (id != 0 && index.count(id) != 0) throw std::invalid_argument("addGuide: duplicate guide id");
    if (id == 0) id = newGuideId();
    HierarchyGuide guide;
    guide.id = id;
    guide.group = groupId;
    internTubeShape(tube);
    guide.tube = std::move(tube);
    guide.frameUp = anyPerpendicular(firstSegmentDirection(points));
    guide.points = std::move(points);
    index[id] = guides.size();
    guides.push_back(std::move(guide));
    return id;
}

uint64_t GuideHierarchy::addChildGuide(int32_t groupId, uint64_t parentId, std::vector<Vec3f> points,
                                       std::optional<TubeProfile> tube) {
    markChanged();
    const GuideGroup* g = group(groupId);
    if (g == nullptr || g->parent == 0) throw std::invalid_argument("addChildGuide: not a child group");
    const HierarchyGuide* parent = findGuide(parentId);
    if (parent == nullptr || parent->group != g->parent)
        throw std::invalid_argument("addChildGuide: the parent must be in the group's parent group");
    if (points.size() < 2) throw std::invalid_argument("addChildGuide: a guide needs at least 2 points");

    HierarchyGuide child;
    child.id = newGuideId();
    child.group = groupId;
    child.parent = parentId;
    if (tube && !tube->width.empty()) {
        internTubeShape(*tube);
        child.tube = std::move(*tube);
    } else {
        child.tube = parent->tube;
        child.tube.scaleWidth(0.35f);
    }
    if (parent->tube.isShaped() && !parent->points.empty()) {
        child.frameUp = parent->frames().front().normal;
    } else {
        // Also for a shaped parent without points: it has no first frame.
        child.frameUp = anyPerpendicular((points[1] - points[0]).normalized());
    }
    child.points = std::move(points);
    updateChildOffsets(child, *parent);
    index[child.id] = guides.size();
    guides.push_back(std::move(child));
    return guides.back().id;
}

std::vector<uint64_t> GuideHierarchy::addGuides(int32_t groupId, const GuideSet& set, TubeProfile tube) {
    markChanged();
    std::vector<uint64_t> added;
    for (const Guide& source : set.guides) {
        if (source.points.size() < 2) continue;
        const uint64_t id = (source.id != 0 && index.count(source.id) == 0) ? source.id : 0;
        TubeProfile t = tube;
        if (source.hasTube) {
            t = source.tube;
            t.scaleWidth(1.0f / groomScale);
        }
        const uint64_t newId = addGuide(groupId, source.points, std::move(t), id);
        HierarchyGuide& g = guides[index.at(newId)];
        g.attributes = source.attributes;
        g.pointAttributes = source.pointAttributes;
        g.fitPointAttributes();
        g.root = source.root;
        added.push_back(newId);
    }
    return added;
}

void GuideHierarchy::internTubeShape(TubeProfile& tube) {
    if (!tube.customShape) return;
    markChanged();
    auto found = tubeShapes.find(tube.customShape->name);
    if (found != tubeShapes.end()) {
        tube.customShape = found->second;
    } else {
        tubeShapes.emplace(tube.customShape->name, tube.customShape);
    }
}

uint64_t GuideHierarchy::newGuideId() {
    markChanged();
    uint64_t candidate = nextGuideId;
    while (index.count(candidate) != 0) ++candidate;
    nextGuideId = candidate + 1;
    return candidate;
}

void GuideHierarchy::rebuildIndex() {
    markChanged();
    index.clear();
    for (std::size_t i = 0; i < guides.size(); ++i) index[guides[i].id] = i;
    groupIndex_.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) groupIndex_.emplace(groups[i].id, i);
    indexedGroups_ = groups.size();
}

}  // namespace quorvane
