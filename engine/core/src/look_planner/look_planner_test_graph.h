#pragma once

// A small graph document of test nodes for the planner's tests: hand-on
// nodes of any type name, a strand source, a mesh, standing hair and real
// operators by type.

#include <memory>
#include <string>
#include <vector>

#include "graph/core_test_operators.h"
#include "quorvane/graph/eval_context.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/foundation/strand_set.h"
#include "quorvane/scalp/scalp_mesh.h"

namespace quorvane::plannertest {

using coretest::HookOp;
using coretest::port;

struct TestDoc {
    GraphDocument doc;

    uint32_t named(const std::string& name, std::unique_ptr<Operator> op) {
        const uint32_t id = doc.graph.addNode(std::move(op));
        doc.names.set(name, id);
        return id;
    }
    // A node of the given type name that hands its input on (or runs the hook).
    uint32_t hook(const std::string& name, const std::string& type, HookOp::Hook h = nullptr, std::size_t outputs = 1) {
        std::vector<PortSpec> outs;
        for (std::size_t i = 0; i < outputs; ++i) outs.push_back(port("out" + std::to_string(i), PortType::Strands));
        return named(name, std::make_unique<HookOp>(
                               type,
                               std::vector<PortSpec>{port("in", PortType::Strands), port("in2", PortType::Strands),
                                                     port("in3", PortType::Strands)},
                               outs, std::vector<ParamSpec>{}, std::move(h)));
    }
    // A node that copies its input into a new set.
    uint32_t changing(const std::string& name, const std::string& type) {
        return hook(name, type, [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
            auto strands = strandsFromValue(&in[0]);
            if (!strands) return NodeValue{};
            return std::shared_ptr<const StrandSet>(std::make_shared<StrandSet>(*strands));
        });
    }
    // A node of the given type name that appends its second input's strands to its first's.
    uint32_t appending(const std::string& name, const std::string& type) {
        return hook(name, type, [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
            auto a = strandsFromValue(&in[0]);
            auto b = in.size() > 1 ? strandsFromValue(&in[1]) : nullptr;
            if (!a) return NodeValue{};
            auto out = std::make_shared<StrandSet>(*a);
            if (b) out->append(*b);
            return std::shared_ptr<const StrandSet>(out);
        });
    }
    uint32_t source(const std::string& name) { return named(name, std::make_unique<coretest::SourceOp>()); }
    // A node that gives `scalp` as its mesh.
    uint32_t meshNode(const std::string& name, std::shared_ptr<const ScalpMesh> scalp) {
        return named(
            name, std::make_unique<HookOp>("X", std::vector<PortSpec>{},
                                           std::vector<PortSpec>{port("out", PortType::Mesh)}, std::vector<ParamSpec>{},
                                           [scalp = std::move(scalp)](const EvalContext&, const std::vector<NodeValue>&,
                                                                      Operator&) { return NodeValue{scalp}; }));
    }
    // Standing strands of 8 points, bent a little, on a real Scatter of the
    // mesh node `mesh` ("scatter" and "grow"); the id of the strands' node.
    uint32_t standingHair(uint32_t mesh) {
        const uint32_t scatter = real("scatter", "Scatter");
        params(scatter).set("density", ParamValue{3.0});
        link(mesh, scatter);
        const uint32_t grow =
            hook("grow", "Grow", [](const EvalContext&, const std::vector<NodeValue>& in, Operator&) -> NodeValue {
                auto roots = strandsFromValue(&in[0]);
                auto out = std::make_shared<StrandSet>();
                for (std::size_t s = 0; s < roots->strandCount(); ++s) {
                    std::vector<Vec3f> points;
                    const Vec3f base = roots->strandPoints(s)[0];
                    for (int j = 0; j < 8; ++j) points.push_back(base + Vec3f(0.05f * j * j / 8.0f, 0.0f, 0.3f * j));
                    out->addStrand(roots->ids()[s], points, {}, roots->roots()[s]);
                }
                return std::shared_ptr<const StrandSet>(out);
            });
        link(scatter, grow);
        return grow;
    }
    uint32_t real(const std::string& name, const std::string& type) {
        const uint32_t id = doc.graph.addNode(type);
        doc.names.set(name, id);
        return id;
    }
    void link(uint32_t from, uint32_t to, std::size_t slot = 0, std::size_t output = 0) {
        doc.graph.connect(from, to, slot, output);
    }
    void evaluate(uint32_t id) {
        EvalContext context;
        doc.graph.evaluateOutputs(id, context);
    }
    ParamSet& params(uint32_t id) { return doc.graph.operatorOf(id).params(); }
};

}  // namespace quorvane::plannertest
