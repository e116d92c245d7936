/*
 * Applies brush stamps and strokes to a guide hierarchy. A stamp picks its target guides, drops
 * those whose boxes the brush cannot reach, computes one dab per remaining guide without changing
 * the hierarchy, and then writes the dabs back one by one in target order. A stroke state carries
 * targets, bounding boxes and a coarse grid from stamp to stamp; it is prepared before use, marked
 * where guides were reshaped, and dropped when guides are removed. Symmetry adds a second pass
 * that skips what the first one changed.
 */
#include <quorvane/tools/guide_brush.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/tools/guide_selection.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace quorvane {

namespace {

// Boxes start inverted, with this as the low and its negative as the high corner, so the first
// point sets both.
constexpr float kBig = 3.4028235e38f;
constexpr std::size_t kParallelCandidates = 32;
constexpr std::size_t kDabChunk = 8;
constexpr double kMaxSegmentStamps = 4294967295.0;

// Painting the freeze attribute itself is exempt from freezing; otherwise a fully frozen guide
// could not be painted free again.
bool freezingApplies(const GuideHierarchy& h, const BrushSettings& s) {
    return !s.freeze.empty() && h.hasAttributes() && !(s.mode == BrushMode::Attribute && s.attribute == s.freeze);
}

bool groupHidden(const GuideHierarchy& h, const BrushSettings& s, const HierarchyGuide& g) {
    if (s.hidden_groups.empty()) return false;
    const GuideGroup* group = h.group(g.group);
    // Hiding goes by group name, so a guide whose group is not found counts as visible.
    return group != nullptr && s.hidden_groups.count(group->name) != 0;
}

float freezeFactor(const GuideHierarchy& h, const BrushSettings& s, bool freezing, const HierarchyGuide& g) {
    if (!freezing) return 1.0f;
    float f = 0.0f;
    if (!h.effectiveAttribute(&g, s.freeze, &f)) return 1.0f;
    // A freeze of 0.25 leaves three quarters of the brush's effect, and 1 or more leaves none. A
    // guide without the attribute is not held back.
    return 1.0f - std::clamp(f, 0.0f, 1.0f);
}

// Combines the settings that decide which guides are targets and how strongly; a different key
// makes the stroke state rebuild. The mask enters by address and size only, so its weights must
// not be edited in place while a state is in use.
uint64_t targetsKeyOf(const BrushSettings& s, bool freezing) {
    uint64_t k = hashCombine(0, static_cast<uint64_t>(static_cast<uint32_t>(s.level)));
    k = hashCombineString(k, s.group);
    k = hashCombine(k, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s.mask)));
    k = hashCombine(k, s.mask != nullptr ? s.mask->size() : 0);
    for (const std::string& name : s.hidden_groups) k = hashCombineString(k, name);
    k = hashCombineString(k, s.freeze);
    k = hashCombine(k, s.propagate ? 1 : 0);
    return hashCombine(k, freezing ? 1 : 0);
}

bool boxInReach(const Vec3f& lo, const Vec3f& hi, const Vec3f& c, float radius, const BrushReachFunction& reach) {
    if (reach) return reach(lo, hi);
    // Distance from the centre to the box along one axis, 0 when the centre lies within its span:
    // for a span from 2 to 3 and a centre at 0 it is max(2, 0, -3) = 2.
    const float dx = std::max({lo.x - c.x, 0.0f, c.x - hi.x});
    const float dy = std::max({lo.y - c.y, 0.0f, c.y - hi.y});
    const float dz = std::max({lo.z - c.z, 0.0f, c.z - hi.z});
    // The radius is widened slightly so that rounding does not drop a guide right at the brush's
    // edge; a box kept needlessly costs only a dab.
    const float r = radius * 1.0001f + 0.000001f;
    return r * r >= dx * dx + dy * dy + dz * dz;
}

// An empty list leaves the box inverted, which at ordinary radii lies too far away for the sphere
// test.
void pointsBox(const std::vector<Vec3f>& points, Vec3f& lo, Vec3f& hi) {
    lo = Vec3f(kBig, kBig, kBig);
    hi = Vec3f(-kBig, -kBig, -kBig);
    for (const Vec3f& p : points) {
        lo = componentMin(lo, p);
        hi = componentMax(hi, p);
    }
}

// Builds the state from nothing for the given key: targets, their start values, the children map
// and a grid of 8 by 8 by 8 cells over the target roots. Boxes are only marked dirty here;
// refreshState computes them when a stamp needs them.
void rebuildState(HierarchyStrokeState& st, const GuideHierarchy& h, const BrushSettings& s, uint64_t key) {
    resetStrokeState(st);
    st.valid = true;
    st.hierarchy = &h;
    st.guideCount = h.guides.size();
    st.targetsKey = key;
    st.targets = brushTargets(h, s);
    const std::size_t n = st.targets.size();
    st.boxMin.assign(n, Vec3f());
    st.boxMax.assign(n, Vec3f());
    st.boxDirty.assign(n, 1);
    st.dirtyBoxes.resize(n);
    for (std::size_t i = 0; i < n; ++i) st.dirtyBoxes[i] = i;
    // Painting with a state measures from this value, the guide's own attribute at the time of the
    // build, or 0 if it has none.
    st.startValue.assign(n, 0.0f);
    st.maxWeight.assign(n, 0.0f);
    st.cell.assign(n, 0);
    std::vector<Vec3f> roots(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t id = st.targets[i].id;
        st.indexOf[id] = i;
        if (const HierarchyGuide* g = h.findGuide(id)) {
            const auto it = g->attributes.find(s.attribute);
            if (it != g->attributes.end()) st.startValue[i] = it->second;
            if (!g->points.empty()) roots[i] = g->points[0];
        }
    }
    for (const HierarchyGuide& g : h.guides)
        if (g.parent != 0) st.childrenOf[g.parent].push_back(g.id);
    Vec3f lo, hi;
    pointsBox(roots, lo, hi);
    const Vec3f extent = hi - lo;
    // Cell number along one axis. With roots from 0 to 4, a root at 1 gives 1 / 4 * 8 = 2, and the
    // one at 4 gives 8 and is cut to 7. An axis without extent puts everything in cell 0, which
    // avoids dividing by zero.
    auto axisCell = [](float v, float minimum, float size) -> int {
        if (!(size > 0.0f)) return 0;
        const float c = std::trunc((v - minimum) / size * 8.0f);
        if (!(c > 0.0f)) return 0;  // NaN roots too
        return c >= 7.0f ? 7 : static_cast<int>(c);
    };
    std::vector<uint32_t> counts(HierarchyStrokeState::kCells + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = axisCell(roots[i].x, lo.x, extent.x);
        const int y = axisCell(roots[i].y, lo.y, extent.y);
        const int z = axisCell(roots[i].z, lo.z, extent.z);
        // The largest number is 7 * 64 + 7 * 8 + 7 = 511, so kCells has to be at least 512.
        st.cell[i] = static_cast<uint16_t>(z * 64 + y * 8 + x);
        // Counting one slot further makes the running sum below turn counts into starts: cells
        // holding 2, 0 and 3 targets give starts 0, 2, 2 and end 5.
        ++counts[st.cell[i] + 1];
    }
    for (int c = 0; c < HierarchyStrokeState::kCells; ++c) counts[c + 1] += counts[c];
    st.cellStart = counts;
    st.cellItems.assign(n, 0);
    std::vector<uint32_t> fill(counts.begin(), counts.end() - 1);
    // fill holds the next free slot of each cell and is a copy, so the starts stay intact. Targets
    // enter a cell in ascending order.
    for (std::size_t i = 0; i < n; ++i) st.cellItems[fill[st.cell[i]]++] = static_cast<uint32_t>(i);
    st.cellMin.assign(HierarchyStrokeState::kCells, Vec3f(kBig, kBig, kBig));
    st.cellMax.assign(HierarchyStrokeState::kCells, Vec3f(-kBig, -kBig, -kBig));
    st.cellDirty.assign(HierarchyStrokeState::kCells, 1);
    st.dirty = true;
}

// Keeps the state if it was built for this hierarchy with the same guide count and the same key,
// and rebuilds it otherwise. Call it before reading targets from the state.
void prepareState(HierarchyStrokeState& st, const GuideHierarchy& h, const BrushSettings& s) {
    const bool same = st.valid && st.hierarchy == &h && st.guideCount == h.guides.size();
    // Within a stroke attributes only appear through the Attribute mode's
    // stamps and vanish only with erased guides (which reset the state), so
    // the scan over every guide is needed only then.
    bool hasAttributes = st.hadAttributes;
    if (!same || (!hasAttributes && s.mode == BrushMode::Attribute)) hasAttributes = h.hasAttributes();
    // The same condition as freezingApplies, but with the remembered attribute flag in place of a
    // scan on each stamp.
    const bool freezing =
        !s.freeze.empty() && hasAttributes && !(s.mode == BrushMode::Attribute && s.attribute == s.freeze);
    const uint64_t key = targetsKeyOf(s, freezing);
    if (same && st.targetsKey == key) return;
    rebuildState(st, h, s, key);
    st.hadAttributes = hasAttributes;
}

// The reshaped guides and their descendants, parents first, through the
// state's children map: what evaluateSubtrees gives without its walk over
// every guide.
std::vector<uint64_t> reshapedSubtrees(const HierarchyStrokeState& st, const GuideHierarchy& h,
                                       const std::vector<uint64_t>& ids) {
    std::vector<uint64_t> stack;
    for (uint64_t id : ids)
        if (h.index.count(id) != 0) stack.push_back(id);
    std::unordered_set<uint64_t, IdHash> visited;
    std::vector<uint64_t> positions;
    while (!stack.empty()) {
        const uint64_t id = stack.back();
        stack.pop_back();
        // A guide can be pushed both as reshaped itself and as a child of another one; it is
        // listed once.
        if (!visited.insert(id).second) continue;
        const auto found = h.index.find(id);
        if (found == h.index.end()) continue;
        positions.push_back(found->second);
        const auto kids = st.childrenOf.find(id);
        if (kids != st.childrenOf.end()) stack.insert(stack.end(), kids->second.begin(), kids->second.end());
    }
    // The walk's order is arbitrary, so sorting by depth is what puts parents ahead of the
    // children evaluated from them.
    return h.guidesByDepth(positions);
}

// Recomputes what markReshaped or a rebuild marked dirty. Guide boxes come first, because the cell
// boxes are gathered from them.
void refreshState(HierarchyStrokeState& st, const GuideHierarchy& h) {
    if (!st.dirty) return;
    for (std::size_t i : st.dirtyBoxes) {
        if (!st.boxDirty[i]) continue;
        const HierarchyGuide* g = h.findGuide(st.targets[i].id);
        // Stands in for a guide that is no longer found and gives it an empty box.
        static BuiltOnce<const std::vector<Vec3f>> kNone;
        pointsBox(g != nullptr ? g->points : kNone.get([] { return std::vector<Vec3f>(); }), st.boxMin[i],
                  st.boxMax[i]);
        st.boxDirty[i] = 0;
    }
    for (int c = 0; c < HierarchyStrokeState::kCells; ++c) {
        if (!st.cellDirty[c]) continue;
        Vec3f lo(kBig, kBig, kBig), hi(-kBig, -kBig, -kBig);
        for (uint32_t k = st.cellStart[c]; k < st.cellStart[c + 1]; ++k) {
            lo = componentMin(lo, st.boxMin[st.cellItems[k]]);
            hi = componentMax(hi, st.boxMax[st.cellItems[k]]);
        }
        st.cellMin[c] = lo;
        st.cellMax[c] = hi;
        st.cellDirty[c] = 0;
    }
    st.dirtyBoxes.clear();
    st.dirty = false;
}

// Descendants are marked along with the reshaped guides, since evaluating the subtrees may move
// them too. Ids that are not targets have no box but are still walked through to reach their
// children.
void markReshaped(HierarchyStrokeState& st, const std::vector<uint64_t>& reshaped) {
    std::unordered_set<uint64_t, IdHash> seen;
    std::vector<uint64_t> work(reshaped.begin(), reshaped.end());
    while (!work.empty()) {
        const uint64_t id = work.back();
        work.pop_back();
        if (!seen.insert(id).second) continue;
        const auto t = st.indexOf.find(id);
        if (t != st.indexOf.end()) {
            // The dirty flag keeps a target from entering the list twice before the next refresh.
            if (!st.boxDirty[t->second]) st.dirtyBoxes.push_back(t->second);
            st.boxDirty[t->second] = 1;
            st.cellDirty[st.cell[t->second]] = 1;
            st.dirty = true;
        }
        const auto c = st.childrenOf.find(id);
        if (c != st.childrenOf.end()) work.insert(work.end(), c->second.begin(), c->second.end());
    }
}

// A target that passed the reach test. The target index leads back to the state's arrays, and the
// guide pointer is valid only while the hierarchy's guides stay where they are.
struct Candidate {
    std::size_t target = 0;
    const HierarchyGuide* guide = nullptr;
    float weight = 0.0f;
};

}  // namespace

void resetStrokeState(HierarchyStrokeState& state) { state = HierarchyStrokeState(); }

BrushFalloff brushFalloffOf(const BrushSettings& settings) {
    BrushFalloff f;
    f.hardness = settings.hardness;
    f.profile = settings.falloff_profile;
    return f;
}

// Centre, radius and falloff are captured by value, so the function can outlive the arguments it
// was made from.
BrushWeightFunction sphereWeight(const Vec3f& centre, float radius, const BrushFalloff& falloff) {
    return [centre, radius, falloff](const Vec3f& p) { return falloff.weight((p - centre).length(), radius); };
}

// Lists the guides the brush may edit with a weight of mask times freeze factor. The guides of the
// chosen level come first; with propagate, locked descendants follow, generation by generation.
std::vector<BrushTarget> brushTargets(const GuideHierarchy& h, const BrushSettings& s) {
    const bool freezing = freezingApplies(h, s);
    std::vector<BrushTarget> out;
    std::vector<std::pair<uint64_t, float>> level;
    std::unordered_set<uint64_t, IdHash> visited;
    for (uint64_t id : guidesAt(h, s.level, s.group)) {
        const HierarchyGuide* g = h.findGuide(id);
        if (g == nullptr || groupHidden(h, s, *g)) continue;
        float m = 1.0f;
        if (s.mask != nullptr) {
            const auto it = s.mask->find(id);
            // With a mask, a guide that is missing from it or has a weight of 0 or less is no
            // target; weights above 1 count as 1.
            if (it == s.mask->end() || !(it->second > 0.0f)) continue;
            m = std::min(it->second, 1.0f);
        }
        const float w = m * freezeFactor(h, s, freezing, *g);
        if (!(w > 0.0f)) continue;
        out.push_back({id, w});
        // The mask weight is passed down without the freeze factor, so a partly frozen parent does
        // not weaken its children. With mask 0.5 and a child frozen by 0.5, the child gets 0.25
        // whatever its parent's freeze. A fully frozen guide does not get here, so nothing
        // propagates through it.
        level.emplace_back(id, m);
        visited.insert(id);
    }
    if (!s.propagate) return out;
    std::unordered_map<uint64_t, std::vector<uint64_t>, IdHash> children;
    for (const HierarchyGuide& g : h.guides)
        if (g.parent != 0) children[g.parent].push_back(g.id);
    while (!level.empty()) {
        std::vector<std::pair<uint64_t, float>> next;
        for (const auto& [id, m] : level) {
            const auto it = children.find(id);
            if (it == children.end()) continue;
            for (uint64_t c : it->second) {
                if (!visited.insert(c).second) continue;
                // The child joins the next generation before it is tested, so the walk goes on
                // through unlocked or hidden guides to locked ones below them.
                next.emplace_back(c, m);
                const HierarchyGuide* g = h.findGuide(c);
                if (g == nullptr || !g->locked || groupHidden(h, s, *g)) continue;
                const float w = m * freezeFactor(h, s, freezing, *g);
                if (w > 0.0f) out.push_back({c, w});
            }
        }
        level = std::move(next);
    }
    return out;
}

// One pass of the brush over the guides; returns how many were changed. Without a state the
// targets are worked out for this call alone. Guides in excluded are skipped, and the ids of
// changed ones go to both result sets where given.
uint64_t stampGuides(GuideHierarchy& h, const ScalpMesh* scalp, const BrushSettings& s, const Vec3f& centre,
                     const Vec3f& drag, const BrushWeightFunction& weight, const BrushReachFunction& reach,
                     HierarchyStrokeState* state, bool parallel, GuideIdSet* changed, const GuideIdSet* excluded,
                     GuideIdSet* changedToo) {
    const BrushWeighting weighting{centre, s.radius, weight, brushFalloffOf(s)};
    std::vector<BrushTarget> ownTargets;
    if (state != nullptr)
        prepareState(*state, h, s);
    else
        ownTargets = brushTargets(h, s);
    const std::vector<BrushTarget>& targets = state != nullptr ? state->targets : ownTargets;
    // A custom weight without a reach function may act anywhere, so no guide can be ruled out by
    // its box and every target gets a dab.
    const bool culling = !weight || static_cast<bool>(reach);
    if (state != nullptr && culling) refreshState(*state, h);

    // With a stroke state only the targets of cells in reach are looked at;
    // sorted back into target order.
    std::vector<std::size_t> order;
    if (state != nullptr && culling) {
        for (int c = 0; c < HierarchyStrokeState::kCells; ++c) {
            const uint32_t first = state->cellStart[c], last = state->cellStart[c + 1];
            if (first == last || !boxInReach(state->cellMin[c], state->cellMax[c], centre, s.radius, reach)) continue;
            order.insert(order.end(), state->cellItems.begin() + first, state->cellItems.begin() + last);
        }
        // Cells hand out targets by location; sorting makes the order of edits the same as without
        // a state.
        std::sort(order.begin(), order.end());
    } else {
        order.resize(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) order[i] = i;
    }

    std::vector<Candidate> candidates;
    for (std::size_t i : order) {
        const uint64_t id = targets[i].id;
        if (excluded != nullptr && excluded->count(id) != 0) continue;
        const HierarchyGuide* g = h.findGuide(id);
        if (g == nullptr) continue;
        if (culling) {
            if (g->points.size() < 2) continue;
            if (state != nullptr) {
                if (!boxInReach(state->boxMin[i], state->boxMax[i], centre, s.radius, reach)) continue;
            } else {
                Vec3f lo, hi;
                pointsBox(g->points, lo, hi);
                if (!boxInReach(lo, hi, centre, s.radius, reach)) continue;
            }
        }
        candidates.push_back({i, g, targets[i].weight});
    }

    std::vector<GuideDab> dabs(candidates.size());
    const bool collide = s.collide && scalp != nullptr && !scalp->triangles.empty();
    // Reads the hierarchy and writes only its own slot in dabs, which is what allows the calls to
    // run in parallel.
    auto dabOne = [&](std::size_t k) {
        const Candidate& c = candidates[k];
        GuideDab dab = dabGuide(*c.guide, scalp, s, weighting, c.weight, centre, drag);
        if (collide && dab.onlyMovesPoints()) dab.points = keepOffScalp(dab.points, scalp, s.collide_offset);
        dabs[k] = std::move(dab);
    };
    // Few candidates are not worth spreading over threads. A custom weight function is called from
    // several threads only if the caller permits it through parallel.
    if (candidates.size() >= kParallelCandidates && (!weight || parallel))
        parallelRange(0, candidates.size(), dabOne, kDabChunk);
    else
        for (std::size_t k = 0; k < candidates.size(); ++k) dabOne(k);

    std::vector<uint64_t> removal;
    std::vector<uint64_t> reshaped;
    uint64_t count = 0;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        GuideDab& dab = dabs[k];
        const uint64_t id = candidates[k].guide->id;
        if (dab.erase) {
            // Removal waits until the loop is done, because the candidates still to come hold
            // pointers to guides.
            removal.push_back(id);
        } else if (dab.tubeChanged) {
            h.setTube(id, std::move(dab.tube));
            reshaped.push_back(id);
        } else if (!std::isnan(dab.value)) {
            float v = dab.value;
            if (state != nullptr && s.paint_mode != kPaintReplace) {
                const std::size_t t = candidates[k].target;
                // Overlapping stamps must not add up, so the result depends on the strongest
                // weight so far, not on the number of stamps. With a start of 0.2 and a combined
                // value of 1, weights 0.5 and then 0.25 both give 0.2 + 0.8 * 0.5 = 0.6.
                state->maxWeight[t] = std::max(state->maxWeight[t], dab.weight);
                const float s0 = state->startValue[t];
                v = s0 + (combinePaintValue(s0, s.value, s.paint_mode) - s0) * state->maxWeight[t];
            }
            h.setAttribute(id, s.attribute, v);
        } else if (dab.pointWeights.empty()) {
            if (dab.points.empty()) continue;
            h.setPoints(id, std::move(dab.points));
            reshaped.push_back(id);
        } else {
            const HierarchyGuide* g = h.findGuide(id);
            if (g == nullptr) continue;
            std::vector<float> layer;
            // A guide without a per-point layer gets one filled with its whole-guide value, or 0
            // if it has none, so points outside the brush keep the value they had.
            if (!h.effectivePointAttribute(g, s.attribute, &layer)) {
                float e = 0.0f;
                if (!h.effectiveAttribute(g, s.attribute, &e)) e = 0.0f;
                layer.assign(g->points.size(), e);
            }
            const std::size_t m = std::min(layer.size(), dab.pointWeights.size());
            // Each point goes part of the way to the painted value: from 0 toward 1 at weight 0.25
            // gives 0.25, and a second such stamp 0.4375.
            for (std::size_t j = 0; j < m; ++j) layer[j] += (s.value - layer[j]) * dab.pointWeights[j];
            h.setPointAttribute(id, s.attribute, std::move(layer));
        }
        ++count;
        if (changed != nullptr) changed->insert(id);
        if (changedToo != nullptr) changedToo->insert(id);
    }
    if (!removal.empty()) {
        h.removeGuides(removal);
        // Targets, boxes and the children map refer to guides that are gone now; the next stamp
        // builds the state again.
        if (state != nullptr) resetStrokeState(*state);
    }
    if (!reshaped.empty()) {
        // A valid state already has the children map, so the affected subtrees are collected from
        // it and their boxes marked for the next stamp. Otherwise the hierarchy finds the subtrees
        // itself.
        if (state != nullptr && state->valid) {
            h.markChanged();
            h.evaluateGuides(reshapedSubtrees(*state, h, reshaped), scalp);
            markReshaped(*state, reshaped);
        } else {
            h.evaluateSubtrees(scalp, reshaped);
        }
    }
    return count;
}

uint64_t applyBrushStamp(GuideHierarchy& h, const ScalpMesh* scalp, const BrushSettings& s, const Vec3f& centre,
                         const Vec3f& drag, const BrushWeightFunction& weight, const BrushReachFunction& reach,
                         HierarchyStrokeState* state, bool parallel, GuideIdSet* changed) {
    // The guides of this stamp are gathered apart from changed, which may hold a whole stroke.
    // Excluding by changed would keep the mirrored pass away from guides that only earlier stamps
    // had touched.
    GuideIdSet first;
    uint64_t count = stampGuides(h, scalp, s, centre, drag, weight, reach, state, parallel, changed, nullptr, &first);
    const MirrorStamp mirror = mirrorStampOf(s, scalp, centre, drag, weight, reach);
    if (mirror.active)
        count += stampGuides(h, scalp, mirror.settings, mirror.centre, mirror.drag, mirror.weight, mirror.reach, state,
                             parallel, changed, &first, nullptr);
    return count;
}

namespace {

// The stamps of one segment, or 0 when it makes none: a NaN or infinite point
// gives no stamps along its segments, and more stamps than the largest count
// could not be made in time.
std::size_t segmentStamps(const Vec3f& from, const Vec3f& segment, float step) {
    const float length = segment.length();
    if (!std::isfinite(length) || !isFinite(from)) return 0;
    // Rounded up so that stamps are never further apart than the step; a segment of length 0 still
    // makes one. The division is done in double to keep large counts accurate.
    const double count = std::max(1.0, std::ceil(static_cast<double>(length) / static_cast<double>(step)));
    if (count > kMaxSegmentStamps) return 0;
    return static_cast<std::size_t>(count);
}

float stampStep(float radius) {
    const float step = radius * 0.25f;
    // The floor keeps a zero or tiny radius from asking for endless stamps, and the comparison is
    // written so that a NaN radius ends up at the floor too.
    return step >= 0.0001f ? step : 0.0001f;
}

}  // namespace

// Calls visit for stamps a quarter radius apart or closer. A segment of length 1 with radius 1
// gives four, at 0, 0.25, 0.5 and 0.75, each with a quarter of the segment as its drag. A
// segment's end is stamped only as the start of the next one, so the last point of a longer path
// gets none.
void forEachStrokeStamp(const std::vector<Vec3f>& path, float radius, const StrokeStampVisitor& visit) {
    if (path.empty()) return;
    if (path.size() == 1) {
        // A single point makes one stamp without drag, so modes that need a drag do nothing with
        // it.
        visit(StrokeStamp{path[0], Vec3f()});
        return;
    }
    const float step = stampStep(radius);
    for (std::size_t j = 0; j + 1 < path.size(); ++j) {
        const Vec3f segment = path[j + 1] - path[j];
        const std::size_t n = segmentStamps(path[j], segment, step);
        if (n == 0) continue;
        const Vec3f drag = segment / static_cast<float>(n);
        // Counted by an integer: a step too small to move a far point still ends.
        for (std::size_t k = 0; k < n; ++k)
            visit(StrokeStamp{path[j] + segment * (static_cast<float>(k) / static_cast<float>(n)), drag});
    }
}

// Collects the stamps of a path in a list. The count is worked out first, by the same rules as the
// visitor, so that a list too large for memory is refused with std::invalid_argument before
// anything is allocated.
std::vector<StrokeStamp> strokeStamps(const std::vector<Vec3f>& path, float radius) {
    uint64_t count = path.size() == 1 ? 1 : 0;
    const float step = stampStep(radius);
    for (std::size_t j = 0; j + 1 < path.size(); ++j) {
        const uint64_t n = segmentStamps(path[j], path[j + 1] - path[j], step);
        // The sum stops at the largest value instead of wrapping to a small one, which would pass
        // the memory check; the byte count below is guarded in the same way.
        count = n > UINT64_MAX - count ? UINT64_MAX : count + n;
    }
    const uint64_t bytes =
        count > UINT64_MAX / sizeof(StrokeStamp) ? UINT64_MAX : count * static_cast<uint64_t>(sizeof(StrokeStamp));
    const std::string what = "a stroke of " + std::to_string(count) + " stamps";
    const std::string refusal = memoryRefusal(what, bytes);
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    return sayingWhatRanOut("make " + what, [&] {
        std::vector<StrokeStamp> out;
        out.reserve(static_cast<std::size_t>(count));
        forEachStrokeStamp(path, radius, [&out](const StrokeStamp& stamp) { out.push_back(stamp); });
        return out;
    });
}

uint64_t applyBrushStroke(GuideHierarchy& h, const ScalpMesh* scalp, const BrushSettings& s,
                          const std::vector<Vec3f>& path) {
    // One state serves the whole stroke, so targets and boxes are reused between stamps and paint
    // is limited by the strongest weight so far.
    HierarchyStrokeState state;
    GuideIdSet changed;
    forEachStrokeStamp(path, s.radius, [&](const StrokeStamp& stamp) {
        applyBrushStamp(h, scalp, s, stamp.centre, stamp.drag, {}, {}, &state, true, &changed);
    });
    // Counts distinct guides, so one touched by many stamps or by its mirrored stamp adds one.
    return changed.size();
}

}  // namespace quorvane
