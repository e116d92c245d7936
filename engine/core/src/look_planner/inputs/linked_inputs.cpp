// Inputs of RestoreLength, BlendNeighbors, Tangle, Flow and MeshCut stages:
// what the node kept or reads beside its strands, checked against the run.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "look_inputs_entries.h"
#include "look_inputs_sections.h"
#include "quorvane/ops/blend_neighbors.h"
#include "quorvane/ops/card_operators.h"
#include "quorvane/collision/collision_info.h"
#include "quorvane/collision/distance_field.h"
#include "quorvane/collision/distance_field_cache.h"
#include "quorvane/look/dragged_runs.h"
#include "quorvane/session/flow.h"
#include "quorvane/ops/flow_inputs.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/guides/guide.h"
#include "quorvane/look/look_inputs.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_helpers.h"
#include "quorvane/look/look_plan_passes.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/foundation/polyline.h"
#include "quorvane/graph/scalar_field.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"
#include "quorvane/look/tangle_state.h"

namespace quorvane::gpu {
namespace {

constexpr std::size_t kStrandGrain = 4096;
constexpr std::size_t kMaxFlowPins = 4096;
constexpr std::size_t kMaxFlowSinks = 256;

// Only ever raises record.longest. A longest of 0.3 stays 0.3 when these strands reach 0.2, and
// becomes 0.5 when they reach 0.5.
void raiseLongest(StageInputs& record, const StrandSet& strands) {
    for (float length : strandLengths(strands, kStrandGrain)) record.longest = std::max(record.longest, length);
}

// A scalp without rest points has no pose to differ from and counts as undeformed. Differing
// counts mean deformed at once, which also keeps the loop from indexing past the shorter list. The
// comparison has no tolerance of its own: one point that differs is enough.
bool deformed(const ScalpMesh& scalp) {
    if (scalp.restPoints.empty()) return false;
    if (scalp.restPoints.size() != scalp.points.size()) return true;
    for (std::size_t p = 0; p < scalp.points.size(); ++p)
        if (!(scalp.restPoints[p] == scalp.points[p])) return true;
    return false;
}

// The reference comes either from the run itself (input2 is not -1) or from a node wired to input
// 1. In the first case only the longest length is recorded and record.restore stays unset; in the
// second the inputs are built and kept per node. Mode "even" needs neither and returns before any
// reference is looked up.
bool readRestore(ReadContext& c, std::size_t i, const std::shared_ptr<const StrandSet>& S, StageInputs& record) {
    const LookStage& stage = c.chain.stages[i];
    const uint32_t node = stage.node;
    const std::string name = c.doc.nodeName(node);
    if (c.graph.operatorOf(node).params().getText("mode", "") == "even") return true;
    if (stage.input2 != -1) {
        std::shared_ptr<const StrandSet> reference;
        // Index 0 means the strands the chain starts from when the chain's source is its first
        // stage's node. Otherwise input2 is a stage index and that stage's cached result is used.
        // An index out of range leaves the reference null, which the next check refuses.
        if (stage.input2 == 0 && !c.chain.stages.empty() && c.chain.source == c.chain.stages[0].node)
            reference = chainStartStrands(c.graph, c.chain);
        else if (stage.input2 >= 0 && static_cast<std::size_t>(stage.input2) < c.chain.stages.size())
            reference = cachedStrands(c.graph, c.chain.stages[static_cast<std::size_t>(stage.input2)].node);
        // Ids and offsets must both match, so strand k and each of its points mean the same in
        // both sets. Equal strand counts alone would let lengths be taken from other strands.
        if (!reference || reference->ids() != S->ids() || reference->offsets() != S->offsets())
            return c.fail(name + "'s reference is other strands than it takes (the CPU's)");
        raiseLongest(record, *reference);
        return true;
    }
    uint32_t source = 0;
    uint64_t output = 0;
    // With nothing wired to input 1 the stage runs without a reference, which is a success and not
    // a failure.
    if (!c.graph.inputSource(node, 1, &source, &output) || source == 0) return true;
    // The cached value of such a source dates from before the run's changes, so using it would
    // restore lengths the run has already made stale.
    if (dependsOnAny(c.graph, source, c.done))
        return c.fail(name +
                      "'s reference is made from what the run moves, through nodes the GPU does not run (the CPU's)");
    const NodeValue held = c.graph.cachedOutput(source, static_cast<std::size_t>(output));
    const std::shared_ptr<const StrandSet> strands = strandsFromValue(&held);
    const std::shared_ptr<const GuideSet> guides = strands ? nullptr : guidesFromValue(&held);
    if (!strands && !guides) return c.fail(name + "'s reference is not evaluated");
    // The reference may be strands or guides; erasing the type lets one field of the entry hold
    // either and be compared by address.
    const std::shared_ptr<const void> madeFrom =
        strands ? std::shared_ptr<const void>(strands) : std::shared_ptr<const void>(guides);
    SectionEntries::Linked& e = c.entries.sections.linked[node];
    if (e.strands != S || e.madeFrom != madeFrom || !e.restore) {
        float longest = 0.0f;
        std::shared_ptr<const RestoreInputs> made = restoreInputs(*S, strands.get(), guides.get(), &longest);
        e.strands = S;
        e.madeFrom = madeFrom;
        e.restore = std::move(made);
        // Kept beside the inputs so that a read which reuses them can still raise record.longest
        // without measuring the reference again.
        e.longestReference = longest;
    }
    record.restore = e.restore;
    record.longest = std::max(record.longest, e.longestReference);
    return true;
}

// Hands over the lists the node kept, without building or caching anything. The sizes must fit the
// input strands: 3 strands need 4 offsets, one more than the strands so that each list has an end,
// and 3 records.
bool readNeighbours(ReadContext& c, std::size_t i, const std::shared_ptr<const StrandSet>& S, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::string name = c.doc.nodeName(node);
    std::shared_ptr<const BlendNeighborsState> lists;
    const std::size_t n = S->strandCount();
    if (!cachedNeighboursOf(c.graph.operatorOf(node), cachedStrands(c.graph, node), lists) || !lists ||
        lists->offsets.size() != n + 1 || lists->records.size() != n)
        return c.fail(name + " keeps no neighbours for its result");
    const std::string region = c.graph.operatorOf(node).params().getText("regionChannel", "");
    // The lists were picked within regions as they stood when the node was evaluated. If the run
    // rewrites that channel, the neighbours could belong to other regions.
    if (!channelKeptByStages(c.graph, c.chain, i, c.rebound, region))
        return c.fail(name + " blends within regions the run writes anew (the CPU's)");
    record.neighbours = lists;
    return true;
}

// A fraction read through fields the run changes before the stage.
bool fractionFollowsRun(ReadContext& c, std::size_t i, const StrandSet& S) {
    const uint32_t node = c.chain.stages[i].node;
    try {
        const ParamSet params = nodeParams(c.graph, node);
        // A plain number can't change with the run, so there is nothing to trace.
        if (!params.isMapped("fraction") && !params.findShared("fraction")) return true;
        ScalarField field(params, "fraction", c.request.scalp, nullptr);
        field.prepare(S);
        const FieldReads reads = fieldReads(c.graph, c.chain, i, field);
        // True only when no read goes through something the run may have changed. A channel
        // blended by Interpolate is acceptable as long as the guides were not bound again, since
        // the blend then still holds.
        return !(reads.refused || reads.readsInterpolatedPoints || reads.readsStrands || reads.readsInfluence ||
                 (reads.readsInterpolatedChannel && c.rebound));
    } catch (const std::exception&) {
        // A field that can't be built or prepared is answered as not following, so readTangle
        // refuses the stage instead of letting the exception leave the read.
        return false;
    }
}

// The partners were chosen when the node was evaluated, so they hold only while everything that
// chose them is unchanged: clumps, regions and the fraction of strands that stick. Each is checked
// on every read, before the cached entry is considered, because the entry is matched on strands
// and partners alone.
bool readTangle(ReadContext& c, std::size_t i, const std::shared_ptr<const StrandSet>& S, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::string name = c.doc.nodeName(node);
    const Operator& op = c.graph.operatorOf(node);
    const std::shared_ptr<const TangleState> partners = tangleStateFor(op, cachedStrands(c.graph, node));
    const std::size_t n = S->strandCount();
    if (!partners || partners->partners.size() != n || partners->pairing.size() != n)
        return c.fail(name + " keeps no partners for its result");
    if (!channelKeptByStages(c.graph, c.chain, i, c.rebound, op.params().getText("clumpChannel", "")) ||
        !channelKeptByStages(c.graph, c.chain, i, c.rebound, op.params().getText("regionChannel", "")))
        return c.fail(name + " picks its partners by clumps or regions the run writes anew (the CPU's)");
    // The first stage has no earlier stage in the chain that could change its fraction, so the
    // check starts at the second.
    if (i > 0 && !fractionFollowsRun(c, i, *S))
        return c.fail(name + " picks the strands that stick by a fraction the run changes (the CPU's)");
    SectionEntries::Linked& e = c.entries.sections.linked[node];
    if (e.strands != S || e.madeFrom != partners || !e.tangle) {
        std::shared_ptr<const TangleInputs> made = tangleInputs(*S, *partners);
        e.strands = S;
        e.madeFrom = partners;
        e.tangle = std::move(made);
    }
    record.tangle = e.tangle;
    return true;
}

// The scalp's distance grid with its rings welded across seams, or null
// when its field is too big for a grid.
std::shared_ptr<const std::vector<uint32_t>> scalpGrid(const std::shared_ptr<const ScalpMesh>& scalp) {
    // Takes the first point without a test, so the caller must pass a scalp that has points;
    // readFlow turns an empty one into null first.
    Vec3f low = scalp->points.front(), high = scalp->points.front();
    for (const Vec3f& p : scalp->points) {
        low = Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    const float d = (high - low).length();
    // Cell and band scale with the diagonal of the bounding box. For a diagonal of 0.4 the cell is
    // 0.001 and the band 0.05 * 1.001 + 0.000001 = 0.050051, about 50 cells. The small surplus
    // keeps the band just above an eighth of the diagonal.
    const float cell = 0.0025f * d;
    const float band = std::max(0.125f * d, cell) * 1.001f + 0.000001f;
    // Written this way round so that a NaN cell is refused as well as a zero one, which a scalp
    // whose points all coincide would give.
    if (!(cell > 0.0f)) return nullptr;
    const std::shared_ptr<const MeshDistanceField> field =
        meshDistanceField(scalp, cell, band, DistanceFieldSettings{0.0f, 4});
    if (!field) return nullptr;
    std::shared_ptr<const std::vector<uint32_t>> grid = field->kernelData(field->band, field->band);
    return grid ? weldedRings(std::move(grid), *scalp) : nullptr;
}

bool readFlow(ReadContext& c, std::size_t i, const std::shared_ptr<const StrandSet>& S, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::string name = c.doc.nodeName(node);
    const std::optional<FlowSource> kept = flowSourceOf(c.graph.operatorOf(node), cachedStrands(c.graph, node));
    if (!kept) return c.fail(name + " keeps no flow for its result");
    // A scalp without points is treated as no scalp at all, so the pose checks and the grid are
    // skipped and the flow runs from its field alone.
    std::shared_ptr<const ScalpMesh> scalp = kept->scalp && !kept->scalp->points.empty() ? kept->scalp : nullptr;
    if (scalp) {
        if (scalp != c.request.scalpShared) return c.fail(name + ": the scalp it lays its strands over is not at hand");
        if (deformed(*scalp)) return c.fail(name + ": its scalp is deformed away from its rest pose (the CPU's)");
    }
    // The limits are inclusive: 4096 pins and 256 sinks pass, one more of either is refused.
    if (kept->field &&
        (kept->field->positions().size() > kMaxFlowPins || kept->field->sinkPositions().size() > kMaxFlowSinks))
        return c.fail(name + ": its flow has too many arrows for the GPU (the CPU's)");
    if (kept->field && !readFlowStrandLength(c, i, *S, *kept->field)) return false;
    SectionEntries::Linked& e = c.entries.sections.linked[node];
    if (e.strands != S || e.madeFrom != kept->field || e.flowScalp != scalp || !e.flow) {
        // Starts from the grid already held, so new strands or a new flow field on the same scalp
        // rebuild the flow inputs but not the grid. A different scalp, or an entry that has no
        // grid, makes it anew.
        std::shared_ptr<const std::vector<uint32_t>> grid = e.grid;
        if (scalp && (!e.gridMade || e.flowScalp != scalp || !grid)) {
            grid = scalpGrid(scalp);
            if (!grid)
                return c.fail(name + ": its scalp has no field the GPU can read (too big for its grid: the CPU's)");
        }
        // Copied into an object of its own so that the grid can be attached before the result is
        // stored as shared, constant inputs.
        auto made = std::make_shared<FlowInputs>(*flowInputs(*S, scalp.get(), kept->field));
        // The GPU walks the welded rings, so that a strand crosses a split
        // seam where the CPU's closest-point search carries it over.
        if (scalp) made->optionalList = grid;
        // The entry changes only from here on, after the last failure return, so a refused scalp
        // leaves the earlier entry whole.
        e.flow = std::move(made);
        e.strands = S;
        e.madeFrom = kept->field;
        e.flowScalp = scalp;
        e.grid = std::move(grid);
        e.gridMade = scalp != nullptr;
    }
    record.flow = e.flow;
    return true;
}

}  // namespace

// Called for every stage, so kinds it does not handle must succeed untouched. For RestoreLength it
// has to run after the longest input length is recorded, because readRestore raises that value and
// a later plain assignment would lose it.
bool readLinkedStageInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const StageKind kind = static_cast<StageKind>(c.chain.stages[i].kind);
    if (kind != StageKind::RestoreLength && kind != StageKind::BlendNeighbors && kind != StageKind::Tangle &&
        kind != StageKind::Flow)
        return true;
    const std::shared_ptr<const StrandSet> S = cachedInputStrands(c.graph, c.chain.stages[i].node, 0);
    if (!S) return c.fail("not evaluated");
    switch (kind) {
        case StageKind::RestoreLength:
            return readRestore(c, i, S, record);
        case StageKind::BlendNeighbors:
            return readNeighbours(c, i, S, record);
        case StageKind::Tangle:
            return readTangle(c, i, S, record);
        // Only Flow can arrive here, since the test at the top let four kinds through. A fifth
        // kind added to that test needs its own case, or it would be read as a Flow.
        default:
            return readFlow(c, i, S, record);
    }
}

// An unwired or unusable mesh input is not a failure: the mesh stays null and the inputs are built
// for null.
bool readMeshCutInputs(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    std::shared_ptr<const ScalpMesh> mesh;
    uint32_t source = 0;
    uint64_t output = 0;
    if (c.graph.inputSource(node, 1, &source, &output) && source != 0) {
        const NodeValue held = c.graph.cachedOutput(source, static_cast<std::size_t>(output));
        mesh = scalpFromValue(&held);
    }
    SectionEntries::MeshCut& e = c.entries.sections.meshCuts[node];
    // A new entry's null mesh equals a missing mesh, so the second test is what makes the first
    // build happen.
    if (e.mesh != mesh || !e.inputs) {
        e.mesh = mesh;
        e.inputs = meshCutInputs(mesh.get());
    }
    record.meshCut = e.inputs;
    return true;
}

}  // namespace quorvane::gpu
