// Sculpt: applies the brush strokes the groom session keeps under the node's
// name to whatever guides arrive, so the strokes follow the guides when
// anything upstream changes.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Keeps no state between evaluations: the edits arrive as an external entry under a key built from
// label(). externalInputs and evaluate must build that key the same way, or the node would declare
// one entry and read another.
class SculptOp final : public Operator {
public:
    std::string typeName() const override { return "Sculpt"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"guides", PortType::Guides, false, ValueKind::Any},
                PortSpec{"scalp", PortType::Mesh, true, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"guides", PortType::Guides, false, ValueKind::Any}; }
    std::string role() const override { return "shape"; }
    // The session hands each Sculpt node its edits under its own name.
    std::vector<std::string> externalInputs() const override { return {sculptInputKey(label())}; }

    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("strength", ParamValue{1.0},
                      "How much of the sculpted edits applies: 0 the guides as fed, 1 as brushed, past 1 more (every "
                      "bend and length change that share of it)")
                .minimum(0)
                .softRange(0, 1.5),
        };
    }

    // Each input that can be absent has its own way out. No guides gives a null GuideSet; no
    // edits, or nothing to apply, gives the incoming guides; a missing scalp still lets the edits
    // run.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const GuideSet> guides = inputs.empty() ? nullptr : guidesFromValue(&inputs[0]);
        // The result still holds a GuideSet pointer, only a null one, so an unconnected node
        // doesn't throw here.
        if (!guides) return NodeValue{std::shared_ptr<const GuideSet>()};
        const ExternalInputs::Entry* entry = context.external(sculptInputKey(label()));
        const std::shared_ptr<const SculptEdits> edits = entry ? sculptEditsFromValue(&entry->value) : nullptr;
        const float strength = params().getFloat("strength", 0.0);
        // Hands on the very pointer that came in, so an unsculpted node or strength 0 costs no
        // copy of the guides.
        if (!edits || edits->guides.empty() || strength == 0.0f) return NodeValue{guides};
        // The scalp port is optional and the input list may stop at the guides, so the size is
        // tested before index 1 is read. applySculptEdits then gets a null scalp.
        const std::shared_ptr<const ScalpMesh> scalp = inputs.size() >= 2 ? scalpFromValue(&inputs[1]) : nullptr;
        return NodeValue{applySculptEdits(guides, *edits, strength, scalp.get())};
    }
};

}  // namespace

void registerSculptOperator(OperatorRegistry& registry) {
    registry.add("Sculpt",
                 OperatorInfo{"shape",
                              "Brush the guides the graph made (ToGuides): the strokes are kept in the node and follow "
                              "the guides when what feeds it changes.",
                              "brush correctives strokes edit guides", "", false},
                 [] { return std::make_unique<SculptOp>(); });
}

}  // namespace quorvane
