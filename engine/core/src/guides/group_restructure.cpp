/*
 * Changes the tree of guide groups: moving a group down or up a level, giving guides new parents,
 * removing a branch, and setting a group's name, colour and segment count. Two sets of links must
 * stay in step, since a guide's parent has to lie in the parent of its own group. Moves therefore
 * reattach the guides as well as changing the group's parent. Edits that enter the change hash
 * call markChanged. Removing entries shifts positions, so the index is rebuilt afterwards.
 */
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace quorvane {

namespace {

// Searches from the back, so of several groups sharing an id the last is returned. The pointer
// goes into the vector and stays good only until groups are added or removed.
GuideGroup* lastGroupWithId(std::vector<GuideGroup>& groups, int32_t id) {
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        if (it->id == id) return &*it;
    }
    return nullptr;
}

// Searches from the front, so the first of several groups sharing an id is returned; nullptr means
// there is none.
GuideGroup* firstGroupWithId(std::vector<GuideGroup>& groups, int32_t id) {
    for (GuideGroup& g : groups) {
        if (g.id == id) return &g;
    }
    return nullptr;
}

}  // namespace

// Puts a group under one of its siblings. Each of its guides is attached to the guide of the new
// parent group whose root point is nearest, and the group's own link changes last.
void GuideHierarchy::demoteGroup(int32_t groupId, int32_t newParent) {
    markChanged();
    GuideGroup* a = lastGroupWithId(groups, groupId);
    GuideGroup* b = firstGroupWithId(groups, newParent);
    if (a == nullptr || b == nullptr) throw std::invalid_argument("demoteGroup: unknown group");
    if (groupId == newParent || a->parent != b->parent)
        throw std::invalid_argument("demoteGroup: the new parent group must be a sibling of '" + a->name + "'");
    const std::vector<uint64_t> candidates = guidesInGroup(newParent);
    if (candidates.empty()) throw std::invalid_argument("demoteGroup: '" + b->name + "' has no guides to follow");

    for (uint64_t id : guidesInGroup(groupId)) {
        HierarchyGuide& g = guides[index.at(id)];
        // The first candidate is the fallback, so a guide without points, or one whose candidates
        // have none, still gets a parent.
        uint64_t chosen = candidates.front();
        if (!g.points.empty()) {
            float best = std::numeric_limits<float>::infinity();
            for (uint64_t c : candidates) {
                const HierarchyGuide* candidate = findGuide(c);
                if (candidate == nullptr || candidate->points.empty()) continue;
                // Without overflow: guides some 1.8e19 units apart still
                // follow the nearest.
                const float d = (candidate->points.front() - g.points.front()).lengthWithoutOverflow();
                // The strict comparison lets the earlier candidate win a tie: distances 2, 1, 1
                // choose the second. A NaN distance never wins.
                if (d < best) {
                    best = d;
                    chosen = c;
                }
            }
        }
        // A primary has no parent to be locked against, so a leftover flag must not carry over
        // into following. A guide that already had a parent keeps its lock.
        if (g.parent == 0) g.locked = false;
        if (const HierarchyGuide* parent = findGuide(chosen)) attachToParent(g, *parent);
    }
    a->parent = newParent;
}

// Lifts a group one level. Each guide moves from its parent to its grandparent, or becomes a
// primary if there is none. Returns the id of the new parent group, 0 when the group is now a
// root.
int32_t GuideHierarchy::promoteGroup(int32_t groupId) {
    markChanged();
    GuideGroup* a = lastGroupWithId(groups, groupId);
    if (a == nullptr) throw std::invalid_argument("promoteGroup: unknown group");
    if (a->parent == 0) throw std::invalid_argument("promoteGroup: '" + a->name + "' is already a root group");
    const GuideGroup* parentGroup = group(a->parent);
    // Stored data may name a parent group that does not exist; the group then becomes a root.
    const int32_t grand = parentGroup == nullptr ? 0 : parentGroup->parent;
    for (uint64_t id : guidesInGroup(groupId)) {
        HierarchyGuide& g = guides[index.at(id)];
        const HierarchyGuide* parent = g.parent != 0 ? findGuide(g.parent) : nullptr;
        const HierarchyGuide* grandParent =
            (parent != nullptr && parent->parent != 0) ? findGuide(parent->parent) : nullptr;
        if (grandParent != nullptr) {
            attachToParent(g, *grandParent);
        } else {
            // Offsets and the local root are measured against a parent, so they go with the link.
            // The points are kept, and the guide stays where it is.
            g.parent = 0;
            g.locked = false;
            g.offsets.clear();
            g.rootLocal.clear();
        }
    }
    a->parent = grand;
    return grand;
}

void GuideHierarchy::reparent(const std::vector<uint64_t>& ids, uint64_t newParent) {
    markChanged();
    const HierarchyGuide* p = findGuide(newParent);
    if (p == nullptr) throw std::invalid_argument("reparent: unknown parent guide");
    // Every id is checked before the first guide is moved, so a bad id late in the list leaves all
    // the links as they were.
    for (uint64_t id : ids) {
        const HierarchyGuide* g = findGuide(id);
        if (g == nullptr) throw std::invalid_argument("reparent: unknown guide");
        const GuideGroup* grp = group(g->group);
        if (grp == nullptr || p->group != grp->parent)
            throw std::invalid_argument("reparent: the new parent must be in the guide's parent group");
    }
    for (uint64_t id : ids) {
        HierarchyGuide& g = guides[index.at(id)];
        attachToParent(g, *findGuide(newParent));
    }
}

void GuideHierarchy::removeGroup(int32_t id) {
    markChanged();
    std::unordered_set<int32_t, IdHash> doomed{id};
    // Repeats until a pass finds nothing new, because a child group may be stored before its
    // parent. Removing 1 from the order 3 (under 2), 2 (under 1) dooms 2 in the first pass and 3
    // in the second. Known ids do not count as growth, so groups that form a loop still let this
    // end.
    for (bool grew = true; grew;) {
        grew = false;
        for (const GuideGroup& g : groups) {
            if (doomed.count(g.parent) != 0 && doomed.insert(g.id).second) grew = true;
        }
    }
    groups.erase(
        std::remove_if(groups.begin(), groups.end(), [&](const GuideGroup& g) { return doomed.count(g.id) != 0; }),
        groups.end());
    guides.erase(std::remove_if(guides.begin(), guides.end(),
                                [&](const HierarchyGuide& g) { return doomed.count(g.group) != 0; }),
                 guides.end());
    // The index maps ids to positions, and the erase has shifted them.
    rebuildIndex();
}

void GuideHierarchy::renameGroup(int32_t id, const std::string& name) {
    markChanged();
    if (name.empty()) throw std::invalid_argument("a guide group needs a name");
    const int32_t holder = findGroup(name);
    // A group may be given the name it already has; 0 means that nobody holds the name.
    if (holder != 0 && holder != id) throw std::invalid_argument("a guide group named '" + name + "' exists");
    GuideGroup* g = firstGroupWithId(groups, id);
    if (g == nullptr) throw std::invalid_argument("no such guide group");
    g->name = name;
}

void GuideHierarchy::setGroupColor(int32_t id, const Vec3f& color) {
    // Colours are not part of the change hash.
    GuideGroup* g = firstGroupWithId(groups, id);
    if (g == nullptr) throw std::invalid_argument("setGroupColor: unknown group");
    g->hasColor = true;
    g->color = color;
}

// Stores the count without resampling any guide. 0 means the group has no fixed count.
void GuideHierarchy::setGroupSegments(int32_t id, uint32_t segments) {
    if (segments > 256) throw std::invalid_argument("setGroupSegments: segments are 0 to 256");
    GuideGroup* g = firstGroupWithId(groups, id);
    if (g == nullptr) throw std::invalid_argument("setGroupSegments: unknown group");
    // Setting the value already held leaves the cached change hash valid.
    if (g->segments != static_cast<int32_t>(segments)) {
        markChanged();
        g->segments = static_cast<int32_t>(segments);
    }
}

// Brings the members back to one shared segment count and returns it. A group without a count
// first takes the one most common among its guides. Returns 0, changing nothing, when no guide has
// two points to count from.
int32_t GuideHierarchy::resetGroupSegments(int32_t id) {
    GuideGroup* g = firstGroupWithId(groups, id);
    if (g == nullptr) throw std::invalid_argument("resetGroupSegments: unknown group");
    const std::vector<uint64_t> members = guidesInGroup(id);
    int32_t n = g->segments;
    if (n <= 0) {
        // Guides with a count of their own vote only when no other guide can, so individual
        // choices do not outweigh what the rest share.
        std::map<std::size_t, std::size_t> all, shared;
        for (uint64_t m : members) {
            const HierarchyGuide* guide = findGuide(m);
            if (guide == nullptr || guide->points.size() < 2) continue;
            const std::size_t s = guide->points.size() - 1;
            ++all[s];
            if (!guide->ownSegments) ++shared[s];
        }
        const auto& tally = shared.empty() ? all : shared;
        if (tally.empty()) return 0;
        std::size_t best = 0, bestCount = 0;
        for (const auto& [s, count] : tally) {
            // The map runs from small to large and the comparison is strict, so a tie goes to the
            // smaller count: three guides of 4 and three of 8 give 4.
            if (count > bestCount) {
                best = s;
                bestCount = count;
            }
        }
        // setGroupSegments throws above 256, and imported guides may have more segments than that.
        n = static_cast<int32_t>(std::min<std::size_t>(best, 256));
        setGroupSegments(id, static_cast<uint32_t>(n));
    }
    std::vector<uint64_t> listed;
    for (uint64_t m : members) {
        const HierarchyGuide* guide = findGuide(m);
        if (guide == nullptr || isFrozen(*guide)) continue;
        // The flag must be cleared before the resampling below, which passes over guides that
        // still carry it. Frozen guides were skipped above and keep both flag and points.
        if (guide->ownSegments) mutableGuide(m)->ownSegments = false;
        listed.push_back(m);
    }
    if (n > 0) resample(listed, static_cast<uint32_t>(n), true);
    return n;
}

}  // namespace quorvane
