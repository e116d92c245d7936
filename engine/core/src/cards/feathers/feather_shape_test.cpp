/*
 * Checks feather measurement on small synthetic feathers whose lengths, widths and angles can be
 * worked out by hand. Most start from a straight shaft of length 1 along +Y as strand 0, to which
 * barbs and channels are added before the whole set is analysed as one group. The cases cover a
 * bare shaft, a shaft rebuilt from barb roots, a spine lengthened by barbs, vaned and down
 * feathers, and feathers that yield no shape.
 */
#include <quorvane/cards/feather_shape.h>

#include <quorvane/cards/card_geometry.h>

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

std::vector<Vec3f> line(const Vec3f& a, const Vec3f& b, int n) {
    std::vector<Vec3f> out;
    // Needs n of at least 2, since n - 1 divides; the last point is b.
    for (int i = 0; i < n; ++i) out.push_back(a + (b - a) * (static_cast<float>(i) / static_cast<float>(n - 1)));
    return out;
}

// A straight shaft from the origin up +Y of length 1, strand 0.
StrandSet shaftOnly(float width) {
    StrandSet set;
    set.addStrand(0, line(Vec3f(0, 0, 0), Vec3f(0, 1, 0), 5), std::vector<float>(5, width));
    return set;
}

// The shaft stays in the strand list, where the analysis passes over it when collecting barbs. A
// shaft of -1 means that no strand is one.
FeatherGroup allStrands(const StrandSet& set, int64_t shaft) {
    FeatherGroup group;
    for (uint64_t s = 0; s < set.strandCount(); ++s) group.strands.push_back(s);
    group.shaft = shaft;
    return group;
}

float maxOf(const std::vector<float>& v) { return *std::max_element(v.begin(), v.end()); }

TEST(FeatherShape, AStraightShaftWithoutBarbs) {
    // The triangle lies in the plane z = 0 and is wound counterclockwise seen from +Z, so its
    // normal is +Z.
    const ScalpMesh plane({Vec3f(-5, -5, 0), Vec3f(5, -5, 0), Vec3f(0, 5, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    // Any width but 1 will do here, as a mean of exactly 1 is read as widths that were not set.
    const StrandSet set = shaftOnly(0.5f);
    const FeatherShape shape = analyzeFeather(set, allStrands(set, 0), &plane, 0.0f);
    ASSERT_TRUE(shape.valid);
    EXPECT_FALSE(shape.down);
    ASSERT_EQ(shape.spine.size(), FeatherShape::kStations);
    EXPECT_FLOAT_EQ(shape.length, 1.0f);
    EXPECT_EQ(shape.root, Vec3f(0, 0, 0));
    for (std::size_t i = 0; i < FeatherShape::kStations; ++i) {
        EXPECT_NEAR(shape.normal[i].z, 1.0f, 1e-6f);  // the scalp's normal
        EXPECT_NEAR(shape.side[i].x, 1.0f, 1e-6f);    // tangent x normal
        EXPECT_NEAR(shape.tangent[i].y, 1.0f, 1e-6f);
        EXPECT_EQ(shape.plusFold[i], 0.0f);
        EXPECT_EQ(shape.minusFold[i], 0.0f);
    }
    EXPECT_NEAR(maxOf(shape.plusWidth), 0.0f, 1e-6f);
    EXPECT_EQ(shape.rootAngle, 0.0f);
    EXPECT_EQ(shape.tipAngle, 0.0f);
    EXPECT_EQ(shape.barbWidth, 0.5f);
    // Widths never set (all 1) give a width from the length.
    const StrandSet unset = shaftOnly(1.0f);
    // The fallback is 0.002 of the spine length, here 0.002 * 1.
    EXPECT_FLOAT_EQ(analyzeFeather(unset, allStrands(unset, 0), nullptr, 0.0f).barbWidth, 0.002f);
}

TEST(FeatherShape, BarbRootsMakeTheShaftWithoutAShaftStrand) {
    StrandSet set;
    // The first two barbs share a value, so their roots at x = -0.1 and 0.1 merge into one shaft
    // point at the origin.
    const float us[] = {0.2f, 0.2f, 0.5f, 0.9f};
    const Vec3f roots[] = {Vec3f(-0.1f, 0, 0), Vec3f(0.1f, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 2, 0)};
    // The barbs at both ends leave at right angles to the shaft, so nothing reaches past its ends
    // and the spine is not lengthened.
    const Vec3f outward[] = {Vec3f(-0.1f, 0, 0), Vec3f(0.1f, 0, 0), Vec3f(0.1f, 0, 0), Vec3f(0.07f, -0.07f, 0)};
    for (int b = 0; b < 4; ++b) set.addStrand(b, line(roots[b], roots[b] + outward[b], 3));
    std::vector<float>& shaftU = set.addStrandChannel("shaftU", 0.0f);
    std::vector<float>& side = set.addStrandChannel("side", 0.0f);
    for (int b = 0; b < 4; ++b) {
        shaftU[b] = us[b];
        side[b] = b == 0 ? -1.0f : 1.0f;
    }
    const FeatherShape shape = analyzeFeather(set, allStrands(set, -1), nullptr, 0.0f);
    ASSERT_TRUE(shape.valid);
    EXPECT_FALSE(shape.down);
    EXPECT_EQ(shape.root, Vec3f(0, 0, 0));  // the mean of the first two roots
    // The spine runs along (0, 0, 0) - (0, 1, 0) - (1, 2, 0), the evenly spaced
    // resampling cutting the corner a little.
    EXPECT_LT(shape.length, 1.0f + std::sqrt(2.0f));
    EXPECT_GT(shape.length, 1.0f + std::sqrt(2.0f) - 0.02f);
    EXPECT_NEAR(shape.spine.back().x, 1.0f, 1e-5f);
    EXPECT_NEAR(shape.spine.back().y, 2.0f, 1e-5f);
    for (const Vec3f& p : shape.spine) {
        // Up to y = 1 the shaft is the line x = 0, beyond it the line x = y - 1; this is the
        // sideways distance from whichever applies.
        const float off = p.y <= 1.0f ? std::abs(p.x) : std::abs((p.y - 1.0f) - p.x);
        EXPECT_LT(off, 0.02f);
    }
    // One distinct shaftU value gives no shaft at all.
    for (float& u : shaftU) u = 0.5f;
    // All roots merge into one point, too few for a shaft.
    EXPECT_FALSE(analyzeFeather(set, allStrands(set, -1), nullptr, 0.0f).valid);
}

TEST(FeatherShape, BarbsBeyondTheTipExtendTheSpine) {
    struct Case {
        float reach, length;
    };
    // A reach of 0.2 exceeds 0.005 of the length and is extended by a further 0.01, giving 1.21. A
    // reach of 0.004 is below that and leaves the length at 1.
    for (const Case& c : {Case{0.2f, 1.21f}, Case{0.004f, 1.0f}}) {
        StrandSet set = shaftOnly(0.01f);
        set.addStrand(1, line(Vec3f(0, 0.9f, 0), Vec3f(0, 1.0f + c.reach, 0), 3));
        const FeatherShape shape = analyzeFeather(set, allStrands(set, 0), nullptr, 0.0f);
        ASSERT_TRUE(shape.valid);
        EXPECT_NEAR(shape.length, c.length, 1e-5f) << c.reach;
    }
}

// A shaft along +Y with barbs on both vanes, both rising out of the plane on +Z.
StrandSet vanedFeather(bool sided) {
    StrandSet set = shaftOnly(0.01f);
    std::vector<float> sides;
    for (int k = 1; k < 10; ++k) {
        const float y = 0.1f * static_cast<float>(k);
        // Each barb spans 0.3 sideways, so its slope out of the plane is 0.05k / 0.3; for k = 4
        // that is about 0.67.
        const float lift = 0.05f * static_cast<float>(k);
        set.addStrand(2 * k - 1, line(Vec3f(0, y, 0), Vec3f(0.3f, y + 0.1f, lift), 4));
        set.addStrand(2 * k, line(Vec3f(0, y, 0), Vec3f(-0.3f, y + 0.1f, lift), 4));
        sides.push_back(1.0f);
        sides.push_back(-1.0f);
    }
    std::vector<float>& side = set.addStrandChannel("side", 0.0f);
    // Shifted by one because strand 0 is the shaft, which keeps side 0.
    for (std::size_t i = 0; i < sides.size(); ++i) side[i + 1] = sided ? sides[i] : 0.0f;
    return set;
}

TEST(FeatherShape, VanesWidthsAndFolds) {
    const StrandSet set = vanedFeather(true);
    const FeatherShape shape = analyzeFeather(set, allStrands(set, 0), nullptr, 0.0f);
    ASSERT_TRUE(shape.valid);
    EXPECT_FALSE(shape.down);
    const std::size_t mid = FeatherShape::kStations / 2;
    // The minus barbs are mirrored before averaging, so the lifts stay out of the mean only
    // because +Z on one vane cancels -Z from the other.
    EXPECT_NEAR(shape.side[mid].x, 1.0f, 1e-5f);  // toward the +side barbs, in the mean plane
    EXPECT_NEAR(shape.normal[mid].z, 1.0f, 1e-5f);
    // The width is measured along the side direction alone, so the barbs' lift does not add to the
    // 0.3.
    EXPECT_NEAR(shape.plusWidth[mid], 0.3f, 1e-5f);
    EXPECT_NEAR(shape.minusWidth[mid], 0.3f, 1e-5f);
    EXPECT_GT(shape.plusFold[mid], 0.3f);  // both vanes rise: a V
    EXPECT_NEAR(shape.plusFold[mid], shape.minusFold[mid], 1e-5f);
    for (std::size_t i = 0; i < FeatherShape::kStations; ++i) {
        // Fold angles are limited to 60 degrees, a slope of about 1.732.
        EXPECT_LE(std::abs(shape.plusFold[i]), std::tan(1.0471976f));
    }
    EXPECT_GT(shape.rootAngle, 0.0f);

    // Full flattening: one fold per vane and one side direction.
    const FeatherShape flat = analyzeFeather(set, allStrands(set, 0), nullptr, 1.0f);
    for (std::size_t i = 1; i < FeatherShape::kStations; ++i) {
        EXPECT_FLOAT_EQ(flat.plusFold[i], flat.plusFold[0]);
        EXPECT_FLOAT_EQ(flat.minusFold[i], flat.minusFold[0]);
        EXPECT_NEAR(flat.side[i].x, flat.side[0].x, 1e-5f);
    }
}

TEST(FeatherShape, BarbsAllAroundTheShaftMakeADownFeather) {
    const StrandSet set = vanedFeather(false);
    const FeatherShape shape = analyzeFeather(set, allStrands(set, 0), nullptr, 0.0f);
    ASSERT_TRUE(shape.valid);
    EXPECT_TRUE(shape.down);
    // Exact equality holds because both arrays receive the same distances and the same dip
    // filling.
    EXPECT_EQ(shape.plusWidth, shape.minusWidth);  // radial distances on both sides
    // The radial distance includes the lift: a barb tip 0.3 out and 0.2 up is about 0.36 from the
    // shaft.
    EXPECT_GT(shape.plusWidth[FeatherShape::kStations / 2], 0.3f);
    for (std::size_t i = 0; i < FeatherShape::kStations; ++i) {
        EXPECT_EQ(shape.plusFold[i], 0.0f);
        EXPECT_EQ(shape.minusFold[i], 0.0f);
    }
    // Without any shaft or shaftU the feather has no shape, and down stays known.
    FeatherGroup noShaft = allStrands(set, -1);
    // With no shaft named, strand 0 counts as one more barb without a side. The down flag is
    // decided before the search for a shaft fails.
    const FeatherShape none = analyzeFeather(set, noShaft, nullptr, 0.0f);
    EXPECT_FALSE(none.valid);
    EXPECT_TRUE(none.down);
    EXPECT_TRUE(none.spine.empty());
}

TEST(FeatherShape, NearestStationAndRootFrames) {
    FeatherShape shape;
    // The last two stations coincide, so both are at distance 1 from the query point and the lower
    // index must win.
    shape.spine = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(1, 0, 0)};
    EXPECT_EQ(shape.nearestStation(Vec3f(2, 0, 0)), 1u);  // the first of equal distances
    // Without a scalp there is no preferred normal, so only its unit length and right angle to the
    // line can be checked.
    const std::vector<Frame> frames = scalpSeededFrames({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, nullptr);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NEAR(dot(frames[0].normal, Vec3f(0, 1, 0)), 0.0f, 1e-6f);  // +Y along the line: any perpendicular
    EXPECT_NEAR(frames[0].normal.length(), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace quorvane
