#pragma once

// The groom the planner's plans are checked and measured on, as a graph:
// Interpolate from 4,000 guides over a 4 x 2.5 scalp gridded 400 x 250, then
// Clump (10,000 centres), Noise, Curl and Width: 100,000 strands of 16
// points, evaluated on the CPU with every intermediate kept.

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "look_planner_test_graph.h"
#include "square_scalp_groom.h"
#include "quorvane/guides/guide.h"
#include "quorvane/look/look_node_role.h"
#include "quorvane/look/look_plan_state.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane::plannertest {

struct PlannedGroom : SquareScalpGroom {
    uint32_t mesh = 0, guideNode = 0, scatter = 0, interp = 0, clump = 0, noise = 0, curl = 0, width = 0;

    uint32_t value(const std::string& name, PortType type, NodeValue v) {
        return t.named(name, std::make_unique<coretest::HookOp>(
                                 "X", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", type)},
                                 std::vector<ParamSpec>{},
                                 [v](const EvalContext&, const std::vector<NodeValue>&, Operator&) { return v; }));
    }

    PlannedGroom() : SquareScalpGroom(4.0f, 2.5f) {
        // Wavy, leaning guides of 16 points on an 80 x 50 grid.
        auto guides = std::make_shared<GuideSet>();
        for (int g = 0; g < 4000; ++g) {
            Guide guide;
            guide.id = static_cast<uint64_t>(g + 1);
            const float a = 0.37f * float(g);
            const Vec3f root(0.025f + float(g % 80) * 0.05f, 0.025f + float(g / 80) * 0.05f, 0.0f);
            guide.root = scalp->closestPoint(root).root;
            for (int j = 0; j < 16; ++j) {
                const float s = float(j) / 15.0f;
                guide.points.push_back(root +
                                       Vec3f(0.15f * s * std::sin(3.0f * s + a), 0.1f * s * s * std::cos(a), 0.9f * s));
            }
            guides->guides.push_back(std::move(guide));
        }
        mesh = value("mesh", PortType::Mesh, NodeValue{std::shared_ptr<const ScalpMesh>(scalp)});
        guideNode = value("guides", PortType::Guides, NodeValue{std::shared_ptr<const GuideSet>(guides)});
        scatter = t.real("scatter", "Scatter");
        t.params(scatter).set("layout", ParamValue{std::string("uvGrid")});
        t.params(scatter).set("gridColumns", ParamValue{int64_t(400)});
        t.params(scatter).set("gridRows", ParamValue{int64_t(250)});
        interp = t.real("interp", "Interpolate");
        // The planner asks the skin's clearance through the host, which GL refuses.
        t.params(interp).set("keepClearance", ParamValue{false});
        clump = t.real("clump", "Clump");
        t.params(clump).set("count", ParamValue{int64_t(10000)});
        t.params(clump).set("strength", ParamValue{0.6});
        noise = t.real("noise", "Noise");
        t.params(noise).set("amplitude", ParamValue{0.03});
        t.params(noise).set("frequency", ParamValue{2.0});
        curl = t.real("curl", "Curl");
        t.params(curl).set("radius", ParamValue{0.01});
        t.params(curl).set("frequency", ParamValue{4.0});
        // Only the points coming in: points Curl added would keep it on the CPU.
        t.params(curl).set("tolerance", ParamValue{0.0});
        width = t.real("width", "Width");
        t.params(width).set("width", ParamValue{0.02});
        t.params(width).set("randomness", ParamValue{0.3});
        t.link(mesh, scatter);
        t.link(scatter, interp, 0);
        t.link(guideNode, interp, 1);
        t.link(mesh, interp, 2);
        t.link(interp, clump);
        t.link(clump, noise);
        t.link(noise, curl);
        t.link(curl, width);
        t.doc.graph.setCacheIntermediates(true);
        evaluate();
    }
    void evaluate() {
        t.doc.output = width;
        ExternalInputs externals;
        externals.set("scalp", NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}, 1);
        EvalContext context;
        context.externals = &externals;
        context.strandSegments = 15;
        t.doc.graph.evaluateOutputs(width, context);
    }
};

}  // namespace quorvane::plannertest
