#pragma once

// What the planner tests' grooms share: a graph document over a square scalp
// at the origin with UVs over it, and the session and shown strands a plan is
// checked against once the graph is evaluated.

#include <memory>
#include <vector>

#include "look_planner_test_graph.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_state.h"
#include "quorvane/scalp/scalp_mesh.h"

namespace quorvane::plannertest {

struct SquareScalpGroom {
    TestDoc t;
    std::shared_ptr<ScalpMesh> scalp;

    SquareScalpGroom(float width, float depth)
        : scalp(std::make_shared<ScalpMesh>(
              std::vector<Vec3f>{{0, 0, 0}, {width, 0, 0}, {width, depth, 0}, {0, depth, 0}},
              std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}})) {
        scalp->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    }
    LookPlanSession session() const {
        LookPlanSession s;
        s.graph = &t.doc;
        s.graphGeneration = 1;
        s.scalp = scalp;
        return s;
    }
    // The cached strands of the document's output, as evaluated last.
    ShownStrands shown() const {
        const Graph* g = &t.doc.graph;
        const uint32_t out = t.doc.output;
        return [g, out] { return cachedStrands(*g, out); };
    }
};

}  // namespace quorvane::plannertest
