/*
 * Checks how custom tube shapes are validated and fitted, what the built-in outlines look like,
 * and the geometry helpers that measure against them. Most cases go through makeCustomTubeShape,
 * which either throws with a message for the user or returns a shape holding its fitted points,
 * its sampled outline and a content hash. The other tests read built-in outlines by index and
 * compare the helpers with values that can be worked out by hand on a unit circle or a simple
 * polygon.
 */
#include <quorvane/guides/tube_shape.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Returns the refusal's message, or an empty string when the shape is accepted. Only
// std::invalid_argument is caught, so an exception of another type fails the test instead of
// passing for a refusal.
std::string errorOf(const std::string& name, std::vector<Vec2f> points, bool smooth = true) {
    try {
        makeCustomTubeShape(name, std::move(points), smooth);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Counter-clockwise around the origin, with a doubled area of 4, so it is a valid outline and the
// name cases can fail on the name alone.
const std::vector<Vec2f> kTriangle = {{0, 1}, {-1, -1}, {1, -1}};

TEST(TubeShape, NameAndPointChecksGiveTheirMessages) {
    struct Case {
        std::string name;
        std::vector<Vec2f> points;
        std::string message;
    };
    // The 65 points are all equal, so that case also fixes the order of checks: the limit is
    // tested before repeats are dropped, or the message would ask for 3 points. In the crossing
    // case the first and third edges meet at the origin. The last outline is a C open to the
    // right, whose gap from x = -0.5 to 1 holds the origin.
    const std::vector<Case> cases = {
        {"", kTriangle, "a tube shape needs a name"},
        {std::string(65, 'a'), kTriangle, "tube shape names: 64 characters at most"},
        {"a/b", kTriangle, "tube shape 'a/b': letters, digits, spaces, '_', '-' and '.' only"},
        {" leaf", kTriangle, "tube shape ' leaf': no spaces at the ends"},
        {"leaf ", kTriangle, "tube shape 'leaf ': no spaces at the ends"},
        {"blade", kTriangle, "'blade' is a built-in tube shape: pick another name"},
        {"leaf", std::vector<Vec2f>(65, Vec2f(0, 0)), "tube shape 'leaf': 64 points at most"},
        {"leaf", {{0, 1}, {NAN, 0}, {1, 0}}, "tube shape 'leaf': points must be numbers"},
        {"leaf", {{0, 0}, {0, 0}, {1, 1}}, "tube shape 'leaf': at least 3 points, apart"},
        {"leaf",
         {{-1, 0}, {0, 0}, {1, 0}},
         "tube shape 'leaf': the points lie on a line; give the outline width and height"},
        {"leaf",
         {{-1, -1}, {1, 1}, {1, -1}, {-1, 1}},
         "tube shape 'leaf': the outline crosses itself; move the points so its edges don't cross"},
        {"leaf",
         {{-1, 1}, {1, 1}, {1, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f}, {1, -0.5f}, {1, -1}, {-1, -1}},
         "tube shape 'leaf': the outline must enclose its center (the guide runs through it); keep the middle of "
         "the square inside the shape"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.name, c.points, false), c.message) << c.name;
    }
}

// 64 characters is the longest name accepted; the case with 65 above is refused.
TEST(TubeShape, NamesThatPass) {
    for (const std::string& name :
         {std::string("Round"), std::string("my leaf"), std::string(64, 'x'), std::string("a_b-c.d")}) {
        EXPECT_NO_THROW(makeCustomTubeShape(name, kTriangle, true)) << name;
    }
}

TEST(TubeShape, ClockwiseSquareIsTurnedAndPinsItsCorners) {
    // The doubled area of these points is -32; the shape must come back with a positive one and
    // fitted to the square from -1 to 1.
    const std::vector<Vec2f> clockwise = {{-2, 2}, {2, 2}, {2, -2}, {-2, -2}};
    const auto shape = makeCustomTubeShape("square", clockwise, false);
    ASSERT_EQ(shape->points.size(), 4u);
    EXPECT_GT(polygonDoubleArea(shape->points), 0.0f);
    for (const Vec2f& p : shape->points) {
        EXPECT_FLOAT_EQ(std::fabs(p.x), 1.0f);
        EXPECT_FLOAT_EQ(std::fabs(p.y), 1.0f);
    }
    const TubeOutline& outline = shape->shapeOutline;
    ASSERT_EQ(outline.outline.size(), 96u);
    ASSERT_EQ(outline.corners.size(), 4u);
    // Corners are indices into the sampled outline, and each must land exactly on a control point,
    // or the sampling would cut the corner off.
    for (uint64_t corner : outline.corners) {
        bool onControlPoint = false;
        for (const Vec2f& p : shape->points) onControlPoint = onControlPoint || outline.outline[corner] == p;
        EXPECT_TRUE(onControlPoint) << corner;
    }
    EXPECT_NEAR(outline.center.x, 0.0f, 1e-6f);
    // The nearest side of the fitted square is 1 away from its center.
    EXPECT_NEAR(outline.depth, 1.0f, 1e-3f);
}

// Smoothing must not round away the corners of a square, nor make the sampled outline cross
// itself.
TEST(TubeShape, SmoothSquareStillHasFourCorners) {
    const auto shape = makeCustomTubeShape("pillow", {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, true);
    EXPECT_EQ(shape->shapeOutline.corners.size(), 4u);
    EXPECT_TRUE(isSimplePolygon(shape->shapeOutline.outline));
}

TEST(TubeShape, DuplicatesAndClosingPointAreDropped) {
    // Five points come down to three: the repeated first point and the closing one are dropped.
    const auto shape = makeCustomTubeShape("tri", {{0, 1}, {0, 1}, {-1, -1}, {1, -1}, {0, 1}}, false);
    EXPECT_EQ(shape->points.size(), 3u);
    // The hash is fixed by the fitted points and the smooth flag alone.
    EXPECT_EQ(shape->contentHash, makeCustomTubeShape("other", kTriangle, false)->contentHash);
    // Same name and points as the triangle above, so only the smooth flag can make the hashes
    // differ.
    EXPECT_NE(shape->contentHash, makeCustomTubeShape("tri", kTriangle, true)->contentHash);
}

TEST(TubeShape, BuiltinOutlines) {
    const TubeOutline& round = builtinTubeOutline(0);
    EXPECT_EQ(round.outline.size(), 96u);
    EXPECT_TRUE(round.corners.empty());
    EXPECT_EQ(round.center, Vec2f(0, 0));
    EXPECT_EQ(round.depth, 1.0f);
    // An index out of range gives the round outline itself, the same object and not an equal copy.
    EXPECT_EQ(&builtinTubeOutline(7), &round);

    const TubeOutline& teardrop = builtinTubeOutline(2);
    ASSERT_EQ(teardrop.corners.size(), 1u);
    EXPECT_NEAR(teardrop.outline[teardrop.corners[0]].x, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(teardrop.outline[teardrop.corners[0]].y, 1.0f);

    const TubeOutline& blade = builtinTubeOutline(3);
    // The blade's corners are listed counter-clockwise from the right: right, top, left, bottom.
    ASSERT_EQ(blade.corners.size(), 4u);
    EXPECT_FLOAT_EQ(blade.outline[blade.corners[0]].x, 1.0f);
    EXPECT_FLOAT_EQ(blade.outline[blade.corners[1]].y, 1.0f);
    EXPECT_FLOAT_EQ(blade.outline[blade.corners[2]].x, -1.0f);
    EXPECT_FLOAT_EQ(blade.outline[blade.corners[3]].y, -1.0f);
    EXPECT_GT(blade.depth, 0.001f);

    for (int shape = 0; shape < 4; ++shape) {
        EXPECT_GT(polygonDoubleArea(builtinTubeOutline(shape).outline), 0.0f) << shape;
        const auto [points, smooth] = builtinTubeShapePoints(shape);
        // The points of a built-in shape must be accepted as a custom one, but under a free name,
        // since a name such as 'blade' is refused.
        EXPECT_NO_THROW(makeCustomTubeShape("copy", points, smooth)) << shape;
    }
    // Unlike the outline lookup, an unknown index gives no points here instead of falling back to
    // round.
    EXPECT_TRUE(builtinTubeShapePoints(9).first.empty());
}

TEST(TubeShape, InsideMeasureAndRandomPoints) {
    const TubeOutline& round = builtinTubeOutline(0);
    EXPECT_EQ(outlineInsideMeasure(round, true, 0, 0), 1.0f);
    // The measure is 1 at the center, 0 on the edge and negative outside; (0.6, 0.8) has length 1,
    // so it lies on the edge.
    EXPECT_NEAR(outlineInsideMeasure(round, true, 0.6f, 0.8f), 0.0f, 1e-6f);
    EXPECT_LT(outlineInsideMeasure(round, true, 2, 0), 0.0f);

    const TubeOutline& ribbon = builtinTubeOutline(1);
    const float far = ribbon.depth + 1.5f;
    // Outside, the result is the distance past the edge at x = 1, in units of the outline's depth
    // and negated.
    EXPECT_FLOAT_EQ(outlineInsideMeasure(ribbon, false, far, 0.0f), -(far - 1.0f) / ribbon.depth);

    for (uint64_t seed = 0; seed < 50; ++seed) {
        const Vec2f p = randomPointInSection(round, true, seed);
        EXPECT_LE(p.x * p.x + p.y * p.y, 1.0f);
        // The same seed must give the same point each time.
        EXPECT_EQ(randomPointInSection(round, true, seed), p);
        EXPECT_GE(outlineInsideMeasure(ribbon, false, randomPointInSection(ribbon, false, seed).x,
                                       randomPointInSection(ribbon, false, seed).y),
                  0.0f);
    }
}

TEST(TubeShape, OutsideDistance) {
    const TubeOutline& round = builtinTubeOutline(0);
    // The point (2, 0) is 1 away from the unit circle; a point inside measures 0.
    EXPECT_FLOAT_EQ(outlineOutsideDistance(round.outline, true, 1.0f, 2.0f, 0.0f, 10.0f), 1.0f);
    EXPECT_EQ(outlineOutsideDistance(round.outline, true, 1.0f, 0.5f, 0.0f, 10.0f), 0.0f);
    // Beyond the bound only the box is measured.
    EXPECT_FLOAT_EQ(outlineOutsideDistance(round.outline, true, 1.0f, 5.0f, 0.0f, 1.0f), 4.0f);
    // Stretched to aspect 2, (0, 0.9) half-heights lies inside the tall circle.
    EXPECT_EQ(outlineOutsideDistance(round.outline, true, 2.0f, 0.0f, 0.9f, 10.0f), 0.0f);
}

TEST(TubeShape, SegmentsIntersect) {
    EXPECT_TRUE(segmentsIntersect({0, 0}, {2, 2}, {0, 2}, {2, 0}));
    EXPECT_FALSE(segmentsIntersect({0, 0}, {1, 0}, {0, 1}, {1, 1}));
    EXPECT_TRUE(segmentsIntersect({0, 0}, {2, 0}, {1, 0}, {1, 1}));  // touching counts
    // Two points enclose nothing, so they are no simple polygon.
    EXPECT_FALSE(isSimplePolygon({{0, 0}, {1, 0}}));
}

}  // namespace
}  // namespace quorvane
