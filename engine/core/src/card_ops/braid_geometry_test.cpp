/*
 * Checks the braid geometry on small made-up inputs where the expected result can be worked out by
 * hand. Shared helpers build a straight downward path, a one-key ramp and a settings block; a test
 * then sets the few fields it depends on and prepares its own path, since positions and point
 * counts are read against a prepared path. The later tests cover which section a strand takes, how
 * many points it gets and which root it joins. The last one compares the root lookup with and
 * without cells over the same roots, so the plain scan acts as the reference.
 */
#include "braid_geometry.h"

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorvane {
namespace braid {
namespace {

// Runs from the origin down -y in n even steps, so straight(10) has points 1/9 apart and ends at y
// = -1. Needs n of at least 2, because n - 1 is the divisor.
std::vector<Vec3f> straight(std::size_t n, float length = 1.0f) {
    std::vector<Vec3f> p;
    for (std::size_t i = 0; i < n; ++i) p.push_back(Vec3f(0.0f, -length * float(i) / float(n - 1), 0.0f));
    return p;
}

Ramp flat(float v) {
    Ramp r;
    r.keys = {{0.0f, v}};
    return r;
}

// Region, tail, strays and pointsPerRepeat stay at 0 here, so a test that relies on one of them
// has to set it first.
BraidSettings settingsFor(int32_t style) {
    BraidSettings s;
    s.style = style;
    s.sections = braidSectionCount(style, 0);
    s.over = 1.0f;
    s.depth = 1.0f;
    s.width = 0.12f;
    s.widthProfile = flat(1.0f);
    s.crossingsProfile = flat(1.0f);
    s.crossings = 2.5f;
    s.lobeFill = 0.6f;
    return s;
}

TEST(BraidGeometry, SectionCounts) {
    struct Case {
        int32_t style;
        int64_t sections;
        int32_t expected;
    };
    // The cases cover both ends of the range: 0 and -3 fall back to the style's own count, 1 is
    // raised to 2, 12 is lowered to 8, and fishtail stays at 2 even when 5 is asked for.
    for (const Case& c : {Case{kThree, 0, 3}, Case{kRope, 0, 2}, Case{kCornrow, 1, 2}, Case{kThree, 12, 8},
                          Case{kFishtail, 5, 2}, Case{kRope, 5, 5}, Case{kCornrow, -3, 3}})
        EXPECT_EQ(braidSectionCount(c.style, c.sections), c.expected) << c.style << " " << c.sections;
    EXPECT_EQ(styleRepeatFactor(kFishtail), 3.0f);
    EXPECT_EQ(styleRepeatFactor(kRope), 1.0f);
}

TEST(BraidGeometry, PathPreparation) {
    const Ramp one = flat(1.0f);
    const auto twenty = straight(20);
    const auto ten = straight(10);
    // 20 points become 80 samples, but 10 become 64 rather than 40, so short inputs meet a
    // minimum. Other checks rely on that 64.
    EXPECT_EQ(prepareBraidPath(twenty.data(), 20, 1, {}, nullptr, one, 2.5f)->points.size(), 80u);
    EXPECT_EQ(prepareBraidPath(ten.data(), 10, 1, {}, nullptr, one, 2.5f)->points.size(), 64u);
    EXPECT_FALSE(prepareBraidPath(ten.data(), 1, 1, {}, nullptr, one, 2.5f));
    const std::vector<Vec3f> still(5, Vec3f(1, 2, 3));
    EXPECT_FALSE(prepareBraidPath(still.data(), 5, 1, {}, nullptr, one, 2.5f));

    const auto path = prepareBraidPath(ten.data(), 10, 7, {}, nullptr, one, 2.5f);
    EXPECT_EQ(path->id, 7u);
    EXPECT_NEAR(path->length, 1.0f, 1e-5f);
    EXPECT_TRUE(path->crossingIntegral.empty());
    EXPECT_NEAR(path->totalRepeats, 2.5f, 1e-5f);
    for (const Frame& f : path->frames) EXPECT_NEAR(f.normal.y, 0.0f, 1e-5f);  // up is across the path
    // The default profile keeps turning at the plain rate past the end.
    EXPECT_FLOAT_EQ(path->weaveAt(2.0f, one, 2.5f), 5.0f);

    // A profile that is 0 over the first half: no turn there.
    Ramp late;
    // Two keys share position 0.5, which makes the profile jump from 0 to 1 there. At 0.9 the
    // weave has turned over about 0.4 of the length, near 0.4 * 2.5 = 1 repeat, and the check at
    // 0.5 leaves room for sampling error.
    late.keys = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}};
    late.straight = true;
    const auto slow = prepareBraidPath(ten.data(), 10, 1, {}, nullptr, late, 2.5f);
    ASSERT_FALSE(slow->crossingIntegral.empty());
    EXPECT_EQ(slow->weaveAt(0.3f, late, 2.5f), 0.0f);
    EXPECT_GT(slow->weaveAt(0.9f, late, 2.5f), 0.5f);
}

TEST(BraidGeometry, PositionsAlongAndPastThePath) {
    BraidSettings s = settingsFor(kThree);
    const auto src = straight(10);
    const BraidPath path = *prepareBraidPath(src.data(), 10, 1, {}, nullptr, s.crossingsProfile, s.crossings);
    StrandDraws centre;
    centre.fuzz = 0.0f;
    // Past the end the centre goes on along the last segment.
    const Vec3f past = braidPosition(s, path, 1.5f, -1, centre);
    EXPECT_NEAR(past.y, -1.5f, 1e-5f);
    EXPECT_NEAR(past.x, 0.0f, 1e-6f);
    // Dutch mirrors the vertical coordinate of three and rope lobes; cornrow ignores it.
    for (int32_t style : {kThree, kRope, kCornrow, kFishtail})
        for (int32_t section = 0; section < 3; ++section)
            for (float a : {0.1f, 1.3f, 2.9f}) {
                const auto up = lobePosition(style, section, 3, a, 1.0f);
                const auto down = lobePosition(style, section, 3, a, -1.0f);
                EXPECT_EQ(up[0], down[0]);
                if (style == kCornrow) {
                    EXPECT_EQ(up[1], down[1]);
                    EXPECT_GE(up[1], 0.0f);
                } else {
                    EXPECT_EQ(up[1], -down[1]) << style;
                }
            }
    // Cornrow strands never go below the path.
    BraidSettings c = settingsFor(kCornrow);
    c.tail = 0.2f;
    const BraidPath cp = *prepareBraidPath(src.data(), 10, 1, {}, nullptr, c.crossingsProfile, c.crossings);
    for (uint64_t id = 0; id < 200; ++id) {
        const StrandDraws d = strandDraws(id, 0, 0.0f, c.sections, c.lobeFill, 0.0f);
        for (float x = 0.0f; x < 1.0f; x += 0.05f) {
            const Vec3f p = braidPosition(c, cp, x, d.section, d);
            const Vec3f o = braidPosition(c, cp, x, -1, d);
            // Picks the path sample nearest x: the path has 64 points over a length of 1, so x =
            // 0.5 gives 32. The height of the strand over the centre is measured along that
            // sample's normal.
            const std::size_t k = std::min<std::size_t>(std::size_t(x * 63.0f + 0.5f), 63);
            EXPECT_GE(dot(p - o, cp.frames[k].normal), -1e-6f) << id << " " << x;
        }
    }
}

TEST(BraidGeometry, SectionsAndDraws) {
    BraidSettings s = settingsFor(kThree);
    // Rank share 0, 0.5 and 1 must give the lobes from left to right at whatever stage the weave
    // has reached, so the lateral positions are compared at the same angle the ranking used.
    for (float weave : {0.0f, 0.2f, 0.7f}) {
        const int32_t left = sectionByRank(s, 0.0f, weave), middle = sectionByRank(s, 0.5f, weave),
                      right = sectionByRank(s, 1.0f, weave);
        const float a = 6.2831855f * weave;
        EXPECT_LE(lobePosition(kThree, left, 3, a, 1)[0], lobePosition(kThree, middle, 3, a, 1)[0]);
        EXPECT_LE(lobePosition(kThree, middle, 3, a, 1)[0], lobePosition(kThree, right, 3, a, 1)[0]);
        EXPECT_NE(left, middle);
        EXPECT_NE(middle, right);
    }
    Frame frame;
    // A zero offset has no side, so the fallback section comes back unchanged. An offset against
    // the binormal counts as the far left, the same as share 0.
    EXPECT_EQ(sectionFromOffset(s, Vec3f(), frame, 0.0f, 2), 2);
    EXPECT_EQ(sectionFromOffset(s, frame.binormal * -1.0f, frame, 0.0f, 2), sectionByRank(s, 0.0f, 0.0f));
    for (uint64_t id = 0; id < 500; ++id) {
        EXPECT_FALSE(strandDraws(id, 3, 0.0f, 3, 0.6f, 0.0f).stray);
        EXPECT_TRUE(strandDraws(id, 3, 1.0f, 3, 0.6f, 0.0f).stray);
        const StrandDraws d = strandDraws(id, 3, 0.5f, 3, 0.6f, 0.0f);
        EXPECT_LT(d.section, 3);
        EXPECT_LE(std::hypot(d.lobeOffset[0], d.lobeOffset[1]), 0.6f + 1e-6f);
        EXPECT_EQ(d.fanReach, 0.9f);
    }
}

TEST(BraidGeometry, PointCounts) {
    BraidSettings s = settingsFor(kThree);
    s.pointsPerRepeat = 0.0f;
    EXPECT_EQ(braidPointCount(s, 16, 2.5f, 1.0f), 16u);
    s.pointsPerRepeat = 12.0f;
    // 12 points per repeat over 2.5 repeats make 30 segments, thus 31 points, which replaces the
    // strand's 16.
    EXPECT_EQ(braidPointCount(s, 16, 2.5f, 1.0f), 31u);
    EXPECT_EQ(braidPointCount(s, 16, 2.5f, 0.0f), 513u);  // share 0 divides by 0.001, then the cap
    s.maxSegments = 100000;
    // The tiny share and the tiny repeat count cancel: 12 * 0.001 / 0.001 = 12 segments, 13
    // points. The cap is raised first so that it can not hide the result.
    EXPECT_EQ(braidPointCount(s, 4, 0.001f, 0.0f), 13u);
    EXPECT_EQ(braidPointCount(s, 16, std::numeric_limits<float>::infinity(), 1.0f), 100001u);
    EXPECT_EQ(braidPointCount(s, 1, 2.5f, 1.0f), 1u);

    // Strands near a path's root get the weave's points; strays and far strands keep theirs.
    const auto src = straight(10);
    s.paths.push_back(*prepareBraidPath(src.data(), 10, 1, {}, nullptr, s.crossingsProfile, s.crossings));
    // The squared form of a 0.2 radius: the strand rooted 0.05 from the path is inside, the one 3
    // units away is not.
    s.regionSquared = 0.04f;
    StrandSet strands;
    strands.addStrand(1, {Vec3f(0.05f, 0, 0), Vec3f(0.05f, -1, 0)});
    strands.addStrand(2, {Vec3f(3, 0, 0), Vec3f(3, -1, 0)});
    EXPECT_EQ(s.pointCountFor(strands, 0), 31u);
    EXPECT_EQ(s.pointCountFor(strands, 1), 2u);
    s.strays = 1.0f;
    EXPECT_EQ(s.pointCountFor(strands, 0), 2u);
    // A root exactly at the region's edge qualifies; ties go to the later path.
    s.paths.push_back(s.paths[0]);
    // 0.25 squared is exact in binary, so the point lies precisely on the edge and the test does
    // not hang on rounding.
    s.regionSquared = 0.0625f;
    EXPECT_EQ(nearestPathRoot(s, Vec3f(0.25f, 0, 0)), 1);
}

}  // namespace

TEST(BraidGeometry, RootCellsFindWhatThePlainScanFinds) {
    BraidSettings s = settingsFor(kThree);
    s.regionSquared = 0.04f;
    // A lattice of roots, with repeats, so ties and region edges both occur.
    for (int i = 0; i < 400; ++i) {
        BraidPath p;
        p.rootPosition = Vec3f(0.1f * float(i % 20), 0.1f * float((i / 20) % 10), i >= 200 ? 0.0f : 0.05f);
        // Copies the root before it, so path 7 sits exactly on path 6 and the two lookups must
        // settle the tie the same way.
        if (i % 50 == 7) p.rootPosition = s.paths.empty() ? p.rootPosition : s.paths.back().rootPosition;
        s.paths.push_back(p);
    }
    BraidSettings indexed = s;
    indexed.indexPathRoots();
    ASSERT_GT(indexed.rootCell, 0.0f);
    // The multipliers scatter the queries over x from -0.15 to 2.15 and y from -0.1 to 1.1, past
    // the lattice on each side, so points with no root in reach are compared too.
    for (int q = 0; q < 5000; ++q) {
        const Vec3f at(float((q * 7919) % 2300) / 1000.0f - 0.15f, float((q * 104729) % 1200) / 1000.0f - 0.1f,
                       float(q % 7) * 0.03f - 0.05f);
        ASSERT_EQ(nearestPathRoot(indexed, at), nearestPathRoot(s, at)) << q;
    }
    for (const Vec3f& at : {Vec3f(0.1f, 0.1f, 0.05f), Vec3f(0.3f, 0.0f, 0.0f), Vec3f(0.2f, 0.2f, 0.2f)})
        EXPECT_EQ(nearestPathRoot(indexed, at), nearestPathRoot(s, at));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // No distance to a NaN point compares as within the region, so the lookup has to report no
    // path, also when it goes through the cells.
    EXPECT_EQ(nearestPathRoot(indexed, Vec3f(nan, 0.0f, 0.0f)), -1);
}

}  // namespace braid
}  // namespace quorvane
