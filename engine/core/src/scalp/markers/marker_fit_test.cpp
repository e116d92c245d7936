/*
 * Tests the numeric fits behind marker transfer: a similarity and a spline warp from paired
 * points, the spreads of a point set, and the split of a matrix into rotation and scale. Most
 * tests push sampleMarkers through a known mapping and check that the fit gives it back within a
 * float tolerance. The last test pins the exact message of each refused input.
 */
#include <quorvane/scalp/marker_fit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Rotation about a unit axis, built in double and rounded.
Mat3f axisAngle(double ax, double ay, double az, double angle) {
    // Callers pass axes of any length, such as (0.3, -1, 0.5) with length about 1.16. The formula
    // below gives a rotation only for a unit axis.
    const double len = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= len;
    ay /= len;
    az /= len;
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    // Rodrigues' formula, written row by row to match the flat index of Mat3f.
    const double r[9] = {t * ax * ax + c,      t * ax * ay - s * az, t * ax * az + s * ay,
                         t * ax * ay + s * az, t * ay * ay + c,      t * ay * az - s * ax,
                         t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c};
    Mat3f m;
    for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(r[i]);
    return m;
}

// Six points spread in all three directions, because the similarity fit refuses points on a line
// and the warp refuses sources on a plane. Tests also take the first three, four or five, so the
// order matters.
std::vector<Vec3f> sampleMarkers() {
    return {{1.0f, 2.0f, 0.5f}, {-3.0f, 0.25f, 1.0f}, {0.5f, -2.0f, -1.5f},
            {2.5f, 1.0f, 3.0f}, {-1.0f, -1.0f, 2.0f}, {0.0f, 3.0f, -2.0f}};
}

// Returns a fixed text when nothing is thrown, so a missing exception fails as a readable string
// mismatch.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no std::invalid_argument)";
}

// Expands along the first row in double to keep float rounding out of the check. A proper rotation
// gives +1 and a reflection gives -1.
double determinant(const Mat3f& m) {
    return double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
           double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
           double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
}

TEST(FitSimilarity, RecoversRotationScaleAndTranslation) {
    const Mat3f rotation = axisAngle(0.3, -1.0, 0.5, 1.1);
    const float scale = 1.75f;
    const Vec3f translation(4.0f, -2.5f, 10.0f);
    const std::vector<Vec3f> from = sampleMarkers();
    std::vector<Vec3f> to;
    for (const Vec3f& p : from) {
        // The target is computed in double and rounded once at the end, so the tight bounds below
        // measure the fit and not the test's own arithmetic.
        double q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = double(scale) *
                       (double(rotation(r, 0)) * p.x + double(rotation(r, 1)) * p.y + double(rotation(r, 2)) * p.z) +
                   (r == 0   ? translation.x
                    : r == 1 ? translation.y
                             : translation.z);
        to.emplace_back(float(q[0]), float(q[1]), float(q[2]));
    }

    const Similarity fit = fitSimilarity(from, to);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(fit.rotation[i], rotation[i], 2e-6f) << "entry " << i;
    EXPECT_NEAR(fit.scale, scale, 4e-6f);
    EXPECT_NEAR(fit.translation.x, translation.x, 1e-5f);
    EXPECT_NEAR(fit.translation.y, translation.y, 1e-5f);
    EXPECT_NEAR(fit.translation.z, translation.z, 1e-5f);
    // Checks the parts together as well, since small errors in rotation, scale and translation
    // could add up at a marker.
    for (size_t i = 0; i < from.size(); ++i) {
        const Vec3f q = fit.apply(from[i]);
        EXPECT_NEAR((q - to[i]).length(), 0.0f, 3e-5f) << "marker " << i;
    }

    // Exactly three pairs are enough.
    const Similarity three = fitSimilarity({from[0], from[1], from[2]}, {to[0], to[1], to[2]});
    // The bound is looser than the 4e-6 used with six pairs.
    EXPECT_NEAR(three.scale, scale, 1e-5f);
}

TEST(FitSimilarity, MirrorImageGivesAProperRotation) {
    std::vector<Vec3f> from = sampleMarkers();
    std::vector<Vec3f> to;
    // Flipping x is a reflection that no rotation can reproduce. The fit must settle for the best
    // proper rotation, with determinant +1, so points are not mirrored.
    for (const Vec3f& p : from) to.emplace_back(-p.x, p.y, p.z);
    const Similarity fit = fitSimilarity(from, to);
    EXPECT_NEAR(determinant(fit.rotation), 1.0, 1e-5);
}

TEST(FitSimilarity, PureTranslationIsIdentityRotation) {
    std::vector<Vec3f> from = sampleMarkers();
    std::vector<Vec3f> to;
    for (const Vec3f& p : from) to.push_back(p + Vec3f(1.0f, 2.0f, 3.0f));
    const Similarity fit = fitSimilarity(from, to);
    // A default Mat3f is the identity, which several tests here rely on.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(fit.rotation[i], Mat3f()[i], 1e-6f);
    EXPECT_NEAR(fit.scale, 1.0f, 1e-6f);
    EXPECT_NEAR(fit.translation.z, 3.0f, 1e-5f);
}

TEST(Similarity, InverseUndoesApplyAndTreatsZeroScaleAsOne) {
    Similarity s;
    s.rotation = axisAngle(1.0, 1.0, 0.0, 0.7);
    s.scale = 2.5f;
    s.translation = Vec3f(1.0f, -3.0f, 0.5f);
    const Vec3f p(0.3f, 4.0f, -2.0f);
    const Vec3f back = s.inverse().apply(s.apply(p));
    EXPECT_NEAR((back - p).length(), 0.0f, 1e-5f);

    s.scale = 0.0f;
    // With scale 0 there is no reciprocal, so the inverse uses 1 instead of producing infinity.
    // The rotation can be compared exactly because transposing only moves entries.
    const Similarity inv = s.inverse();
    EXPECT_EQ(inv.scale, 1.0f);
    EXPECT_EQ(inv.rotation, s.rotation.transposed());
}

TEST(PrincipalSpreads, AxisAlignedCrossAndEmptyList) {
    const std::vector<Vec3f> cross = {{3, 0, 0}, {-3, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 2, 0}, {0, -2, 0}};
    const auto s = principalSpreads(cross);
    // A spread is the root of the summed squares along an axis, not an average: 9 + 9 = 18, 4 + 4
    // = 8, 1 + 1 = 2. Results come largest first, although the z points precede the y points in
    // the input.
    EXPECT_NEAR(s[0], std::sqrt(18.0), 1e-12);
    EXPECT_NEAR(s[1], std::sqrt(8.0), 1e-12);
    EXPECT_NEAR(s[2], std::sqrt(2.0), 1e-12);

    const auto none = principalSpreads({});
    // No points means zero spreads, not an error or NaN.
    EXPECT_EQ(none[0], 0.0);
    EXPECT_EQ(none[2], 0.0);
}

TEST(SplineWarp, PassesNearItsPairsAndReproducesAffineRelations) {
    const std::vector<Vec3f> from = sampleMarkers();
    std::vector<Vec3f> bent;
    // The squared and mixed terms cannot be carried by an affine map, so this needs the bending
    // part of the warp.
    for (const Vec3f& p : from) bent.emplace_back(p.x + 0.2f * p.y * p.y, p.y, p.z - 0.1f * p.x * p.z);
    // The last argument is the regularisation. Being above zero, it lets the warp miss its pairs
    // slightly, hence the 2e-3 tolerance below.
    const SplineWarp warp(from, bent, 1e-4);
    for (size_t i = 0; i < from.size(); ++i)
        EXPECT_NEAR((warp.apply(from[i]) - bent[i]).length(), 0.0f, 2e-3f) << "marker " << i;

    // An affine relation is carried by the affine part alone.
    std::vector<Vec3f> affine;
    for (const Vec3f& p : from) affine.emplace_back(2.0f * p.x + 1.0f, p.y - 0.5f * p.z, 3.0f * p.z - 2.0f);
    const SplineWarp flat(from, affine, 1e-4);
    // This point is not a marker, so the check covers space between the pairs. It should land at
    // (2.4, -1.05, 1.9).
    const Vec3f q(0.7f, -0.4f, 1.3f);
    const Vec3f expected(2.0f * q.x + 1.0f, q.y - 0.5f * q.z, 3.0f * q.z - 2.0f);
    EXPECT_NEAR((flat.apply(q) - expected).length(), 0.0f, 1e-4f);
    const Mat3f j = flat.jacobian(q);
    // Rows are output axes and columns input axes: -0.5 at index 5 is the change of y per unit of
    // z.
    const float expectedJ[9] = {2, 0, 0, 0, 1, -0.5f, 0, 0, 3};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(j[i], expectedJ[i], 1e-4f) << "entry " << i;
}

TEST(SplineWarp, JacobianMatchesFiniteDifferences) {
    const std::vector<Vec3f> from = sampleMarkers();
    std::vector<Vec3f> to;
    for (const Vec3f& p : from) to.emplace_back(p.x + 0.3f * std::sin(p.y), p.y + 0.2f * p.z * p.z, p.z);
    const SplineWarp warp(from, to, 1e-4);
    const Vec3f p(0.4f, 0.9f, -0.3f);
    const Mat3f j = warp.jacobian(p);
    const float h = 1e-2f;
    // Central differences: stepping input axis c both ways gives column c of the Jacobian. A much
    // smaller h would let float rounding swamp the difference.
    for (int c = 0; c < 3; ++c) {
        Vec3f a = p, b = p;
        (c == 0 ? a.x : c == 1 ? a.y : a.z) -= h;
        (c == 0 ? b.x : c == 1 ? b.y : b.z) += h;
        const Vec3f d = (warp.apply(b) - warp.apply(a)) / (2.0f * h);
        EXPECT_NEAR(j(0, c), d.x, 2e-3f);
        EXPECT_NEAR(j(1, c), d.y, 2e-3f);
        EXPECT_NEAR(j(2, c), d.z, 2e-3f);
    }
}

TEST(SplineWarp, EmptyWarpIsTheIdentity) {
    const SplineWarp warp;
    EXPECT_TRUE(warp.empty());
    EXPECT_EQ(warp.apply(Vec3f(1, 2, 3)), Vec3f(1, 2, 3));
    EXPECT_EQ(warp.jacobian(Vec3f(1, 2, 3)), Mat3f());
    EXPECT_EQ(warp.scale(), 1.0);
}

TEST(SplineWarp, CoplanarTargetsDoNotStopTheWarp) {
    const std::vector<Vec3f> from = sampleMarkers();
    std::vector<Vec3f> flat;
    // Only the sources have to span space. Flattened targets are a valid, if squashed, mapping.
    for (const Vec3f& p : from) flat.emplace_back(p.x, p.y, 0.0f);
    EXPECT_NO_THROW(SplineWarp(from, flat, 1e-4));
}

TEST(RotationAndScale, ScaledRotationAndFailures) {
    const Mat3f r = axisAngle(0.2, 0.9, -0.4, 2.0);
    Mat3f scaled;
    // Scaling by 3 makes the determinant 27, whose cube root is the expected scale.
    for (int i = 0; i < 9; ++i) scaled[i] = 3.0f * r[i];
    const RotationAndScale rs = rotationAndScale(scaled);
    ASSERT_TRUE(rs.ok);
    EXPECT_NEAR(rs.scale, 3.0f, 1e-5f);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rs.rotation[i], r[i], 1e-6f);

    // A sheared matrix still gives an orthonormal rotation.
    Mat3f sheared;
    // This shear has determinant 1 without being a rotation, so a correct scale alone would not
    // show that the axes were made orthonormal.
    sheared(0, 1) = 0.5f;
    const RotationAndScale s = rotationAndScale(sheared);
    ASSERT_TRUE(s.ok);
    EXPECT_NEAR(determinant(s.rotation), 1.0, 1e-5);

    Mat3f mirror;
    // Determinant -1: no proper rotation fits, so ok stays false. The zero and NaN determinants
    // below are refused as well.
    mirror(0, 0) = -1.0f;
    EXPECT_FALSE(rotationAndScale(mirror).ok);
    Mat3f singular;
    singular(2, 2) = 0.0f;
    EXPECT_FALSE(rotationAndScale(singular).ok);
    Mat3f notFinite;
    notFinite(1, 1) = std::nanf("");
    EXPECT_FALSE(rotationAndScale(notFinite).ok);
}

TEST(MarkerFitMessages, EveryFailureSaysWhatToDo) {
    const std::vector<Vec3f> good = sampleMarkers();
    const std::vector<Vec3f> line = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const std::vector<Vec3f> plane = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 3, 0}};
    std::vector<Vec3f> duplicated = good;
    // Sources 1 and 3 now coincide while their targets differ. Without regularisation no warp can
    // send one point to two places.
    duplicated[3] = duplicated[1];
    const std::vector<Vec3f> four(good.begin(), good.begin() + 4);
    const std::vector<Vec3f> fiveOfGood(good.begin(), good.begin() + 5);
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* message;
    };
    // The messages are compared in full, so a change of wording has to be made here too. When both
    // sides lie on a line, the old side is the one reported.
    const Case cases[] = {
        {"unequal similarity lists", [&] { fitSimilarity(good, four); }, "fitSimilarity: as many points on each side"},
        {"two pairs",
         [&] {
             // Both lists have equal length, so the size check passes and the count check is what
             // throws.
             fitSimilarity({good[0], good[1]}, {good[0], good[1]});
         },
         "aligning by markers needs at least 3 marker pairs (2 given)"},
        {"old side on a line", [&] { fitSimilarity(line, line); },
         "the markers on the old scalp lie on one line: place at least 3 apart (front, side, back)"},
        {"new side on a line", [&] { fitSimilarity(four, line); },
         "the markers on the new scalp lie on one line: place at least 3 apart (front, side, back)"},
        {"unequal warp lists", [&] { SplineWarp(good, four, 1e-4); }, "SplineWarp: as many points on each side"},
        {"three warp pairs",
         [&] {
             // Three pairs would do for a similarity, but the warp needs four.
             SplineWarp({good[0], good[1], good[2]}, {good[0], good[1], good[2]}, 1e-4);
         },
         "a warp by markers needs at least 4 marker pairs (3 given)"},
        {"coplanar sources", [&] { SplineWarp(plane, fiveOfGood, 1e-4); },
         "the markers on the old scalp lie on one plane"},
        {"coincident sources without regularisation", [&] { SplineWarp(duplicated, good, 0.0); },
         "the markers do not make a warp (degenerate placement)"},
    };
    for (const Case& c : cases) EXPECT_EQ(messageOf(c.run), c.message) << c.what;
}

}  // namespace
}  // namespace quorvane
