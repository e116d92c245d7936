#pragma once

// A small groom for the plan check's tests: standing strands scattered on a
// 10 x 10 square scalp with UVs, real operators after them, evaluated on
// the CPU with the scalp (and a flow field, the scalp's past frames or drawn
// parts, when a case gives them) as the session would hand them.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "look_planner/look_planner_test_graph.h"
#include "look_planner/square_scalp_groom.h"
#include "quorvane/graph/eval_context.h"
#include "quorvane/session/flow.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_state.h"
#include "quorvane/graph/node_value.h"
#include "quorvane/graph/scalp_history.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/session/part_lines.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::plannertest {

struct Groom : SquareScalpGroom {
    std::shared_ptr<const FlowField> flow;
    std::shared_ptr<const ScalpHistory> history;  // the scalp's past frames, when a case moves it
    std::shared_ptr<const PartLines> parts;       // drawn parts, when a case draws some
    double time = 0.0;
    uint32_t mesh = 0;

    Groom() : SquareScalpGroom(10.0f, 10.0f) {
        mesh = t.meshNode("mesh", scalp);
        t.doc.graph.setCacheIntermediates(true);
    }
    LookPlanSession session() const {
        LookPlanSession s = SquareScalpGroom::session();
        s.parts = parts;
        return s;
    }
    uint32_t hair(const std::string& name, float lean, int count = 8, double density = 3.0) {
        const uint32_t scatter = t.real(name + "Scatter", "Scatter");
        t.params(scatter).set("density", ParamValue{density});
        t.link(mesh, scatter);
        const uint32_t grow = t.hook(
            name, "Grow", [lean, count](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
                auto roots = strandsFromValue(&in[0]);
                auto out = std::make_shared<StrandSet>();
                for (std::size_t s = 0; s < roots->strandCount(); ++s) {
                    std::vector<Vec3f> points;
                    const Vec3f base = roots->strandPoints(s)[0];
                    const float step = 8.0f / static_cast<float>(count);
                    for (int i = 0; i < count; ++i) {
                        const float j = step * static_cast<float>(i);
                        points.push_back(base + Vec3f(lean * j * j / 8.0f, 0.0f, 0.3f * j));
                    }
                    out->addStrand(roots->ids()[s], points, std::vector<float>(count, 0.01f), roots->roots()[s]);
                }
                return std::shared_ptr<const StrandSet>(out);
            });
        t.link(scatter, grow);
        return grow;
    }
    uint32_t after(uint32_t from, const std::string& type, const std::string& name,
                   std::map<std::string, ParamValue> params = {}) {
        const uint32_t id = t.real(name, type);
        for (auto& p : params) t.params(id).set(p.first, p.second);
        t.link(from, id);
        return id;
    }
    // A node the GPU does not run that edits a copy of its input's strands.
    uint32_t edited(uint32_t from, const std::string& name, std::function<void(StrandSet&)> edit) {
        const uint32_t id = t.hook(
            name, "Edit",
            [edit = std::move(edit)](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
                auto out = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
                edit(*out);
                return std::shared_ptr<const StrandSet>(out);
            });
        t.link(from, id);
        return id;
    }
    void evaluate(uint32_t output) {
        t.doc.output = output;
        ExternalInputs externals;
        externals.set("scalp", NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}, 1);
        if (flow) externals.set("flow", NodeValue{flow}, 1);
        if (history) externals.set("scalpHistory", NodeValue{history}, 1);
        if (parts) externals.set("parts", NodeValue{parts}, 1);
        EvalContext context;
        context.externals = &externals;
        context.time = time;
        t.doc.graph.evaluateOutputs(output, context);
    }
};

}  // namespace quorvane::plannertest
