/*
 * Checks the Bend, Direction and Transform operators against geometry simple enough to work out by
 * hand: unit-long strands on a flat scalp whose normal is +z. Each test creates an operator from a
 * shared registry, sets params, evaluates it in a Scene that supplies the scalp, and compares
 * points or directions. A second scalp with UVs separates the U direction from the default
 * direction params. The incremental tests edit one strand and require the partial run to give the
 * same bytes as a full one. Where an operator has nothing to do, the tests expect the input
 * pointer back.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built on first use and then shared. That is harmless to the tests because create() returns a
// separate operator, with its own params, each time.
const OperatorRegistry& bendRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerBendOperator(r);
        registerDirectionOperator(r);
        registerTransformOperator(r);
        return r;
    }();
    return registry;
}

std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// A height of 0 everywhere puts the scalp in the plane z = 0. It has no UVs, which the fallback
// tests rely on.
std::shared_ptr<const ScalpMesh> flatScalp() {
    static const auto scalp =
        std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(4, [](float, float) { return 0.0f; }));
    return scalp;
}

// Rooted strands standing on the flat scalp along its normal (+z), some leaning.
std::shared_ptr<const StrandSet> standing(bool lean) {
    // Makes 8 strands with ids 500 to 507, one on each of triangles 0 to 7, so the scalp needs at
    // least 8 triangles. Each has 5 points spaced 0.25 apart in z and so reaches 1 above its root.
    const ScalpMesh& scalp = *flatScalp();
    auto set = std::make_shared<StrandSet>();
    for (std::size_t t = 0; t < 8; ++t) {
        const StrandRoot root{static_cast<int32_t>(t), 0.3f, 0.3f};
        const Vec3f p = scalp.positionAt(root);
        std::vector<Vec3f> line;
        for (int j = 0; j < 5; ++j) {
            const float s = 0.25f * float(j);
            // The lean grows with the square of the height, so leaning strands are curved. By t %
            // 3, strands 0, 3 and 6 stay straight, the tips of 1, 4 and 7 move 0.2 along x, and
            // those of 2 and 5 move 0.4.
            line.push_back(p + Vec3f(lean ? 0.2f * s * s * float(t % 3) : 0.0f, 0.0f, s));
        }
        set->addStrand(500 + t, line, {}, root);
    }
    return set;
}

// Owns the external inputs that its context points to, so a Scene has to stay in place and alive
// for as long as its context is used.
struct Scene {
    ExternalInputs externals;
    EvalContext context;
    explicit Scene(std::shared_ptr<const ScalpMesh> scalp = flatScalp()) {
        externals.set("scalp", NodeValue{std::move(scalp)}, 1);
        context.externals = &externals;
    }
};

// The flat scalp with UVs whose u runs along world +y: its U direction is
// neither the Direction node's default direction (-y) nor Bend's (+x).
std::shared_ptr<const ScalpMesh> uvScalp() {
    // Works on a copy, because the flat scalp is shared and const and must stay without UVs for
    // the other tests.
    static const auto scalp = [] {
        auto mesh = std::make_shared<ScalpMesh>(*flatScalp());
        std::vector<Vec2f> uvs;
        for (const ScalpMesh::Triangle& t : mesh->triangles)
            for (int k = 0; k < 3; ++k) {
                const Vec3f p = mesh->points[static_cast<std::size_t>(t[k])];
                // One UV per triangle corner, in the order of the triangles. u comes from y and v
                // from x: y = -1 gives u = 0, y = 0 gives 0.5 and y = 1 gives 1. As u grows with y
                // alone, the U direction is +y.
                uvs.push_back(Vec2f(0.5f * (p.y + 1.0f), 0.5f * (p.x + 1.0f)));
            }
        mesh->setCornerUvs(uvs);
        return std::shared_ptr<const ScalpMesh>(mesh);
    }();
    return scalp;
}

// Each strand's unit chord from root to tip.
std::vector<Vec3f> chords(const StrandSet& set) {
    // Needs strands whose tip is apart from their root, since a chord of length 0 has no
    // direction. Only the two end points count, so a curved strand's chord is not its direction at
    // the root.
    std::vector<Vec3f> out;
    for (std::size_t s = 0; s < set.strandCount(); ++s) {
        const Vec3f* p = set.strandPoints(s);
        out.push_back((p[set.strandPointCount(s) - 1] - p[0]).normalized());
    }
    return out;
}

void expectAllAlong(const std::vector<Vec3f>& units, const Vec3f& way) {
    for (const Vec3f& d : units) {
        EXPECT_NEAR(d.x, way.x, 1e-5f);
        EXPECT_NEAR(d.y, way.y, 1e-5f);
        EXPECT_NEAR(d.z, way.z, 1e-5f);
    }
}

// A run over `before`, then its strand 4 edited: the full run over the edit,
// and what an incremental run over it is handed.
struct StrandFourEdit {
    // The members belong together: full is the expected output for after, and incremental
    // describes the step from the unedited strands to after.
    std::shared_ptr<const StrandSet> after, full;
    IncrementalInputs incremental;
};
StrandFourEdit editStrandFour(Operator& op, const EvalContext& context,
                              const std::shared_ptr<const StrandSet>& before) {
    StrandFourEdit edit;
    // Evaluated with the params the operator has now. The caller must leave them alone until the
    // incremental run, or the previous output would not fit.
    const auto previous = outOf(op.evaluate(context, {NodeValue{before}}));
    auto edited = std::make_shared<StrandSet>(*before);
    // Moves only the tip, point 4 of strand 4, so the set needs at least 5 strands and that strand
    // 5 points. In the leaning set the tip goes from 0.2 to 0.5 along x from its root. The root
    // does not move, so its frame stays the same.
    edited->mutableStrandPoints(4)[4].x += 0.3f;
    edit.after = edited;
    edit.full = outOf(op.evaluate(context, {NodeValue{edit.after}}));
    edit.incremental.previous = NodeValue{previous};
    edit.incremental.hasPrevious = true;
    auto record = std::make_shared<StrandChanges>();
    // Must name every strand that differs from the earlier input; one left out would keep its old
    // output positions.
    record->strands = {4};
    // One record per input port; these operators have a single port, so a single entry.
    edit.incremental.inputChanges = {record};
    return edit;
}

// The incremental run over the edit changes strand 4 alone and gives the
// full run's output bit for bit.
void expectIncrementalMatches(Operator& op, const EvalContext& context, StrandFourEdit& edit) {
    NodeValue out;
    StrandChanges changes;
    // A false return means the partial run was declined, which here is a failure. ASSERT leaves
    // only this helper, not the test that called it, but it does stop the empty output from being
    // read.
    ASSERT_TRUE(op.evaluateIncremental(context, {NodeValue{edit.after}}, &edit.incremental, out, changes));
    EXPECT_EQ(changes.strands, std::vector<uint32_t>{4});
    // Compares bytes, which is stricter than comparing values, since 0.0 and -0.0 would differ. It
    // covers all strands, so a wrong position on an untouched strand is found too.
    EXPECT_EQ(std::memcmp(outOf(out)->positions().data(), edit.full->positions().data(),
                          edit.full->pointCount() * sizeof(Vec3f)),
              0);
}

void expectIncrementalMatchesFull(Operator& op, const EvalContext& context,
                                  const std::shared_ptr<const StrandSet>& before) {
    StrandFourEdit edit = editStrandFour(op, context, before);
    expectIncrementalMatches(op, context, edit);
}

TEST(BendNode, RegistrationAndParams) {
    const OperatorInfo* info = bendRegistry().info("Bend");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "deform");
    EXPECT_EQ(info->description,
              "Bends strands toward or away from the scalp, or combs them toward a direction, between a start and "
              "an end; start and end 0 stand them up at the root.");
    EXPECT_EQ(info->keywords, "comb curve lift lay");
    std::unique_ptr<Operator> op = bendRegistry().create("Bend");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    const std::vector<std::string> names = {"angle", "start", "end", "along", "direction", "randomness", "seed"};
    // An assertion, because the loop and the indexed checks after it would read past the end of a
    // shorter list.
    ASSERT_EQ(specs.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(specs[k].name, names[k]);
    EXPECT_TRUE(specs[0].mappable());
    EXPECT_EQ(std::get<double>(specs[0].defaultValue), 30.0);
    EXPECT_EQ(specs[3].choices, (std::vector<std::string>{"normal", "tangent", "direction"}));
    EXPECT_TRUE(specs[4].worldDirection);
    EXPECT_TRUE(specs[4].vectorExpression);
    EXPECT_EQ(specs[4].showWhen.in, (std::vector<std::string>{"tangent", "direction"}));
    EXPECT_EQ(specs[4].description, "The way strands bend (world space; or an expression giving a vector per strand)");
    EXPECT_EQ(specs[5].description, "Each strand's angle scaled down by up to this share, at random");
    EXPECT_TRUE(specs[6].advanced);
    // Evaluating with no inputs has to throw. ADD_FAILURE is reached only if it does not, and the
    // exact message is checked because it names the node.
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Bend: strands input not connected");
    }
}

// With end at 0, and start at 0 by default, the whole bend falls on the root and the strand turns
// as one rigid piece. That makes the expected tip easy to state: the root plus one unit along the
// new direction.
TEST(BendNode, RigidTurnsAtTheRoot) {
    Scene scene;
    const auto strands = standing(false);
    std::unique_ptr<Operator> op = bendRegistry().create("Bend");
    op->params().set("end", ParamValue{0.0});
    op->params().set("angle", ParamValue{0.0});
    // Checks the pointer and not just the values: an angle of 0 skips the stage, so no copy may be
    // made.
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{strands}})).get(), strands.get());
    // Already along the normal: a positive angle has nothing to do.
    op->params().set("angle", ParamValue{30.0});
    // Here the stage does run, so the output may be a new set; only its positions must be equal.
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{strands}}))->positions(), strands->positions());
    // -90 lays them into the tangent plane, along T (x, the scalp having no UVs).
    op->params().set("angle", ParamValue{-90.0});
    const auto laid = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    for (std::size_t s = 0; s < laid->strandCount(); ++s) {
        const Vec3f* p = laid->strandPoints(s);
        const Vec3f* q = strands->strandPoints(s);
        // Exact equality, since a turn about the root must not move the root even by a rounding
        // error.
        EXPECT_EQ(p[0], q[0]);
        EXPECT_NEAR(p[4].x - p[0].x, 1.0f, 1e-5f);
        EXPECT_NEAR(p[4].y - p[0].y, 0.0f, 1e-5f);
        EXPECT_NEAR(p[4].z - p[0].z, 0.0f, 1e-5f);
    }
    // Flat in the tangent plane already: a further negative angle does nothing.
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{laid}}))->positions(), laid->positions());
}

// Uses a uniform angle so that the partial run is allowed, and randomness so that strand 4 must
// draw the same random share alone as it does among all 8.
TEST(BendNode, IncrementalMatchesAFullRun) {
    Scene scene;
    std::unique_ptr<Operator> op = bendRegistry().create("Bend");
    op->params().set("angle", ParamValue{-50.0});
    op->params().set("randomness", ParamValue{0.5});
    StrandFourEdit edit = editStrandFour(*op, scene.context, standing(true));
    expectIncrementalMatches(*op, scene.context, edit);
    op->params().set("angle", ParamValue{0.0});
    NodeValue out;
    StrandChanges changes;
    // An angle of 0 leaves nothing to do, and an incremental run is then declined even though its
    // previous output and change record are present.
    EXPECT_FALSE(op->evaluateIncremental(scene.context, {NodeValue{edit.after}}, &edit.incremental, out, changes));
}

TEST(DirectionNode, RegistrationAndParams) {
    const OperatorInfo* info = bendRegistry().info("Direction");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description,
              "Points strands by inclination from the scalp and roll around its normal, at the root.");
    EXPECT_EQ(info->keywords, "inclination roll angle orient");
    std::unique_ptr<Operator> op = bendRegistry().create("Direction");
    EXPECT_EQ(op->version(), 2);
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    const std::vector<std::string> names = {"inclination",       "roll",       "strength", "along", "direction",
                                            "inclinationRandom", "rollRandom", "seed"};
    ASSERT_EQ(specs.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(specs[k].name, names[k]);
    // Inclination, roll and strength, in the order in which run() packs them into a vector when
    // all three are mapped.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(specs[k].mappable());
    EXPECT_EQ(specs[0].description,
              "Degrees from the scalp's normal at the root: 0 straight out, 90 flat along the scalp (mappable)");
    EXPECT_EQ(std::get<std::string>(specs[3].defaultValue), "direction");
    // Checks that the change of default is recorded: "direction" from version 2 on, "tangent"
    // before it.
    EXPECT_EQ(specs[3].since, 2);
    EXPECT_EQ(std::get<std::string>(specs[3].formerDefault), "tangent");
    EXPECT_EQ(specs[3].choices, (std::vector<std::string>{"tangent", "direction"}));
    for (std::size_t k = 5; k < 8; ++k) EXPECT_EQ(specs[k].group, "Random");
}

TEST(DirectionNode, PointsStrandsAtTheRoot) {
    Scene scene;
    const auto strands = standing(true);
    std::unique_ptr<Operator> op = bendRegistry().create("Direction");
    // Inclination 0 points every rooted strand along the normal (+z).
    op->params().set("inclination", ParamValue{0.0});
    const auto up = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    for (std::size_t s = 0; s < up->strandCount(); ++s) {
        // Uses the first segment and not the chord from root to tip. The strands are curved, and a
        // turn at the root lines up their start while the lean stays in the rest.
        const Vec3f d = up->strandPoints(s)[1] - up->strandPoints(s)[0];
        EXPECT_NEAR(d.z / d.length(), 1.0f, 1e-5f);
        EXPECT_EQ(up->strandPoints(s)[0], strands->strandPoints(s)[0]);
    }
    // Inclination 90, roll 0 lays them along the direction laid onto the scalp (-y).
    op->params().set("inclination", ParamValue{90.0});
    const auto flat = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    for (std::size_t s = 0; s < flat->strandCount(); ++s) {
        const Vec3f d = flat->strandPoints(s)[1] - flat->strandPoints(s)[0];
        // Neither along nor direction is set here, so this also checks their defaults: roll 0
        // points along -y.
        EXPECT_NEAR(d.y / d.length(), -1.0f, 1e-5f);
    }
    op->params().set("strength", ParamValue{0.0});
    // Strength 0 skips the stage, even with the inclination still at 90, and the input pointer
    // comes back.
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{strands}})).get(), strands.get());
}

TEST(TransformNode, RegistrationAndParams) {
    const OperatorInfo* info = bendRegistry().info("Transform");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "deform");
    EXPECT_EQ(info->description,
              "Moves, turns and scales strands about their roots (or the whole set), with randomness.");
    EXPECT_EQ(info->keywords, "move rotate scale translate");
    std::unique_ptr<Operator> op = bendRegistry().create("Transform");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    const std::vector<std::string> names = {"space",           "translate",    "rotate",      "scale", "pivot",
                                            "translateRandom", "rotateRandom", "scaleRandom", "seed"};
    ASSERT_EQ(specs.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(specs[k].name, names[k]);
    EXPECT_EQ(specs[0].choices, (std::vector<std::string>{"strand", "world"}));
    EXPECT_TRUE(specs[3].mappable());
    EXPECT_EQ(specs[3].description, "Uniform scale about the root (strand) or the pivot (world) (mappable)");
    EXPECT_EQ(specs[4].showWhen.in, std::vector<std::string>{"world"});
    // The specs at 5 to 8, the three random amounts and the seed, are shown in one group.
    for (std::size_t k = 5; k < 9; ++k) EXPECT_EQ(specs[k].group, "Random");
    EXPECT_TRUE(specs[8].advanced);
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Transform: strands input not connected");
    }
}

TEST(TransformNode, WorldAndStrandSpaces) {
    Scene scene;
    const auto strands = standing(true);
    std::unique_ptr<Operator> op = bendRegistry().create("Transform");
    // With its defaults the operator is an identity, so it returns the input itself.
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{strands}})).get(), strands.get());
    op->params().set("space", ParamValue{std::string("world")});
    op->params().set("scale", ParamValue{2.0});
    // The pivot is the origin by default, so a scale of 2 doubles each point's distance from it,
    // roots included: (0.5, 0, 1) goes to (1, 0, 2). In strand space the roots would stay where
    // they are.
    const auto doubled = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    for (std::size_t k = 0; k < strands->pointCount(); ++k)
        EXPECT_FLOAT_EQ(doubled->positions()[k].length(), 2.0f * strands->positions()[k].length());
    // (90, 90, 0): about world X, then about world Y.
    op->params().set("scale", ParamValue{1.0});
    op->params().set("rotate", ParamValue{Vec3f(90.0f, 90.0f, 0.0f)});
    const auto turned = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    for (std::size_t k = 0; k < strands->pointCount(); ++k) {
        const Vec3f p = strands->positions()[k];
        // Two quarter turns written as swaps of axes. The point (1, 2, 3) becomes (1, -3, 2) about
        // X and then (2, -3, -1) about Y. Taken in the other order it would end at (3, 1, 2), so
        // the test fixes the order as well as the signs.
        const Vec3f x(p.x, -p.z, p.y);  // 90 about X
        const Vec3f y(x.z, x.y, -x.x);  // then 90 about Y
        const Vec3f q = turned->positions()[k];
        EXPECT_NEAR(q.x, y.x, 1e-5f);
        EXPECT_NEAR(q.y, y.y, 1e-5f);
        EXPECT_NEAR(q.z, y.z, 1e-5f);
    }
    // Strand space: translate y moves each rooted strand along its normal (+z here).
    std::unique_ptr<Operator> local = bendRegistry().create("Transform");
    // A new operator, so the world space and rotation set above do not carry over. The y here is
    // the y of the root's frame and not of the world, which is why the checks below look for a
    // move in z.
    local->params().set("translate", ParamValue{Vec3f(0.0f, 1.0f, 0.0f)});
    const auto lifted = outOf(local->evaluate(scene.context, {NodeValue{strands}}));
    for (std::size_t k = 0; k < strands->pointCount(); ++k) {
        EXPECT_NEAR(lifted->positions()[k].z, strands->positions()[k].z + 1.0f, 1e-5f);
        EXPECT_NEAR(lifted->positions()[k].x, strands->positions()[k].x, 1e-5f);
    }
}

// "tangent" follows the scalp's U direction and "direction" the direction
// param, in full and incremental runs alike; without UVs both take the param.
TEST(BendNode, AlongTheTangentFollowsTheScalpsU) {
    // On this scalp the two settings give different answers: U is +y, while Bend's default
    // direction is +x.
    Scene scene(uvScalp());
    const auto strands = standing(false);
    std::unique_ptr<Operator> op = bendRegistry().create("Bend");
    op->params().set("end", ParamValue{0.0});
    // An angle of 180 is more than enough. The strands stand 90 degrees from the target, and the
    // bend stops when it gets there, so each ends up exactly along it.
    op->params().set("angle", ParamValue{180.0});
    op->params().set("along", ParamValue{std::string("tangent")});
    expectAllAlong(chords(*outOf(op->evaluate(scene.context, {NodeValue{strands}}))), Vec3f(0.0f, 1.0f, 0.0f));
    // Uses leaning strands, so that the strands in the set differ in shape and an edit to one is
    // tested among unlike neighbours.
    expectIncrementalMatchesFull(*op, scene.context, standing(true));
    op->params().set("along", ParamValue{std::string("direction")});
    expectAllAlong(chords(*outOf(op->evaluate(scene.context, {NodeValue{strands}}))), Vec3f(1.0f, 0.0f, 0.0f));
    // A second scene without UVs. The same "tangent" setting must now fall back to the direction
    // param and give +x.
    Scene bare;
    op->params().set("along", ParamValue{std::string("tangent")});
    expectAllAlong(chords(*outOf(op->evaluate(bare.context, {NodeValue{strands}}))), Vec3f(1.0f, 0.0f, 0.0f));
}

// Here the two choices are exact opposites, +y for the U direction and -y for the default
// direction, so a sign error would show up as the wrong choice.
TEST(DirectionNode, AlongTheTangentFollowsTheScalpsU) {
    Scene scene(uvScalp());
    const auto strands = standing(false);
    std::unique_ptr<Operator> op = bendRegistry().create("Direction");
    op->params().set("inclination", ParamValue{90.0});
    op->params().set("along", ParamValue{std::string("tangent")});
    const auto tangent = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    expectAllAlong(chords(*tangent), Vec3f(0.0f, 1.0f, 0.0f));
    // An oblique pose for the incremental check: at inclination 90 and roll 0 the strands lie
    // along an axis, where many components are about 0 and mistakes could go unseen. Both params
    // are put back before the next comparison.
    op->params().set("roll", ParamValue{35.0});
    op->params().set("inclination", ParamValue{50.0});
    expectIncrementalMatchesFull(*op, scene.context, standing(true));
    op->params().set("roll", ParamValue{0.0});
    op->params().set("inclination", ParamValue{90.0});
    op->params().set("along", ParamValue{std::string("direction")});
    const auto direction = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    expectAllAlong(chords(*direction), Vec3f(0.0f, -1.0f, 0.0f));
    EXPECT_NE(tangent->positions(), direction->positions());
    Scene bare;
    op->params().set("along", ParamValue{std::string("tangent")});
    // Without UVs, "tangent" takes the direction param again, so the expected way turns from +y to
    // -y.
    expectAllAlong(chords(*outOf(op->evaluate(bare.context, {NodeValue{strands}}))), Vec3f(0.0f, -1.0f, 0.0f));
}

// Strand space: translate x moves each rooted strand along the scalp's U.
TEST(TransformNode, StrandSpaceXFollowsTheScalpsU) {
    Scene scene(uvScalp());
    const auto strands = standing(true);
    std::unique_ptr<Operator> op = bendRegistry().create("Transform");
    op->params().set("translate", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)});
    const auto moved = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    for (std::size_t k = 0; k < strands->pointCount(); ++k) {
        // Every point of a strand, root included, moves by the same (0, 1, 0). The param's x
        // becomes the world's +y because that is the way U runs at the roots.
        const Vec3f d = moved->positions()[k] - strands->positions()[k];
        EXPECT_NEAR(d.x, 0.0f, 1e-5f);
        EXPECT_NEAR(d.y, 1.0f, 1e-5f);
        EXPECT_NEAR(d.z, 0.0f, 1e-5f);
    }
}

}  // namespace
}  // namespace quorvane
