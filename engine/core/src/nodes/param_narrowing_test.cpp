// Every place an operator narrows a param's number to the float or 32-bit
// integer it works in: a number the type cannot hold (1e39, -1e39, NaN from a
// script) is refused with the node and param named, unless the param's own
// range clamps it first or the node has its own rule for it; never an
// undefined conversion or infinite geometry.

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/motion/sim_settings.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

struct NarrowingCase {
    const char* type;
    const char* param;
    // Params that put the node on the path that reads `param`.
    std::vector<std::pair<std::string, ParamValue>> setup = {};
    // A node between the grown strands and this one (feathers for Plume).
    const char* before = nullptr;
    // The node has its own rule for numbers a float cannot hold: it runs.
    bool ownRule = false;
};

// One entry per narrowing site; helpers that read many params (Cards,
// Propagate) are reached through one of theirs.
const NarrowingCase kFloatCases[] = {
    {"Braid", "region"},
    {"Braid", "depth"},
    {"Braid", "phase"},
    {"Braid", "sectionTwist"},
    {"Braid", "width"},
    {"Braid", "crossings"},
    {"Braid", "lobeFill"},
    {"Braid", "gather"},
    {"Braid", "tail"},
    {"Braid", "strays"},
    {"Braid", "fuzz"},
    {"Braid", "resolution"},
    {"Braid", "feedDistance", {{"feed", ParamValue{true}}}},
    {"Braid", "feedUntil", {{"feed", ParamValue{true}}}},
    {"Braid", "feedGrowth"},
    {"Cards", "thinnestStrand"},
    {"Cards", "margin"},
    {"Tangle", "radius"},
    {"Wet", "wetness"},
    {"Clump", "size", {{"clumpBy", ParamValue{std::string("size")}}}},
    {"Clump", "randomness"},
    {"Clump", "copyAmount"},
    {"Merge", "blend"},
    {"Merge", "strength"},
    {"Noise", "frequency"},
    {"ToGuides", "fraction"},
    {"Bands", "melanin"},
    {"Bands", "redness"},
    {"Bands", "melaninRandom"},
    {"Bands", "offsetRandom"},
    {"Bands", "widthRandom"},
    {"Bands", "guards"},
    {"FeatherColor", "strength"},
    {"FeatherColor", "melanin"},
    {"FeatherColor", "redness"},
    {"FeatherColor", "count"},
    {"FeatherColor", "width"},
    {"FeatherColor", "angle"},
    {"FeatherColor", "sharpness"},
    {"FeatherColor", "offset"},
    {"FeatherColor", "offsetRandom"},
    {"FeatherColor", "scaleRandom"},
    {"FeatherColor", "angleRandom"},
    {"FeatherColor", "downStrength"},
    {"HairColor", "tipOffsetRandom"},
    {"HairColor", "melaninRandom"},
    {"HairColor", "valueRandom", {{"mode", ParamValue{std::string("color")}}}},
    {"HairColor", "hueRandom"},
    {"HairColor", "saturationRandom"},
    {"HairColor", "specularRandom"},
    {"HairColor", "roughnessRandom"},
    {"HairColor", "tilt"},
    {"RenderData", "opacityRandom"},
    {"Instance", "tMin"},
    {"Instance", "tMax"},
    {"Instance", "scaleRandom"},
    {"Instance", "spinRandom"},
    {"Instance", "offset"},
    {"Scales", "lift"},
    {"Scales", "tile"},
    {"Scales", "stack"},
    {"Plume", "offset", {}, "Propagate"},
    {"Plume", "bodyOffset", {}, "Propagate"},
    {"Plume", "stiffness", {}, "Propagate"},
    {"Plume", "maxAngle", {}, "Propagate"},
    {"Plume", "depth", {}, "Propagate"},
    {"Propagate", "curl"},
    {"Split", "weightA", {}, nullptr, true},  // an infinite share counts as positive
    {"Collide", "offset"},
    {"Collide", "maxDepth"},
    {"Part", "width", {{"partsFrom", ParamValue{std::string("auto")}}}},
    {"Part", "minLength", {{"partsFrom", ParamValue{std::string("auto")}}}},
    {"Part", "splitAngle", {{"partsFrom", ParamValue{std::string("auto")}}}},
    {"Map", "min", {{"name", ParamValue{std::string("mask.png")}}}},
    {"Map", "max", {{"name", ParamValue{std::string("mask.png")}}}},
    {"Control", "default"},
    {"Expression", "min"},
    {"Expression", "max"},
    {"FieldNoise", "frequency"},
    {"FieldNoise", "min"},
    {"FieldNoise", "max"},
    {"FieldRemap", "outMax"},
    {"FieldRemap", "outMin"},
    {"FieldRemap", "inMax"},
    {"FieldRemap", "inMin"},
    {"FieldCombine", "mix"},
    {"FieldCombine", "b"},
    {"Curve", "min"},
    {"Curve", "max"},
    {"Interpolate", "limitDistance"},
    {"Interpolate", "tubeBlend"},
    {"Scatter", "length"},
    {"Scatter", "randomness"},
    {"Scatter", "tubeMargin", {{"guideRadius", ParamValue{0.2}}}},
    {"Scatter", "gridRandom"},
    {"Smooth", "scale"},
    {"ToStrands", "width"},
    {"Resample", "maxAngle", {{"mode", ParamValue{std::string("curvature")}}}},
    {"Mirror", "offset"},
    {"Sculpt", "strength"},
    {"Group", "falloff"},
    {"Group", "radius"},
    {"Group", "threshold", {{"by", ParamValue{std::string("map")}}}},
    {"Group", "softness", {{"by", ParamValue{std::string("map")}}}},
    {"StrandMesh", "widthScale"},
    {"StrandMesh", "density"},
    {"Width", "width"},
    // Mappable params are read through ScalarField, whose nodes each have a
    // rule of their own (a NaN keep drops the strand).
    {"Cull", "keep", {}, nullptr, true},
};

const NarrowingCase kIntegerCases[] = {
    {"Cards", "atlasSize"}, {"Cards", "layers"}, {"Bands", "count"}, {"FieldNoise", "octaves"}, {"StrandMesh", "sides"},
};

// A small groom: a scalp, nine guides over it and the strands grown between.
class ParamNarrowing : public testing::Test {
protected:
    void SetUp() override {
        scalp_ = std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(4, [](float, float) { return 0.0f; }));
        auto guides = std::make_shared<GuideSet>();
        uint64_t id = 1;
        for (const float x : {-0.6f, 0.0f, 0.6f}) {
            for (const float y : {-0.6f, 0.0f, 0.6f}) {
                const SurfacePoint hit = scalp_->closestPoint(Vec3f(x, y, 0.0f));
                // Combed away from x = -0.3 on both sides: hair with a part in it.
                const float lean = x < -0.3f ? -0.2f : 0.2f;
                std::vector<Vec3f> points;
                for (int k = 0; k < 5; ++k)
                    points.push_back(hit.position + Vec3f(lean * float(k), 0.0f, 0.25f * float(k)));
                guides->addGuide(id++, points).root = hit.root;
            }
        }
        externals_.set("scalp", NodeValue{scalp_}, 11);
        externals_.set("guides", NodeValue{std::shared_ptr<const GuideSet>(guides)}, 12);
        context_.externals = &externals_;
        context_.viewport = false;
    }

    // The node's error, or "" when it ran; what it made must then be finite.
    std::string run(const NarrowingCase& c, const ParamValue& value) {
        Graph graph;
        const uint32_t scalp = graph.addNode("Scalp"), guides = graph.addNode("Guides");
        const uint32_t scatter = graph.addNode("Scatter"), interpolate = graph.addNode("Interpolate");
        graph.operatorOf(scatter).params().set("density", ParamValue{40.0});
        graph.connect(scalp, scatter, 0);
        graph.connect(scatter, interpolate, 0);
        graph.connect(guides, interpolate, 1);
        graph.connect(scalp, interpolate, 2);
        uint32_t strands = interpolate;
        if (c.before) {
            strands = graph.addNode(c.before);
            graph.connect(interpolate, strands, 0);
        }
        const uint32_t node = graph.addNode(c.type);
        graph.setLabel(node, "t");
        Operator& op = graph.operatorOf(node);
        const std::vector<PortSpec> ports = op.inputs();
        for (std::size_t slot = 0; slot < ports.size(); ++slot) {
            if (ports[slot].type == PortType::Strands || ports[slot].type == PortType::Curves)
                graph.connect(strands, node, slot);
            else if (ports[slot].type == PortType::Guides)
                graph.connect(guides, node, slot);
            else if (ports[slot].type == PortType::Mesh)
                graph.connect(scalp, node, slot);
        }
        for (const auto& entry : c.setup) op.params().set(entry.first, entry.second);
        op.params().set(c.param, value);
        try {
            const NodeValue out = graph.evaluate(node, context_);
            if (const std::shared_ptr<const StrandSet> strands = strandsFromValue(&out)) {
                EXPECT_TRUE(strands->extent().finite) << c.type << "." << c.param;
                for (const float w : strands->widths()) EXPECT_TRUE(std::isfinite(w)) << c.type << "." << c.param;
            }
            return "";
        } catch (const GraphError& error) {
            return error.what();
        }
    }

    // Whether the param's own range takes the value in before it is read.
    static bool clampedByItsRange(const NarrowingCase& c, double value) {
        Graph graph;
        const uint32_t node = graph.addNode(c.type);
        for (const ParamSpec& declared : graph.operatorOf(node).allParamSpecsWithDynamic()) {
            if (declared.name != c.param) continue;
            if (std::isnan(value)) return declared.min || declared.max;
            return value > 0.0 ? declared.max.has_value() : declared.min.has_value();
        }
        ADD_FAILURE() << c.type << " has no param '" << c.param << "'";
        return false;
    }

    std::shared_ptr<const ScalpMesh> scalp_;
    ExternalInputs externals_;
    EvalContext context_;
};

TEST_F(ParamNarrowing, NumbersAFloatCannotHoldAreRefusedWithTheNodeAndParam) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, std::string> values[] = {
        {1e39, "1e+39 is out of range for a float"},
        {-1e39, "-1e+39 is out of range for a float"},
        {nan, "nan is not a finite number"},
    };
    for (const NarrowingCase& c : kFloatCases) {
        for (const auto& [value, problem] : values) {
            const std::string expected =
                c.ownRule || clampedByItsRange(c, value)
                    ? std::string()
                    : "node 't': " + std::string(c.type) + " param '" + c.param + "': " + problem;
            EXPECT_EQ(run(c, ParamValue{value}), expected) << c.type << "." << c.param << " = " << value;
        }
    }
}

TEST_F(ParamNarrowing, IntegersPastThirtyTwoBitsAreRefusedWithTheNodeAndParam) {
    const int64_t big = int64_t(1) << 40;
    for (const NarrowingCase& c : kIntegerCases) {
        for (const int64_t value : {big, -big}) {
            const std::string expected = clampedByItsRange(c, static_cast<double>(value))
                                             ? std::string()
                                             : "node 't': " + std::string(c.type) + " param '" + c.param +
                                                   "': " + std::to_string(value) +
                                                   " is out of range for a 32-bit integer";
            EXPECT_EQ(run(c, ParamValue{value}), expected) << c.type << "." << c.param << " = " << value;
        }
    }
}

// Read outside a node's run: the look engine's stage words refuse with the
// param named (the stage is then the CPU's, whose node says it with its
// name); the simulation's settings keep their own rule, a runaway frame, and
// a number past float's range reaches it as an infinity, never undefined.
TEST(ParamNarrowingOutsideARun, StageWordsNameTheParamAndSimulationSettingsReachTheirOwnRule) {
    std::unique_ptr<Operator> simulate = OperatorRegistry::builtin().create("Simulate");
    simulate->params().set("gravity", ParamValue{-1e39});
    EXPECT_EQ(readSimSettings(simulate->params()).gravity, -std::numeric_limits<float>::infinity());

    std::unique_ptr<Operator> noise = OperatorRegistry::builtin().create("Noise");
    for (const double value : {1e39, -1e39, std::numeric_limits<double>::quiet_NaN()}) {
        noise->params().set("frequency", ParamValue{value});
        gpu::Stage stage;
        std::string reason;
        const gpu::StageParamReader reader(noise->params(), "t");
        EXPECT_FALSE(gpu::fillStageParams(static_cast<int32_t>(gpu::StageKind::Noise), reader, stage, reason));
        EXPECT_EQ(reason.rfind("t param 'frequency': ", 0), 0u) << reason;
    }
}

}  // namespace
}  // namespace quorvane
