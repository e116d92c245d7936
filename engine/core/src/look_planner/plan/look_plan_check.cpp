// The check of a planned run against the CPU evaluation: plan from a start
// node, upload every base strand, run, read back and measure.

#include "quorvane/look/look_plan_check.h"

#include <cmath>
#include <exception>
#include <limits>

#include "quorvane/graph/graph_document.h"
#include "quorvane/look/look_engine.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {

// Joins the stage names in run order with single spaces, such as "noise bend width"; a plan
// without stages gives an empty string.
std::string describePlan(const LookPlan& plan) {
    std::string out;
    for (const gpu::Stage& stage : plan.params.stages) {
        if (!out.empty()) out += ' ';
        out += gpu::stageKindName(stage.kind);
    }
    return out;
}

// A failure comes back as a reason in the result, with the measurements left at their defaults;
// read them only once the reason is known to be empty.
PlanCheck checkPlan(LookPlanState& state, const LookPlanSession& session, const ShownStrands& shown,
                    const std::string& from, gpu::LookEngine& engine) {
    PlanCheck check;
    LookPlan plan;
    std::string why;
    bool planned = false;
    if (!from.empty()) {
        planned = state.build(session, shown, {}, PlanRequest{PlanRequest::From, from}, plan, why);
    } else if (session.graph) {
        LookChain chain;
        if (lookChain(*session.graph, chain, why))
            for (const LookStage& stage : chain.stages) {
                // Cleared for each try, so if no stage plans, the reason reported is that of the
                // last one tried, not a mix.
                why.clear();
                planned = state.build(session, shown, {},
                                      PlanRequest{PlanRequest::From, session.graph->nodeName(stage.node)}, plan, why);
                if (planned) break;
            }
    }
    if (!planned) {
        check.why = why;
        return check;
    }
    if (!plan.output || plan.output->pointCount() == 0) {
        check.why = "no points";
        return check;
    }
    try {
        // The base must be set before the run, and the points can only be read back after it.
        state.setBase(engine, plan, session.scalp.get(), false);
        engine.runPlan(plan.params, true, gpu::LookOutputs{});
    } catch (const std::exception& e) {
        check.why = e.what();
        return check;
    }
    const StrandSet& cpu = *plan.output;
    check.positions = pointDeviation(engine.readPoints(), cpu.positions());
    // Widths are compared only when a stage writes them and the CPU holds one per point; otherwise
    // hasWidths keeps its default.
    if (plan.params.writesWidths() && cpu.widths().size() == cpu.pointCount()) {
        const std::vector<float> widths = engine.readWidths();
        check.hasWidths = true;
        if (widths.size() != cpu.widths().size()) {
            check.widthsMax = std::numeric_limits<double>::infinity();
        } else {
            double sum = 0.0;
            for (std::size_t i = 0; i < widths.size(); ++i) {
                // valueGap is signed for finite values, so without the absolute value gaps of +0.1
                // and -0.1 would cancel in the mean.
                const double e = std::fabs(valueGap(widths[i], cpu.widths()[i]));
                sum += e;
                check.widthsMax = std::max(check.widthsMax, e);
            }
            check.widthsMean = widths.empty() ? 0.0 : sum / static_cast<double>(widths.size());
        }
    }
    check.stages = describePlan(plan);
    check.strands = cpu.strandCount();
    check.points = cpu.pointCount();
    check.output = plan.output;
    return check;
}

}  // namespace quorvane
