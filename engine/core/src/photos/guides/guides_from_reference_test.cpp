/*
 * Runs guidesFromReference whole on small sphere scalps with synthetic striped photos, then checks
 * the two length rules and the polyline helpers by hand-worked numbers. The helpers build a
 * camera, a matching view and a cheap settings object, and each growth test changes only the
 * settings it is about. The growth tests check relations between results, such as counts that add
 * up and copies that follow their sources, rather than stored guide shapes. The error test
 * compares exact message texts, so rewording a message in the library breaks it.
 */
#include "photos/reference_test_support.h"

#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/photos/reference_guides.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

namespace quorvane {
namespace {

// A camera 5 away on the axis `side` (0 front +z, 1 right +x), looking at the origin.
ReferenceCamera headCamera(int side, double size) {
    // The focal length is 0.8 of the picture size, so at distance 5 a unit sphere has a radius of
    // about 0.16 of the picture: 128 / 5 = 25.6 pixels at size 160.
    ReferenceCamera c = test::frontCamera(size * 0.8, size, size);
    if (side == 1) {
        // Right +z... columns: right (0, 0, -1), up (0, 1, 0), backward (1, 0, 0).
        c.rotation = Mat3d();
        // The matrix is stored row by row, so entries 0 and 6 belong to the right column and 2 and
        // 8 to the backward column. The middle entry is left alone and relies on Mat3d() being the
        // identity.
        c.rotation.m[0] = 0.0;
        c.rotation.m[2] = 1.0;
        c.rotation.m[6] = -1.0;
        c.rotation.m[8] = 0.0;
        c.position = {5.0, 0.0, 0.0};
    }
    return c;
}

// Vertical stripes (hair running down the photo); hair over the head's
// picture and hanging below it.
ReferenceView stripedHeadView(int side, int32_t size) {
    ReferenceView view;
    view.camera = headCamera(side, size);
    view.image = test::stripedImage(size, size, 5.0f);
    view.mask = test::filledImage(size, size, 1, 0.0f);
    // Half the width of the hair patch: the head's radius in pixels plus a margin of 6. At size
    // 160 this is 25 + 6 = 31 around centre 80, so columns 49 to 110 are hair.
    const int32_t c = size / 2, r = int32_t(size * 0.8 / 5.0) + 6;
    // The patch hangs three radii below the centre, which passes the bottom edge at the sizes used
    // here (80 + 93 = 173 at size 160), so the end row must be clamped or the writes would leave
    // the mask.
    for (int32_t y = c - r; y < std::min(c + 3 * r, size); ++y)
        for (int32_t x = c - r; x < c + r; ++x) view.mask.pixels[std::size_t(y * size + x)] = 1.0f;
    return view;
}

// Low counts keep the runs short. Cropping is off so that the kept crop can be compared with the
// whole picture.
ReferenceGuideSettings quick() {
    ReferenceGuideSettings s;
    s.orientations = 8;
    s.scales = 2;
    s.guide_count = 40;
    s.shell_resolution = 24;
    s.crop_to_subject = false;
    return s;
}

// An empty string means nothing was thrown. Only invalid_argument is turned into text; another
// exception type escapes and fails the test.
std::string errorOf(const ScalpMesh& scalp, const std::vector<ReferenceView>& views, const ReferenceGuideSettings& s) {
    try {
        guidesFromReference(scalp, views, s);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(GuidesFromReference, GrowsDescendingGuidesOnASphereHead) {
    const ScalpMesh head = test::sphereScalp(1.0f, 16, 32);
    ReferenceGuideSettings settings = quick();
    settings.symmetry = ReferenceSymmetry::None;
    const ReferenceGuideResult result =
        guidesFromReference(head, {stripedHeadView(0, 160), stripedHeadView(1, 160)}, settings);
    EXPECT_EQ(result.symmetry, ReferenceSymmetry::None);
    // Without symmetry no root is thinned away, so the number tried is exactly the guide_count of
    // quick().
    EXPECT_EQ(result.roots_tried, 40);
    ASSERT_GT(result.guides.size(), 5u);
    const std::set<std::string> stops = {"length", "mask", "unseen", "shell", "scalp"};
    int descending = 0;
    for (const ReferenceGuide& g : result.guides) {
        ASSERT_EQ(g.points.size(), 16u);
        // The sphere is made of flat triangles, so a root inside one lies slightly under radius 1;
        // hence the wide tolerance.
        EXPECT_NEAR(g.points[0].length(), 1.0f, 0.02f);  // rooted on the scalp
        EXPECT_EQ(g.points[0], head.positionAt(g.root));
        EXPECT_TRUE(stops.count(g.stop)) << g.stop;
        EXPECT_EQ(g.mirror_of, -1);
        EXPECT_GE(g.confidence, 0.0f);
        EXPECT_LE(g.confidence, 1.0f);
        // The stripes and the hair patch both run down the photo, so a guide's tip should end
        // lower than its root. A quarter of the guides may fail this, as growth near the crown or
        // the outline is less certain.
        if (g.points.back().y < g.points[0].y) ++descending;
    }
    EXPECT_GT(descending, int(result.guides.size() * 3 / 4));
    // A tried root ends in exactly one place: as a guide, or in one of the three rejection counts.
    // A new way to drop a root needs its own count, or this sum falls short.
    EXPECT_EQ(int(result.guides.size()) + result.roots_short + result.roots_unseen + result.roots_bald,
              result.roots_tried);
    EXPECT_GT(result.step, 0.0f);
    // The settings leave scalp_offset unset, so the result reports the fallback of 0.004 of the
    // scalp's diagonal.
    EXPECT_FLOAT_EQ(result.scalp_offset, 0.004f * scalpDiagonal(head));
    EXPECT_GT(result.shell_fill, 0.0f);
    EXPECT_LT(result.shell_fill, 1.0f);
    EXPECT_EQ(result.scalp_coverage.size(), head.points.size());
    EXPECT_TRUE(result.look.measured);
    EXPECT_GT(result.look.coverage, 0.0f);
    EXPECT_GT(result.seconds, 0.0);
    EXPECT_TRUE(result.kept_fields.empty());

    // X symmetry: every copy follows its source and mirrors it.
    settings.symmetry = ReferenceSymmetry::X;
    settings.keep_fields = true;
    const ReferenceGuideResult mirrored =
        guidesFromReference(head, {stripedHeadView(0, 160), stripedHeadView(1, 160)}, settings);
    EXPECT_EQ(mirrored.symmetry, ReferenceSymmetry::X);
    // Roots on one side are dropped before growing and replaced by mirrored copies, so fewer than
    // the 40 requested are tried.
    EXPECT_LT(mirrored.roots_tried, 40);
    int copies = 0;
    for (std::size_t i = 0; i < mirrored.guides.size(); ++i) {
        const ReferenceGuide& g = mirrored.guides[i];
        if (g.mirror_of < 0) continue;
        ++copies;
        // A copy sits directly after its source in the list, so its mirror_of is its own index
        // minus one. This also makes the i - 1 access below valid, since the index cannot be
        // negative once this has passed.
        ASSERT_EQ(g.mirror_of, int32_t(i) - 1);
        const ReferenceGuide& source = mirrored.guides[i - 1];
        EXPECT_NEAR(g.points[5].x, -source.points[5].x, 1e-5f);
        EXPECT_EQ(g.stop, source.stop);
    }
    EXPECT_GT(copies, 0);
    EXPECT_EQ(mirrored.kept_fields.size(), 2u);
    // With cropping off the kept crop is the full 160 by 160 picture.
    EXPECT_EQ(mirrored.kept_crops[0], (std::array<int32_t, 4>{{0, 0, 160, 160}}));
}

TEST(GuidesFromReference, OneThreadAndAllGiveTheSameBits) {
    const ScalpMesh head = test::sphereScalp(1.0f, 12, 24);
    ReferenceGuideSettings settings = quick();
    settings.guide_count = 24;
    settings.symmetry = ReferenceSymmetry::X;
    const std::vector<ReferenceView> views = {stripedHeadView(0, 128), stripedHeadView(1, 128)};
    // The thread count is shared by the whole process, so the earlier value is read first and put
    // back after both runs; otherwise later tests would run with a changed count.
    const std::size_t before = threadCount();
    setThreadCount(1);
    const ReferenceGuideResult one = guidesFromReference(head, views, settings);
    setThreadCount(0);
    const ReferenceGuideResult all = guidesFromReference(head, views, settings);
    setThreadCount(before);
    ASSERT_EQ(one.guides.size(), all.guides.size());
    // Two empty results would compare equal and prove nothing.
    ASSERT_GT(one.guides.size(), 0u);
    for (std::size_t i = 0; i < one.guides.size(); ++i) {
        EXPECT_EQ(one.guides[i].points, all.guides[i].points) << i;
        EXPECT_EQ(one.guides[i].stop, all.guides[i].stop);
        // Comparing bytes is stricter than ==: it tells 0 from -0, and it accepts a NaN only with
        // the same bits.
        EXPECT_EQ(std::memcmp(&one.guides[i].confidence, &all.guides[i].confidence, sizeof(float)), 0);
    }
    EXPECT_EQ(one.scalp_coverage, all.scalp_coverage);
    EXPECT_EQ(one.shell_fill, all.shell_fill);
    EXPECT_EQ(one.look.appearance, all.look.appearance);
    EXPECT_EQ(one.look.melanin, all.look.melanin);
    EXPECT_EQ(one.roots_short, all.roots_short);
}

TEST(GuidesFromReference, RefusesBadInputBeforeTheViews) {
    const ScalpMesh head = test::sphereScalp(1.0f, 6, 8);
    // The default view is itself invalid, so seeing another message proves that the scalp and
    // settings are checked first. The last expectation, with good settings, shows the view's own
    // error.
    const std::vector<ReferenceView> views = {ReferenceView()};  // would fail preparing
    EXPECT_EQ(errorOf(ScalpMesh({{0, 0, 0}}, {}), views, quick()), "guidesFromReference: the scalp has no triangles");
    EXPECT_EQ(errorOf(head, {}, quick()), "guidesFromReference: no views");
    // Has a triangle, so it passes the first check, but its three corners coincide and its
    // diagonal is 0.
    const ScalpMesh point({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{{0, 1, 2}}});
    EXPECT_EQ(errorOf(point, views, quick()), "guidesFromReference: the scalp has no size");
    ReferenceGuideSettings s = quick();
    s.max_length = std::numeric_limits<float>::infinity();
    EXPECT_EQ(errorOf(head, views, s), "guidesFromReference: 'max_length' is not a finite number");
    s = quick();
    s.step = std::nanf("");
    EXPECT_EQ(errorOf(head, views, s), "guidesFromReference: 'step' is not a finite number");
    s = quick();
    // A negative infinity would slip through a check that only looked for values above zero, so
    // finiteness has to be tested on its own.
    s.scalp_offset = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(errorOf(head, views, s), "guidesFromReference: 'scalp_offset' is not a finite number");
    EXPECT_EQ(errorOf(head, views, quick()), "guidesFromReference: a view has no image, mask or field");
}

// Counts below their range are taken, not refused: no roots to sample gives
// an empty run, and fewer than three points a guide of its two ends.
TEST(GuidesFromReference, CountsBelowTheirRangeGiveNoRootsOrTwoPointGuides) {
    const ScalpMesh head = test::sphereScalp(1.0f, 12, 24);
    const std::vector<ReferenceView> views = {stripedHeadView(0, 96)};
    ReferenceGuideSettings s = quick();
    s.guide_count = 12;
    s.symmetry = ReferenceSymmetry::None;
    // The lowest int32_t is included because negating it or subtracting from it overflows; the
    // count has to be clamped before such arithmetic.
    for (int32_t points : {2, 1, 0, -7, std::numeric_limits<int32_t>::min()}) {
        s.points = points;
        const ReferenceGuideResult r = guidesFromReference(head, views, s);
        ASSERT_FALSE(r.guides.empty()) << points;
        for (const ReferenceGuide& g : r.guides) {
            ASSERT_EQ(g.points.size(), 2u) << points;
            EXPECT_EQ(g.points[0], head.positionAt(g.root));
        }
    }
    // Back to a normal point count, so that only guide_count is out of range below.
    s.points = 16;
    for (ReferenceSymmetry symmetry : {ReferenceSymmetry::None, ReferenceSymmetry::X, ReferenceSymmetry::Auto})
        for (int32_t count : {0, -5, std::numeric_limits<int32_t>::min()}) {
            s.symmetry = symmetry;
            s.guide_count = count;
            const ReferenceGuideResult r = guidesFromReference(head, views, s);
            EXPECT_EQ(r.roots_tried, 0) << count;
            EXPECT_TRUE(r.guides.empty()) << count;
            EXPECT_EQ(r.roots_short + r.roots_unseen + r.roots_bald, 0) << count;
            // Coverage belongs to the scalp's vertices, not to the roots, so it is filled even
            // when nothing is grown.
            EXPECT_EQ(r.scalp_coverage.size(), head.points.size()) << count;
        }
}

TEST(GuidesFromReference, ATinyStepReturnsAtOnceWithShortGrowths) {
    const ScalpMesh head = test::sphereScalp(1.0f, 8, 16);
    ReferenceGuideSettings s = quick();
    // Added to a coordinate near 1, this step is lost in float rounding. A loop that counted on
    // length alone to end would need about 10^30 steps.
    s.step = 1e-30f;
    s.guide_count = 6;
    s.symmetry = ReferenceSymmetry::None;
    const ReferenceGuideResult r = guidesFromReference(head, {stripedHeadView(0, 96)}, s);
    // Nothing but the offset and the skin's push-out moves them before they stall.
    EXPECT_EQ(int(r.guides.size()) + r.roots_short + r.roots_unseen + r.roots_bald, r.roots_tried);
    // At least one root must be seen by the view, or the run would never reach the growing stage.
    EXPECT_GT(r.roots_tried - r.roots_unseen, 0);
    for (const ReferenceGuide& g : r.guides) {
        EXPECT_EQ(g.stop, "scalp");
        EXPECT_LT(polylineLength(g.points.data(), g.points.size()), 2.0f * r.scalp_offset);
    }
}

TEST(GuidesFromReference, LengthAndPriorRules) {
    ReferenceGuideSettings s;
    s.max_length = -2.0f;
    // A negative max_length is a multiple of the rim length, the third argument: 2 × 0.1 = 0.2.
    EXPECT_FLOAT_EQ(referenceMaxLength(s, 1.0f, 0.1f, 0.0f), 0.2f);
    // No rim: from the reach; head / 7 above 1.2 reach doubles it.
    EXPECT_FLOAT_EQ(referenceMaxLength(s, 1.0f, 0.0f, 0.05f), 0.1f);
    EXPECT_TRUE(referenceShortHair(1.0f, 0.1f));
    EXPECT_FLOAT_EQ(referenceMaxLength(s, 1.0f, 0.0f, 0.5f), 0.6f);  // × 1.2
    EXPECT_FLOAT_EQ(referenceMaxLength(s, 1.0f, 0.0f, 2.0f), 1.0f);  // never past the head
    // A tiny reach does not give a tiny length: 0.02 is the floor for a head of size 1.
    EXPECT_FLOAT_EQ(referenceMaxLength(s, 1.0f, 0.0f, 0.001f), 0.02f);
    // With neither rim nor reach to measure, the head size itself is used.
    EXPECT_FLOAT_EQ(referenceMaxLength(s, 1.0f, 0.0f, 0.0f), 1.0f);
    s.max_length = 0.7f;
    // A positive max_length is taken as it stands, whatever the rim and reach say.
    EXPECT_FLOAT_EQ(referenceMaxLength(s, 1.0f, 0.1f, 0.05f), 0.7f);
    EXPECT_FALSE(referenceShortHair(1.0f, 0.7f));
}

TEST(GuidesFromReference, PolylineFinishing) {
    const std::vector<Vec3f> line = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 1, 0), Vec3f(3, 0, 0), Vec3f(4, 0, 0)};
    const std::vector<Vec3f> smooth = smoothPolyline(line, 1);
    EXPECT_EQ(smooth[0], line[0]);
    // The second point stays put like the two ends, which keeps the direction in which the guide
    // leaves the root. Smoothed, its y would have been 0.25.
    EXPECT_EQ(smooth[1], line[1]);
    EXPECT_EQ(smooth[4], line[4]);
    EXPECT_EQ(smooth[2], Vec3f(2, 0.5f, 0));
    // Weights are 1/4, 1/2, 1/4 over the values from before the pass: 0.25 × 1 = 0.25. Using the
    // neighbour's new value 0.5 would give 0.125.
    EXPECT_EQ(smooth[3], Vec3f(3, 0.25f, 0));
    // With three points the first two and the last are fixed, so no number of passes moves
    // anything.
    EXPECT_EQ(smoothPolyline({Vec3f(0, 0, 0), Vec3f(1, 5, 0), Vec3f(2, 0, 0)}, 3)[1], Vec3f(1, 5, 0));
    // The first segment uses up length 1, so the cut falls halfway along the second one, at x = 2.
    const std::vector<Vec3f> trimmed = trimPolyline({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(3, 0, 0)}, 2.0f);
    ASSERT_EQ(trimmed.size(), 3u);
    EXPECT_EQ(trimmed[2], Vec3f(2, 0, 0));
}

}  // namespace
}  // namespace quorvane
