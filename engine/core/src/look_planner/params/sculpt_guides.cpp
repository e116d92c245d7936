// The guides of a dragged Sculpt node: its input guides with its edits at
// the dragged strength, as the node itself would apply them.

#include "quorvane/look/look_sculpt_guides.h"

#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/guides/guide.h"
#include "quorvane/look/mapped_params.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/operator.h"
#include "quorvane/graph/param.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/session/sculpt.h"

namespace quorvane {
namespace {

// The strength as the node reads it: held to its limits, NaN taking a bound.
double clamped(const ParamSet& params, double value) {
    if (!params.limits()) return value;
    const auto it = params.limits()->find("strength");
    if (it == params.limits()->end()) return value;
    // NaN fails every comparison, so the negated tests catch it: it takes the minimum if there is
    // one, otherwise the maximum. With neither bound it passes through.
    if (it->second.min && !(value >= *it->second.min)) value = *it->second.min;
    if (it->second.max && !(value <= *it->second.max)) value = *it->second.max;
    return value;
}

}  // namespace

bool sculptGuides(const GraphDocument& doc, uint32_t node, const SculptEdits* edits, double strength,
                  std::shared_ptr<const GuideSet>& out, std::string& why) {
    const Graph& graph = doc.graph;
    const std::string name = doc.nodeName(node);
    if (graph.operatorOf(node).typeName() != "Sculpt") {
        why = name + " is no Sculpt node";
        return false;
    }
    if (paramFedByControl(graph, node, "strength")) {
        why = name + ".strength is plugged (the CPU's)";
        return false;
    }
    const NodeValue own = graph.cachedOutput(node, 0);
    const std::shared_ptr<const GuideSet> cached = guidesFromValue(&own);
    if (graph.bypassed(node) || graph.evaluationMode(node) == Evaluation::RenderOnly) {
        // Cleared before the check, so a refusal in this branch leaves out null; the other
        // refusals leave it as it was.
        out = nullptr;
        if (!cached) {
            why = name + " is not evaluated";
            return false;
        }
        // The node's own cached result is handed on here, with neither edits nor strength applied.
        out = cached;
        return true;
    }
    uint32_t source = 0;
    uint64_t output = 0;
    std::shared_ptr<const GuideSet> in;
    if (graph.inputSource(node, 0, &source, &output)) {
        const NodeValue fed = graph.cachedOutput(source, static_cast<std::size_t>(output));
        in = guidesFromValue(&fed);
    }
    // The node's own result is not used below, but without it the node counts as not evaluated
    // even when its input is cached.
    if (!in || !cached) {
        why = name + " is not evaluated";
        return false;
    }
    std::shared_ptr<const ScalpMesh> mesh;
    // The scalp is optional: with nothing linked at input 1 the edits are applied with a null
    // mesh.
    if (graph.inputSource(node, 1, &source, &output)) {
        const NodeValue fed = graph.cachedOutput(source, static_cast<std::size_t>(output));
        mesh = scalpFromValue(&fed);
    }
    const float s = static_cast<float>(clamped(graph.operatorOf(node).params(), strength));
    // Tested after clamping and narrowing to float. With no edits or strength 0, out is the input
    // set itself and not a copy, so a caller can compare pointers.
    if (edits && !edits->guides.empty() && s != 0.0f)
        out = applySculptEdits(in, *edits, s, mesh.get());
    else
        out = in;
    return true;
}

}  // namespace quorvane
