#include "look_test_support.h"

#include <quorvane/graph/graph_error.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::gpu {
namespace {

struct Filled {
    bool ok = false;
    std::string reason;
    Stage stage;
};

Filled fill(StageKind kind, const ParamSet& params, const std::string& node = "n",
            void (*setup)(StageParamReader&) = nullptr) {
    StageParamReader reader(params, node);
    if (setup) setup(reader);
    Filled f;
    f.stage.kind = kind;
    f.ok = fillStageParams(static_cast<int32_t>(kind), reader, f.stage, f.reason);
    return f;
}

MapRef attributeMap() {
    MapRef ref;
    ref.source = MapRef::Source::Attribute;
    ref.name = "density";
    return ref;
}

TEST(StageParams, SmoothWindowFromScale) {
    for (auto [scale, window] : {std::pair<double, int32_t>{0.0, 128}, {1.0, 8}, {0.25, 16}}) {
        ParamSet p;
        p.set("scale", scale);
        const Filled f = fill(StageKind::Smooth, p);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.stage.intWord(4), window) << scale;
        EXPECT_EQ(f.stage.tabulateRamp, 1);
    }
}

TEST(StageParams, SelfCollidePackingAsFixedPoint) {
    ParamSet p;
    p.set("packing", 0.0);
    const Filled f = fill(StageKind::SelfCollide, p);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.stage.floatWord(1), 0.001f);
    EXPECT_EQ(f.stage.constants[12], 4294968u);
    EXPECT_EQ(f.stage.constants[13], 0u);
    double d;
    std::memcpy(&d, &f.stage.constants[16], 8);
    EXPECT_EQ(d, 0.001);
}

TEST(StageParams, CollideReachInFloat) {
    ParamSet p;
    p.set("method", std::string("field"));
    p.set("offset", 0.2);
    p.set("maxDepth", 0.5);
    p.set("iterations", int64_t(3));
    const Filled f = fill(StageKind::Collide, p);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.stage.floatWord(2), 0.5f * 1.001f + 1e-6f);
    EXPECT_EQ(f.stage.intWord(4), 3);
    p.set("method", std::string("exact"));
    const Filled exact = fill(StageKind::Collide, p);
    EXPECT_FALSE(exact.ok);
    EXPECT_EQ(exact.reason, "n asks the mesh at every point (method exact: the CPU's)");
    const Filled allowed = fill(StageKind::Collide, p, "n", [](StageParamReader& r) { r.exactMesh = true; });
    EXPECT_TRUE(allowed.ok);
}

// Only the method "exact" asks the mesh: every other text is the field
// method, on the GPU as in the node's own evaluation.
TEST(StageParams, CollideAsksTheMeshOnlyForExact) {
    const std::pair<const char*, bool> methods[] = {
        {"field", true}, {"exact", false}, {"Exact", true}, {"fast", true}, {"", true}, {"exact ", true}};
    for (const auto& [method, onTheGpu] : methods) {
        ParamSet p;
        p.set("method", std::string(method));
        p.set("offset", 0.2);
        const Filled f = fill(StageKind::Collide, p);
        EXPECT_EQ(f.ok, onTheGpu) << "'" << method << "': " << f.reason;
        if (onTheGpu) EXPECT_EQ(f.stage.floatWord(0), 0.2f) << method;
    }
}

TEST(StageParams, DirectionSlotsOfMappedParams) {
    ParamSet p;
    p.set("direction", Vec3f(0.0f, 1.0f, 0.0f));
    p.set("inclination", attributeMap());
    p.set("strength", attributeMap());
    const Filled two = fill(StageKind::Direction, p);
    ASSERT_TRUE(two.ok) << two.reason;
    EXPECT_EQ(two.stage.intWord(5), 0);
    EXPECT_EQ(two.stage.intWord(6), 2);
    EXPECT_EQ(two.stage.intWord(7), 1);
    EXPECT_EQ(two.stage.floatWord(0), 1.0f);
    p.set("roll", attributeMap());
    const Filled three = fill(StageKind::Direction, p, "Dir1");
    EXPECT_FALSE(three.ok);
    EXPECT_EQ(three.reason, "Dir1 maps its inclination, roll and strength all three (the CPU's)");
    const Filled perStrand =
        fill(StageKind::Direction, p, "Dir1", [](StageParamReader& r) { r.directionsPerStrand = true; });
    ASSERT_TRUE(perStrand.ok);
    EXPECT_EQ(perStrand.stage.intWord(5), 3);
    EXPECT_EQ(perStrand.stage.intWord(7), 3);
}

TEST(StageParams, KindsPastMeshCutAreNotReadHere) {
    ParamSet p;
    for (int32_t kind : {26, 29, 30, -1}) {
        Stage stage;
        std::string reason;
        StageParamReader reader(p, "Merge1");
        EXPECT_FALSE(fillStageParams(kind, reader, stage, reason));
        EXPECT_EQ(reason, "Merge1: not a stage read here");
    }
}

TEST(StageParams, LengthClampsAndMaps) {
    ParamSet p;
    p.set("keep", attributeMap());
    p.set("fraction", 0.5);
    p.set("randomness", -0.5);
    Filled f = fill(StageKind::Length, p);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.stage.floatWord(0), 1.0f);
    EXPECT_EQ(f.stage.floatWord(1), 0.5f);
    EXPECT_EQ(f.stage.floatWord(3), 0.0f);
    p.set("randomness", 7.0);
    EXPECT_EQ(fill(StageKind::Length, p).stage.floatWord(3), 1.0f);
}

TEST(StageParams, NoiseOctavesStayWithinTheSeeds) {
    for (auto [octaves, word] :
         {std::pair<double, int32_t>{0.0, 1}, {3.7, 3}, {9.0, 8}, {-2.0, 1}, {std::nan(""), 1}}) {
        ParamSet p;
        p.set("octaves", octaves);
        const Filled f = fill(StageKind::Noise, p);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.stage.intWord(4), word) << octaves;
    }
}

TEST(StageParams, InterpolateTakeAndTubes) {
    ParamSet p;
    p.set("take", std::string("shape"));
    EXPECT_TRUE(fill(StageKind::Interpolate, p).ok);
    p.set("take", std::string("length"));
    const Filled refused = fill(StageKind::Interpolate, p, "");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, " takes the guides' length alone: the CPU's");
    const Filled taken = fill(StageKind::Interpolate, p, "", [](StageParamReader& r) {
        r.takesLength = true;
        r.maxGuideRows = 40;
    });
    ASSERT_TRUE(taken.ok);
    EXPECT_EQ(taken.stage.intWord(13), 1);
    EXPECT_EQ(taken.stage.intWord(4), 40);
    p.set("take", std::string("shape"));
    p.set("fillTubes", true);
    EXPECT_EQ(fill(StageKind::Interpolate, p, "I").reason, "I fills the guides' tubes (fillTubes): the CPU's");
}

TEST(StageParams, CurlCoilRampAndWeight) {
    class RefusingRadius : public StageParamReader {
    public:
        using StageParamReader::StageParamReader;
        bool scale(const std::string& name, float& out, std::string& reason) const override {
            if (name == "radius") {
                reason = "dragging";
                return false;
            }
            return StageParamReader::scale(name, out, reason);
        }
    };
    ParamSet p;
    p.set("shape", std::string("coil"));
    p.set("coilWidths", 3.0);
    RefusingRadius reader(p, "c");
    Stage stage;
    stage.kind = StageKind::Curl;
    std::string reason;
    ASSERT_TRUE(fillStageParams(4, reader, stage, reason));
    EXPECT_EQ(stage.floatWord(0), 3.0f);
    EXPECT_EQ(stage.intWord(4), 3);
    EXPECT_EQ(stage.useRamp2, 0);
    EXPECT_EQ(stage.constants[9], 0u);  // no weight direction: left alone
    p.set("shape", std::string("helix"));
    Stage helix;
    EXPECT_FALSE(fillStageParams(4, RefusingRadius(p, "c"), helix, reason));
    EXPECT_EQ(reason, "dragging");
    Ramp half;
    half.keys = {{0.0f, 1.0f}, {1.0f, 0.5f}};
    p.set("frequencyProfile", half);
    p.set("weightDirection", Vec3f(0.0f, 3.0f, 4.0f));
    p.set("weight", 5.0);
    const Filled f = fill(StageKind::Curl, p);
    EXPECT_EQ(f.stage.useRamp2, 1);
    EXPECT_EQ(f.stage.intWord(12), 1);
    EXPECT_EQ(f.stage.floatWord(9), 0.5f);
    EXPECT_EQ(f.stage.floatWord(14), 0.6f);
}

TEST(StageParams, TransformIdentity) {
    ParamSet p;
    p.set("scale", 1.0);
    EXPECT_EQ(fill(StageKind::Transform, p).stage.intWord(5), 1);
    p.set("translate", Vec3f(0.0f, 0.0f, std::nanf("")));
    EXPECT_EQ(fill(StageKind::Transform, p).stage.intWord(5), 0);
}

TEST(StageParams, MappedParamsAndPerPoint) {
    ParamSet p;
    EXPECT_EQ(stageMappedParams(1, p)[0], "keep");
    EXPECT_EQ(stageMappedParams(0, p)[0], "");
    EXPECT_TRUE(mapsPerPoint(2, 0));
    EXPECT_FALSE(mapsPerPoint(2, 1));
    EXPECT_FALSE(mapsPerPoint(1, 0));
    p.set("roll", attributeMap());
    EXPECT_EQ(mappedDirectionParams(p), std::vector<std::string>{"roll"});
    EXPECT_FALSE(p.isMapped("inclination"));
}

TEST(PlanStage, SeedRefusalAndSlots) {
    std::shared_ptr<const StrandSet> strands = test::lineStrands(3, 2);
    ParamSet p;
    StageParamReader reader(p);
    StagePlan plan = planStage(StageKind::Length, reader, strands, nullptr, StageInputs{});
    EXPECT_EQ(plan.stages.size(), 1u);
    EXPECT_EQ(plan.stages[0].seed, 0);
    EXPECT_EQ(plan.mappedValues.size(), 1u);
    EXPECT_EQ(plan.inputs.size(), 1u);
    p.set("seed", int64_t(7));
    EXPECT_EQ(planStage(StageKind::Length, StageParamReader(p), strands, nullptr, StageInputs{}).stages[0].seed, 7);
    try {
        planStage(StageKind::Merge, reader, strands, nullptr, StageInputs{});
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "merge: : not a stage read here");
    }
    ParamSet curl;
    curl.set("coherence", std::string("clump"));
    const std::vector<uint32_t> list = {1};
    try {
        planStage(StageKind::Curl, StageParamReader(curl), strands, nullptr, StageInputs{}, &list);
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "curl: by clump it reads its clumps' other strands (in full)");
    }
}

TEST(PlanStage, InterpolateWalksThePointsOfItsGuideRows) {
    std::shared_ptr<const StrandSet> strands = test::lineStrands(2, 3);
    ParamSet p;
    p.set("take", std::string("shape"));
    StageParamReader reader(p);
    reader.maxGuideRows = 32;
    auto rows = std::make_shared<InterpolateGuideRows>();
    rows->n = 24;
    auto interp = std::make_shared<InterpolateInputs>();
    interp->guideRows = rows;
    StageInputs inputs;
    inputs.interpolate = interp;
    EXPECT_EQ(planStage(StageKind::Interpolate, reader, strands, nullptr, inputs).stages[0].intWord(4), 24);
    EXPECT_EQ(planStage(StageKind::Interpolate, reader, strands, nullptr, StageInputs{}).stages[0].intWord(4), 32);
}

TEST(PlanStage, CoilTakesTheWidthsOrOnes) {
    std::shared_ptr<const StrandSet> strands = test::lineStrands(2, 3);
    ParamSet p;
    p.set("shape", std::string("coil"));
    p.set("radius", attributeMap());
    const StagePlan plan = planStage(StageKind::Curl, StageParamReader(p), strands, nullptr, StageInputs{});
    const MappedValues& slot = plan.mappedValues[0].slots[0];
    EXPECT_EQ(slot.mode, 2u);
    EXPECT_EQ(slot.values, std::vector<float>(6, 1.0f));
    EXPECT_EQ(slot.flags[0], 1);
    EXPECT_EQ(slot.flags[2], 1);
}

TEST(PlanStage, MappedValuesFromAnAttributeOverAList) {
    auto strands = test::lineStrands(6, 2);
    std::vector<float>& density = strands->addStrandChannel("density", 0.0f);
    for (std::size_t i = 0; i < density.size(); ++i) density[i] = static_cast<float>(i) / 10.0f;
    std::shared_ptr<const StrandSet> set = strands;
    ParamSet p;
    p.set("keep", attributeMap());
    const std::vector<uint32_t> list = {5, 2};
    const StagePlan plan = planStage(StageKind::Length, StageParamReader(p), set, nullptr, StageInputs{}, &list);
    const MappedValues& slot = plan.mappedValues[0].slots[0];
    EXPECT_EQ(slot.mode, 1u);
    ASSERT_EQ(slot.values.size(), 2u);
    EXPECT_FLOAT_EQ(slot.values[0], 0.5f);
    EXPECT_FLOAT_EQ(slot.values[1], 0.2f);
    const StagePlan all = planStage(StageKind::Length, StageParamReader(p), set, nullptr, StageInputs{});
    EXPECT_EQ(all.mappedValues[0].slots[0].values.size(), 6u);
}

}  // namespace
}  // namespace quorvane::gpu
