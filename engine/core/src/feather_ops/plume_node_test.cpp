/*
 * Runs the Plume operator on small hand-made feather sets and compares the result with the input.
 * makePlume gives a fresh operator with default parameters, feathers builds the strands and their
 * channels, and run evaluates them inside a Scene that supplies the skin and collects notes. The
 * same pointer coming back means the input was handed on untouched; a different one means a new
 * set was made. Failures are checked by their exact message through errorOf, and plumeLevels is
 * also called directly.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "feather_ops/plume_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Turns both outcomes into text, so one EXPECT_EQ can check a message or the absence of one. What
// does not derive from std::exception is not caught and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The registry ends with this function, so the operator handed back must not depend on it.
// Defaults are applied before a test sets its own parameters; applied later they would overwrite
// them.
std::unique_ptr<Operator> makePlume() {
    OperatorRegistry registry;
    registerPlumeOperator(registry);
    std::unique_ptr<Operator> op = registry.create("Plume");
    op->applyDefaults();
    return op;
}

// A flat skin at z 0, 20 units across.
std::shared_ptr<const ScalpMesh> skin() {
    // Built on the first call and shared by the scenes. The two triangles meet along the diagonal
    // from corner 0 to corner 2 and both run counter-clockwise seen from +Z.
    static const std::shared_ptr<const ScalpMesh> mesh = std::make_shared<ScalpMesh>(
        ScalpMesh({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}}, {{0, 1, 2}, {0, 2, 3}}));
    return mesh;
}

// Feathers lying flat on the skin along +X, each a shaft and two barbs,
// rooted at x = `spacing` * k.
std::shared_ptr<StrandSet> feathers(const std::vector<float>& ids, float spacing = 0.3f, float y = 0.0f) {
    auto set = std::make_shared<StrandSet>();
    std::vector<float> featherId, isShaft;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // With the default spacing, feather 1 runs from x 0.3 to 1.3 and so overlaps feather 0,
        // which runs from 0 to 1. Feather k owns strands 3k to 3k + 2, the shaft first; tests
        // index strands by this.
        const float x0 = spacing * float(k);
        set->addStrand(100 * k + 1, {{x0, y, 0}, {x0 + 0.5f, y, 0}, {x0 + 1.0f, y, 0}});
        set->addStrand(100 * k + 2, {{x0 + 0.5f, y, 0}, {x0 + 0.6f, y + 0.2f, 0}});
        set->addStrand(100 * k + 3, {{x0 + 0.5f, y, 0}, {x0 + 0.6f, y - 0.2f, 0}});
        // One value per strand, in the order the strands were added above, or the channels would
        // describe the wrong strands.
        for (int s = 0; s < 3; ++s) {
            featherId.push_back(ids[k]);
            isShaft.push_back(s == 0 ? 1.0f : 0.0f);
        }
    }
    set->addStrandChannel("featherId", -1.0f) = featherId;
    set->addStrandChannel("isShaft", 0.0f) = isShaft;
    // Left at its default of 1 with X and Y at 0, so the vane normals start as (0, 0, 1), straight
    // up from the skin.
    std::vector<float>& nz = set->addStrandChannel("vaneNormalZ", 1.0f);
    set->addStrandChannel("vaneNormalX", 0.0f);
    set->addStrandChannel("vaneNormalY", 0.0f);
    (void)nz;
    return set;
}

// The context points at this object's own members, so a Scene has to stay where it was built: a
// copy's context would still point into the first one.
struct Scene {
    ExternalInputs externals;
    NotesSink notes;
    EvalContext context;
    Scene() {
        externals.set("scalp", NodeValue{skin()}, 1);
        context.externals = &externals;
        context.notesSink = &notes;
    }
};

std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in, Scene& scene) {
    const NodeValue value = op.evaluate(scene.context, {NodeValue{in}});
    return strandsFromValue(&value);
}

// Compares exactly, without a tolerance, so the smallest shift counts as movement. Strand i of b
// must have at least as many points as strand i of a.
bool movedStrand(const StrandSet& a, const StrandSet& b, std::size_t i) {
    for (std::size_t k = 0; k < a.strandPointCount(i); ++k)
        if (!(a.strandPoints(i)[k] == b.strandPoints(i)[k])) return true;
    return false;
}

TEST(PlumeNode, PortsAndParams) {
    const auto op = makePlume();
    EXPECT_EQ(op->typeName(), "Plume");
    EXPECT_EQ(op->paramSpecs().size(), 12u);
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_TRUE(op->inputs()[1].optional);
    EXPECT_EQ(op->inputs()[1].type, PortType::Mesh);
    // Parameters are looked up by position here, so inserting or reordering one in the operator
    // means updating this index and the count of 12.
    EXPECT_TRUE(op->paramSpecs()[10].mappable());
}

TEST(PlumeNode, WithoutFeathersTheInputIsHandedOn) {
    Scene scene;
    auto op = makePlume();
    auto bare = std::make_shared<StrandSet>();
    bare->addStrand(1, {{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(run(*op, bare, scene), bare);
    // The second run with the same scene must not repeat the note: the list checked next holds a
    // single text.
    EXPECT_EQ(run(*op, bare, scene), bare);
    EXPECT_EQ(scene.notes.texts,
              std::vector<std::string>{"Plume: no feathers (a featherId channel: Propagate's output) to stack"});
    // Ids past 32 bits, NaN and negative ones are no feathers.
    const auto hostile = feathers({2147483648.0f, std::nanf(""), -1.0f, 1e30f});
    EXPECT_EQ(run(*op, hostile, scene), hostile);
    // iterations 0, maxAngle 0 and strength 0 move nothing.
    const auto flat = feathers({0.0f});
    for (const char* param : {"iterations", "maxAngle", "strength"}) {
        auto off = makePlume();
        // This parameter holds an integer and the other two hold doubles, so the value has to be
        // set with the matching type.
        if (std::string(param) == "iterations")
            off->params().set(param, ParamValue{int64_t(0)});
        else
            off->params().set(param, ParamValue{0.0});
        EXPECT_EQ(run(*off, flat, scene), flat) << param;
    }
}

TEST(PlumeNode, Messages) {
    Scene scene;
    const auto in = feathers({0.0f, 1.0f});
    // The choice is matched with its case: "Length" is refused although "length" is valid.
    for (const char* word : {"Length", ""}) {
        auto op = makePlume();
        op->params().set("rankBy", ParamValue{std::string(word)});
        EXPECT_EQ(errorOf([&] { run(*op, in, scene); }),
                  "Plume: rankBy must be rootDistance, length, channel or random");
    }
    // A channel named x exists here, but per point. Ranking needs one value per strand, so the
    // message still says there is none.
    auto pointChannel = std::make_shared<StrandSet>(*in);
    pointChannel->addPointChannel("x", 1.0f);
    auto op = makePlume();
    op->params().set("rankBy", ParamValue{std::string("channel")});
    op->params().set("rankChannel", ParamValue{std::string("x")});
    EXPECT_EQ(errorOf([&] { run(*op, pointChannel, scene); }), "Plume: no strand channel 'x' to rank the feathers by");
    // Entry i lists the feathers that must come before feather i. In the ring each waits for
    // another and none can go first; in the chain below, 0 waits for nothing, 1 for 0, and 2 for
    // both, which gives three levels.
    std::vector<std::vector<uint32_t>> ring = {{1}, {2}, {0}};
    EXPECT_EQ(errorOf([&] { plumeLevels(ring); }), "Plume: the feathers' order goes round in a ring");
    std::vector<std::vector<uint32_t>> chain = {{}, {0}, {0, 1}};
    EXPECT_EQ(plumeLevels(chain), (std::vector<std::vector<uint32_t>>{{0}, {1}, {2}}));
}

TEST(PlumeNode, AFlatFeatherLiftsOffTheBody) {
    Scene scene;
    const auto in = feathers({0.0f});
    auto op = makePlume();
    const auto out = run(*op, in, scene);
    ASSERT_NE(out, in);
    EXPECT_EQ(out->strandCount(), in->strandCount());
    EXPECT_EQ(out->ids(), in->ids());
    // The root stays, the tip rises.
    EXPECT_EQ(out->strandPoints(0)[0], in->strandPoints(0)[0]);
    EXPECT_GT(out->strandPoints(0)[2].z, 0.004f);
    // The vane normal turns with it.
    EXPECT_LT((*out->strandChannel("vaneNormalZ"))[1], 1.0f);
}

TEST(PlumeNode, EqualKeysPutTheLargerIdOnTop) {
    for (bool invert : {false, true}) {
        Scene scene;
        // Two feathers over one another; the body is far below them.
        auto in = feathers({5.0f, 3.0f}, 0.05f);
        for (Vec3f& p : in->mutablePositions()) p.z += 5.0f;
        // A rank of 1 on both feathers makes the keys tie, so the ids alone decide. Inverting the
        // ranking must not turn the tie round, hence the loop over both settings.
        in->addStrandChannel("rank", 1.0f);
        auto op = makePlume();
        op->params().set("rankBy", ParamValue{std::string("channel")});
        op->params().set("rankChannel", ParamValue{std::string("rank")});
        op->params().set("invert", ParamValue{invert});
        op->params().set("maxAngle", ParamValue{30.0});
        const auto out = run(*op, in, scene);
        ASSERT_NE(out, in);
        // Feather 5 (the first three strands) lies over feather 3.
        EXPECT_TRUE(movedStrand(*out, *in, 0)) << invert;
        EXPECT_FALSE(movedStrand(*out, *in, 3)) << invert;
    }
}

TEST(PlumeNode, ARoofTileCycleGetsAnOrder) {
    Scene scene;
    // Three feathers pointing at one another round a triangle.
    auto in = std::make_shared<StrandSet>();
    const Vec3f roots[3] = {{0, 0, 5}, {0.6f, 0, 5}, {0.3f, 0.5f, 5}};
    std::vector<float> ids;
    for (int k = 0; k < 3; ++k) {
        const Vec3f tip = roots[(k + 1) % 3];
        const Vec3f d = tip - roots[k];
        // Shafts run to 1.2 times the distance to the next root: the first ends at x 0.72, past
        // the second's root at 0.6. So each lies across the next and the overlaps close into a
        // cycle.
        in->addStrand(k + 1, {roots[k], roots[k] + d * 0.6f, roots[k] + d * 1.2f});
        ids.push_back(float(k));
    }
    in->addStrandChannel("featherId", -1.0f) = ids;
    auto op = makePlume();
    EXPECT_EQ(errorOf([&] { run(*op, in, scene); }), "no error");
}

TEST(PlumeNode, LayersOfLaterBandsReferToHigherIds) {
    Scene scene;
    std::vector<float> ids;
    // 4194304 is 2^22, and floats hold whole numbers exactly up to 2^24, so the five ids stay
    // distinct. Id j of the second layer has to find feather 4194304 + j.
    for (int k = 0; k < 5; ++k) ids.push_back(4194304.0f + float(k));
    auto in = feathers(ids, 2.0f);
    auto first = std::make_shared<FeatherLayer>();
    auto second = std::make_shared<FeatherLayer>();
    for (int j = 0; j < 10; ++j) {
        FrameSample sample;
        // Spacing 2 puts the tip of feather j % 5 at exactly this x, so a sample that belongs to a
        // feather must rise with its tip.
        sample.position = Vec3f(float(j % 5) * 2.0f + 1.0f, 0.0f, 0.0f);
        sample.tangent = Vec3f(1, 0, 0);
        first->samples.push_back(sample);
        first->offsets.push_back(first->samples.size());
        first->ids.push_back(j);
        if (j < 5) {
            second->samples.push_back(sample);
            second->offsets.push_back(second->samples.size());
            second->ids.push_back(j);
        }
    }
    in->addFeatherLayer(first);
    in->addFeatherLayer(second);
    const auto out = run(*makePlume(), in, scene);
    ASSERT_NE(out, in);
    ASSERT_EQ(out->featherLayers().size(), 2u);
    // The first layer names feathers 0 to 9, which do not exist: unchanged.
    EXPECT_EQ(out->featherLayers()[0]->samples[0].position, first->samples[0].position);
    for (int j = 0; j < 5; ++j) EXPECT_GT(out->featherLayers()[1]->samples[j].position.z, 0.0f) << j;
}

TEST(PlumeNode, HugeRootsAndOneThreadGiveTheSameOutput) {
    Scene scene;
    auto in = feathers({0, 1, 2, 3, 4, 5, 6, 7}, 0.2f);
    auto far = feathers({9}, 0.2f);
    // Near 1e30 neighbouring floats are far more than 1 apart, so the shaft's three points fall on
    // the same x and its length becomes zero.
    for (Vec3f& p : far->mutablePositions()) p.x += 1e30f;
    auto both = std::make_shared<StrandSet>(*in);
    both->append(*far);
    auto op = makePlume();
    const auto all = run(*op, both, scene);
    setThreadCount(1);
    const auto one = run(*op, both, scene);
    setThreadCount(0);
    // Exact equality: the result may not depend on how the work is split among threads, not even
    // by rounding.
    EXPECT_EQ(all->positions(), one->positions());
    EXPECT_EQ(*all->strandChannel("vaneNormalZ"), *one->strandChannel("vaneNormalZ"));
}

}  // namespace
}  // namespace quorvane
