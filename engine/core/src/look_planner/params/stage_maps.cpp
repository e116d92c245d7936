/*
 * Turns one mappable param of one look stage into the record of sampled values its GPU pass takes,
 * or says why it can't. resolveStageMap leads: nodeParams gives it the stored params with their
 * graph inputs laid over them, the map is sampled on the strands cached at the stage's input, and
 * fieldReads then looks through the earlier stages for writers of the channels the map reads. What
 * it finds sets the record's flags and decides whether a field program is compiled. The work rests
 * on cached node results, so the graph has to be evaluated with its intermediates kept beforehand.
 */
#include "quorvane/look/stage_maps.h"

#include <exception>
#include <new>

#include "quorvane/expr/expression.h"
#include "quorvane/look/field_program_compile.h"
#include "quorvane/graph/field_value.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_chain.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_params.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/graph/scalar_field.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

// Values of LookStage::kind that checkChannelWriters treats apart; they have to agree with the
// numbers the chain is built with.
constexpr int32_t kInterpolate = 0;
constexpr int32_t kFlyaway = 8;
constexpr int32_t kBlend = 11;

void refuse(FieldReads& reads) {
    reads.refused = true;
    reads.unreadable = true;
}

// The node feeding the param's input, or 0.
uint32_t paramFeeder(const Graph& graph, uint32_t id, const std::string& param) {
    // Param inputs are numbered after the operator's own inputs: with one own input, names[0] is
    // input 1 and names[1] is input 2.
    const std::vector<std::string>& names = graph.paramInputs(id);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != param) continue;
        uint32_t source = 0;
        graph.inputSource(id, graph.operatorOf(id).inputs().size() + i, &source);
        return source;
    }
    return 0;
}

}  // namespace

// Works on a copy of the stored params, so the operator keeps its own values whatever its inputs
// deliver.
ParamSet nodeParams(const Graph& graph, uint32_t id) {
    ParamSet params = graph.operatorOf(id).params();
    const std::vector<std::string>& names = graph.paramInputs(id);
    const std::size_t own = graph.operatorOf(id).inputs().size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        uint32_t source = 0;
        uint64_t output = 0;
        if (!graph.inputSource(id, own + i, &source, &output) || source == 0) continue;
        const NodeValue value = graph.cachedOutput(source, static_cast<std::size_t>(output));
        // Tried in this order: field, ramp, uniform. A value that is none of these leaves the
        // stored param in place.
        if (std::shared_ptr<const FieldValue> field = fieldFromValue(&value)) {
            params.setFieldInput(names[i], std::move(field));
        } else if (std::shared_ptr<const Ramp> ramp = rampFromValue(&value)) {
            params.setRampInput(names[i], std::move(ramp));
        } else if (std::shared_ptr<const UniformValue> uniform = uniformFromValue(&value)) {
            // For a param the graph reports as driven, the uniform is skipped and the value in the
            // params stands; otherwise its constant is laid over as a field.
            if (graph.paramDriven(id, names[i])) continue;
            if (std::shared_ptr<const FieldValue> constant = constantFieldFromValue(&uniform->value))
                params.setFieldInput(names[i], std::move(constant));
        }
    }
    return params;
}

// Finds the writers by comparing, for each stage before this one, the channel on its cached input
// with the channel on its cached output. Flags are only added here, so fieldReads can call it once
// per channel on the same reads.
void checkChannelWriters(const Graph& graph, const LookChain& chain, std::size_t stage, const std::string& channel,
                         FieldReads& reads) {
    for (std::size_t i = 0; i < stage && i < chain.stages.size(); ++i) {
        const LookStage& s = chain.stages[i];
        const std::shared_ptr<const StrandSet> in = cachedInputStrands(graph, s.node, 0);
        const std::shared_ptr<const StrandSet> out = cachedStrands(graph, s.node);
        // With either side uncached nobody can tell whether this stage wrote the channel, so the
        // read is refused and the search ends.
        if (!in || !out) {
            refuse(reads);
            return;
        }
        const bool pointDiffers = in->pointChannel(channel) != out->pointChannel(channel);
        const bool strandDiffers = in->strandChannel(channel) != out->strandChannel(channel);
        if (!pointDiffers && !strandDiffers) continue;
        if (s.kind == kFlyaway || s.kind == kBlend) {
            refuse(reads);
            continue;
        }
        // This sets refused as well, so resolveStageMap has to test readsWetLevel before refused
        // to give its own reason.
        if (pointDiffers && s.pass >= 0) {
            refuse(reads);
            reads.readsWetLevel = true;
            continue;
        }
        // A change to the points wins: if both differ, only readsInterpolatedPoints is set.
        // Writers of other kinds add no flag.
        if (s.kind == kInterpolate) {
            if (strandDiffers && !pointDiffers) {
                // Taken from the operator's params at the time of the call, so a changed
                // influenceChannel counts without a new evaluation.
                if (graph.operatorOf(s.node).params().getText("influenceChannel", "") == channel) {
                    reads.readsInfluence = true;
                    reads.influenceChannel = channel;
                } else {
                    reads.readsInterpolatedChannel = true;
                }
            }
            if (pointDiffers) reads.readsInterpolatedPoints = true;
        }
    }
}

// The result points at the field, or at the one wired into it, so it must not outlive either.
FieldReads fieldReads(const Graph& graph, const LookChain& chain, std::size_t stage, const ScalarField& field) {
    FieldReads reads;
    reads.field = &field;
    const ScalarField* examined = &field;
    // A wired-in field is examined in place of the param's own, one level deep; an input that is
    // no scalar field can't be looked into and is refused.
    if (field.input) {
        examined = field.input->scalarField();
        if (!examined) {
            refuse(reads);
            reads.readsStrands = field.readsStrands();
            return reads;
        }
        reads.field = examined;
    }
    // Unmapped fields, and those with a further input behind them, return without hasMap being
    // set.
    if (!examined->mapped || examined->input) return reads;
    reads.hasMap = true;
    reads.map.source = examined->source;
    reads.map.name = examined->mapName;
    reads.map.component = examined->component;
    reads.map.min = examined->min;
    reads.map.max = examined->max;
    reads.readsStrands = examined->readsStrands();
    switch (examined->source) {
        case MapRef::Source::Attribute:
        case MapRef::Source::Guide:
            checkChannelWriters(graph, chain, stage, examined->mapName, reads);
            break;
        case MapRef::Source::Expression:
            if (!examined->expression) {
                refuse(reads);
                break;
            }
            for (const std::string& name : examined->expression->channels)
                checkChannelWriters(graph, chain, stage, name, reads);
            break;
        default:
            break;
    }
    return reads;
}

// True means either that nothing is mapped, with record untouched, or that record is filled. On
// false, why holds the reason and record is unchanged, since it is assigned only after the last
// check. The stage has to be a valid index into chain.stages.
bool resolveStageMap(const GraphDocument& doc, const LookChain& chain, std::size_t stage, const ScalpMesh* scalp,
                     const std::string& param, bool perPointAllowed, gpu::MappedValues& record, std::string& why) {
    const Graph& graph = doc.graph;
    const uint32_t node = chain.stages[stage].node;
    const ParamSet params = nodeParams(graph, node);
    const bool holdsMap = params.find<MapRef>(param) != nullptr;
    if (!holdsMap && !params.findShared(param)) return true;
    const std::shared_ptr<const StrandSet> strands = cachedInputStrands(graph, node, 0);
    if (!strands) {
        why = "not evaluated";
        return false;
    }
    const std::string label = doc.nodeName(node) + "." + param;
    ParamSet copy = params;
    // The stage multiplies by the stored number itself.
    if (!holdsMap) copy.set(param, ParamValue{1.0});
    if (const MapRef* map = copy.find<MapRef>(param); map && map->source == MapRef::Source::Expression) {
        const ExpressionReads reads = Expression::reads(map->name);
        if (reads.readsTime || !reads.maps.empty()) {
            why = label + " reads the time or a map (the CPU's)";
            return false;
        }
    }
    try {
        ScalarField field(copy, param, scalp, nullptr);
        gpu::MappedValues sampled;
        fillMappedValues(field, *strands, perPointAllowed, sampled);
        const FieldReads reads = fieldReads(graph, chain, stage, field);
        if (reads.readsWetLevel) {
            why = label + " reads the wetness a Wet before it writes (the CPU's)";
            return false;
        }
        bool fixedByControl = false;
        if (const uint32_t feeder = paramFeeder(graph, node, param))
            fixedByControl = graph.operatorOf(feeder).typeName() == "Control";
        bool follows = false;
        bool fixed = false;
        // Two answers are worked out: whether the map can be followed as earlier stages change the
        // strands, and whether its samples stay fixed. Refused maps and interpolated points can't
        // be followed; maps that read strands, influence or an interpolated channel are followed
        // but not fixed. A Control feeding the param makes it fixed in each case.
        if (reads.refused || reads.readsInterpolatedPoints) {
            fixed = fixedByControl;
        } else if (reads.readsStrands || reads.readsInfluence || reads.readsInterpolatedChannel) {
            follows = true;
            fixed = fixedByControl;
        } else {
            follows = true;
            fixed = true;
        }
        sampled.flags[kFieldFixed] = fixed ? 1 : 0;
        sampled.flags[kFieldBlendedByInterpolate] = follows && reads.readsInterpolatedChannel ? 1 : 0;
        // Stage 0 has no earlier stage to move its strands, so its samples are kept without a
        // program.
        if (stage > 0 && follows && (reads.readsStrands || reads.readsInfluence) && sampled.mode == 1 && reads.hasMap) {
            std::string reason;
            std::shared_ptr<const gpu::FieldProgram> program = compileFieldProgram(reads, *strands, scalp, reason);
            if (!program) {
                why = label + ": " + reason;
                return false;
            }
            sampled.program = std::move(program);
        }
        record = std::move(sampled);
    } catch (const std::bad_alloc&) {
        throw;  // a shortage, not a map the plan cannot take
    } catch (const std::exception& error) {
        why = label + ": " + error.what();
        return false;
    }
    return true;
}

}  // namespace quorvane
