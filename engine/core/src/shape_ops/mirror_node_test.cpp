/*
 * Checks the Mirror operator on small hand-placed strand sets, comparing counts, ids, roots,
 * channels and positions with values that can be worked out by hand. Operators come from one
 * shared registry, and their strands go in wrapped in a NodeValue, beside the EvalContext of a
 * Scene through which the scalp is found. The result is unwrapped to a StrandSet, where the input
 * strands that survive come first and the mirrored ones follow. Strands are rooted on the same
 * flat scalp that a Scene supplies by default, so their roots fit the mesh the operator sees.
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

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built once on first use and const from then on. Tests share it without affecting each other,
// because create hands out a separate operator with its own parameters.
const OperatorRegistry& mirrorRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerMirrorOperator(r);
        return r;
    }();
    return registry;
}

// The address of a temporary is fine here: it lives until the end of the caller's full expression,
// and the returned shared pointer owns the strands after that.
std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// One mesh serves the whole run, so the face indices stored in roots by standingAt refer to the
// same triangles the operator later looks up.
std::shared_ptr<const ScalpMesh> flatScalp() {
    static const auto scalp =
        std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(4, [](float, float) { return 0.0f; }));
    return scalp;
}

// The context holds a pointer to the externals member beside it, so a Scene must outlive each
// evaluation that uses it, and a copy would still point into the original. A null scalp leaves the
// "scalp" key unset.
struct Scene {
    ExternalInputs externals;
    EvalContext context;
    explicit Scene(std::shared_ptr<const ScalpMesh> scalp = flatScalp()) {
        if (scalp) externals.set("scalp", NodeValue{scalp}, 1);
        context.externals = &externals;
    }
};

// Strands standing on the flat scalp at the given x (y 0.3), rooted where they stand.
std::shared_ptr<const StrandSet> standingAt(const std::vector<float>& xs) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const Vec3f p(xs[i], 0.3f, 0.0f);
        const SurfacePoint hit = flatScalp()->closestPoint(p);
        // Ids start at 100, so an id tells the input position: 102 is the third x given. Each
        // strand leans by 0.1 in x per point, 0.2 from root to tip, which gives a mirror something
        // to reverse.
        set->addStrand(100 + i, {p, p + Vec3f(0.1f, 0.0f, 0.5f), p + Vec3f(0.2f, 0.0f, 1.0f)}, {}, hit.root);
    }
    return set;
}

// Axis, offset and reattach stay at their defaults, and the tests that don't set them count on a
// plane at x = 0 with reattaching on.
std::unique_ptr<Operator> mirror(const std::string& mode, const std::string& side = "positive") {
    std::unique_ptr<Operator> op = mirrorRegistry().create("Mirror");
    op->params().set("mode", ParamValue{mode});
    op->params().set("side", ParamValue{side});
    return op;
}

TEST(MirrorNode, RegistrationAndParams) {
    const OperatorInfo* info = mirrorRegistry().info("Mirror");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description, "Mirrors guides or strands across a plane: groom one half, get both.");
    EXPECT_EQ(info->keywords, "symmetry symmetric flip half");
    std::unique_ptr<Operator> op = mirrorRegistry().create("Mirror");
    EXPECT_EQ(op->inputs().size(), 1u);
    EXPECT_EQ(op->inputs()[0].name, "strands");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->role(), "shape");
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    struct Row {
        const char* name;
        const char* description;
    };
    const Row rows[] = {
        {"axis", "The plane's normal: x, y or z"},
        {"offset", "Where the plane crosses that axis (scene units)"},
        {"mode",
         "replace: the side's strands mirrored onto the other side, which loses its own; add: every strand's mirror "
         "added"},
        {"side", "Replace: the side kept and mirrored (by the roots)"},
        {"reattach", "Root each mirrored strand again on the scalp where its mirrored root lands"},
    };
    // The size is asserted before the loop because the rows are matched to the specs by position.
    // Reordering the parameters therefore fails here too.
    ASSERT_EQ(specs.size(), std::size(rows));
    for (std::size_t k = 0; k < specs.size(); ++k) {
        EXPECT_EQ(specs[k].name, rows[k].name);
        EXPECT_EQ(specs[k].description, rows[k].description);
        EXPECT_FALSE(specs[k].mappable());
    }
    EXPECT_EQ(specs[0].choices, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(specs[0].worldDirection);
    EXPECT_EQ(specs[1].unit, "length");
    EXPECT_EQ(specs[1].softMin, -10.0);
    EXPECT_EQ(specs[2].choices, (std::vector<std::string>{"replace", "add"}));
    EXPECT_EQ(specs[3].showWhen.param, "mode");
    EXPECT_EQ(std::get<bool>(specs[4].defaultValue), true);
    // The failure line is reached only if evaluate returns. A missing strands input has to throw,
    // and with exactly this text.
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Mirror: strands input not connected");
    }
}

TEST(MirrorNode, ReplaceKeepsOneSideAndMirrorsIt) {
    Scene scene;
    const auto strands = standingAt({-0.5f, 0.5f, 0.0f, 0.25f});
    struct Case {
        const char* side;
        std::vector<uint64_t> kept;
    };
    // The inputs at x -0.5, 0.5, 0 and 0.25 have ids 100 to 103. The positive side keeps 101, 102
    // and 103 and mirrors two of them, giving 5 strands; the negative side keeps 100 and 102 and
    // mirrors one, giving 3.
    for (const Case& c : {Case{"positive", {101, 102, 103}}, Case{"negative", {100, 102}}}) {
        const auto out = outOf(mirror("replace", c.side)->evaluate(scene.context, {NodeValue{strands}}));
        const std::size_t keptCount = c.kept.size();
        // The strand on the plane stays once and is not mirrored.
        ASSERT_EQ(out->strandCount(), 2 * keptCount - 1) << c.side;
        for (std::size_t i = 0; i < keptCount; ++i) EXPECT_EQ(out->ids()[i], c.kept[i]);
        std::set<uint64_t> ids(out->ids().begin(), out->ids().end());
        EXPECT_EQ(ids.size(), out->strandCount());
        for (std::size_t j = keptCount; j < out->strandCount(); ++j) {
            EXPECT_EQ(ids.count(out->ids()[j]), 1u);
            // New ids must differ from those of dropped strands as well: with the negative side,
            // 101 and 103 are gone from the output but still may not be reused.
            for (uint64_t input : strands->ids()) EXPECT_NE(out->ids()[j], input);
            // Mirrored across x = 0 and rooted again on the scalp where it lands.
            const Vec3f* p = out->strandPoints(j);
            EXPECT_GE(out->roots()[j].face, 0);
            EXPECT_NEAR(flatScalp()->positionAt(out->roots()[j]).x, p[0].x, 1e-6f);
            // The lean of 0.2 towards +x comes out as 0.2 towards -x, so the whole strand is
            // reflected and not just moved to the other side.
            EXPECT_FLOAT_EQ(p[2].x - p[0].x, -0.2f);
        }
    }
}

TEST(MirrorNode, AddDoublesEveryStrandOffThePlaneWithFreshIds) {
    Scene scene;
    const auto strands = standingAt({-0.5f, 0.5f, 0.0f});
    auto op = mirror("add");
    const auto once = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    EXPECT_EQ(once->strandCount(), 5u);
    // Mirroring the result again gives 5 + 4 = 9, as the strand at x = 0 is still left single. The
    // second pass must also avoid the ids the first one made up, or the set below would hold fewer
    // than 9.
    const auto twice = outOf(op->evaluate(scene.context, {NodeValue{once}}));
    EXPECT_EQ(twice->strandCount(), 9u);
    std::set<uint64_t> ids(twice->ids().begin(), twice->ids().end());
    EXPECT_EQ(ids.size(), twice->strandCount());
    // The same input gives the same mirror ids every evaluation.
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{strands}}))->ids(), once->ids());
}

TEST(MirrorNode, ChannelsAndGroupsFollowTheMirror) {
    Scene scene;
    auto set = std::make_shared<StrandSet>(*standingAt({0.5f, 0.6f}));
    // Of this vector, only the component along the plane's normal changes sign in the mirror: X
    // turns to -0.3 while Y stays 0.3.
    set->addStrandChannel("vaneNormalX", 0.0f) = {0.3f, 0.3f};
    set->addStrandChannel("vaneNormalY", 0.0f) = {0.3f, 0.3f};
    set->addStrandChannel("clumpId", -1.0f) = {41.0f, 5.0f};
    set->addStrandChannel("braidId", -1.0f) = {3.0f, -1.0f};
    const auto out = outOf(mirror("add")->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(set)}}));
    ASSERT_EQ(out->strandCount(), 4u);
    EXPECT_EQ(*out->strandChannel("vaneNormalX"), (std::vector<float>{0.3f, 0.3f, -0.3f, -0.3f}));
    EXPECT_EQ(*out->strandChannel("vaneNormalY"), (std::vector<float>{0.3f, 0.3f, 0.3f, 0.3f}));
    // Mirrored strands get group ids of their own by a fixed shift, so they don't join the groups
    // of their originals. The sums are whole numbers a float holds exactly, which lets the vectors
    // be compared with ==. A negative braidId is not shifted and stays -1.
    EXPECT_EQ(*out->strandChannel("clumpId"), (std::vector<float>{41.0f, 5.0f, 41.0f + 4194304.0f, 5.0f + 4194304.0f}));
    EXPECT_EQ(*out->strandChannel("braidId"), (std::vector<float>{3.0f, -1.0f, 3.0f + 4194304.0f, -1.0f}));
}

TEST(MirrorNode, SidesAndRoots) {
    // The rest pose decides the side: a scalp moved across the plane keeps its halves.
    ScalpMesh moved = scalp_testing::gridMesh(4, [](float, float) { return 0.0f; });
    std::vector<Vec3f> rest = moved.points;
    for (Vec3f& p : moved.points) p.x -= 1.5f;
    // The mesh is rebuilt from the shifted points first and given its rest points afterwards,
    // since this assignment replaces the whole object.
    moved = ScalpMesh(moved.points, moved.triangles);
    moved.setRestPoints(rest);
    Scene deformed(std::make_shared<const ScalpMesh>(moved));
    const auto strands = standingAt({0.5f});
    auto shifted = std::make_shared<StrandSet>(*strands);
    for (Vec3f& p : shifted->mutablePositions()) p.x -= 1.5f;
    const auto out =
        outOf(mirror("replace")->evaluate(deformed.context, {NodeValue{std::shared_ptr<const StrandSet>(shifted)}}));
    // The root now lies at x = -1 but at 0.5 in the rest pose, so the strand counts as positive
    // and is kept and mirrored. Judged by its current position it would have been dropped.
    EXPECT_EQ(out->strandCount(), 2u);

    // Reattach off (or no scalp): mirrored positions, unrooted.
    Scene scene;
    auto op = mirror("add");
    op->params().set("reattach", ParamValue{false});
    op->params().set("offset", ParamValue{2.0});
    const auto far = outOf(op->evaluate(scene.context, {NodeValue{strands}}));
    ASSERT_EQ(far->strandCount(), 2u);
    EXPECT_EQ(far->roots()[1].face, -1);
    // Reflection about x = 2 takes 0.5 to 2 * 2 - 0.5 = 3.5.
    EXPECT_FLOAT_EQ(far->strandPoints(1)[0].x, 3.5f);
    Scene bare(nullptr);
    EXPECT_EQ(outOf(mirror("add")->evaluate(bare.context, {NodeValue{strands}}))->roots()[1].face, -1);

    // A strand without points is kept by its root but never mirrored.
    auto empty = std::make_shared<StrandSet>(*strands);
    empty->addStrand(7, {});
    const auto withEmpty =
        outOf(mirror("add")->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(empty)}}));
    // Two inputs plus one mirror: the strand without points passes through but adds no copy.
    EXPECT_EQ(withEmpty->strandCount(), 3u);
    // Axis y: the plane y = 0 has every strand (y 0.3) on its positive side.
    auto onY = mirror("replace");
    onY->params().set("axis", ParamValue{std::string("y")});
    const auto yOut = outOf(onY->evaluate(scene.context, {NodeValue{strands}}));
    ASSERT_EQ(yOut->strandCount(), 2u);
    EXPECT_FLOAT_EQ(yOut->strandPoints(1)[0].y, -0.3f);
}

}  // namespace
}  // namespace quorvane
