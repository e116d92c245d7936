/*
 * Edits the guides of a hierarchy: their points, locks, tubes, attributes and segment counts.
 * Changes to one guide go through mutableGuide, which drops the cached change hash and finds the
 * guide through the index. A following guide is rebuilt from its parent and its offsets, so an
 * edit that should last has to refresh the offsets along with the points. setPoints does so, while
 * replacePoints and setPointsAndFrameUp write the points and leave the offsets alone.
 */
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/foundation/polyline.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace quorvane {

// The hierarchy is marked before the lookup, so even an unknown id drops the cached hash.
// Read-only callers should use findGuide. The pointer is good until guides are added or removed.
HierarchyGuide* GuideHierarchy::mutableGuide(uint64_t id) {
    markChanged();
    auto found = index.find(id);
    // The bounds check covers an index that is out of date because the guides were changed
    // directly.
    if (found == index.end() || found->second >= guides.size()) return nullptr;
    return &guides[found->second];
}

void GuideHierarchy::setPoints(uint64_t id, std::vector<Vec3f> points) {
    HierarchyGuide* g = mutableGuide(id);
    if (g == nullptr) throw std::invalid_argument("setPoints: unknown guide");
    g->points = std::move(points);
    g->rootLocal.clear();
    // Measures the offsets anew from the given points, so the next evaluation puts the guide back
    // here and not where it was.
    if (g->follows()) {
        if (const HierarchyGuide* parent = findGuide(g->parent)) updateChildOffsets(*g, *parent);
    }
    // The per-point layers must match the new number of points, so this comes after the points are
    // set.
    g->fitPointAttributes();
}

// Swaps the points and turns frameUp with them. Offsets and per-point layers are not updated,
// which suits callers that manage those themselves. An unknown guide or fewer than two points is
// ignored without an error.
void GuideHierarchy::replacePoints(uint64_t id, std::vector<Vec3f> points) {
    HierarchyGuide* g = mutableGuide(id);
    if (g == nullptr || points.size() < 2) return;
    if (g->points.size() >= 2) {
        // Applies the rotation that takes the old first segment onto the new one, so the tube does
        // not spin around its guide. It needs the old points and so must run before they are
        // replaced.
        g->frameUp =
            rotateVectorBetween(g->frameUp, firstSegmentDirection(g->points), (points[1] - points[0]).normalized());
    }
    g->points = std::move(points);
}

void GuideHierarchy::setPointsAndFrameUp(uint64_t id, std::vector<Vec3f> points, const Vec3f& frameUp) {
    HierarchyGuide* g = mutableGuide(id);
    if (g == nullptr || points.size() < 2) return;
    // The caller's direction is taken as given, without the rotation that replacePoints works out.
    g->frameUp = frameUp;
    g->points = std::move(points);
}

void GuideHierarchy::removeGuides(const std::vector<uint64_t>& ids) {
    markChanged();
    std::unordered_set<uint64_t, IdHash> doomed;
    // Ids are collected first because erasing shifts the positions that subtreeIndices returned.
    for (uint64_t p : subtreeIndices(ids, true)) doomed.insert(guides[p].id);
    if (doomed.empty()) return;
    guides.erase(
        std::remove_if(guides.begin(), guides.end(), [&](const HierarchyGuide& g) { return doomed.count(g.id) != 0; }),
        guides.end());
    rebuildIndex();
}

// Stops a guide from following but keeps its link to the parent. Its present points stay, and the
// offsets are dropped because nothing is derived from them while it is locked.
void GuideHierarchy::lock(uint64_t id) {
    HierarchyGuide* g = mutableGuide(id);
    if (g == nullptr || g->parent == 0) return;
    g->locked = true;
    g->offsets.clear();
    g->rootLocal.clear();
}

void GuideHierarchy::unlock(uint64_t id) {
    HierarchyGuide* g = mutableGuide(id);
    if (g == nullptr || g->parent == 0 || !g->locked) return;
    const HierarchyGuide* parent = findGuide(g->parent);
    if (parent == nullptr) return;
    g->locked = false;
    // Measures the offsets from where the guide is now, so it starts following again without a
    // jump. If the parent cannot be found, the guide stays locked.
    updateChildOffsets(*g, *parent);
    g->rootLocal.clear();
}

// The value may be inherited from a parent, so freezing one guide also freezes the descendants
// that do not set their own. Anything from 0.5 up counts as frozen; a missing attribute does not.
bool GuideHierarchy::isFrozen(const HierarchyGuide& guide) const {
    float value = 0.0f;
    return effectiveAttribute(&guide, "freeze", &value) && value >= 0.5f;
}

uint32_t GuideHierarchy::resample(const std::vector<uint64_t>& ids, uint32_t segments, bool groupWide) {
    // One test covers both ends: for 0 the unsigned subtraction wraps to 4294967295, which is also
    // above 255.
    if (segments - 1u > 255u) throw std::invalid_argument("resample: segments are 1 to 256");
    uint32_t count = 0;
    for (uint64_t id : ids) {
        const HierarchyGuide* found = findGuide(id);
        if (found == nullptr) throw std::invalid_argument("resample: no guide " + std::to_string(id));
        if (found->points.size() < 2 || isFrozen(*found)) continue;
        // A change to the whole group leaves guides alone that were given their own count.
        if (groupWide && found->ownSegments) continue;
        HierarchyGuide* g = mutableGuide(id);
        if (!groupWide) {
            const GuideGroup* grp = group(g->group);
            // A guide resampled directly to a count other than its group's is marked as having its
            // own. In a group of 8, resampling to 12 sets the flag, while resampling to 8 leaves
            // it as it was.
            if (grp == nullptr || static_cast<uint32_t>(grp->segments) != segments || grp->segments < 0)
                g->ownSegments = true;
        }
        // One more point than segments. Going through setPoints also refreshes the offsets and the
        // per-point layers.
        setPoints(id, resampleSmooth(g->points.data(), g->points.size(), segments + 1u));
        ++count;
    }
    return count;
}

std::vector<Vec3f> GuideHierarchy::resampledToGroup(int32_t groupId, std::vector<Vec3f> points) const {
    const GuideGroup* g = group(groupId);
    // A group without a fixed count returns the points unchanged, as does a line too short to
    // resample.
    if (g == nullptr || g->segments <= 0 || points.size() < 2) return points;
    return resampleSmooth(points.data(), points.size(), static_cast<std::size_t>(g->segments) + 1);
}

namespace {

// A following child of a shaped parent takes its frameUp from the parent's
// first frame whenever it is derived (by evaluation, and so by reading a
// text). When a parent becomes shaped its children take it at once, so a text
// written before the next evaluation reads back as it was written. Down the
// levels wherever a child that changed is shaped itself.
void childrenFollowShapedParent(GuideHierarchy& h, uint64_t parentId) {
    std::vector<uint64_t> pending{parentId};
    // Each guide is queued at most once, so parent links that form a loop in stored data cannot
    // keep this running.
    std::unordered_set<uint64_t, IdHash> seen{parentId};
    while (!pending.empty()) {
        const uint64_t id = pending.back();
        pending.pop_back();
        const HierarchyGuide* parent = h.findGuide(id);
        // A round parent ends its branch, since its children keep their own frameUp. The test for
        // points has to come before the first frame is read.
        if (parent == nullptr || !parent->tube.isShaped() || parent->points.empty()) continue;
        const Vec3f up = parent->frames()[0].normal;
        for (HierarchyGuide& child : h.guides) {
            if (child.parent != id || !child.follows()) continue;
            child.frameUp = up;
            if (seen.insert(child.id).second) pending.push_back(child.id);
        }
    }
}

}  // namespace

void GuideHierarchy::setTube(uint64_t id, TubeProfile tube) {
    HierarchyGuide* g = mutableGuide(id);
    if (g == nullptr) return;
    const TubeProfile& present = g->tube;
    const bool newShaped = tube.isShaped();
    // This and the comparison below look at the present tube through a reference, so both must be
    // settled before the new tube is moved in.
    const bool wasShaped = present.isShaped();
    // Custom shapes are the same if their names match, built-in ones if their kinds match; a
    // custom shape never equals a built-in one.
    const bool sameShape =
        (tube.customShape && present.customShape && tube.customShape->name == present.customShape->name) ||
        (!tube.customShape && !present.customShape && tube.shape == present.shape);
    if (newShaped && !(wasShaped && sameShape)) {
        // Guides with children keep frameUp: their children's offsets are
        // measured in frames built from it.
        if (g->parent == 0 && childrenOf(id).empty()) g->alignFrameUp = true;
    }
    // Swaps a custom shape for the library's shape of the same name, so guides share one object.
    internTubeShape(tube);
    g->tube = std::move(tube);
    g->tubeless = false;
    // Runs after the tube is stored, because it reads the parent's new shape. Going from one shape
    // to another does not need it.
    if (newShaped && !wasShaped) childrenFollowShapedParent(*this, id);
}

void GuideHierarchy::setAttribute(uint64_t id, const std::string& name, float value) {
    HierarchyGuide* g = mutableGuide(id);
    if (g != nullptr) g->attributes[name] = value;
}

// Stores a layer with one value per point, whatever number of values comes in: 0, 5, 10 on a guide
// of 5 points becomes 0, 2.5, 5, 7.5, 10. An empty list removes the layer.
void GuideHierarchy::setPointAttribute(uint64_t id, const std::string& name, std::vector<float> values) {
    HierarchyGuide* g = mutableGuide(id);
    if (g == nullptr) return;
    if (values.empty()) {
        g->pointAttributes.erase(name);
    } else {
        g->pointAttributes[name] = resampleLayer(values, g->points.size());
    }
}

void GuideHierarchy::removeAttribute(const std::string& name) {
    markChanged();
    for (HierarchyGuide& g : guides) {
        g.attributes.erase(name);
        g.pointAttributes.erase(name);
    }
}

void GuideHierarchy::renameAttribute(const std::string& oldName, const std::string& newName) {
    markChanged();
    // Without this return, the check below would find the name in use and refuse a rename that
    // changes nothing.
    if (oldName == newName) return;
    const auto names = attributeNames();
    // The search relies on attributeNames being sorted. That list covers plain and per-point
    // attributes, so a name used by either kind is taken for both.
    if (std::binary_search(names.begin(), names.end(), newName))
        throw std::invalid_argument("a guide attribute named '" + newName + "' already exists");
    for (HierarchyGuide& g : guides) {
        auto a = g.attributes.find(oldName);
        if (a != g.attributes.end()) {
            // The value is copied out first because erasing the entry ends the iterator.
            const float value = a->second;
            g.attributes.erase(a);
            g.attributes[newName] = value;
        }
        auto l = g.pointAttributes.find(oldName);
        if (l != g.pointAttributes.end()) {
            std::vector<float> values = std::move(l->second);
            g.pointAttributes.erase(l);
            g.pointAttributes[newName] = std::move(values);
        }
    }
}

std::vector<std::string> GuideHierarchy::pointAttributeNames() const {
    std::set<std::string> names;
    for (const HierarchyGuide& g : guides) {
        for (const auto& entry : g.pointAttributes) names.insert(entry.first);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

void GuideHierarchy::setGroomScale(float scale) {
    // Written as a negated test so that NaN fails it too. Zero, negative, NaN and infinite scales
    // all become 1.
    if (!(scale > 0.0f) || !std::isfinite(scale)) scale = 1.0f;
    if (scale != groomScale) {
        markChanged();
        groomScale = scale;
    }
}

}  // namespace quorvane
