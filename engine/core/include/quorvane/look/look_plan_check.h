#pragma once

// The core of the GPU preview's check: a plan made from a start node, run on
// a look engine from all of its base strands and read back, against the
// strands the CPU evaluation gave.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_state.h"
#include "quorvane/foundation/vec.h"

namespace quorvane {

namespace gpu {
class LookEngine;
}

// The stage kinds of a plan, space-separated.
std::string describePlan(const LookPlan& plan);

struct PlanCheck {
    std::string why;  // set alone when there is nothing to compare
    PointDeviation positions;
    bool hasWidths = false;
    double widthsMax = 0.0;
    double widthsMean = 0.0;
    std::string stages;
    uint64_t strands = 0;
    uint64_t points = 0;
    // The CPU's strands the run was measured against, for the host's frames.
    std::shared_ptr<const StrandSet> output;
};

// from: a node name, "*" for the chain's first stage, or empty for the
// first stage of the chain that plans.
PlanCheck checkPlan(LookPlanState& state, const LookPlanSession& session, const ShownStrands& shown,
                    const std::string& from, gpu::LookEngine& engine);

}  // namespace quorvane
