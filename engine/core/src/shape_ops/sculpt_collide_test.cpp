/*
 * Checks two operators that reshape hair: Sculpt, which applies stored brush edits to guides, and
 * SelfCollide, which pushes overpacked strands apart. Both get extra data through the externals of
 * an EvalContext: Sculpt looks up its edits under a key made from its own label, and SelfCollide
 * looks up the scalp. Sculpt's output is compared with a direct call of applySculptEdits, while
 * SelfCollide is held to rules such as unmoved roots and unchanged ids. Where an operator has
 * nothing to do, the tests expect the very input object back, checked by pointer.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Both operators are registered in the same registry, built on first use and only read afterwards.
const OperatorRegistry& registry() {
    static const OperatorRegistry r = [] {
        OperatorRegistry out;
        registerSculptOperator(out);
        registerSelfCollideOperator(out);
        return out;
    }();
    return r;
}

// The two guides stand at x = 5 and x = 6, the same numbers as their ids, each with five points
// from z = 0 to z = 1. Index 0 is therefore guide 5 and index 1 is guide 6.
std::shared_ptr<const GuideSet> straightGuides() {
    auto set = std::make_shared<GuideSet>();
    for (uint64_t id : {5u, 6u}) {
        Guide g;
        g.id = id;
        for (int k = 0; k < 5; ++k) g.points.push_back(Vec3f(float(id), 0.0f, 0.25f * float(k)));
        set->guides.push_back(g);
    }
    return set;
}

std::shared_ptr<const SculptEdits> bendOf(uint64_t id) {
    auto edits = std::make_shared<SculptEdits>();
    // Edits are stored by guide id, not by index, so they find their guide whatever its place in
    // the set.
    edits->guides[id] = {SculptKey{0.0f, 0.3f, 0.0f, 1.2f}, SculptKey{1.0f, 0.1f, 0.2f, 1.0f}};
    return edits;
}

struct Scene {
    ExternalInputs externals;
    EvalContext context;
    Scene(const std::string& key, std::shared_ptr<const SculptEdits> edits) {
        externals.set(key, NodeValue{std::move(edits)}, 3);
        // The pointer refers to the member next to it, so the Scene has to stay alive, and must
        // not be replaced by a copy, while its context is in use.
        context.externals = &externals;
    }
};

std::shared_ptr<const GuideSet> guidesOut(const NodeValue& value) { return guidesFromValue(&value); }
std::shared_ptr<const StrandSet> strandsOut(const NodeValue& value) { return strandsFromValue(&value); }

// The label is more than a display name: it completes the key "sculpt:" plus label under which the
// operator looks for its edits, so it is set before the operator is used.
std::unique_ptr<Operator> sculptNamed(const std::string& name) {
    std::unique_ptr<Operator> op = registry().create("Sculpt");
    op->setLabel(name);
    return op;
}

TEST(SculptNode, RegistrationAndParams) {
    const OperatorInfo* info = registry().info("Sculpt");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description,
              "Brush the guides the graph made (ToGuides): the strokes are kept in the node and follow the guides "
              "when what feeds it changes.");
    EXPECT_EQ(info->keywords, "brush correctives strokes edit guides");
    const auto op = sculptNamed("sculpt1");
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_EQ(op->inputs()[0].type, PortType::Guides);
    EXPECT_EQ(op->inputs()[1].name, "scalp");
    EXPECT_EQ(op->inputs()[1].type, PortType::Mesh);
    EXPECT_TRUE(op->inputs()[1].optional);
    EXPECT_EQ(op->output().name, "guides");
    EXPECT_EQ(op->output().type, PortType::Guides);
    EXPECT_EQ(op->role(), "shape");
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"sculpt:sculpt1"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].name, "strength");
    EXPECT_EQ(specs[0].description,
              "How much of the sculpted edits applies: 0 the guides as fed, 1 as brushed, past 1 more (every bend "
              "and length change that share of it)");
    EXPECT_EQ(specs[0].min, 0.0);
    EXPECT_EQ(specs[0].softMax, 1.5);
    // No guides: an empty guides value, not an error.
    const NodeValue none = op->evaluate(EvalContext{}, {});
    // The value is of the guides kind, but the pointer inside it is null, so a reader has to test
    // for null and not only for the kind.
    EXPECT_EQ(none.index(), 2u);
    EXPECT_FALSE(guidesFromValue(&none));
}

TEST(SculptNode, AppliesTheEditsStoredUnderItsName) {
    const auto guides = straightGuides();
    Scene scene("sculpt:sculpt1", bendOf(5));
    const auto op = sculptNamed("sculpt1");
    for (const float strength : {1.0f, 1.5f}) {
        op->params().set("strength", ParamValue{double(strength)});
        const NodeValue value = op->evaluate(scene.context, {NodeValue{guides}});
        const auto out = guidesFromValue(&value);
        ASSERT_TRUE(out);
        const auto expected = applySculptEdits(guides, *bendOf(5), strength, nullptr);
        // A different pointer proves that the edits really changed something. Without this check,
        // two untouched sets would pass the comparison that follows.
        ASSERT_NE(expected.get(), guides.get());
        EXPECT_EQ(out->guides[0].points, expected->guides[0].points) << strength;
        // The root point stays exactly in place while the tip moves, and guide 6, which has no
        // edits, keeps all its points.
        EXPECT_EQ(out->guides[0].points[0], guides->guides[0].points[0]);
        EXPECT_NE(out->guides[0].points[4], guides->guides[0].points[4]);
        EXPECT_EQ(out->guides[1].points, guides->guides[1].points);
    }
    // Strength 0, another name, no edits or edits of other guides: the input itself.
    op->params().set("strength", ParamValue{0.0});
    EXPECT_EQ(guidesOut(op->evaluate(scene.context, {NodeValue{guides}})).get(), guides.get());
    op->params().set("strength", ParamValue{1.0});
    const auto renamed = sculptNamed("sculpt2");
    // The label sculpt2 leads to the key "sculpt:sculpt2", which this scene doesn't hold, so there
    // are no edits to apply.
    EXPECT_EQ(guidesOut(renamed->evaluate(scene.context, {NodeValue{guides}})).get(), guides.get());
    Scene empty("sculpt:sculpt1", std::make_shared<SculptEdits>());
    EXPECT_EQ(guidesOut(op->evaluate(empty.context, {NodeValue{guides}})).get(), guides.get());
    // Edits exist under the right key, but for guide 99, and the input has only guides 5 and 6.
    Scene elsewhere("sculpt:sculpt1", bendOf(99));
    EXPECT_EQ(guidesOut(op->evaluate(elsewhere.context, {NodeValue{guides}})).get(), guides.get());
}

// SelfCollide

std::shared_ptr<const ScalpMesh> floorSquare() {
    // The square runs from -1 to 3 on both axes at z = 0, well beyond the tuft, which stays
    // between about 0.8 and 1.3. Both triangles wind counter-clockwise seen from above, so their
    // normals point up to the hair.
    std::vector<Vec3f> points = {Vec3f(-1, -1, 0), Vec3f(3, -1, 0), Vec3f(3, 3, 0), Vec3f(-1, 3, 0)};
    std::vector<ScalpMesh::Triangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    return std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
}

// A packed tuft standing on the square, leaning a little; strand 0 holds a NaN.
std::shared_ptr<const StrandSet> tuft(bool withNan) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < 400; ++i) {
        // The 400 strands form a 20 by 20 grid with a spacing of 0.02. The second division is done
        // on integers before the cast and so gives the row: strand 45 is in column 5 of row 2.
        const float x = 0.8f + 0.02f * static_cast<float>(i % 20), y = 0.8f + 0.02f * static_cast<float>(i / 20);
        std::vector<Vec3f> p;
        for (int k = 0; k < 12; ++k) p.push_back(Vec3f(x + 0.01f * k, y, 0.1f * k));
        // Index 210 is column 10 of row 10, inside the tuft, so the strand has neighbours on all
        // sides. Only the y of its point 6 is NaN; its other coordinates are ordinary numbers.
        if (withNan && i == 210) p[6].y = std::numeric_limits<float>::quiet_NaN();
        set->addStrand(i + 1, p);
    }
    return set;
}

TEST(SelfCollideNode, RegistrationAndParams) {
    const OperatorInfo* info = registry().info("SelfCollide");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "collide");
    EXPECT_EQ(info->description,
              "Hair no longer passes through itself: where it is packed tighter than it can be, it is pushed apart, "
              "so layers rest on one another.");
    EXPECT_EQ(info->keywords, "self collision layers packed intersect");
    std::unique_ptr<Operator> op = registry().create("SelfCollide");
    ASSERT_EQ(op->inputs().size(), 1u);
    EXPECT_EQ(op->inputs()[0].type, PortType::Strands);
    EXPECT_EQ(op->output().type, PortType::Strands);
    EXPECT_EQ(op->role(), "shape");
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].description,
              "How far overpacked hair is pushed apart, 0-1 (mappable): 1 spreads it to the packing, 0 leaves the "
              "strands as they came");
    EXPECT_TRUE(specs[0].mappable());
    EXPECT_EQ(specs[1].description,
              "The share of space hair may fill, 0-1: where it is packed tighter it is pushed apart. Lower gives more "
              "volume (real hair packs to about 0.2 to 0.5)");
    EXPECT_EQ(specs[1].min, 0.01);
    EXPECT_EQ(specs[2].description, "Push along the length, root to tip");
    const Ramp& profile = std::get<Ramp>(specs[2].defaultValue);
    // The push is 0 at the root and reaches full strength at 0.15 of the length, in keeping with
    // the roots staying put in the test below.
    EXPECT_EQ(profile.keys, (std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {0.15f, 1.0f}, {1.0f, 1.0f}}));
    EXPECT_FALSE(profile.straight);
    // Unlike Sculpt, which answers a missing input with an empty value, this operator must throw,
    // and with this exact message.
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "SelfCollide: strands input not connected");
    }
}

TEST(SelfCollideNode, PushesPackedHairApartKeepingRoots) {
    ExternalInputs externals;
    externals.set("scalp", NodeValue{floorSquare()}, 1);
    EvalContext withScalp;
    withScalp.externals = &externals;
    const auto in = tuft(false);
    // The null entry stands for the run without a scalp, which is given an empty EvalContext.
    for (const EvalContext* context : std::vector<const EvalContext*>{&withScalp, nullptr}) {
        std::unique_ptr<Operator> op = registry().create("SelfCollide");
        // The packing limit is set very low so that the tuft counts as overpacked and the operator
        // has work to do.
        op->params().set("packing", ParamValue{0.05});
        const auto out = strandsOut(op->evaluate(context ? *context : EvalContext{}, {NodeValue{in}}));
        // Without a scalp it still runs, with no scalp grid.
        if (context) {
            // Only the run with a scalp is required to return a new set; the checks after this
            // apply to both runs.
            ASSERT_NE(out.get(), in.get());
        }
        ASSERT_EQ(out->pointCount(), in->pointCount());
        EXPECT_EQ(out->ids(), in->ids());
        // Root points are compared exactly, without a tolerance: a root may not move at all.
        for (std::size_t s = 0; s < out->strandCount(); ++s) EXPECT_EQ(out->strandPoints(s)[0], in->strandPoints(s)[0]);
        // Strength 0 is the input itself.
        op->params().set("strength", ParamValue{0.0});
        EXPECT_EQ(strandsOut(op->evaluate(EvalContext{}, {NodeValue{in}})).get(), in.get());
    }
    // The strand holding a NaN is left as it came.
    const auto withNan = tuft(true);
    std::unique_ptr<Operator> pushed = registry().create("SelfCollide");
    pushed->params().set("packing", ParamValue{0.05});
    const auto out = strandsOut(pushed->evaluate(withScalp, {NodeValue{withNan}}));
    for (std::size_t k = 0; k < 12; ++k) {
        const Vec3f a = out->strandPoints(210)[k];
        const Vec3f b = withNan->strandPoints(210)[k];
        // NaN is not equal to itself, so point 6 can never pass a == b even when it was left
        // alone. The second half accepts it if y is NaN on both sides and x and z match exactly.
        EXPECT_TRUE(a == b || (std::isnan(a.y) && std::isnan(b.y) && a.x == b.x && a.z == b.z)) << k;
    }
}

}  // namespace
}  // namespace quorvane
