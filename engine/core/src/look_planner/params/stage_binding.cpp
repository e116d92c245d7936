// Binds each stage of a chain to its kernels' constants: the engine's own
// parameter reading through the preview's reader, plus what the node kept
// from its last evaluation, what its incoming strands carry and the branches
// a Merge or a count-changing stage opens.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "preview_param_reader.h"
#include "quorvane/ops/card_operators.h"
#include "quorvane/ops/deform_operators.h"
#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/motion/jiggle_motion.h"
#include "quorvane/look/look_branch.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_params.h"
#include "quorvane/look/look_plan_steps.h"
#include "quorvane/look/mapped_params.h"
#include "quorvane/ops/motion_operators.h"
#include "quorvane/graph/operator.h"
#include "quorvane/graph/param.h"
#include "quorvane/session/part_lines.h"
#include "quorvane/look/stage_maps.h"
#include "quorvane/foundation/strand_set.h"
#include "quorvane/ops/wet_levels.h"

namespace quorvane {
namespace {

using gpu::StageKind;

// The largest point count an Interpolate stage binds: 64 passes and 65 is refused.
constexpr std::size_t kMaxGuideRows = 64;

// A dragged number within the node's limits, as the CPU would store it.
double clampToLimits(const ParamSet& own, const std::string& name, double value) {
    if (!own.limits()) return value;
    const auto it = own.limits()->find(name);
    if (it == own.limits()->end()) return value;
    if (it->second.min) value = std::max(value, *it->second.min);
    if (it->second.max) value = std::min(value, *it->second.max);
    return value;
}

// The dragged integer truncated toward zero; false when it is no 64-bit integer.
bool draggedInteger(const ParamSet& own, const std::string& name, double dragged, int64_t& out) {
    // Clamped before truncating, so a limit acts on the number as dragged: without limits 9.7
    // gives 9 and -9.7 gives -9.
    const double value = std::trunc(clampToLimits(own, name, dragged));
    // The lower bound, minus 2 to the 63rd, fits an int64_t, while 2 to the 63rd does not, hence
    // the strict upper test. The negated form refuses NaN too; casting a value outside this range
    // would be undefined.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;
    out = static_cast<int64_t>(value);
    return true;
}

// Strand-channel tubes with at least one strand inside a tube.
bool strandsInTubes(const StrandSet* strands) {
    if (!strands) return false;
    const std::vector<float>* id = strands->strandChannel("tubeId");
    if (!id || !strands->strandChannel("tubeU") || !strands->strandChannel("tubeV")) return false;
    return std::any_of(id->begin(), id->end(), [](float v) { return v >= 0.0f; });
}

// Binds one chain in one call of bind. It holds references to the document, chain, drag and reason
// text, so these must live as long as the binder. Its steps return false once a reason is in why_,
// and the callers pass that straight up.
class StageBinder {
public:
    StageBinder(const GraphDocument& doc, const LookChain& chain, const DraggedParams& dragged, std::string& why)
        : doc_(doc), graph_(doc.graph), chain_(chain), dragged_(dragged), why_(why) {}

    // Goes over the chain twice: the stages before a Merge need the strand count of its first
    // input, which has to be known before the first of them is bound.
    bool bind(std::vector<gpu::Stage>& out) {
        uint64_t mergeCount = 0;
        for (const LookStage& stage : chain_.stages) {
            if (stage.kind != static_cast<int32_t>(StageKind::Merge)) continue;
            const std::shared_ptr<const StrandSet> a = cachedInputStrands(graph_, stage.node, 0);
            if (!a) return fail("not evaluated");
            mergeCount = a->strandCount();
        }
        std::vector<gpu::Stage> bound;
        bound.reserve(chain_.stages.size());
        for (std::size_t i = 0; i < chain_.stages.size(); ++i) {
            gpu::Stage record;
            if (!bindStage(i, mergeCount, record)) return false;
            bound.push_back(std::move(record));
        }
        // The list is handed over after the last stage has bound, so a refusal halfway leaves the
        // caller's stages untouched.
        out = std::move(bound);
        return true;
    }

private:
    bool fail(std::string text) {
        why_ = std::move(text);
        return false;
    }

    // Fills one record in a fixed order: the links copied from the chain, the seed, what the
    // stage's kind needs, and last the affect blend. Some kinds overwrite words or the seed set
    // earlier, so the order matters.
    bool bindStage(std::size_t index, uint64_t mergeCount, gpu::Stage& record) {
        const LookStage& stage = chain_.stages[index];
        const uint32_t node = stage.node;
        const Operator& op = graph_.operatorOf(node);
        const ParamSet& own = op.params();
        const std::string name = doc_.nodeName(node);
        // The reader points at this set, so it must stay alive until the end of the function.
        // Stored values and limits of the node itself are read from own.
        const ParamSet params = nodeParams(graph_, node);
        const PreviewParamReader reader(doc_, dragged_, node, params);

        record.kind = static_cast<StageKind>(stage.kind);
        record.node = node;
        record.input = stage.input;
        record.input2 = stage.input2;
        record.plannerIndex = stage.pass;
        record.plannerFlag = stage.beforeMerge;
        // Stages ahead of the Merge are limited to the strands of its first input; 0 is written
        // for the rest.
        record.strandLimit = stage.beforeMerge ? mergeCount : 0;

        record.seed = params.getInt("seed", 0);
        if (const double* seed = findDraggedNumber(dragged_, doc_, node, "seed")) {
            int64_t value = 0;
            if (!draggedInteger(own, "seed", *seed, value)) return fail(name + ".seed: out of range for an integer");
            // Another seed would pick other centers, so it is refused; a drag that truncates to
            // the current seed is not. With seed 7, a dragged 7.9 binds and 9 is refused.
            if (stage.kind == static_cast<int32_t>(StageKind::Clump) && value != record.seed &&
                own.getText("centersFrom", "") == "pick")
                return fail(name + " picks its own centers by its seed (the CPU's)");
            record.seed = value;
        }

        const std::shared_ptr<const StrandSet> incoming = cachedInputStrands(graph_, node, 0);
        auto fill = [&](const gpu::StageParamReader& r) { return gpu::fillStageParams(stage.kind, r, record, why_); };
        switch (static_cast<StageKind>(stage.kind)) {
            case StageKind::Interpolate: {
                if (!fill(reader)) return false;
                const std::size_t points = interpolatePointCount(incoming.get());
                if (points > kMaxGuideRows)
                    return fail(name + ": strands of more than " + std::to_string(kMaxGuideRows) +
                                " points are the CPU's");
                // Set after the common fill, so this point count is what stays in word 4.
                record.setInt(4, static_cast<int32_t>(points));
                break;
            }
            case StageKind::Clump:
                // A pass of 0 or more is a level of a Wet node and is checked whatever followTubes
                // says. An ordinary Clump is refused just when it follows tubes and picks its
                // centers.
                if ((stage.pass >= 0 || (params.getBool("followTubes", false) &&
                                         params.getText("centersFrom", "") == "pick")) &&
                    strandsInTubes(incoming.get()))
                    return fail(name + " clumps strands inside their tubes (followTubes): the CPU's");
                if (stage.pass < 0) {
                    if (!fill(reader)) return false;
                } else if (!bindWetLevel(stage, op, name, reader, record)) {
                    return false;
                }
                break;
            case StageKind::Width:
                if (incoming && incoming->strandChannel("rachis"))
                    return fail(name + " leaves the feathers' shafts as wide as their rachis (the CPU's)");
                if (!fill(reader)) return false;
                break;
            case StageKind::Part: {
                std::shared_ptr<const PartLines> lines;
                // Parts that are not found automatically need nothing from the last evaluation, so
                // the cache is asked for "auto" alone. The lines serve here as a test that they
                // were kept.
                if (params.getText("partsFrom", "") == "auto" &&
                    !cachedAutoPartLines(op, cachedStrands(graph_, node), lines))
                    return fail(name + " keeps no parts found in the hair's flow for its result");
                if (!fill(reader)) return false;
                break;
            }
            case StageKind::Wind: {
                double time = 0.0;
                double fps = 24.0;
                if (!windCachedInputs(op, cachedStrands(graph_, node), time, &fps))
                    return fail(name + " keeps no time for its result");
                const ParamValue* stored = own.findValue("strength");
                const double* storedNumber = stored ? std::get_if<double>(stored) : nullptr;
                // At a stored strength of exactly 0 the node can still bind as it stands, but a
                // drag would need the time of the last evaluation. The mere presence of a drag
                // refuses, without a look at its value.
                if (own.has("strength") && !params.findShared("strength") && storedNumber && *storedNumber == 0.0 &&
                    findDraggedValue(dragged_, doc_, node, "strength"))
                    return fail(name + " blows nowhere at its own strength, so its time is not kept (the CPU's)");
                // The time and frame rate go onto a copy; the affect read after the switch uses
                // the plain reader.
                PreviewParamReader timed(reader);
                timed.time = time;
                timed.framesPerSecond = fps;
                if (!fill(timed)) return false;
                break;
            }
            case StageKind::RestoreLength:
                if (!fill(reader)) return false;
                // Word 5 tells whether the stage has a second input, with -1 meaning none.
                record.setInt(5, stage.input2 != -1 ? 1 : 0);
                break;
            case StageKind::Jiggle:
                if (!bindJiggle(op, name, reader, record)) return false;
                break;
            case StageKind::Merge: {
                // A Merge skips the common fill: it needs the strand count of its first input and
                // the planned branch.
                record.setInt(4, static_cast<int32_t>(mergeCount));
                std::shared_ptr<LookBranch> branch;
                if (!planMergeBranch(doc_, node, dragged_, branch, why_)) return false;
                record.branch = std::move(branch);
                break;
            }
            case StageKind::Cull:
            case StageKind::Split:
            case StageKind::Mirror: {
                // These kinds open a branch for their own input, so no other stage may come before
                // them in the run.
                if (index != 0) return fail(name + " is not the run's first node");
                if (stage.kind == static_cast<int32_t>(StageKind::Mirror)) {
                    const std::string axis = params.getText("axis", "");
                    // An axis of "x", an empty one or an unknown name gives 0; "y" gives 1 and "z"
                    // gives 2.
                    record.setInt(4, axis == "y" ? 1 : (axis == "z" ? 2 : 0));
                    record.setFloat(0, params.getFloat("offset", 0.0));
                }
                std::shared_ptr<LookBranch> branch;
                // Success may leave the branch null, as with a Mirror whose input has nothing
                // dragged.
                if (!planDraggedInput(doc_, node, dragged_, branch, why_)) return false;
                record.branch = std::move(branch);
                break;
            }
            default:
                if (!fill(reader)) return false;
                break;
        }

        // The result is kept for blending when affect is driven, arrives from outside the node or
        // is being dragged. A drag to 1 counts too, so the record does not switch form while the
        // value moves.
        if (affectDriven(graph_, node) || params.findShared("affect") ||
            findDraggedValue(dragged_, doc_, node, "affect")) {
            float scale = 1.0f;
            if (!reader.scale("affect", scale, why_)) return false;
            record.keepResult = 1;
            record.keepScale = scale;
            // Widths are kept for a Width stage whose incoming strands hold one width per point;
            // otherwise there is no full set to blend with.
            if (stage.kind == static_cast<int32_t>(StageKind::Width) && incoming &&
                incoming->widths().size() == incoming->pointCount())
                record.keepWidths = 1;
        }
        return true;
    }

    // One level of a Wet node: the level's own clump params as the Wet node
    // ran them, with its pull curve at the reader's wetness.
    bool bindWetLevel(const LookStage& stage, const Operator& op, const std::string& name,
                      const PreviewParamReader& reader, gpu::Stage& record) {
        const int32_t levels = wetLevelCount(op.params());
        std::shared_ptr<const WetState> state;
        // The kept state must have as many levels as the node asks for now. If levels went from 3
        // to 5 since the evaluation, the three kept sets do not fit and the stage is refused.
        if (!wetStateOf(op, cachedStrands(graph_, stage.node), state) || !state ||
            state->levelParams.size() != static_cast<std::size_t>(levels) || stage.pass >= levels)
            return fail(name + " keeps no levels for its result");
        const ParamSet& level = state->levelParams[static_cast<std::size_t>(stage.pass)];
        if (level.isMapped("strength") || level.isMapped("volumize"))
            return fail(name + "'s levels map their pull (the CPU's)");
        record.setFloat(0, level.getFloat("strength", 0.0));
        record.setFloat(1, level.getFloat("volumize", 0.0));
        // A plain reader over the level's own set, so drags on the Wet node do not reach these
        // values. The dragged wetness comes in through the ramp below.
        const gpu::StageParamReader levelReader(level, name);
        gpu::readClumpParams(levelReader, record);
        // Replaces the seed that bindStage took from the Wet node.
        record.seed = level.getInt("seed", 0);
        record.ramp = wetLevelProfile(reader.floatNumber("wetness"), stage.pass);
        record.ramp2 = level.getRamp("volumizeProfile", Ramp::constant(1.0f));
        return true;
    }

    bool bindJiggle(const Operator& op, const std::string& name, const PreviewParamReader& reader,
                    gpu::Stage& record) {
        JiggleMotionInputs motion;
        if (!jiggleCachedInputs(op, cachedStrands(graph_, record.node), motion))
            return fail(name + " keeps no scalp motion for its result");
        if (!gpu::fillStageParams(static_cast<int32_t>(StageKind::Jiggle), reader, record, why_)) return false;
        const ParamSet& own = op.params();
        int64_t history = own.getInt("history", 0);
        if (const double* dragged = findDraggedNumber(dragged_, doc_, record.node, "history")) {
            int64_t tried = 0;
            // A drag that is no 64-bit integer, such as NaN, is ignored here and the stored
            // history stays, unlike a dragged seed, which refuses.
            if (draggedInteger(own, "history", *dragged, tried)) {
                ParamSet changed = *reader.params;
                changed.set("history", ParamValue{tried});
                // Refuses when the sampled motion does not give the dragged depth although it
                // gives the stored one. If the stored history is 4 and resolves to 4, a dragged 10
                // that still resolves to 4 is refused. When the stored history already falls
                // short, the drag is let through.
                if (jiggleHistoryDepth(changed, motion) != tried &&
                    jiggleHistoryDepth(*reader.params, motion) == history)
                    return fail(name + ".history reads frames of the scalp not sampled for it (the CPU's)");
                history = tried;
            }
        }
        record.setInt(4, static_cast<int32_t>(history));
        return true;
    }

    const GraphDocument& doc_;
    const Graph& graph_;
    const LookChain& chain_;
    const DraggedParams& dragged_;
    std::string& why_;
};

}  // namespace

// Collects the reason in a local string, so why changes on failure alone. On failure the plan's
// earlier stages stay in place.
bool bindLookStages(const GraphDocument& doc, const LookChain& chain, const DraggedParams& dragged,
                    gpu::StagePlan& params, std::string& why) {
    std::string reason;
    if (!StageBinder(doc, chain, dragged, reason).bind(params.stages)) {
        why = reason;
        return false;
    }
    return true;
}

}  // namespace quorvane
