/*
 * Gives tests operators whose output can be worked out by hand, and one function that puts them in
 * the built-in registry. Two sources take no inputs and build guides or strands from parameters or
 * fixed numbers, while a third operator edits incoming guides with what the evaluation context
 * holds for its label. registerReportTestOperators runs the shared session registration first and
 * then adds its own types, so call it before building a graph that names them. Each add sits
 * behind a contains check, so the call can be repeated and a type already registered stays in
 * force.
 */
#pragma once

// Stand-ins for the node types the report and sculpt tests name, registered
// only where the real type is absent, and small sources of guides.

#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/foundation/strand_set.h>

#include "session/session_test_operators.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvane::session_testing {

// "count" guides of "points" points along +z, rooted on triangle "face" (or
// none when negative), spaced along x.
class TestGuidesOp : public Operator {
public:
    std::string typeName() const override { return "TestGuides"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"guides", PortType::Guides, false, ValueKind::Any}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        countRun(typeName());
        // A count of zero or less skips the loop and yields an empty set, not a null one.
        const auto count = params().getInt("count", 3);
        const auto points = params().getInt("points", 3);
        const auto face = static_cast<int32_t>(params().getInt("face", -1));
        auto set = std::make_shared<GuideSet>();
        for (int64_t i = 0; i < count; ++i) {
            Guide guide;
            // Ids start at 1, so the guide at index 0 has id 1.
            guide.id = static_cast<uint64_t>(i + 1);
            // The guides all share one root whatever their x, so a centre taken from the root
            // differs from one taken from the first point.
            guide.root = StrandRoot{face, 0.25f, 0.25f};
            for (int64_t k = 0; k < points; ++k)
                guide.points.push_back(Vec3f(0.1f * static_cast<float>(i), 0.0f, 0.5f * static_cast<float>(k)));
            set->guides.push_back(std::move(guide));
        }
        return std::shared_ptr<const GuideSet>(set);
    }
};

// Strands whose "_preview" channel hides every other one.
class TestPreviewStrandsOp : public Operator {
public:
    std::string typeName() const override { return "TestPreviewStrands"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        auto set = std::make_shared<StrandSet>();
        for (int i = 0; i < 4; ++i) {
            const float x = static_cast<float>(i);
            set->addStrand(10 + i, {Vec3f(x, 0.0f, 0.0f), Vec3f(x, 0.0f, 1.0f)}, {}, StrandRoot{});
        }
        // The list replaces the channel's fill of 1 and must hold one value per strand, four here.
        // 0.5 and 0.49 sit on either side of the cut: strands 0 and 2 show, 1 and 3 do not.
        auto& preview = set->addStrandChannel("_preview", 1.0f);
        preview = {1.0f, 0.2f, 0.5f, 0.49f};
        return std::shared_ptr<const StrandSet>(set);
    }
};

// Applies the edits the session hands it under "sculpt:" + its own name.
class SculptStandInOp : public Operator {
public:
    std::string typeName() const override { return "Sculpt"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"guides", PortType::Guides, false, ValueKind::Any},
                PortSpec{"scalp", PortType::Mesh, true, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"guides", PortType::Guides, false, ValueKind::Any}; }
    // Evaluation looks up the same key, built from the label, so the two calls must stay in step.
    std::vector<std::string> externalInputs() const override { return {sculptInputKey(label())}; }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        countRun("Sculpt");
        const auto guides = guidesFromValue(&in[0]);
        const auto* entry = context.external(sculptInputKey(label()));
        const auto edits = entry ? sculptEditsFromValue(&entry->value) : nullptr;
        // Without edits the guides pass through as the same object; without guides the result is
        // null.
        if (!guides || !edits) return guides;
        const auto scalp = in.size() > 1 ? scalpFromValue(&in[1]) : nullptr;
        return applySculptEdits(guides, *edits, static_cast<float>(params().getNumber("strength", 1.0)), scalp.get());
    }
};

inline void registerReportTestOperators() {
    registerSessionTestOperators();
    OperatorRegistry& registry = OperatorRegistry::builtin();
    if (!registry.contains("TestGuides"))
        registry.add("TestGuides", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new TestGuidesOp); });
    if (!registry.contains("TestPreviewStrands"))
        registry.add("TestPreviewStrands", OperatorInfo{},
                     [] { return std::unique_ptr<Operator>(new TestPreviewStrandsOp); });
    if (!registry.contains("Sculpt"))
        registry.add("Sculpt", OperatorInfo{}, [] { return std::unique_ptr<Operator>(new SculptStandInOp); });
    const PortSpec strands{"strands", PortType::Strands, false, ValueKind::Any};
    const PortSpec a{"a", PortType::Strands, false, ValueKind::Any};
    const PortSpec b{"b", PortType::Strands, true, ValueKind::Any};
    PortSpec centers{"centers", PortType::Curves, true, ValueKind::Any};
    // Adds a pass-through type unless the name is taken. The factory copies type, ports and output
    // spec because it is called after this function has returned, when references to these locals
    // would dangle.
    const auto standIn = [&](const std::string& type, std::vector<PortSpec> ins) {
        if (registry.contains(type)) return;
        registry.add(type, OperatorInfo{},
                     [type, ins, strands] { return std::unique_ptr<Operator>(new StandInOp(type, ins, strands)); });
    };
    for (const char* type : {"Simulate", "Wet", "Attribute", "Cards"}) standIn(type, {strands});
    standIn("Blend", {a, b});
    standIn("Clump", {strands, centers});
}

}  // namespace quorvane::session_testing
