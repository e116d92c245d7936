/*
 * Tests the Subdivide node alone: which level count a context selects, and what the refined
 * strands contain. Short hand-written strands keep the expected counts and values easy to work
 * out. Render and viewport contexts go through the same node, so a mix-up of its two level params
 * would show. Pointer comparisons tell a strand set that was passed through from one that was
 * rebuilt.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// A static local, filled on the first call and then shared, with Subdivide as its only entry.
const OperatorRegistry& subdivideRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerSubdivideOperator(r);
        return r;
    }();
    return registry;
}

// Takes both counts so that each test states what the render and the viewport would use.
std::unique_ptr<Operator> makeSubdivide(int64_t levels, int64_t viewportLevels) {
    std::unique_ptr<Operator> op = subdivideRegistry().create("Subdivide");
    op->params().set("levels", ParamValue{levels});
    op->params().set("viewportLevels", ParamValue{viewportLevels});
    return op;
}

std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// A default EvalContext acts as the viewport in these tests, so a render has to switch the flag
// off.
EvalContext render() {
    EvalContext context;
    context.viewport = false;
    return context;
}

TEST(SubdivideNode, RegistrationAndParams) {
    const OperatorInfo* info = subdivideRegistry().info("Subdivide");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description,
              "Smooth strands from few points: each level doubles the segments along a smooth curve through them. "
              "Put it last.");
    EXPECT_EQ(info->keywords, "smooth curves catmull subdivision render resolution points");
    std::unique_ptr<Operator> op = subdivideRegistry().create("Subdivide");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->role(), "shape");
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "levels");
    EXPECT_EQ(std::get<int64_t>(specs[0].defaultValue), 2);
    EXPECT_EQ(specs[0].description,
              "Renders and exports: each level doubles the segments, a smooth curve through the points (0: as they "
              "come)");
    EXPECT_EQ(specs[1].name, "viewportLevels");
    EXPECT_EQ(std::get<int64_t>(specs[1].defaultValue), 1);
    EXPECT_EQ(specs[1].description,
              "The viewport's levels (fewer draws faster; while a param is dragged none, so the GPU previews the "
              "nodes before it)");
    // Both params share the range 0 to 4, and neither can be animated, so point counts don't vary
    // over time through them.
    for (const ParamSpec& definition : specs) {
        EXPECT_EQ(definition.min, 0.0);
        EXPECT_EQ(definition.max, 4.0);
        EXPECT_FALSE(definition.animatable);
    }
}

// Runs one node with levels 0 and viewportLevels 1, so the output shows which param was read. The
// second strand has two points and should never grow.
TEST(SubdivideNode, LevelsByContext) {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0.5f, 0, 2)});
    set->addStrand(2, {Vec3f(1, 0, 0), Vec3f(1, 0, 1)});
    const std::shared_ptr<const StrandSet> strands = set;
    std::unique_ptr<Operator> op = makeSubdivide(0, 1);
    EXPECT_EQ(outOf(op->evaluate(render(), {NodeValue{strands}})).get(), strands.get());
    // Kept as the hash of a zero-level run, to compare with the viewport and dragged contexts
    // below.
    const uint64_t none = op->contextHash(render());
    EvalContext viewport;
    const auto one = outOf(op->evaluate(viewport, {NodeValue{strands}}));
    // One level doubles two segments to four, hence 5 points, with the old ones at the even
    // indices.
    ASSERT_EQ(one->strandPointCount(0), 5u);
    EXPECT_EQ(one->strandPointCount(1), 2u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(one->strandPoints(0)[2 * k], strands->strandPoints(0)[k]);
    // The strands were added without widths; the refined set holds 1 for each of its 5 + 2 points.
    EXPECT_EQ(one->widths(), std::vector<float>(7, 1.0f));
    EXPECT_NE(op->contextHash(viewport), none);
    EvalContext dragged;
    dragged.dragging = true;
    EXPECT_EQ(outOf(op->evaluate(dragged, {NodeValue{strands}})).get(), strands.get());
    // A dragged viewport and a render with 0 levels give the same output, so their hashes have to
    // match.
    EXPECT_EQ(op->contextHash(dragged), none);
    // Stored out of range: 7 reads as 4.
    std::unique_ptr<Operator> deep = makeSubdivide(7, 0);
    // Four levels give 16 steps per segment: 2 * 16 + 1 = 33.
    EXPECT_EQ(outOf(deep->evaluate(render(), {NodeValue{strands}}))->strandPointCount(0), 33u);
    // With no inputs evaluate has to throw; getting past the call counts as a failure.
    try {
        op->evaluate(render(), {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Subdivide: strands input not connected");
    }
}

// Two levels split each segment into 4, so the strands of 4 and 3 points become 13 and 9.
// Positions follow the curve while widths and channels are blended linearly by point index, and
// the two strands test these apart.
TEST(SubdivideNode, CurveAndValues) {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 2), Vec3f(0, 0, 3)}, {0.4f, 0.3f, 0.2f, 0.1f});
    set->addStrand(2, {Vec3f(0, 0, 0), Vec3f(1, 0, 1), Vec3f(0, 0, 2)}, {1.0f, 1.0f, 1.0f});
    // One value per point across both strands: the first four belong to strand 0, the last three
    // to strand 1.
    set->addPointChannel("t", 0.0f) = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    set->addStrandChannel("colorR", 0.5f)[1] = 0.25f;
    const auto out = outOf(makeSubdivide(2, 2)->evaluate(render(), {NodeValue{std::shared_ptr<const StrandSet>(set)}}));
    ASSERT_EQ(out->strandPointCount(0), 13u);
    ASSERT_EQ(out->strandPointCount(1), 9u);
    // Collinear, even points: the curve is the line.
    for (std::size_t j = 0; j < 13; ++j) {
        EXPECT_NEAR(out->strandPoints(0)[j].x, 0.0f, 1e-6f);
        EXPECT_NEAR(out->strandPoints(0)[j].z, static_cast<float>(j) / 4.0f, 1e-5f);
    }
    const std::vector<float>& t = *out->pointChannel("t");
    // Strand 0 goes from 0 to 1 over its first segment, so the new points get quarters. These are
    // exact in binary, which allows exact comparison, unlike the width 0.35 halfway between 0.4
    // and 0.3.
    EXPECT_EQ(t[1], 0.25f);
    EXPECT_EQ(t[2], 0.5f);
    EXPECT_EQ(t[3], 0.75f);
    EXPECT_FLOAT_EQ(out->widths()[2], 0.35f);
    EXPECT_EQ((*out->strandChannel("colorR"))[1], 0.25f);
    // The bent strand's curve passes beyond the straight chord towards the bend.
    EXPECT_GT(out->strandPoints(1)[2].x, 0.5f);
    // Output index 4 is the old middle point, copied rather than computed, so it has to match
    // exactly.
    EXPECT_EQ(out->strandPoints(1)[4], Vec3f(1, 0, 1));
}

}  // namespace
}  // namespace quorvane
