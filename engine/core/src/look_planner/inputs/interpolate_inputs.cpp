// The Interpolate stage's inputs: the node's kept binding (or one bound here
// again while a stroke moves guides), its guides as rows, the strands' root
// normals and the clearance it keeps from its scalp.

#include <algorithm>
#include <cmath>

#include "look_inputs_entries.h"
#include "quorvane/look/dragged_runs.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/graph/graph_error.h"
#include "quorvane/guides/guide.h"
#include "quorvane/collision/collision_surface.h"
#include "quorvane/growth/interpolate_clearance.h"
#include "quorvane/ops/interpolate_entries.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_steps.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/foundation/parallel.h"
#include "quorvane/growth/point_grid.h"
#include "quorvane/graph/scalar_field.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {
namespace {

// A strand may blend exactly this many guides; one more sends the whole stage to the CPU.
constexpr std::size_t kMaxBlendedGuides = 16;
constexpr std::size_t kStrandGrain = 4096;

// The tolerance grows with the distance of the old root from the origin, but never falls below
// 1e-5. A root 10 units out may move 1e-4, one at 0.2 units only 1e-5.
bool sameRoot(const Vec3f& now, const Vec3f& before) {
    return (now - before).length() <= 1e-5f * std::max(before.length(), 1.0f);
}

bool sameRamp(const Ramp& a, const Ramp& b) { return a.keys == b.keys && a.straight == b.straight; }

// The guideWeight map per usable guide at its root; empty when all are alike.
std::vector<float> guideWeights(const ParamSet& params, const ScalpMesh* scalp, const GuideSet* guides,
                                const std::vector<const Guide*>& usable) {
    std::vector<float> weights;
    const ScalarField field(params, "guideWeight", scalp, guides);
    // An empty result means equal weights, so an unmapped parameter or an absent or empty scalp
    // ends here.
    if (!field.isMapped() || !scalp || scalp->triangles.empty()) return weights;
    // A guide whose root is not on this scalp keeps the weight 1.
    weights.assign(usable.size(), 1.0f);
    for (std::size_t g = 0; g < usable.size(); ++g)
        if (scalp->contains(usable[g]->root)) {
            const float v = field.atSurfacePoint(usable[g]->root);
            // Written as a test for greater than zero, this turns NaN into 0 as well as negative
            // values.
            weights[g] = v > 0.0f ? v : 0.0f;
        }
    // Weights of 0.5, 0.5, 0.5 give the same empty list as no map at all. With no usable guides
    // the predicate is never called, so weights[0] is not read.
    if (std::all_of(weights.begin(), weights.end(), [&](float w) { return w == weights[0]; })) weights.clear();
    return weights;
}

bool sameAttributes(const Guide& a, const Guide& b) {
    return a.attributes == b.attributes && a.pointAttributes == b.pointAttributes;
}

}  // namespace

// Finds the node's kept binding, its guides and its scalp, brings the node's entry up to date
// piece by piece, and shares the pieces with the record. Each piece is stored with what it was
// made from and is made again only when that differs. Any failure returns before the record is
// assigned, so the record is then as it was, though entries already renewed stay for the next
// read.
bool readInterpolateInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const LookStage& stage = c.chain.stages[i];
    const uint32_t node = stage.node;
    const std::string name = c.doc.nodeName(node);
    const Operator& op = c.graph.operatorOf(node);

    InterpolateState kept;
    const NodeValue made = c.graph.cachedOutput(node, 0);
    if (!interpolateStateOf(op, &made, kept)) return c.fail(name + " keeps no binding for its result");
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(c.graph, node, 0);
    // The binding describes the strands of one particular set, so both the set's address and its
    // strand count have to match before its rows may be used.
    if (!strands || kept.inputStrands.get() != static_cast<const void*>(strands.get()) ||
        kept.strandCount != strands->strandCount())
        return c.fail(name + "'s binding is for other strands");

    // Input 1 brings the guides and input 2 the scalp. Node id 0 stands for no connection in the
    // checks that follow.
    uint32_t g = 0, r = 0;
    uint64_t gOut = 0, rOut = 0;
    c.graph.inputSource(node, 1, &g, &gOut);
    const bool scalpConnected = c.graph.inputSource(node, 2, &r, &rOut) && r != 0;
    std::shared_ptr<const GuideSet> guides;
    // Live guides replace the cached ones only where their node feeds this input directly from its
    // output 0.
    const auto live = c.request.guidesByNode.find(g);
    if (gOut == 0 && live != c.request.guidesByNode.end()) {
        guides = live->second;
    } else {
        if (!c.request.guidesByNode.empty()) {
            // If the guides input lies further downstream of a node with live guides, its cached
            // value was made from the guides before the stroke, so the stage is refused. If it
            // does not depend on them, the cached value still holds.
            std::unordered_set<uint32_t> keys;
            for (const auto& entry : c.request.guidesByNode) keys.insert(entry.first);
            if (g != 0 && dependsOnAny(c.graph, g, keys))
                return c.fail(name + "'s guides are made from " + c.doc.nodeName(c.request.guidesByNode.begin()->first) +
                              " through nodes the GPU does not run (the CPU's)");
        }
        if (g != 0) {
            const NodeValue value = c.graph.cachedOutput(g, static_cast<std::size_t>(gOut));
            guides = guidesFromValue(&value);
        }
    }
    std::shared_ptr<const ScalpMesh> scalp;
    if (scalpConnected) {
        const NodeValue value = c.graph.cachedOutput(r, static_cast<std::size_t>(rOut));
        scalp = scalpFromValue(&value);
    }
    // These are the guides the binding was made from, against which ids and attributes are
    // compared below. The cast is unchecked, so the state's pointer has to hold a GuideSet.
    const auto keptGuides = std::static_pointer_cast<const GuideSet>(kept.guides);
    if (!guides || !keptGuides) return c.fail(name + " has no guides");

    LookInputs::Entries::Interpolate& e = c.entries.interpolates[node];
    const uint64_t serial = c.graph.resultSerialOf(node);
    // A new result of the node drops the whole entry, including a binding made here for guides
    // moved since the old result.
    if (e.serial != serial) {
        e = LookInputs::Entries::Interpolate();
        e.serial = serial;
    }
    // Keeping the shared pointer also keeps the counted set alive, so no other set can turn up at
    // its address and pass for it.
    if (e.countedStrands != strands) {
        e.pointCount = interpolatePointCount(strands.get());
        e.countedStrands = strands;
    }
    const std::size_t points = static_cast<std::size_t>(e.pointCount);
    const Stage* constants = c.constants(i);
    // The guide rows are built with this many points, so the stage's constants must have been
    // bound for the same count.
    if (!constants || constants->intWord(4) != static_cast<int32_t>(points))
        return c.fail(name + ": its params were read for other strands");
    // A different binding pointer may still describe the same binding. If strands, key and weights
    // agree and no root has moved past the tolerance, the held state and its checked chunks stay;
    // otherwise the node's state is copied and its chunks are checked afresh.
    if (e.stateKey != kept.binding) {
        bool keep = e.state && e.state->inputStrands == kept.inputStrands && e.state->strandCount == kept.strandCount &&
                    e.state->bindingKey == kept.bindingKey && e.state->restRoots.size() == kept.restRoots.size() &&
                    e.state->guideWeights == kept.guideWeights;
        for (std::size_t k = 0; keep && k < kept.restRoots.size(); ++k)
            keep = sameRoot(kept.restRoots[k], e.state->restRoots[k]);
        if (!keep) {
            e.state = std::make_shared<InterpolateState>(kept);
            e.checkedChunks.clear();
        }
        e.stateKey = kept.binding;
        // Dropping the rows makes rowsFit false below, so the guides are compared with the state's
        // roots again.
        e.rows.reset();
        e.boundHere = false;
    }

    // Guides are compared by pointer, not by content: moved guides must arrive in a new GuideSet
    // to be noticed.
    const bool rowsFit = e.rowsValid && e.rows && e.guides == guides && e.points == points &&
                         e.rowsScalp == scalp.get();
    if (!rowsFit) {
        const std::vector<const Guide*> usable = usableGuides(*guides);
        const std::vector<const Guide*> bound = usableGuides(*keptGuides);
        // Roots, weights and rows are all indexed by a guide's position among the usable ones, so
        // the lists must agree in length and, guide by guide, in id.
        if (usable.size() != bound.size() || usable.size() != e.state->restRoots.size())
            return c.fail(name + ": guides were added or removed (the CPU binds again)");
        for (std::size_t k = 0; k < usable.size(); ++k) {
            if (usable[k]->id != bound[k]->id) return c.fail(name + ": other guides (the CPU binds again)");
            // Attributes matter only when the state has any; then even a guide that stayed in
            // place is refused if its attributes differ.
            if (e.state->hasGuideAttributes && !sameAttributes(*usable[k], *bound[k]))
                return c.fail(name + ": guide attributes changed (the CPU blends them)");
        }
        std::vector<Guide> copies;
        copies.reserve(usable.size());
        for (const Guide* guide : usable) copies.push_back(*guide);
        auto rows = std::make_shared<InterpolateGuideRows>();
        buildHostGuideRows(copies, scalp.get(), points, *rows);

        // Roots within the tolerance keep their bound value. Movement is thus measured from where
        // a guide was last bound, and many small nudges add up until they cause a new binding.
        std::vector<Vec3f> roots = e.state->restRoots;
        bool moved = false;
        for (std::size_t k = 0; k < roots.size() && k < rows->restRoots.size(); ++k)
            if (!sameRoot(rows->restRoots[k], roots[k])) {
                roots[k] = rows->restRoots[k];
                moved = true;
            }
        std::vector<float> weights;
        try {
            weights = guideWeights(nodeParams(c.graph, node), scalp.get(), guides.get(), usable);
        } catch (const GraphError&) {
            return c.fail(name + ": its guideWeight map cannot be read (the CPU's)");
        }
        // Weights are compared exactly, so a changed weight binds again even when no guide moved.
        if (moved || weights != e.state->guideWeights) {
            // Records handed out earlier share the old state, so the new binding is made in a
            // copy, which replaces it only on success.
            auto rebound = std::make_shared<InterpolateState>(*e.state);
            std::vector<StrandRoot> guideRoots;
            guideRoots.reserve(usable.size());
            for (const Guide* guide : usable) guideRoots.push_back(guide->root);
            // Binding again keeps the node's own work caches warm; the node's
            // result is not touched.
            Operator& writable = const_cast<Operator&>(op);
            if (!rebindInterpolate(writable, c.request.parts, roots, guideRoots, weights, *rebound))
                return c.fail(name + ": its guides could not be bound again");
            e.state = std::move(rebound);
            e.boundHere = true;
            ++c.inputs.rebinds;
        }
        e.guides = guides;
        e.points = points;
        e.rowsValid = true;
        e.rowsScalp = scalp.get();
        e.rows = std::move(rows);
        c.inputs.guidesPrepared += usable.size();
    }

    std::shared_ptr<const InterpolateClearance> clearance;
    std::shared_ptr<const std::vector<int32_t>> walk;
    if (keepsClearance(op.params(), scalp.get())) {
        std::string reason;
        if (e.clearanceScalp != scalp || !e.clearance) {
            // Grid mode: the GPU engines sample the field (host mode is the
            // CPU engine's alone).
            e.clearance = clearanceFor(op.params(), scalp, reason, false);
            e.clearanceScalp = scalp;
            // The walk was made for the old clearance and must not outlive it.
            e.walk.reset();
            if (!e.clearance) return c.fail(name + ": " + reason + " (the CPU's)");
        }
        clearance = e.clearance;
        if (clearance->walkGraph) {
            // The walk depends on the strands and on the longest guide. New rows therefore mean a
            // new walk, even over the same strands.
            if (e.walkStrands != strands || !e.walk || e.walkRows != e.rows) {
                float longestGuide = 0.0f;
                for (float length : e.rows->lengths) longestGuide = std::max(longestGuide, length);
                e.walk = clearanceWalk(*clearance, *strands, reason, longestGuide);
                e.walkRows = e.rows;
                e.walkStrands = strands;
                if (!e.walk) return c.fail(name + ": " + reason + " (the CPU's)");
            }
            walk = e.walk;
        }
    }

    {
        // Chunks are known by address, and those checked before are skipped. The set is built anew
        // from the current chunks, so the address of a dropped chunk is not kept, where a later
        // chunk could be mistaken for it.
        std::set<const void*> checked;
        const std::vector<const BindingChunk*> chunks = bindingChunks(e.state->binding);
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            if (!e.checkedChunks.count(chunks[k])) {
                BindingRows rows;
                flattenBindingRows(e.state->binding.get(), k * bindingChunkSize(), bindingChunkSize(), rows);
                // Row s runs from rowStart[s] to rowStart[s + 1]. Starts of 0, 3, 20 are rows of 3
                // and 17 guides, and the second is refused.
                for (std::size_t s = 0; s + 1 < rows.rowStart.size(); ++s)
                    if (rows.rowStart[s + 1] - rows.rowStart[s] > kMaxBlendedGuides)
                        return c.fail(name + ": strands blend more than " + std::to_string(kMaxBlendedGuides) +
                                      " guides (the CPU's)");
            }
            checked.insert(chunks[k]);
        }
        e.checkedChunks = std::move(checked);
    }

    if (e.rootsFor != strands || !e.rootNormals) {
        const std::size_t n = strands->strandCount();
        // Normals start at zero and stay so without a scalp, or for strands beyond the end of the
        // roots list.
        auto normals = std::make_shared<std::vector<Vec3f>>(n, Vec3f(0.0f, 0.0f, 0.0f));
        const bool onScalp = scalp && !scalp->triangles.empty();
        if (onScalp) {
            const std::vector<StrandRoot>& roots = strands->roots();
            // Each call writes only its own strand's element, so the tasks need no lock.
            parallelRange(
                std::size_t(0), std::min(n, roots.size()),
                [&](std::size_t s) { (*normals)[s] = rootNormalOrZero(scalp.get(), roots[s]); }, kStrandGrain);
        }
        e.rootsFor = strands;
        e.rootNormals = std::move(normals);
    }

    auto inputs = std::make_shared<InterpolateInputs>();
    inputs->state = e.state;
    inputs->guideRows = e.rows;
    inputs->rootNormals = e.rootNormals;
    inputs->clearance = clearance;
    inputs->walk = walk;
    record.interpolate = std::move(inputs);

    // The flag is only ever raised here, also when the binding was made in an earlier read and is
    // still in use.
    if (e.boundHere) c.rebound = true;
    // Stays true only while each Interpolate stage read uses its node's own binding with the
    // node's own limitDistance and falloff; one stage that differs clears it for the chain.
    if (c.interpolateAsBound) {
        const ParamSet params = nodeParams(c.graph, node);
        if (e.boundHere || constants->floatWord(0) != params.getFloat("limitDistance", 0.0) ||
            !sameRamp(constants->ramp, params.getRamp("falloff", Ramp::constant(1.0f))))
            c.interpolateAsBound = false;
    }
    return true;
}

}  // namespace quorvane::gpu
