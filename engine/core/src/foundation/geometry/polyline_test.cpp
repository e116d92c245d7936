/*
 * Tests the polyline measures, the uniform and smooth resampling, the spline refinement and the
 * resampling of point values. Most inputs are short enough to work out by hand, and a tolerance of
 * 0 is used where the result should match exactly. The smooth resampler is compared with refining
 * and resampling in two separate calls. The last test runs the value resampler serially and then
 * through parallelRange, since it keeps a scratch buffer per thread.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvane {
namespace {

void expectNear(const Vec3f& got, const Vec3f& want, float tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

void expectPoints(const std::vector<Vec3f>& got, const std::vector<Vec3f>& want, float tol) {
    // A size mismatch returns from this helper, so the loop can't index past the end of want; the
    // calling test still goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        expectNear(got[i], want[i], tol, "point " + std::to_string(i));
    }
}

TEST(PolylineMeasures, LengthArcLengthsAndShares) {
    const Vec3f p = {1, 2, 3};
    // With n = 0 the pointer is never read, so null is a valid argument.
    EXPECT_EQ(polylineLength(nullptr, 0), 0.0f);
    EXPECT_EQ(polylineLength(&p, 1), 0.0f);
    const Vec3f seg[] = {{0, 0, 0}, {3, 4, 0}};
    EXPECT_EQ(polylineLength(seg, 2), 5.0f);

    const Vec3f line[] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
    float lengths[3];
    arcLengths(line, 3, lengths);
    EXPECT_EQ(lengths[0], 0.0f);
    EXPECT_EQ(lengths[1], 1.0f);
    EXPECT_EQ(lengths[2], 3.0f);

    float shares[3];
    arcShares(line, 3, shares);
    EXPECT_EQ(shares[0], 0.0f);
    EXPECT_FLOAT_EQ(shares[1], 1.0f / 3.0f);
    EXPECT_EQ(shares[2], 1.0f);

    // No length to share: evenly spaced.
    const Vec3f same[] = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
    // Three coincident points have a total of 0, so the shares come from j / (n - 1): 0, 1/2 and
    // 1.
    arcShares(same, 3, shares);
    EXPECT_EQ(shares[0], 0.0f);
    EXPECT_EQ(shares[1], 0.5f);
    EXPECT_EQ(shares[2], 1.0f);
    // The starting 9 shows that the single-point case really writes its 0.
    float one = 9.0f;
    arcShares(&p, 1, &one);
    EXPECT_EQ(one, 0.0f);

    // For n = 0 both functions return before writing, so the 9 must survive.
    float untouched = 9.0f;
    arcLengths(nullptr, 0, &untouched);
    arcShares(nullptr, 0, &untouched);
    EXPECT_EQ(untouched, 9.0f);
}

TEST(ResampleUniform, EvenArcLengthSpacingAndShares) {
    const Vec3f seg[] = {{0, 0, 0}, {2, 0, 0}};
    expectPoints(resampleUniform(seg, 2, 3), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0);
    expectPoints(resampleUniform(seg, 2, 3, 0.5f), {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}}, 0);
    // A share above 1 is clamped to the whole length and doesn't run past the end.
    expectPoints(resampleUniform(seg, 2, 3, 2.0f), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0);
    expectPoints(resampleUniform(seg, 2, 2, 0.0f), {{0, 0, 0}, {0, 0, 0}}, 0);
    expectPoints(resampleUniform(seg, 2, 2, -1.0f), {{0, 0, 0}, {0, 0, 0}}, 0);

    // An L with a zero-length segment in it, walked over in one pass.
    const Vec3f bend[] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 3, 0}};
    // The length is 4 and the step 1. The output at distance 1 still lies on the first segment,
    // and the one at 2 is a third of the way up the last.
    expectPoints(resampleUniform(bend, 4, 5), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}}, 1e-6f);
    // A quarter of length 4 is 1, so all three outputs stay on the first segment.
    expectPoints(resampleUniform(bend, 4, 3, 0.25f), {{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}}, 1e-6f);
}

TEST(ResampleUniform, DegenerateCounts) {
    const Vec3f p = {4, 5, 6};
    const Vec3f seg[] = {{1, 1, 1}, {2, 0, 0}};
    expectPoints(resampleUniform(nullptr, 0, 4), std::vector<Vec3f>(4, Vec3f()), 0);
    expectPoints(resampleUniform(&p, 1, 4), std::vector<Vec3f>(4, p), 0);
    // A single output is the start of the polyline, whatever the share.
    expectPoints(resampleUniform(seg, 2, 1), {seg[0]}, 0);
    EXPECT_TRUE(resampleUniform(seg, 2, 0).empty());

    Vec3f out[2] = {{9, 9, 9}, {9, 9, 9}};
    resampleInto(seg, 2, out, 0, 1.0f);
    EXPECT_EQ(out[0], Vec3f(9, 9, 9));
}

TEST(RefinePolyline, CentripetalSplineThroughEveryPoint) {
    const Vec3f three[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    const auto refined = refinePolyline(three, 3, 2);
    ASSERT_EQ(refined.size(), 5u);
    EXPECT_EQ(refined[0], three[0]);
    EXPECT_EQ(refined[2], three[1]);
    EXPECT_EQ(refined[4], three[2]);
    // The symmetric input gives mirrored span midpoints, bulging outwards.
    EXPECT_NEAR(refined[1].x, 2.0f - refined[3].x, 1e-6f);
    EXPECT_NEAR(refined[1].y, refined[3].y, 1e-6f);
    // The straight chord has its midpoint at y = 0.5, so a larger value means the curve bulges.
    EXPECT_GT(refined[1].y, 0.5f);

    // Evenly spaced collinear points refine to evenly spaced ones.
    const Vec3f line[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    const auto fine = refinePolyline(line, 4, 4);
    // Three spans of 4 samples plus the final point make 13, spaced 0.25 apart.
    ASSERT_EQ(fine.size(), 13u);
    for (std::size_t i = 0; i < fine.size(); ++i) {
        expectNear(fine[i], Vec3f(0.25f * static_cast<float>(i), 0, 0), 1e-5f, "sample " + std::to_string(i));
    }

    // Fewer than two samples per span, or fewer than three points, returns the input points
    // unchanged.
    expectPoints(refinePolyline(three, 3, 1), {three[0], three[1], three[2]}, 0);
    expectPoints(refinePolyline(three, 2, 8), {three[0], three[1]}, 0);
    EXPECT_TRUE(refinePolyline(three, 0, 8).empty());

    // Coincident points do not divide by zero.
    const Vec3f repeated[] = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};
    // The repeated first pair has distance 0, which knotStep raises to a gap of 0.0001.
    for (const Vec3f& q : refinePolyline(repeated, 3, 4)) {
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
    }
}

TEST(ResampleSmooth, RefinesThenResamples) {
    const Vec3f seg[] = {{0, 0, 0}, {2, 1, 0}};
    // Two points are too few for a spline, so the smooth call falls back to the uniform one.
    expectPoints(resampleSmooth(seg, 2, 5), resampleUniform(seg, 2, 5), 0);

    const Vec3f three[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    const auto two = resampleSmooth(three, 3, 2);
    // Two outputs need only 4 samples per span, so the minimum of 8 applies: 2 * 8 + 1 = 17
    // points.
    const auto refined = refinePolyline(three, 3, 8);
    ASSERT_EQ(refined.size(), 17u);
    expectPoints(two, resampleUniform(refined.data(), refined.size(), 2), 0);
    EXPECT_EQ(two[0], three[0]);
    // The end is reached through a summed length, so rounding may leave it slightly off the last
    // point.
    expectNear(two[1], three[2], 1e-5f, "last");

    // Many outputs raise the samples per span: ceil(4 * 40 / 2) = 80.
    const auto many = resampleSmooth(three, 3, 40);
    const auto fine = refinePolyline(three, 3, 80);
    expectPoints(many, resampleUniform(fine.data(), fine.size(), 40), 0);
}

TEST(ResamplePointValues, ValuesAtEvenArcShares) {
    const Vec3f line[] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}};
    const float values[] = {0, 10, 30};
    float out[5];
    resamplePointValues(line, 3, values, 3, out, 3);
    EXPECT_EQ(out[0], 0.0f);
    // The shares are 0, 1/3 and 1. The middle output has t = 0.5, a quarter of the way from 1/3 to
    // 1, which gives 10 + 0.25 * 20 = 15.
    EXPECT_FLOAT_EQ(out[1], 15.0f);
    EXPECT_EQ(out[2], 30.0f);

    // Fewer values than points: only the first ones take part.
    resamplePointValues(line, 3, values, 2, out, 3);
    EXPECT_EQ(out[0], 0.0f);
    // With two values the last share used is 1/3, so t = 0.5 and t = 1 both hold values[1].
    EXPECT_EQ(out[1], 10.0f);
    EXPECT_EQ(out[2], 10.0f);

    resamplePointValues(line, 3, values, 0, out, 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    // A single output uses t = 0, which avoids dividing by count - 1 = 0.
    resamplePointValues(line, 3, values, 3, out, 1);
    EXPECT_EQ(out[0], 0.0f);
    // One point limits the values to one, so only values[1] = 10 is read.
    resamplePointValues(line, 1, values + 1, 3, out, 2);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[1], 10.0f);
}

TEST(ResamplePointValues, PerThreadScratchGivesTheSameValuesInLoops) {
    // Polylines of different sizes make each thread's scratch grow and shrink.
    std::vector<std::vector<Vec3f>> curves(300);
    std::vector<std::vector<float>> values(curves.size());
    for (std::size_t c = 0; c < curves.size(); ++c) {
        // Sizes run from 2 to 24 and jump about: 2, 9, 16, 23, 7 for the first five curves.
        const std::size_t n = 2 + (c * 7) % 23;
        for (std::size_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i);
            curves[c].emplace_back(t, std::sin(t + static_cast<float>(c)), 0.1f * t * t);
            values[c].push_back(std::cos(t * 0.3f) + static_cast<float>(c));
        }
    }
    std::vector<std::vector<float>> serial(curves.size(), std::vector<float>(9));
    for (std::size_t c = 0; c < curves.size(); ++c) {
        resamplePointValues(curves[c].data(), curves[c].size(), values[c].data(), values[c].size(), serial[c].data(),
                            9);
    }
    std::vector<std::vector<float>> parallel(curves.size(), std::vector<float>(9));
    parallelRange(
        0, curves.size(),
        [&](std::size_t c) {
            // Each index writes only its own row, so the iterations share nothing but their
            // inputs.
            resamplePointValues(curves[c].data(), curves[c].size(), values[c].data(), values[c].size(),
                                parallel[c].data(), 9);
        },
        1);
    // Compared exactly: leftovers from another curve in a thread's scratch would show up as a
    // difference.
    EXPECT_EQ(parallel, serial);
}

}  // namespace
}  // namespace quorvane
