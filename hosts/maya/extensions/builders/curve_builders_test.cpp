/*
 * Checks the four curve builders by handing small strand sets to them and reading back the arrays,
 * user parameters and flags they leave on a curves node. The expected numbers can be worked out by
 * hand from the points listed in each test. Several tests call a builder again on the same node,
 * because what an earlier call wrote must then be kept, replaced or reset. Where the reset of
 * attributes is tested, the list of declared names is carried from one call to the next.
 */
#include "curve_builders.h"

#include "builder_test_support.h"

#include <quorvane/export/curve_export.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvane::arnold {
namespace {

using testing::BuilderTest;
using testing::floatsOf;
using testing::straightStrands;
using testing::uintsOf;
using testing::userArray;
using testing::vectorsOf;

class CurveBuilders : public BuilderTest {};

// One row of the radius table. With withWidths false the strand is added with an empty width list
// and the width field is not used; radius is the value expected at both points.
struct RadiusCase {
    const char* what;
    bool withWidths;
    float width;
    float factor;
    float radius;
};

// The floats are compared exactly. That holds for width 0.4 because halving changes only the
// exponent, so 0.4f / 2 is 0.2f to the bit. Without widths the width counts as 1, so factor 3
// gives 0.5 * 3 = 1.5.
TEST_F(CurveBuilders, RadiusIsHalfTheWidthTimesTheFactorOrZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RadiusCase cases[] = {
        {"no widths", false, 0.0f, 1.0f, 0.5f}, {"no widths, factor 3", false, 0.0f, 3.0f, 1.5f},
        {"width 0.4", true, 0.4f, 1.0f, 0.2f},  {"width -1", true, -1.0f, 1.0f, 0.0f},
        {"width +inf", true, inf, 1.0f, 0.0f},  {"width NaN", true, nan, 1.0f, 0.0f},
        {"factor NaN", false, 0.0f, nan, 0.0f}, {"factor 0", true, 0.4f, 0.0f, 0.0f},
        {"factor -2", true, 0.4f, -2.0f, 0.0f}, {"factor +inf", true, 0.4f, inf, 0.0f},
    };
    for (const RadiusCase& c : cases) {
        // Each row resets first and then makes its own set and node, so a radius read back comes
        // from that row's call.
        aistandin::reset();
        StrandSet set;
        const std::vector<Vec3f> points = {{0, 0, 0}, {0, 1, 0}};
        // Widths go in one per point, hence two equal values for the two-point strand.
        set.addStrand(1, points, c.withWidths ? std::vector<float>{c.width, c.width} : std::vector<float>{});
        const CurveExportData data(set, nullptr, 0);
        AtNode* curves = node("curves", "/c");
        setCurveGeometry(curves, data, 1, c.factor);
        EXPECT_EQ(floatsOf(AiNodeGetArray(curves, "radius")), (std::vector<float>{c.radius, c.radius})) << c.what;
    }
}

// Strands of different lengths show that num_points is per strand: 3, 3 and 2 points make the 8
// elements of one key. The radius keeps a single key although points gets three.
TEST_F(CurveBuilders, GeometryFillsEveryKeyWithThePositions) {
    StrandSet set = straightStrands(2, 3);
    set.addStrand(9, {{5, 0, 0}, {5, 2, 0}});
    const CurveExportData data(set, nullptr, 0);
    // The name holds printf conversions, so it would be misread if it were ever used as a format
    // string; the test also expects no errors at its end.
    AtNode* curves = node("curves", "/obj/%s%n");
    setCurveGeometry(curves, data, 3, 1.0f);
    EXPECT_EQ(uintsOf(AiNodeGetArray(curves, "num_points")), (std::vector<uint32_t>{3, 3, 2}));
    const AtArray* points = AiNodeGetArray(curves, "points");
    ASSERT_EQ(AiArrayGetNumKeys(points), 3u);
    ASSERT_EQ(AiArrayGetNumElements(points), 8u);
    const std::vector<Vec3f> all = vectorsOf(points);
    // The values lie key after key, so element i of key k is at k * 8 + i; element 1 of key 2 is
    // at 17. Equal keys mean the curves start without motion.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(all[k * 8 + i], set.positions()[i]) << k << " " << i;
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(curves, "radius")), 1u);
    EXPECT_STREQ(AiNodeGetStr(curves, "basis").c_str(), "linear");
    EXPECT_EQ(errors(), 0u);
}

TEST_F(CurveBuilders, StrandIdKeepsTheLowBitsAndUvsFollowTheRootUvs) {
    StrandSet set;
    // An id above 32 bits: 2^32 + 7 does not fit the UINT parameter, and its low 32 bits are 7.
    set.addStrand((uint64_t(1) << 32) + 7, {{0, 0, 0}, {0, 1, 0}});
    set.addStrand(5, {{1, 0, 0}, {1, 1, 0}});
    CurveExportData data(set, nullptr, 0);
    AtNode* curves = node("curves", "/c");
    // One UV per strand, in strand order, so the second strand's UV is element 1 of uvs.
    data.rootUvs = {Vec2f(0.25f, 0.5f), Vec2f(0.75f, 1.0f)};
    setCurveUserData(curves, data, nullptr, nullptr);
    const AtUserParamEntry* id = AiNodeLookUpUserParameter(curves, "strand_id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(AiUserParamGetCategory(id), AI_USERDEF_UNIFORM);
    EXPECT_EQ(AiUserParamGetArrayType(id), AI_TYPE_UINT);
    EXPECT_EQ(uintsOf(AiNodeGetArray(curves, "strand_id")), (std::vector<uint32_t>{7, 5}));
    ASSERT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "uvs")), 2u);
    EXPECT_EQ(AiArrayGetVec2(AiNodeGetArray(curves, "uvs"), 1).x, 0.75f);

    // Without root UVs the earlier ones go.
    data.rootUvs.clear();
    setCurveUserData(curves, data, nullptr, nullptr);
    // Unlike the user parameters, uvs belongs to the curves type itself and cannot be undeclared,
    // so the reset shows as an empty array rather than a failed lookup.
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "uvs")), 0u);
}

// A channel named like a parameter of the node's type must be passed over without a declaration
// being tried, which is why failedDeclarations() has to stay 0. The name is also missing from the
// declared list, so a later call has nothing to reset under it.
TEST_F(CurveBuilders, CurveAttributesAreUniformFloatsButNeverTheTypesOwnNames) {
    StrandSet set = straightStrands(2, 2);
    set.addStrandChannel("radius", 0.0f) = {1.0f, 2.0f};
    set.addStrandChannel("a", 0.0f) = {0.5f, 0.25f};
    CurveExportData data(set, nullptr, 0);
    data.curveAttributeNames = {"radius", "a"};
    AtNode* curves = node("curves", "/c");
    std::vector<std::string> declared;
    setCurveUserData(curves, data, nullptr, &declared);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "radius"), nullptr);
    EXPECT_EQ(floatsOf(userArray(curves, "a")), (std::vector<float>{0.5f, 0.25f}));
    // The list follows the order of declaration: strand_id comes before the exported attributes.
    EXPECT_EQ(declared, (std::vector<std::string>{"strand_id", "a"}));
    EXPECT_EQ(failedDeclarations(), 0u);
}

// The node and the declared list outlive the inner block, while the first set and its export data
// do not. The second call therefore learns about "b" from the list left by the first: it held
// strand_id, a and b, and b is not declared again.
TEST_F(CurveBuilders, AnAttributeNotExportedAgainIsReset) {
    AtNode* curves = node("curves", "/c");
    std::vector<std::string> declared;
    {
        StrandSet set = straightStrands(2, 2);
        set.addStrandChannel("a", 0.0f) = {1.0f, 2.0f};
        set.addStrandChannel("b", 0.0f) = {3.0f, 4.0f};
        CurveExportData data(set, nullptr, 0);
        data.curveAttributeNames = {"a", "b"};
        setCurveUserData(curves, data, nullptr, &declared);
        ASSERT_NE(AiNodeLookUpUserParameter(curves, "b"), nullptr);
    }
    StrandSet set = straightStrands(2, 2);
    set.addStrandChannel("a", 0.0f) = {5.0f, 6.0f};
    CurveExportData data(set, nullptr, 0);
    data.curveAttributeNames = {"a"};
    setCurveUserData(curves, data, nullptr, &declared);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "b"), nullptr);
    EXPECT_EQ(floatsOf(userArray(curves, "a")), (std::vector<float>{5.0f, 6.0f}));
    EXPECT_EQ(declared, (std::vector<std::string>{"strand_id", "a"}));
    EXPECT_EQ(failedDeclarations(), 0u);
}

// One row of the opacity table: the node's opaque flag before the call, the value given to one of
// the four points, and the flag expected afterwards.
struct OpacityCase {
    const char* what;
    bool opaqueBefore;
    float lowest;
    bool opaqueAfter;
};

// The flag may only go from true to false here. The third row guards this: opacity is 1 at all
// points, yet a node that was already non-opaque must stay so.
TEST_F(CurveBuilders, OpacityBelowOneMakesTheCurvesNonOpaqueAndNeverBack) {
    const OpacityCase cases[] = {
        {"all 1", true, 1.0f, true},
        {"one 0.99", true, 0.99f, false},
        {"all 1, non-opaque before", false, 1.0f, false},
    };
    for (const OpacityCase& c : cases) {
        aistandin::reset();
        StrandSet set = straightStrands(2, 2);
        // Index 2 is the first point of the second strand, so a search for the lowest value that
        // stopped after the first strand would miss it.
        set.addPointChannel("opacity", 1.0f) = {1.0f, 1.0f, c.lowest, 1.0f};
        const CurveExportData data(set, nullptr, 0);
        AtNode* curves = node("curves", "/c");
        AiNodeSetBool(curves, "opaque", c.opaqueBefore);
        setCurveUserData(curves, data, nullptr, nullptr);
        EXPECT_EQ(AiNodeGetBool(curves, "opaque"), c.opaqueAfter) << c.what;
        EXPECT_EQ(AiUserParamGetCategory(AiNodeLookUpUserParameter(curves, "opacity")), AI_USERDEF_VARYING) << c.what;
        EXPECT_EQ(floatsOf(userArray(curves, "opacity"))[2], c.lowest) << c.what;
    }
}

// Each strand exercises one step of the fallback order, and the expected list has one normal per
// strand in the order they were added. The set needs the iridescence channel, since root_normal is
// written only along with it.
TEST_F(CurveBuilders, RootNormalPrefersTheVaneNormalThenTheScalpThenTheFirstSegment) {
    // The scalp has a single triangle, so root index 0 lies on it and index 7 of the last strand
    // does not.
    const ScalpMesh scalp({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    const StrandRoot onScalp{0, 0.2f, 0.2f};
    StrandSet set;
    set.addStrand(1, {{0, 0, 0}, {0, 1, 0}}, {}, onScalp);              // vane normal long enough
    set.addStrand(2, {{0, 0, 0}, {0, 1, 0}}, {}, onScalp);              // vane normal too short: the scalp
    set.addStrand(3, {{0, 0, 0}, {3, 0, 4}});                           // no root: the first segment
    set.addStrand(4, {{2, 2, 2}, {2, 2, 2}});                           // coincident points: zero
    set.addStrand(5, {{0, 0, 0}});                                      // one point: up
    set.addStrand(6, {{0, 0, 0}, {0, 1, 0}}, {}, StrandRoot{7, 0, 0});  // past the scalp: first segment
    // The three channels read downwards per strand: the first gets (0, 0, 0.6), which is used as
    // it is and not normalized; the second gets (0.3, 0, 0), which is too short. The others have a
    // zero vector and fall through as well.
    set.addStrandChannel("vaneNormalX", 0.0f) = {0.0f, 0.3f, 0, 0, 0, 0};
    set.addStrandChannel("vaneNormalY", 0.0f) = {0.0f, 0.0f, 0, 0, 0, 0};
    set.addStrandChannel("vaneNormalZ", 0.0f) = {0.6f, 0.0f, 0, 0, 0, 0};
    set.addPointChannel("iridescence", 0.0f) = std::vector<float>(set.pointCount(), 0.5f);
    const CurveExportData data(set, &scalp, 0);
    AtNode* curves = node("curves", "/c");
    setCurveUserData(curves, data, &scalp, nullptr);
    // The third strand's segment (3, 0, 4) has length 5, which gives (0.6, 0, 0.8).
    const std::vector<Vec3f> expected = {{0, 0, 0.6f}, scalp.normalAt(onScalp), {0.6f, 0, 0.8f}, {0, 0, 0}, {0, 1, 0},
                                         {0, 1, 0}};
    EXPECT_EQ(vectorsOf(userArray(curves, "root_normal"), true), expected);
    EXPECT_EQ(AiUserParamGetCategory(AiNodeLookUpUserParameter(curves, "root_normal")), AI_USERDEF_UNIFORM);
    EXPECT_EQ(AiArrayGetNumElements(userArray(curves, "iridescence")), set.pointCount());

    // Without iridescence neither is kept.
    StrandSet plain = straightStrands(1, 2);
    // No declared list is passed in this test, so the removal of both parameters must not depend
    // on one.
    setCurveUserData(curves, CurveExportData(plain, nullptr, 0), nullptr, nullptr);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "root_normal"), nullptr);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "iridescence"), nullptr);
}

// Runs through the three sources on one node, so each step also checks that the parameter left by
// the step before is replaced or removed, including the change of category from varying to
// uniform.
TEST_F(CurveBuilders, HairColorPerPointElsePerCurveElseReset) {
    StrandSet set = straightStrands(2, 2);
    CurveExportData data(set, nullptr, 0);
    AtNode* curves = node("curves", "/c");
    // Two strands of two points: four point colors fit the points and two colors fit the curves,
    // so both sources are usable and the point colors win.
    data.pointColors = std::vector<Vec3f>(4, Vec3f(0.1f, 0.2f, 0.3f));
    data.colors = std::vector<Vec3f>(2, Vec3f(0.9f, 0.8f, 0.7f));
    setCurveUserData(curves, data, nullptr, nullptr);
    EXPECT_EQ(AiUserParamGetCategory(AiNodeLookUpUserParameter(curves, "hair_color")), AI_USERDEF_VARYING);
    EXPECT_EQ(AiArrayGetNumElements(userArray(curves, "hair_color")), 4u);

    // Three colors no longer match the four points, so the point colors are passed over as a whole
    // and the curve colors are used.
    data.pointColors.resize(3);
    setCurveUserData(curves, data, nullptr, nullptr);
    EXPECT_EQ(AiUserParamGetCategory(AiNodeLookUpUserParameter(curves, "hair_color")), AI_USERDEF_UNIFORM);
    EXPECT_EQ(vectorsOf(userArray(curves, "hair_color"), true), data.colors);

    // The three point colors are still there but do not fit, so with the curve colors gone no
    // source is left.
    data.colors.clear();
    setCurveUserData(curves, data, nullptr, nullptr);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "hair_color"), nullptr);
    EXPECT_EQ(failedDeclarations(), 0u);
}

TEST_F(CurveBuilders, WetnessIsVaryingAndGoesWithItsChannel) {
    StrandSet set = straightStrands(1, 3);
    set.addPointChannel("wetness", 0.0f) = {0.0f, 0.5f, 1.0f};
    AtNode* curves = node("curves", "/c");
    setCurveUserData(curves, CurveExportData(set, nullptr, 0), nullptr, nullptr);
    EXPECT_EQ(floatsOf(userArray(curves, "wetness")), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    // Values below 1 in this channel do not touch the opaque flag, in contrast to opacity.
    EXPECT_TRUE(AiNodeGetBool(curves, "opaque"));
    set.removePointChannel("wetness");
    setCurveUserData(curves, CurveExportData(set, nullptr, 0), nullptr, nullptr);
    EXPECT_EQ(AiNodeLookUpUserParameter(curves, "wetness"), nullptr);
}

// Each successful call leaves the parameter ready for an array of the asked category and type. The
// name must appear in the list once, although it is declared, kept and declared anew here.
TEST_F(CurveBuilders, DeclareUserDataKeepsAFittingParameterAndReplacesAnother) {
    AtNode* curves = node("curves", "/c");
    std::vector<std::string> declared;
    // points is a parameter of the curves type, so the call is refused and the list stays empty.
    EXPECT_FALSE(declareUserData(curves, "points", "uniform FLOAT", AI_USERDEF_UNIFORM, AI_TYPE_FLOAT, &declared));
    EXPECT_TRUE(declared.empty());
    ASSERT_TRUE(declareUserData(curves, "x", "uniform FLOAT", AI_USERDEF_UNIFORM, AI_TYPE_FLOAT, &declared));
    // The three-element array serves as a marker: had the next call declared the parameter again,
    // the array would not survive.
    AiNodeSetArray(curves, "x", AiArrayAllocate(3, 1, AI_TYPE_FLOAT));
    EXPECT_TRUE(declareUserData(curves, "x", "uniform FLOAT", AI_USERDEF_UNIFORM, AI_TYPE_FLOAT, &declared));
    EXPECT_EQ(AiArrayGetNumElements(userArray(curves, "x")), 3u);  // kept as it was
    EXPECT_TRUE(declareUserData(curves, "x", "varying RGB", AI_USERDEF_VARYING, AI_TYPE_RGB, &declared));
    EXPECT_EQ(AiUserParamGetArrayType(AiNodeLookUpUserParameter(curves, "x")), AI_TYPE_RGB);
    // Here the name is free but the declaration string is not valid, so the failure comes from the
    // declaration itself and "y" must not be recorded.
    EXPECT_FALSE(declareUserData(curves, "y", "uniform NONSENSE", AI_USERDEF_UNIFORM, AI_TYPE_FLOAT, &declared));
    EXPECT_EQ(declared, std::vector<std::string>{"x"});
}

// The points array must be allocated beforehand, because setPointsKey fills one key of it and does
// not resize it. The list holds indices into the set, not strand ids: 2 and 0 pick the strands
// with ids 3 and 1.
TEST_F(CurveBuilders, PointsKeyCopiesKeptStrandsInListOrder) {
    StrandSet set;
    set.addStrand(1, {{0, 0, 0}, {0, 1, 0}});
    set.addStrand(2, {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}});
    set.addStrand(3, {{2, 0, 0}, {2, 1, 0}});
    AtNode* curves = node("curves", "/c");
    // Four elements per key match the two kept strands of two points each.
    AiNodeSetArray(curves, "points", AiArrayAllocate(4, 2, AI_TYPE_VECTOR));
    const std::vector<uint64_t> kept = {2, 0};
    ASSERT_TRUE(setPointsKey(curves, set, 1, &kept));
    const std::vector<Vec3f> all = vectorsOf(AiNodeGetArray(curves, "points"));
    const std::vector<Vec3f> key1(all.begin() + 4, all.end());
    EXPECT_EQ(key1, (std::vector<Vec3f>{{2, 0, 0}, {2, 1, 0}, {0, 0, 0}, {0, 1, 0}}));
    // Key 0 must stay untouched; a write to it would have put (2, 0, 0) here.
    EXPECT_EQ(all[0], Vec3f(0, 0, 0));

    struct Refusal {
        const char* what;
        std::vector<uint64_t> kept;
        unsigned key;
    };
    // With three strands index 3 is one too far; strands 1 and 0 have 3 + 2 = 5 points instead of
    // 4; and the array has keys 0 and 1 only.
    const Refusal refusals[] = {
        {"index past the count", {2, 3}, 1},
        {"other point total", {1, 0}, 1},
        {"key past the keys", {2, 0}, 2},
    };
    for (const Refusal& r : refusals) {
        // The copy taken before each call proves that a refusal leaves both keys as they were, not
        // half written.
        const std::vector<Vec3f> before = vectorsOf(AiNodeGetArray(curves, "points"));
        EXPECT_FALSE(setPointsKey(curves, set, r.key, &r.kept)) << r.what;
        EXPECT_EQ(vectorsOf(AiNodeGetArray(curves, "points")), before) << r.what;
    }
    // Without a list the whole set must fit.
    EXPECT_FALSE(setPointsKey(curves, set, 0, nullptr));
    // The whole set has 2 + 3 + 2 = 7 points. Key 1 then starts at element 7, and element 13 is
    // the last point of the last strand.
    AiNodeSetArray(curves, "points", AiArrayAllocate(7, 2, AI_TYPE_VECTOR));
    ASSERT_TRUE(setPointsKey(curves, set, 1, nullptr));
    EXPECT_EQ(vectorsOf(AiNodeGetArray(curves, "points"))[13], Vec3f(2, 1, 0));

    // A point that is not finite in a strand the key takes refuses the key;
    // in one it leaves out, it does not.
    StrandSet far = set;
    far.mutablePositions()[2].y = std::numeric_limits<float>::infinity();  // strand 2's first point
    far.mutablePositions()[6].x = std::nanf("");                          // strand 3's last point
    const std::vector<Vec3f> before = vectorsOf(AiNodeGetArray(curves, "points"));
    EXPECT_FALSE(setPointsKey(curves, far, 1, nullptr));
    EXPECT_EQ(vectorsOf(AiNodeGetArray(curves, "points")), before);
    // Both lists below select one strand of two points, so the sizes fit either way and only the
    // finiteness of the points decides.
    AiNodeSetArray(curves, "points", AiArrayAllocate(2, 2, AI_TYPE_VECTOR));
    const std::vector<uint64_t> first = {0}, last = {2};
    EXPECT_TRUE(setPointsKey(curves, far, 1, &first));
    EXPECT_FALSE(setPointsKey(curves, far, 1, &last));
}

}  // namespace
}  // namespace quorvane::arnold
