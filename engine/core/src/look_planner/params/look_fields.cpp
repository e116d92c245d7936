/*
 * Collects the mapped values for every stage of a look chain: slots 0 and 1 hold the params that
 * the stage kind names, slot 2 holds affect. The result is built in a local and moved to the
 * caller only once every stage has resolved, so a failed read leaves the caller's fields as they
 * were. The chain's strand sets are kept with the fields, and a later check compares them to tell
 * whether the fields still belong to the chain.
 */
#include "quorvane/look/look_fields.h"

#include <atomic>

#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_params.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using gpu::StageKind;

// Atomic, so reads on several threads still get different stamps.
std::atomic<uint64_t> gFieldReads{0};

// An empty name means that the slot has no param. The second param needs no per-point flag,
// because it is always read per strand.
struct SlotParams {
    std::string first;
    bool firstPerPoint = false;
    std::string second;
};

// The params behind a stage kind's two mapped slots, and whether the first
// may be read per point.
SlotParams slotParams(const Graph& graph, uint32_t node, StageKind kind) {
    switch (kind) {
        case StageKind::Length:
            return {"keep", false, "fraction"};
        case StageKind::Clump:
            return {"strength", true, "volumize"};
        case StageKind::Noise:
            return {"amplitude", true, "fraction"};
        case StageKind::Curl:
            return {"radius", true, ""};
        case StageKind::Width:
            return {"width", true, ""};
        case StageKind::Flyaway:
            return {"stray", false, "fraction"};
        case StageKind::Blend:
            return {"mix", true, ""};
        case StageKind::Bend:
            return {"angle", false, ""};
        case StageKind::Direction: {
            // The names depend on the node's own params, so there may be none; the first two found
            // fill the slots.
            const std::vector<std::string> mapped = gpu::mappedDirectionParams(nodeParams(graph, node));
            return {mapped.size() > 0 ? mapped[0] : std::string(), false,
                    mapped.size() > 1 ? mapped[1] : std::string()};
        }
        case StageKind::Transform:
            return {"scale", false, ""};
        case StageKind::Displace:
            return {"distance", true, ""};
        case StageKind::Twist:
            return {"turns", false, ""};
        case StageKind::Flow:
            return {"lift", false, ""};
        case StageKind::Part:
        case StageKind::Gravity:
        case StageKind::Wind:
        case StageKind::SelfCollide:
        case StageKind::Static:
        case StageKind::Smooth:
        case StageKind::BlendNeighbors:
        case StageKind::Tangle:
        case StageKind::Jiggle:
            return {"strength", false, ""};
        default:
            // Both names stay empty, so a stage of another kind can have only its affect resolved.
            return {};
    }
}

}  // namespace

bool readLookFields(const GraphDocument& doc, const LookChain& chain, const ScalpMesh* scalp, gpu::LookFields& out,
                    std::string& why) {
    const Graph& graph = doc.graph;
    gpu::LookFields fields;
    fields.sources = chainStrands(graph, chain);
    fields.stages.resize(chain.stages.size());
    for (std::size_t i = 0; i < chain.stages.size(); ++i) {
        const LookStage& stage = chain.stages[i];
        gpu::StageMappedValues& slots = fields.stages[i];
        auto resolve = [&](const std::string& name, bool perPoint, int slot) {
            // An empty name counts as success and leaves the slot untouched.
            return name.empty() || resolveStageMap(doc, chain, i, scalp, name, perPoint, slots.slots[slot], why);
        };
        // Affect is read on the first of a node's consecutive stages and not repeated on the rest.
        // This comes before the pass test, so a node whose first stage is a pass still gets its
        // affect.
        if ((i == 0 || chain.stages[i - 1].node != stage.node) && !resolve("affect", true, 2)) return false;
        if (stage.pass >= 0) continue;
        const StageKind kind = static_cast<StageKind>(stage.kind);
        // A coil takes the strands' own widths in slot 0 in place of a radius map.
        if (kind == StageKind::Curl && graph.operatorOf(stage.node).params().getText("shape", "") == "coil") {
            const std::shared_ptr<const StrandSet> strands = cachedInputStrands(graph, stage.node, 0);
            if (!strands) {
                why = "not evaluated";
                return false;
            }
            // The widths are used as per-point values, so there must be exactly one for each
            // point; an empty set is refused as well.
            if (strands->widths().size() != strands->pointCount() || strands->pointCount() == 0) {
                why = doc.nodeName(stage.node) + ": the strands carry no widths";
                return false;
            }
            gpu::MappedValues& slot = slots.slots[0];
            slot.mode = 2;
            slot.values = strands->widths();
            slot.flags[kFieldFixed] = 1;
            slot.flags[kFieldStrandWidths] = 1;
            continue;
        }
        const SlotParams params = slotParams(graph, stage.node, kind);
        if (!resolve(params.first, params.firstPerPoint, 0)) return false;
        if (!resolve(params.second, false, 1)) return false;
    }
    // fetch_add returns the count before the addition, so the first stamp is 1. Zero is left for
    // fields that were never read, which fieldsFitChain refuses.
    fields.stamp = gFieldReads.fetch_add(1) + 1;
    out = std::move(fields);
    return true;
}

bool fieldsFitChain(const Graph& graph, const LookChain& chain, const gpu::LookFields& fields) {
    if (fields.stamp == 0 || fields.stages.size() != chain.stages.size()) return false;
    const std::vector<std::shared_ptr<const StrandSet>> key = chainStrands(graph, chain);
    if (key.size() != fields.sources.size()) return false;
    // Sets are compared by address and in order, not by content. The fields share ownership of
    // their sources, so the address of a set they hold cannot pass to a new one.
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i].get() != fields.sources[i].get()) return false;
    return true;
}

}  // namespace quorvane
