/*
 * Tests the Jiggle and Wind operators on a small square scalp carrying three strands. Scene holds
 * the scalp, the strands, the external inputs and the context; make creates an operator with its
 * defaults, and run evaluates it on the scene's strands. A new Scene has no scalp history, so a
 * test that expects jiggling must call moving first. Passing through is checked by pointer
 * identity and real work by a new set. The cached-input queries are asked with the set an operator
 * handed out, so they follow its run.
 */
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/field_value.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/ops/motion_operators.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// Turns the unit square by turn radians around z, then shifts it by dx along x. With dx -0.1 and
// no turn, corner (1, 0, 0) lands on (0.9, 0, 0). The corner order is fixed, because the triangles
// in scalpAt and the history frames refer to corners by index.
std::vector<Vec3f> gridPoints(float dx, float turn = 0.0f) {
    std::vector<Vec3f> p = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(0, 1, 0)};
    // The new point is built in full from the old q before it is assigned, so y is turned with the
    // x from before the turn.
    for (Vec3f& q : p)
        q = Vec3f(q.x * std::cos(turn) - q.y * std::sin(turn) + dx, q.x * std::sin(turn) + q.y * std::cos(turn), q.z);
    return p;
}

// The two triangles share the diagonal from corner 0 to corner 2.
std::shared_ptr<const ScalpMesh> scalpAt(float dx, float turn = 0.0f) {
    return std::make_shared<ScalpMesh>(gridPoints(dx, turn), std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
}

// Upright strands rooted on both triangles.
std::shared_ptr<const StrandSet> hair(const ScalpMesh& scalp) {
    auto set = std::make_shared<StrandSet>();
    // Each root is a triangle index with the weights u and v. The third has face -1, which makes
    // it the strand Jiggle must leave alone.
    const StrandRoot roots[] = {{0, 0.3f, 0.2f}, {1, 0.2f, 0.5f}, {-1, 0.0f, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        // The strand without a face still needs a place to stand, so it borrows triangle 0; with u
        // and v at 0 it starts on corner (0, 0, 0).
        const auto& tri = scalp.triangles[roots[i].face < 0 ? 0 : roots[i].face];
        // The three weights sum to 1, which keeps the base on the triangle. For the first root w0
        // is 1 - 0.3 - 0.2 = 0.5, and the base is (0.5, 0.2, 0).
        const float w0 = 1.0f - roots[i].u - roots[i].v;
        const Vec3f base =
            scalp.points[tri[0]] * w0 + scalp.points[tri[1]] * roots[i].u + scalp.points[tri[2]] * roots[i].v;
        std::vector<Vec3f> points;
        for (int j = 0; j < 6; ++j) points.push_back(base + Vec3f(0.0f, 0.0f, 0.2f * static_cast<float>(j)));
        set->addStrand(10 + i, points, {}, roots[i]);
    }
    return set;
}

std::unique_ptr<Operator> make(const std::string& type) {
    auto op = OperatorRegistry::builtin().create(type);
    op->applyDefaults();
    return op;
}

// The context points at the externals member, so a Scene has to stay where it was built. The scalp
// is declared before the strands because their initializer reads it.
struct Scene {
    ExternalInputs externals;
    EvalContext context;
    std::shared_ptr<const ScalpMesh> scalp = scalpAt(0.0f);
    std::shared_ptr<const StrandSet> strands = hair(*scalp);

    explicit Scene(double frame = 10.0) {
        context.externals = &externals;
        // Time is in seconds: frame 10 becomes 10 / 24, about 0.417. setHistory uses the same step
        // of 1 / 24.
        context.time = frame / 24.0;
        externals.set("scalp", NodeValue{scalp}, 1);
    }
    // Gives eight earlier poses, the one nearest to the current scalp first. The eighth is shifted
    // by -0.8 and turned by 0.24 radians.
    void moving() {
        std::vector<std::vector<Vec3f>> frames;
        for (int k = 1; k <= 8; ++k) frames.push_back(gridPoints(-0.1f * static_cast<float>(k), 0.03f * k));
        setHistory(frames);
    }
    void setHistory(std::vector<std::vector<Vec3f>> frames) {
        externals.set("scalpHistory", NodeValue{makeScalpHistory(1.0 / 24.0, std::move(frames), {})}, 2);
    }
};

std::shared_ptr<const StrandSet> run(Operator& op, const Scene& scene) {
    const NodeValue v = op.evaluate(scene.context, {NodeValue{scene.strands}});
    return strandsFromValue(&v);
}

TEST(MotionOperators, AreRegisteredUnderMotion) {
    for (const char* type : {"Jiggle", "Wind"}) {
        const OperatorInfo* info = OperatorRegistry::builtin().info(type);
        ASSERT_NE(info, nullptr) << type;
        EXPECT_EQ(info->category, "motion");
        EXPECT_EQ(make(type)->role(), "motion");
    }
    EXPECT_EQ(make("Jiggle")->externalInputs(), (std::vector<std::string>{"scalp", "scalpHistory"}));
    EXPECT_EQ(make("Wind")->externalInputs(), (std::vector<std::string>{"scalp"}));
}

TEST(JiggleNode, PassesItsInputOnWithoutMotion) {
    auto op = make("Jiggle");
    Scene scene;
    EXPECT_EQ(run(*op, scene), scene.strands);
    EXPECT_EQ(op->note(scene.context),
              "no scalp motion history here: the strands pass through (Maya samples the scalp's earlier frames; a "
              "groom file needs an animated scalp cache)");
    // A still scalp: the history holds the current points only.
    scene.setHistory({gridPoints(0.0f), gridPoints(0.0f)});
    EXPECT_EQ(run(*op, scene), scene.strands);
    EXPECT_EQ(op->note(scene.context), "");
    // Passing through leaves Jiggle with no cached inputs, whereas Wind stores its time even then.
    JiggleMotionInputs cached;
    EXPECT_FALSE(jiggleCachedInputs(*op, scene.strands, cached));
    // Missing strands name the node.
    try {
        op->evaluate(scene.context, {NodeValue{}});
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Jiggle: strands input not connected");
    }
}

TEST(JiggleNode, OneFrameOfHistoryGivesAnUnchangedCopy) {
    auto op = make("Jiggle");
    op->params().set("history", ParamValue{int64_t{1}});
    Scene scene;
    scene.moving();
    const auto out = run(*op, scene);
    ASSERT_TRUE(out);
    // There is motion to react to, so the node builds a new set although no point ends up moved.
    EXPECT_NE(out, scene.strands);
    EXPECT_EQ(out->positions(), scene.strands->positions());
}

TEST(JiggleNode, BendsRootedStrandsAndTellsThePreviewWhatItReactedTo) {
    auto op = make("Jiggle");
    Scene scene;
    scene.moving();
    const auto out = run(*op, scene);
    ASSERT_TRUE(out);
    ASSERT_NE(out, scene.strands);
    for (std::size_t s = 0; s < 3; ++s) {
        const Vec3f* a = scene.strands->strandPoints(s);
        const Vec3f* b = out->strandPoints(s);
        EXPECT_EQ(a[0], b[0]) << s;  // roots stay
        if (s < 2)
            EXPECT_NE(a[5], b[5]) << s;
        else
            EXPECT_EQ(a[5], b[5]);     // no valid root triangle
        for (int j = 0; j < 5; ++j) {  // segment lengths are kept
            const Vec3f da = a[j + 1] - a[j], db = b[j + 1] - b[j];
            EXPECT_NEAR(std::sqrt(dot(da, da)), std::sqrt(dot(db, db)), 1e-5);
        }
    }
    JiggleMotionInputs cached;
    ASSERT_TRUE(jiggleCachedInputs(*op, out, cached));
    EXPECT_EQ(cached.scalp, scene.scalp);
    EXPECT_EQ(cached.frame, 10.0);
    EXPECT_EQ(cached.framesPerSecond, 24.0);
    EXPECT_EQ(jiggleHistoryDepth(op->params(), cached), 8);
    // The cache is looked up by the output set, so asking with the input strands finds nothing.
    EXPECT_FALSE(jiggleCachedInputs(*op, scene.strands, cached));

    // The preview still finds the cache once the graph replaced the output.
    auto replacement = std::make_shared<const StrandSet>(*out);
    // reuseCache moves the entry to the new set: the replacement is found from here on and the old
    // output no longer is.
    op->reuseCache(out, replacement);
    EXPECT_TRUE(jiggleCachedInputs(*op, replacement, cached));
    EXPECT_FALSE(jiggleCachedInputs(*op, out, cached));
    EXPECT_FALSE(jiggleCachedInputs(*make("Wind"), replacement, cached));

    // The same inputs give the same strands bit for bit.
    const auto again = run(*make("Jiggle"), scene);
    // Comparing bytes is stricter than comparing floats, which would let 0.0 and -0.0 pass as
    // equal. The second run uses a fresh operator, so nothing cached by the first can help it.
    EXPECT_EQ(std::memcmp(again->positions().data(), out->positions().data(), out->pointCount() * sizeof(Vec3f)), 0);
}

TEST(JiggleNode, IncrementalRunsTouchOnlyTheChangedStrands) {
    auto op = make("Jiggle");
    Scene scene;
    scene.moving();
    const auto full = run(*op, scene);

    // An empty change list means no strand changed, so the previous set itself must come back.
    IncrementalInputs none;
    none.previous = NodeValue{full};
    none.hasPrevious = true;
    none.inputChanges = {std::make_shared<StrandChanges>()};
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{scene.strands}}, &none, out, changes));
    EXPECT_EQ(strandsFromValue(&out), full);

    auto one = std::make_shared<StrandChanges>();
    // This is the strand's index, not its id, which is 11.
    one->strands = {1};
    IncrementalInputs some;
    some.previous = NodeValue{full};
    some.hasPrevious = true;
    some.inputChanges = {one};
    ASSERT_TRUE(op->evaluateIncremental(scene.context, {NodeValue{scene.strands}}, &some, out, changes));
    EXPECT_EQ(changes.strands, std::vector<uint32_t>{1});
    const auto patched = strandsFromValue(&out);
    // The input did not really change, so recomputing strand 1 alone must land on the values of
    // the full run.
    EXPECT_EQ(patched->positions(), full->positions());

    auto all = std::make_shared<StrandChanges>();
    all->all = true;
    IncrementalInputs whole;
    whole.previous = NodeValue{full};
    whole.hasPrevious = true;
    whole.inputChanges = {all};
    // When everything changed, the incremental path declines by returning false and leaves the
    // work to a full evaluate.
    EXPECT_FALSE(op->evaluateIncremental(scene.context, {NodeValue{scene.strands}}, &whole, out, changes));
}

// Copies the exact bits, as a conversion to an integer would turn 0.75 into 0.
uint64_t bitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(WindNode, TimeHash) {
    auto op = make("Wind");
    EvalContext context;
    context.time = 0.75;
    context.framesPerSecond = 30.0;
    const uint64_t expected = hashCombine(0x7e2d8298834b4e2eull, bitsOf(0.75));
    EXPECT_EQ(op->contextHash(context), expected);
    context.framesPerSecond = 25.0;
    EXPECT_EQ(op->contextHash(context), expected);  // the rate matters only to a loop
    op->params().set("loop", ParamValue{true});
    // The rate is folded in after the time, and the order matters to the combined hash.
    EXPECT_EQ(op->contextHash(context), hashCombine(expected, bitsOf(25.0)));
    op->params().set("strength", ParamValue{0.0});
    // Without strength the result does not depend on time, so the hash is 0 even with loop still
    // on.
    EXPECT_EQ(op->contextHash(context), 0u);
}

TEST(WindNode, PassesItsInputOnWithoutWind) {
    Scene scene;
    // The second direction is not zero but short enough to count as no wind.
    for (const Vec3f d : {Vec3f(0, 0, 0), Vec3f(5e-7f, 0, 0)}) {
        auto op = make("Wind");
        op->params().set("direction", ParamValue{d});
        EXPECT_EQ(run(*op, scene), scene.strands);
    }
    auto still = make("Wind");
    still->params().set("strength", ParamValue{0.0});
    EXPECT_EQ(run(*still, scene), scene.strands);
    double time = -1.0;
    EXPECT_TRUE(windCachedInputs(*still, scene.strands, time));  // stored after passing through too
    EXPECT_EQ(time, scene.context.time);
}

TEST(WindNode, APluggedStrengthKeepsTheTimeHashAndAMapAlwaysRuns) {
    Scene scene;
    auto plugged = make("Wind");
    plugged->params().setFieldInput("strength", constantField(0.0f));
    EXPECT_EQ(run(*plugged, scene), scene.strands);
    // A plugged field of 0 still passes the strands through, but unlike a plain 0 it does not
    // clear the time hash.
    EXPECT_NE(plugged->contextHash(scene.context), 0u);

    auto mapped = make("Wind");
    MapRef ref;
    ref.source = MapRef::Source::Expression;
    ref.name = "0.5";
    mapped->params().set("strength", ParamValue{ref});
    const auto out = run(*mapped, scene);
    ASSERT_TRUE(out);
    EXPECT_NE(out, scene.strands);
}

TEST(WindNode, BlowsAndTellsThePreviewItsTime) {
    auto op = make("Wind");
    Scene scene;
    scene.context.framesPerSecond = 30.0;
    const auto out = run(*op, scene);
    ASSERT_TRUE(out);
    ASSERT_NE(out, scene.strands);
    EXPECT_NE(out->positions(), scene.strands->positions());
    double time = 0.0, rate = 0.0;
    ASSERT_TRUE(windCachedInputs(*op, out, time, &rate));
    EXPECT_EQ(time, scene.context.time);
    EXPECT_EQ(rate, 30.0);
    auto replacement = std::make_shared<const StrandSet>(*out);
    op->reuseCache(out, replacement);
    EXPECT_TRUE(windCachedInputs(*op, replacement, time));
    EXPECT_FALSE(windCachedInputs(*make("Jiggle"), replacement, time));

    // Another time blows elsewhere.
    scene.context.time += 0.5;
    // The same operator runs again here, so its earlier result must not be served for the new
    // time.
    EXPECT_NE(run(*op, scene)->positions(), out->positions());
}

}  // namespace
}  // namespace quorvane
