// The StrandMesh node marks where the session's strand-mesh export takes its
// strands; in the graph it hands its input on untouched.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

class StrandMeshOp : public Operator {
public:
    // The same string is the registry key in registerStrandMeshOperator and the name handed to
    // requireStrands. These are separate literals, so a rename has to touch all three.
    std::string typeName() const override { return "StrandMesh"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::string role() const override { return "convert"; }
    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec style("style", ParamValue{std::string("tube")},
                        "tube: a closed tube round each strand (sides around, a fan at the tip); ribbon: a flat strip "
                        "lying along the scalp");
        // The condition on sides below compares with "tube", so the two spellings must stay alike.
        style.choices = {"tube", "ribbon"};
        ParamSpec density("density", ParamValue{1.0},
                          "The share of the strands evaluated for the mesh (as the preview density thins them: a "
                          "subset of a higher density's)",
                          "fraction");
        // widthScale is the one parameter not marked notAnimatable; the others decide which
        // strands, sides and UV sets the mesh has. widthScale and density have lower bounds just
        // above 0, while maxStrands admits 0 because there it means no limit.
        return {
            std::move(style).notAnimatable(),
            ParamSpec("sides", ParamValue{int64_t(4)}, "A tube's sides")
                .range(3, 64)
                .softRange(3, 12)
                .notAnimatable()
                .activeWhen("style", {"tube"}),
            ParamSpec("widthScale", ParamValue{1.0}, "Times each point's width (the strand's diameter)")
                .range(0.0001, 1000)
                .softRange(0.1, 10),
            density.range(0.0001, 1).notAnimatable(),
            ParamSpec("maxStrands", ParamValue{int64_t(20000)},
                      "At most this many strands make the mesh (by ID, as density picks them; 0: all). Tube meshes "
                      "are heavy: 4 sides make about 4 vertices per strand point")
                .range(0, 100000000)
                .softRange(0, 100000)
                .notAnimatable(),
            ParamSpec("strandUVs", ParamValue{false},
                      "A second UV set (strandUVs) laying every strand out in its own cell of a grid, for baking per "
                      "strand")
                .notAnimatable(),
        };
    }
    // No parameter is read here and the context is left unnamed, so changing style, density or
    // maxStrands does not alter what this node passes down the graph. The parameters are only
    // declared by this class.
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        return NodeValue{requireStrands(inputs, "StrandMesh")};
    }
};

}  // namespace

void registerStrandMeshOperator(OperatorRegistry& registry) {
    // The role given here repeats what role() returns, so the two have to change together. The
    // factory makes a new operator on each call and hands over its ownership.
    registry.add(
        "StrandMesh",
        OperatorInfo{"convert",
                     "The strands it is handed as a polygon mesh (tubes or ribbons) that follows the animation: "
                     "Maya's groom outStrandMesh, for Alembic or a renderer without curves.",
                     "polygon tubes ribbons geometry", "", false},
        [] { return std::make_unique<StrandMeshOp>(); });
}

}  // namespace quorvane
