#pragma once

// The shipped example groom viewed whole in a session, and the strands its
// output shows: the planner tests' groom from a real file.

#include "quorvane/graph/graph.h"
#include "quorvane/groom/groom_file.h"
#include "quorvane/session/groom_session.h"
#include "quorvane/look/look_plan_state.h"

#include <memory>
#include <string>

namespace quorvane::plannertest {

inline std::unique_ptr<GroomSession> viewedShippedExample() {
    GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    auto session = std::make_unique<GroomSession>(std::move(file.data));
    ViewRequest request;
    request.density = 1.0f;
    request.viewport = true;
    session->view(request);
    return session;
}

// The cached strands of the session's output node.
inline ShownStrands outputShown(const LookPlanSession& s) {
    const Graph* graph = &s.graph->graph;
    const uint32_t output = s.graph->output;
    return [graph, output] { return cachedStrands(*graph, output); };
}

}  // namespace quorvane::plannertest
