/*
 * Walks a chain of look stages in order and gathers, for each, the data it needs beside its
 * strands, or stops with a reason why the GPU can't run the chain. One context passes through all
 * the readers, carrying the nodes already done, whether guides were bound again, and the failure
 * text. Most of the readers here keep what they built in per-node entries and reuse it while its
 * sources are unchanged. The order within a stage matters, since later readers add to what earlier
 * ones recorded, and the results reach the caller only when every stage and the final check
 * succeed.
 */
#include <algorithm>
#include <chrono>
#include <set>
#include <variant>

#include "look_inputs_entries.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_fields.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/collision/collision_info.h"
#include "quorvane/collision/distance_field.h"
#include "quorvane/collision/distance_field_cache.h"
#include "quorvane/expr/expression.h"
#include "quorvane/look/field_program.h"
#include "quorvane/collision/hair_grid.h"
#include "quorvane/look/look_inputs.h"
#include "quorvane/look/look_plan_passes.h"
#include "quorvane/graph/operator.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::gpu {
namespace {

constexpr std::size_t kStrandGrain = 4096;

// The kinds whose record gets the longest input strand. Listing a kind here also makes its read
// fail when its input strands are not cached.
bool readsLongest(StageKind kind) {
    switch (kind) {
        case StageKind::Gravity:
        case StageKind::Flyaway:
        case StageKind::Displace:
        case StageKind::Jiggle:
        case StageKind::Smooth:
        case StageKind::RestoreLength:
        case StageKind::BlendNeighbors:
        case StageKind::Tangle:
        case StageKind::Flow:
            return true;
        default:
            return false;
    }
}

// Assigns record.longest outright, so anything that raises the value, such as a RestoreLength
// reference, must come afterwards.
bool readLongest(ReadContext& c, std::size_t i, StageInputs& record) {
    const uint32_t node = c.chain.stages[i].node;
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(c.graph, node, 0);
    if (!strands) return c.fail("not evaluated");
    LookInputs::Entries::Longest& entry = c.entries.longest[node];
    const uint64_t serial = c.graph.resultSerialOf(node);
    if (entry.strands != strands || entry.serial != serial) {
        const std::vector<float> lengths = strandLengths(*strands, kStrandGrain);
        // max_element on an empty list returns its end, which must not be read, so a set without
        // strands gives 0. Lengths 0.1, 0.25 and 0.2 give 0.25.
        entry.length = lengths.empty() ? 0.0f : *std::max_element(lengths.begin(), lengths.end());
        entry.strands = strands;
        entry.serial = serial;
    }
    record.longest = entry.length;
    return true;
}

// Splits its checks in two: those that depend on the strands and the scalp run only when the entry
// is rebuilt, while those that depend on the chain run on every read, cached or not.
bool readHairGrid(ReadContext& c, std::size_t i, StageInputs& record) {
    const LookStage& stage = c.chain.stages[i];
    const uint32_t node = stage.node;
    const std::string name = c.doc.nodeName(node);
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(c.graph, node, 0);
    if (!strands) return c.fail("not evaluated");
    const std::shared_ptr<const ScalpMesh>& scalp = c.request.scalpShared;
    // The inputs are built from the shared scalp, so it must be the very mesh the request names by
    // plain pointer; otherwise the grid would belong to another scalp.
    if (c.request.scalp && scalp.get() != c.request.scalp) return c.fail(name + ": the groom's scalp is not at hand");
    LookInputs::Entries::HairGrid& e = c.entries.hairGrids[node];
    const uint64_t serial = c.graph.resultSerialOf(node);
    if (e.strands != strands || e.scalp != scalp || !e.inputs || e.serial != serial) {
        std::shared_ptr<const HairGridInputs> inputs;
        std::string message;
        const HairGridBuild built =
            buildHairGridInputs(c.graph.operatorOf(node).typeName(), strands, scalp, *e.bands, 1.0, inputs, message);
        if (built == HairGridBuild::NoLayout) return c.fail(name + ": " + message + " (the CPU's)");
        if (built == HairGridBuild::NoBand) return c.fail(name + ": " + message + " (the CPU's)");
        // Refused before the entry is updated, so inputs with such a floor are never stored and a
        // later read can't pick them up as a match.
        if (inputs->layout->floorCollider.restPose)
            return c.fail(name +
                          "'s scalp is deformed away from its rest pose (its floor asked through the rest pose: the "
                          "CPU's)");
        e.strands = strands;
        e.scalp = scalp;
        e.inputs = std::move(inputs);
        e.serial = serial;
    }
    // Without a scalp only a stage whose input is -1 passes. This stands outside the rebuild
    // because the same node, with the same entry, may sit at another place in the next chain.
    if (!scalp && stage.input != -1)
        return c.fail(name + " has no scalp: its grid's cell goes by the strands the run moves before it (the CPU's)");
    if (!readGridSegmentLength(c, i, *strands, *e.inputs->layout)) return false;
    record.hairGrid = e.inputs;
    return true;
}

// The colliders' distance fields as the Collide node makes them; reused
// while the meshes, their fields and the settings are the same.
bool readCollide(ReadContext& c, std::size_t i, StageInputs& record) {
    // The mapped values are not read here: offset, maxDepth and band come from words 0, 1 and 2 of
    // the stage's constants, so a read without constants for this stage is refused.
    const uint32_t node = c.chain.stages[i].node;
    const std::string name = c.doc.nodeName(node);
    const Stage* constants = c.constants(i);
    if (!constants) return c.fail(name + ": its params were read for another chain");
    uint32_t mask = 0;
    const std::vector<std::shared_ptr<const ScalpMesh>> meshes = colliderMeshes(c.graph, node, &mask);
    const float offset = constants->floatWord(0);
    const float maxDepth = constants->floatWord(1);
    const float band = constants->floatWord(2);
    // Fetched on every read, before the entry is looked at, because the entry is matched on the
    // fields themselves as well as on the meshes. One surface without a field refuses the whole
    // stage.
    std::vector<std::shared_ptr<const MeshDistanceField>> fields;
    for (const std::shared_ptr<const ScalpMesh>& mesh : meshes) {
        // The field the Collide node's own surfaces carry (null for a mesh
        // deformed away from its rest pose).
        std::shared_ptr<const MeshDistanceField> field =
            meshDistanceField(mesh, offset, band, DistanceFieldSettings{0.0f, 4});
        if (!field) return c.fail(name + ": a surface has no field the GPU can read (deformed: the CPU's)");
        fields.push_back(std::move(field));
    }
    LookInputs::Entries::Collide& e = c.entries.collides[node];
    // The lists compare element by element and by address, so the same colliders in another order
    // also cause a rebuild.
    if (!e.inputs || e.meshes != meshes || e.fields != fields || e.offset != offset || e.maxDepth != maxDepth ||
        e.band != band) {
        std::string reason;
        std::shared_ptr<const CollideInputs> inputs =
            collideInputs(meshes, mask, fields, offset, reason, {}, maxDepth, band, false);
        if (!inputs) return c.fail(name + ": " + reason);
        e.meshes = meshes;
        e.fields = std::move(fields);
        e.offset = offset;
        e.maxDepth = maxDepth;
        e.band = band;
        e.inputs = std::move(inputs);
    }
    record.collide = e.inputs;
    return true;
}

// Runs once after the loop, when c.rebound has its final value, and looks at every stage, not only
// those after the Interpolate. Without rebinding the earlier blends still hold and nothing is
// refused.
bool blendedAfterRebinding(ReadContext& c) {
    if (!c.rebound || !c.request.fields) return true;
    const std::vector<StageMappedValues>& fields = c.request.fields->stages;
    for (std::size_t f = 0; f < fields.size() && f < c.chain.stages.size(); ++f)
        for (const MappedValues& slot : fields[f].slots)
            if (slot.flags[1])
                return c.fail(c.doc.nodeName(c.chain.stages[f].node) +
                              " reads what Interpolate blends from guides bound again (the CPU's)");
    return true;
}

// The strand channels a stage maps a param on: attributes and guide layers
// by name, an expression by the channels it reads.
bool mapsOnAny(const ParamSet& params, const std::set<std::string>& channels) {
    // Plain values are passed over; only mapped params can name a channel. With channels holding
    // "w", a param mapped on the attribute "w" answers true, and so does an expression that reads
    // w.
    for (const auto& entry : params.values()) {
        const MapRef* map = std::get_if<MapRef>(&entry.second);
        if (!map) continue;
        if (map->source == MapRef::Source::Attribute || map->source == MapRef::Source::Guide) {
            if (channels.count(map->name)) return true;
        } else if (map->source == MapRef::Source::Expression) {
            try {
                const Expression expression(map->name, map->variables, ExpressionKind::Number);
                for (const std::string& name : expression.channels)
                    if (channels.count(name)) return true;
            } catch (const std::exception&) {
                return true;  // unreadable: taken as reading them
            }
        }
    }
    return false;
}

// A count-changing stage's branch that runs an Interpolate makes its blends
// anew inside the branch, before the stage: a field of this run reading
// them per strand (through its program, or sampled from the strands the
// graph made before the drag) would read blends the branch has not made.
bool blendedBeforeBranch(ReadContext& c, uint32_t node, const StageBranch& branch) {
    // Nothing can clash when the branch has no chain, when that chain runs no Interpolate, or when
    // this run has no mapped fields at all.
    const LookChain* chain = branchChain(branch);
    if (!chain || chain->nodeOfKind(static_cast<int32_t>(StageKind::Interpolate)) == 0 || !c.request.fields)
        return true;
    std::set<std::string> blends;
    // Collects every channel the branch's Interpolate stages write, from their operators' own
    // declarations. These names serve the second test below.
    for (const LookStage& stage : chain->stages)
        if (stage.kind == static_cast<int32_t>(StageKind::Interpolate))
            for (const ChannelWrite& write : c.graph.operatorOf(stage.node).channelWrites()) blends.insert(write.name);
    const std::vector<StageMappedValues>& fields = c.request.fields->stages;
    for (std::size_t f = 0; f < fields.size() && f < c.chain.stages.size(); ++f) {
        bool reads = false;
        bool mapped = false;
        for (const MappedValues& slot : fields[f].slots) {
            // Noted before the skip that follows, so a slot without a program still marks the
            // stage as mapped and sends it to the test by name.
            mapped = mapped || slot.mode != 0;
            if (slot.flags[kFieldBlendedByInterpolate] || !slot.program) continue;
            reads = reads || static_cast<const FieldProgram*>(slot.program.get())->readsInput != 0;
        }
        const uint32_t reader = c.chain.stages[f].node;
        // The second test, used only when no program was found reading the input. It goes by the
        // node's params and so catches maps that were sampled into plain values and carry no
        // program to inspect.
        if (!reads && mapped && !blends.empty()) reads = mapsOnAny(nodeParams(c.graph, reader), blends);
        if (reads)
            return c.fail(c.doc.nodeName(reader) + " reads what Interpolate blends before " + c.doc.nodeName(node) +
                          " (the CPU's)");
    }
    return true;
}

}  // namespace

// Both are defined here, where Entries is a complete type; creating and destroying the owned
// object needs its full definition.
LookInputs::LookInputs() : entries_(std::make_unique<Entries>()) {}
LookInputs::~LookInputs() = default;

bool LookInputs::read(const GraphDocument& graph, const LookChain& chain, const StagePlan& params,
                      const LookInputsRequest& request, std::vector<StageInputs>& out, std::string& why) {
    const auto start = std::chrono::steady_clock::now();
    // The entries are keyed by node id, and ids mean something only within one graph, so another
    // document starts from empty entries.
    if (entries_->lastGraph != &graph) {
        entries_->clear();
        entries_->lastGraph = &graph;
    }
    guidesPrepared = 0;
    // The readers write their text here, and it is copied to why only on failure, so a successful
    // read leaves the caller's text alone.
    std::string reason;
    // Filled by position, so the order must follow the members of ReadContext: an empty done set,
    // rebound false, interpolateAsBound true, then the reason.
    ReadContext c{graph, graph.graph, chain, params, request, *this, *entries_, {}, false, true, reason};
    c.done.insert(request.done.begin(), request.done.end());
    // Built apart from out, so a chain refused at its last stage leaves the caller's earlier
    // inputs as they were.
    std::vector<StageInputs> records(chain.stages.size());
    for (std::size_t i = 0; i < chain.stages.size(); ++i) {
        const LookStage& stage = chain.stages[i];
        const StageKind kind = static_cast<StageKind>(stage.kind);
        StageInputs& record = records[i];
        bool ok = true;
        switch (kind) {
            case StageKind::Interpolate:
                ok = readInterpolateInputs(c, i, record);
                break;
            case StageKind::Clump:
                ok = readClumpInputs(c, i, record);
                break;
            case StageKind::Curl: {
                const Stage* constants = c.constants(i);
                // Word 6 of the constants decides whether the curl needs inputs. When it is zero,
                // or the constants are missing, the stage passes with none.
                if (constants && constants->intWord(6) != 0) ok = readCurlInputs(c, i, record);
                break;
            }
            case StageKind::Part:
                ok = readPartInputs(c, i, record);
                break;
            case StageKind::Merge: {
                const Stage* constants = c.constants(i);
                // The branch is given the request's done set and not c.done, so the stages this
                // loop has passed are not counted as done for it.
                if (constants && constants->branch)
                    ok = readBranchRun(c, stage.node, *constants->branch, request.done, record.branch);
                break;
            }
            case StageKind::Cull:
            case StageKind::Split:
            case StageKind::Mirror: {
                // The gather inputs are read with or without a branch. The clash with the branch's
                // blends is tested last, once the branch itself has been read.
                ok = readGatherInputs(c, i, record);
                const Stage* constants = c.constants(i);
                if (ok && constants && constants->branch) {
                    ok = readBranchRun(c, stage.node, *constants->branch, request.done, record.branch);
                    if (ok) ok = blendedBeforeBranch(c, stage.node, *constants->branch);
                }
                break;
            }
            case StageKind::Jiggle:
                ok = readJiggleInputs(c, i, record);
                break;
            case StageKind::Twist:
                ok = readTwistInputs(c, i, record);
                break;
            case StageKind::Bend:
            case StageKind::Direction:
            case StageKind::Transform:
            case StageKind::Displace:
                ok = readRootInputs(c, i, record);
                break;
            default:
                break;
        }
        // From here each step runs only if all before it succeeded, so the reason reported is that
        // of the first failure.
        if (ok) ok = readStrandLength(c, i);
        if (ok && readsLongest(kind)) ok = readLongest(c, i, record);
        if (ok && kind == StageKind::Collide) ok = readCollide(c, i, record);
        if (ok && (kind == StageKind::SelfCollide || kind == StageKind::Static)) ok = readHairGrid(c, i, record);
        // Has to stay after readLongest, which would overwrite the length a RestoreLength
        // reference raised.
        if (ok) ok = readLinkedStageInputs(c, i, record);
        if (ok && kind == StageKind::MeshCut) ok = readMeshCutInputs(c, i, record);
        if (!ok) {
            why = reason;
            return false;
        }
        // Added only once the stage has been read, so a stage sees the nodes before it as done but
        // not itself.
        c.done.insert(stage.node);
    }
    if (!blendedAfterRebinding(c)) {
        why = reason;
        return false;
    }
    out = std::move(records);
    // Set on success only; after a refused read it still holds the time of the last one that
    // succeeded. Nanoseconds divided by 1e6 keep the fraction: 2,500,000 ns is 2.5 ms.
    lastReadMs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / 1e6;
    return true;
}

}  // namespace quorvane::gpu
