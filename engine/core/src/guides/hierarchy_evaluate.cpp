/*
 * Brings guides up to date with their parents and the scalp. The public entry points pick guide
 * positions and order them by group depth, and evaluateGuides works through one depth at a time so
 * that parents are finished before their children read them. Each guide passes through
 * refreshGuide, which calls deriveGuide for points and root and then sets the root normal and tube
 * roll. Large levels run in parallel, with the parents' frames computed beforehand and shared
 * through a cache.
 */
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quorvane {

namespace {

// A level of 63 guides is handled serially; from 64 on it may run in parallel, in batches of
// kGrain.
constexpr std::size_t kParallelRun = 64;
constexpr std::size_t kGrain = 16;

}  // namespace

void GuideHierarchy::evaluate(const ScalpMesh* scalp) {
    markChanged();
    if (scalp != nullptr && !scalp->triangles.empty()) {
        const uint64_t key = scalp->topologyHash;
        // Zero means that no scalp has been recorded yet, so bound forms already present are kept.
        if (scalpTopology != 0 && scalpTopology != key) {
            // The bound forms belong to another mesh; they re-root below.
            for (HierarchyGuide& g : guides) {
                if (!g.follows()) g.rootLocal.clear();
            }
        }
        scalpTopology = key;
    }
    std::vector<uint64_t> positions(guides.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    evaluateGuides(guidesByDepth(positions), scalp);
}

void GuideHierarchy::evaluateSubtrees(const ScalpMesh* scalp, const std::vector<uint64_t>& ids) {
    markChanged();
    evaluateGuides(subtreeIndices(ids, true), scalp);
}

// Leaves the given guides as they are, so a pose just written to their points survives.
// evaluateSubtrees would rebuild a bound guide from rootLocal and undo the pose.
void GuideHierarchy::evaluateDescendants(const ScalpMesh* scalp, const std::vector<uint64_t>& ids) {
    markChanged();
    evaluateGuides(subtreeIndices(ids, false), scalp);
}

// Builds a map from parent to children in one pass, then walks down with its own stack, so a deep
// chain does not use up the call stack.
std::vector<uint64_t> GuideHierarchy::subtreeIndices(const std::vector<uint64_t>& ids, bool withGiven) const {
    std::unordered_map<uint64_t, std::vector<std::size_t>, IdHash> children;
    for (std::size_t i = 0; i < guides.size(); ++i) {
        if (guides[i].parent != 0) children[guides[i].parent].push_back(i);
    }
    std::vector<std::size_t> stack;
    std::unordered_set<std::size_t> given;
    for (uint64_t id : ids) {
        auto found = index.find(id);
        if (found == index.end() || found->second >= guides.size()) continue;
        stack.push_back(found->second);
        given.insert(found->second);
    }
    std::vector<bool> visited(guides.size(), false);
    std::vector<uint64_t> out;
    while (!stack.empty()) {
        const std::size_t p = stack.back();
        stack.pop_back();
        // A guide is reached twice when it is given along with one of its ancestors. The check
        // also ends the walk if parents form a loop.
        if (visited[p]) continue;
        visited[p] = true;
        // For {1, kid} without the given guides, kid is left out although it descends from 1, and
        // the walk still goes on to kid's children.
        if (withGiven || given.count(p) == 0) out.push_back(p);
        auto kids = children.find(guides[p].id);
        if (kids != children.end()) stack.insert(stack.end(), kids->second.begin(), kids->second.end());
    }
    return guidesByDepth(out);
}

void GuideHierarchy::evaluateGuides(const std::vector<uint64_t>& positions, const ScalpMesh* scalp) {
    markChanged();
    const std::unordered_map<int32_t, int32_t, IdHash> depths = groupDepths();
    // A guide whose group is unknown counts as depth 0.
    auto depthOf = [&](uint64_t position) {
        auto found = depths.find(guides[position].group);
        return found == depths.end() ? 0 : found->second;
    };
    // Node-based, so pointers to cached frames stay valid while it grows.
    std::unordered_map<uint64_t, std::vector<Frame>, IdHash> frameCache;
    auto parentOf = [&](const HierarchyGuide& g) -> const HierarchyGuide* {
        return g.follows() ? findGuide(g.parent) : nullptr;
    };

    std::size_t start = 0;
    while (start < positions.size()) {
        const int32_t depth = depthOf(positions[start]);
        // Finds the stretch of neighbouring positions that share one depth. This relies on the
        // positions being sorted by depth.
        std::size_t end = start + 1;
        while (end < positions.size() && depthOf(positions[end]) == depth) ++end;
        const std::size_t runLength = end - start;

        bool parallelSafe = runLength >= kParallelRun;
        if (parallelSafe) {
            // Tasks may not depend on each other: if a parent sits in the same run as its child,
            // one task could read points another is writing. Such a run is done serially.
            std::unordered_set<uint64_t, IdHash> inRun;
            for (std::size_t i = start; i < end; ++i) inRun.insert(guides[positions[i]].id);
            for (std::size_t i = start; i < end && parallelSafe; ++i) {
                const HierarchyGuide& g = guides[positions[i]];
                if (g.follows() && inRun.count(g.parent) != 0) parallelSafe = false;
            }
        }

        if (parallelSafe) {
            std::vector<const HierarchyGuide*> pending;
            // Siblings share a parent, so each parent is listed once, and not at all if an earlier
            // run cached its frames.
            std::unordered_set<uint64_t, IdHash> listed;
            for (std::size_t i = start; i < end; ++i) {
                const HierarchyGuide* parent = parentOf(guides[positions[i]]);
                if (parent == nullptr || frameCache.count(parent->id) != 0) continue;
                if (listed.insert(parent->id).second) pending.push_back(parent);
            }
            // Each task fills its own slot. The map is written afterwards on this thread, because
            // concurrent inserts would corrupt it.
            std::vector<std::vector<Frame>> computed(pending.size());
            auto computeFrames = [&](std::size_t k) { computed[k] = pending[k]->frames(); };
            if (pending.size() > kGrain) {
                parallelRange(0, pending.size(), computeFrames, kGrain);
            } else {
                for (std::size_t k = 0; k < pending.size(); ++k) computeFrames(k);
            }
            for (std::size_t k = 0; k < pending.size(); ++k) frameCache[pending[k]->id] = std::move(computed[k]);

            // The pointers are looked up before the parallel part, so the tasks never touch the
            // map.
            std::vector<const std::vector<Frame>*> noted(runLength, nullptr);
            for (std::size_t i = start; i < end; ++i) {
                const HierarchyGuide* parent = parentOf(guides[positions[i]]);
                if (parent != nullptr) noted[i - start] = &frameCache[parent->id];
            }
            // Tasks call through a const reference to the hierarchy and write to the one guide
            // they are handed.
            HierarchyGuide* base = guides.data();
            const GuideHierarchy& self = *this;
            auto body = [&, base](std::size_t k) { self.refreshGuide(base[positions[start + k]], scalp, noted[k]); };
            parallelRange(0, runLength, body, kGrain);
        } else {
            for (std::size_t i = start; i < end; ++i) {
                HierarchyGuide& g = guides[positions[i]];
                const HierarchyGuide* parent = parentOf(g);
                const std::vector<Frame>* frames = nullptr;
                if (parent != nullptr) {
                    auto found = frameCache.find(parent->id);
                    // The first child to need its parent's frames computes them, and later
                    // siblings reuse them.
                    if (found == frameCache.end()) found = frameCache.emplace(parent->id, parent->frames()).first;
                    frames = &found->second;
                }
                refreshGuide(g, scalp, frames);
            }
        }
        start = end;
    }
}

// The guide is derived first because the normal and the roll depend on its final root and points.
// Without a scalp both keep their former values.
void GuideHierarchy::refreshGuide(HierarchyGuide& guide, const ScalpMesh* scalp,
                                  const std::vector<Frame>* parentFrames) const {
    deriveGuide(guide, scalp, parentFrames);
    if (scalp == nullptr || scalp->triangles.empty()) return;
    if (scalp->contains(guide.root)) guide.rootNormal = scalp->normalAt(guide.root);
    if (guide.tube.isShaped() && guide.points.size() >= 2) {
        guide.tube.roll = tubeScalpRoll(guide.points, guide.frames(), guide.tube, *scalp, groomScale);
    } else {
        // Clears a roll left from an earlier shape, since round tubes and single points have none.
        guide.tube.roll.clear();
    }
}

void GuideHierarchy::deriveGuide(HierarchyGuide& guide, const ScalpMesh* scalp,
                                 const std::vector<Frame>* parentFrames) const {
    if (guide.follows()) {
        const HierarchyGuide* parent = findGuide(guide.parent);
        if (parent == nullptr) return;
        // Cached frames are used only if there is one for each parent point; otherwise null is
        // passed on.
        const bool fits = parentFrames != nullptr && parentFrames->size() == parent->points.size();
        deriveChildPoints(guide, *parent, scalp, fits ? parentFrames : nullptr);
        return;
    }
    if (scalp == nullptr || scalp->triangles.empty() || guide.points.size() < 2) return;
    // A primary marked as unrooted, with no face, stays free of the scalp.
    if (guide.parent == 0 && guide.unrooted && guide.root.face < 0) return;

    // A bound guide is rebuilt from rootLocal, so direct changes to its points are overwritten
    // here. The sizes must match, one local point for each point.
    if (scalp->contains(guide.root) && guide.rootLocal.size() == guide.points.size()) {
        guide.applyRootLocal(*scalp, groomScale);
        if (guide.alignFrameUp) {
            guide.frameUp = scalpAlignedFrameUp(guide.points, scalp->normalAt(guide.root), guide.frameUp);
            const ScalpRootFrame f = scalpRootFrame(*scalp, guide.root);
            // Stores the turned up vector by its components along the root frame's axes; otherwise
            // the local copy would still hold the old direction.
            guide.frameUpLocal = Vec3f(dot(guide.frameUp, f.t), dot(guide.frameUp, f.n), dot(guide.frameUp, f.b));
            guide.alignFrameUp = false;
        }
        return;
    }

    // A primary that was never rooted may have been drawn from tip to root. Reversing it changes
    // the first segment, so the old up vector no longer fits and a new perpendicular is taken.
    if (guide.parent == 0 && guide.root.face < 0) {
        if (isTipFirst(guide.points, *scalp)) {
            std::reverse(guide.points.begin(), guide.points.end());
            guide.frameUp = anyPerpendicular(firstSegmentDirection(guide.points));
        }
        guide.root = rootPolyline(guide.points, *scalp);
        if ((guide.tube.isShaped() || guide.alignFrameUp) && scalp->contains(guide.root))
            guide.frameUp = scalpAlignedFrameUp(guide.points, scalp->normalAt(guide.root), guide.frameUp);
    } else {
        // An existing root is kept only if it lies exactly at the first point; after any shift the
        // guide is rooted anew.
        const bool stays = scalp->contains(guide.root) && scalp->positionAt(guide.root) == guide.points[0];
        if (!stays) guide.root = rootPolyline(guide.points, *scalp);
    }
    guide.alignFrameUp = false;
    // rootPolyline may find nothing on a mesh without a search tree.
    if (scalp->contains(guide.root)) guide.bindRootLocal(*scalp, groomScale);
}

}  // namespace quorvane
