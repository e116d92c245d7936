/*
 * Decides whether params can be handled by the GPU run or have to go back to the CPU, and says why
 * when they cannot. One check looks at dragged values against the graph: the node, the param, what
 * drives it and the type of the value. The other walks a chain in run order and refuses mapped
 * values that an earlier stage would have made stale. Both stop at the first problem, so why
 * describes that one alone.
 */
#include "quorvane/look/mapped_params.h"

#include "quorvane/look/gpu_node_types.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/graph/graph_error.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_params.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/graph/operator.h"
#include "quorvane/look/stage_maps.h"

namespace quorvane {
namespace {

// Slot names for this kind come from the node's params, so its row in the mappedSlotName table is
// blank.
constexpr int32_t kDirection = 15;

AffectMode storedAffectMode(const Operator& op) {
    // An operator without an affect param counts as working everywhere, and its affectMode is not
    // asked for.
    if (!op.params().has("affect")) return AffectMode::Full;
    return op.affectMode();
}

std::string slotName(const Graph& graph, const LookStage& stage, int slot) {
    if (slot == 2) return "affect";
    if (stage.kind == kDirection) {
        const std::vector<std::string> names = gpu::mappedDirectionParams(nodeParams(graph, stage.node));
        // The name is used only in messages, so a slot without a param gets a question mark rather
        // than an error.
        return static_cast<std::size_t>(slot) < names.size() ? names[static_cast<std::size_t>(slot)] : "?";
    }
    return mappedSlotName(stage.kind, slot);
}

}  // namespace

std::string mappedSlotName(int32_t kind, int slot) {
    // Rows are indexed by stage kind, 0 to 24, so a new kind must be added at its own number. Kind
    // 2, slot 1 gives "volumize". Affect, slot 2, is not in the table and returns an empty name.
    static const char* const kNames[][2] = {
        {"", ""},         {"keep", "fraction"}, {"strength", "volumize"}, {"amplitude", "fraction"},
        {"radius", ""},   {"width", ""},        {"strength", ""},         {"strength", ""},
        {"stray", "fraction"}, {"", ""},        {"strength", ""},         {"mix", ""},
        {"strength", ""}, {"strength", ""},     {"angle", ""},            {"", ""},
        {"scale", ""},    {"distance", ""},     {"turns", ""},            {"strength", ""},
        {"", ""},         {"strength", ""},     {"strength", ""},         {"lift", ""},
        {"strength", ""},
    };
    if (kind < 0 || kind >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0]) || slot < 0 || slot > 1) return "";
    return kNames[kind][slot];
}

bool affectDriven(const Graph& graph, uint32_t id) {
    const Operator& op = graph.operatorOf(id);
    // A plugged input drives affect whatever the stored mode is; without one, only Mix does.
    if (op.params().has("affect") && storedAffectMode(op) == AffectMode::Mix) return true;
    return affectPlugged(graph, id);
}

bool paramFedByControl(const Graph& graph, uint32_t id, const std::string& param) {
    const std::vector<std::string>& names = graph.paramInputs(id);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != param) continue;
        uint32_t source = 0;
        // Param inputs are numbered after the operator's own inputs. With two own inputs, the
        // second param input is input 2 + 1 = 3. A source of 0 counts as not connected.
        if (!graph.inputSource(id, graph.operatorOf(id).inputs().size() + i, &source) || source == 0) return false;
        return graph.operatorOf(source).typeName() == "Control";
    }
    return false;
}

bool checkDraggedParams(const GraphDocument& doc, const DraggedParams& dragged, std::string& why) {
    const Graph& graph = doc.graph;
    for (const auto& node : dragged) {
        const auto named = doc.names.find(node.first);
        if (named == doc.names.end() || !graph.hasNode(named->second)) {
            why = "no node '" + node.first + "'";
            return false;
        }
        const uint32_t id = named->second;
        const Operator& op = graph.operatorOf(id);
        const GpuNodeType* row = gpuNodeType(op.typeName());
        for (const auto& param : node.second) {
            const std::string& name = param.first;
            const std::string full = node.first + "." + name;
            if (!row || !gpuReadsParam(op.typeName(), name)) {
                why = full + " is the CPU's";
                return false;
            }
            // A connected input decides the param's value, so a dragged value is refused here.
            if (graph.paramDriven(id, name)) {
                why = full + " is set by a Value input (the CPU's)";
                return false;
            }
            // With affect stored as Off, the node is refused unless an input is plugged into
            // affect.
            if (name == "affect" && op.params().has("affect") && storedAffectMode(op) == AffectMode::Off &&
                !affectPlugged(graph, id)) {
                why = node.first + " works nowhere at its own affect (the CPU's)";
                return false;
            }
            const bool ramp = row->rampParams.count(name) != 0;
            const bool vector = row->vectorParams.count(name) != 0;
            // The table row decides the type: a ramp, a vector, or else a double. A number dragged
            // onto a ramp param is refused, not converted.
            const bool fits = ramp ? std::holds_alternative<Ramp>(param.second)
                                   : vector ? std::holds_alternative<Vec3f>(param.second)
                                            : std::holds_alternative<double>(param.second);
            if (!fits) {
                why = full + (ramp ? " takes a ramp" : vector ? " takes a vector" : " takes a number");
                return false;
            }
        }
    }
    return true;
}

bool checkMappedParams(const GraphDocument& doc, const LookChain& chain,
                       const std::vector<gpu::StageMappedValues>& fields, std::string& why) {
    // Slots are matched to stages by index, so the two lists must have the same length before the
    // loop reads them.
    if (fields.size() != chain.stages.size()) {
        why = "the mapped params were read for another chain";
        return false;
    }
    // These record what earlier stages have done. They are updated after a stage's own slots are
    // checked, so a stage is never refused because of its own effect.
    bool interpolateSeen = false, widthSeen = false, flyawayOrBlendSeen = false;
    for (std::size_t f = 0; f < chain.stages.size(); ++f) {
        const LookStage& stage = chain.stages[f];
        const std::string node = doc.nodeName(stage.node);
        for (int i = 0; i < 3; ++i) {
            const gpu::MappedValues& slot = fields[f].slots[i];
            // Mode 0 marks a slot with no mapped values.
            if (slot.mode == 0) continue;
            const std::string full = node + "." + slotName(doc.graph, stage, i);
            const bool fixed = slot.flags[kFieldFixed] != 0;
            const bool blended = slot.flags[kFieldBlendedByInterpolate] != 0;
            // Strand widths skip all the later tests. They are refused only when a Width ran
            // earlier and the node's coherence is "clump".
            if (slot.flags[kFieldStrandWidths]) {
                if (widthSeen && doc.graph.operatorOf(stage.node).params().getText("coherence", "") == "clump") {
                    why = node + " coils each clump by widths a Width before it makes (the CPU's)";
                    return false;
                }
                continue;
            }
            // Values marked fixed or blended, and compiled programs, may follow a Flyaway or
            // Blend; plain values may not.
            if (flyawayOrBlendSeen && !fixed && !blended && !slot.program) {
                why = full + " reads what a Flyaway or Blend before it writes (the CPU's)";
                return false;
            }
            if (slot.program) continue;
            // Only the first stage may use values read from the points. The fixed and blended
            // flags make no difference here.
            if (f > 0 && slot.readsStrands) {
                why = full + " reads the points, which the run moves before it";
                return false;
            }
            if (interpolateSeen && !fixed && !blended) {
                why = full + " reads what Interpolate makes (the CPU's while Interpolate runs)";
                return false;
            }
        }
        if (stage.kind == 0) interpolateSeen = true;
        if (stage.kind == 5) widthSeen = true;
        if (stage.kind == 8 || stage.kind == 11) flyawayOrBlendSeen = true;
        // A stage that changes the strand count sets all three flags, so later slots face the
        // strictest rules.
        if (isCountChanging(stage.kind)) interpolateSeen = widthSeen = flyawayOrBlendSeen = true;
    }
    return true;
}

}  // namespace quorvane
