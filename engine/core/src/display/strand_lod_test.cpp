/*
 * Checks strand level of detail, from planning through applying, and the limits on pulling overlay
 * points toward the camera. The strand cases use a camera at the origin looking along -z and small
 * hand-made sets, so that the expected verdicts can be worked out from the coordinates. The
 * overlay case places a plate above a point and varies the pull length, the point count and the
 * occluders.
 */
#include "display_test_scene.h"

#include <quorvane/display/display.h>
#include <quorvane/display/strand_lod.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {
namespace {

// count strands spread along -z from the origin camera, `spacing` apart.
std::shared_ptr<StrandSet> rowAway(std::size_t count, float spacing, float start = 1.0f) {
    auto s = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        const float z = -(start + spacing * static_cast<float>(i));
        // Ids start at 1000 so that they differ from the indices; a plan that stored ids would
        // fail the checks below.
        s->addStrand(1000 + i, {Vec3f(0, 0, z), Vec3f(0, 0.1f, z)}, {0.01f, 0.01f});
    }
    return s;
}

TEST(StrandLod, EverythingOffKeepsEveryStrand) {
    const auto s = rowAway(50, 1.0f);
    const LodPlan plan = planLod(*s, LodCamera(), LodSettings(), nullptr);
    EXPECT_EQ(plan.kept.size(), 50u);
    for (float w : plan.width_scale) EXPECT_EQ(w, 1.0f);
    EXPECT_EQ(plan.culled + plan.thinned + plan.backfacing, 0u);
    EXPECT_EQ(plan.kept[49], 49u);
}

TEST(StrandLod, ThinningWidthsAndMonotoneDensity) {
    // Past the far distance the blend is clamped, so the density is min_density itself and the
    // widths have one expected value.
    const auto s = rowAway(3000, 0.1f, 200.0f);  // all beyond far
    LodSettings set;
    set.distance = true;
    set.min_density = 0.1f;
    const LodPlan tenth = planLod(*s, LodCamera(), set, nullptr);
    EXPECT_EQ(tenth.kept.size() + tenth.thinned, 3000u);
    // About 300 strands should remain. The draws are hashes of fixed ids, so the share is the same
    // on each run and the tolerance only covers how evenly these ids spread.
    EXPECT_NEAR(static_cast<double>(tenth.kept.size()) / 3000.0, 0.1, 0.03);
    for (float w : tenth.width_scale) EXPECT_NEAR(w, 10.0f, 1e-4f);
    set.min_density = 0.05f;
    const LodPlan twentieth = planLod(*s, LodCamera(), set, nullptr);
    // 1 / 0.05 would be 20; the cap makes it exactly 10, hence the strict comparison.
    for (float w : twentieth.width_scale) EXPECT_EQ(w, 10.0f);  // limited
    // Kept at a lower density means kept at every higher one.
    for (uint64_t k : twentieth.kept)
        EXPECT_TRUE(std::binary_search(tenth.kept.begin(), tenth.kept.end(), k)) << k;
    // An exponent of 0 turns the width scale into 1 while thinning still goes on.
    set.width_compensation = 0.0f;
    for (float w : planLod(*s, LodCamera(), set, nullptr).width_scale) EXPECT_EQ(w, 1.0f);
    set.min_density = 1.0f;
    EXPECT_EQ(planLod(*s, LodCamera(), set, nullptr).kept.size(), 3000u);
    // Draws are at least 0 and are dropped when equal to the density, so density 0 leaves nothing,
    // just as density 1 above drops nothing.
    set.min_density = 0.0f;
    EXPECT_EQ(planLod(*s, LodCamera(), set, nullptr).kept.size(), 0u);

    // Distance thinning is switched off for an orthographic camera, even though the setting is
    // still on and the strands are far away.
    LodCamera ortho;
    ortho.orthographic = true;
    set.min_density = 0.1f;
    const LodPlan flat = planLod(*s, ortho, set, nullptr);
    EXPECT_EQ(flat.kept.size(), 3000u);
    EXPECT_EQ(flat.thinned, 0u);
}

TEST(StrandLod, FrustumMarginAndBackfacing) {
    auto s = std::make_shared<StrandSet>();
    // Depth 10: the half width of view is 4.14, 4.968 with the margin.
    s->addStrand(1, {Vec3f(4.5f, 0, -10), Vec3f(4.5f, 0, -10.1f)});
    // 5.5 is past the widened 4.968, so both points are outside and this is the one strand culled.
    s->addStrand(2, {Vec3f(5.5f, 0, -10), Vec3f(5.5f, 0, -10.1f)});
    s->addStrand(3, {Vec3f(0, 0, 5), Vec3f(0, 0, -5)});  // root behind, tip in view
    LodSettings set;
    set.frustum = true;
    const LodPlan plan = planLod(*s, LodCamera(), set, nullptr);
    // The plan holds indices, not ids: 0 and 2 are the strands with ids 1 and 3.
    EXPECT_EQ(plan.kept, (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(plan.culled, 1u);

    auto b = std::make_shared<StrandSet>();
    b->addStrand(1, {Vec3f(0, 0, -5), Vec3f(0, 0, -4)});    // faces the camera
    b->addStrand(2, {Vec3f(0, 0, -5), Vec3f(0, 0, -6)});    // faces away
    b->addStrand(3, {Vec3f(0, 0, -5), Vec3f(0, 0, -5)});    // all coincide: never backfacing
    // The direction is about (0, 1, -0.01) and the view direction is +z, so the dot product is
    // about -0.01.
    b->addStrand(4, {Vec3f(0, 0, -5), Vec3f(0, 0.1f, -5.001f)});  // just past the silhouette
    LodSettings back;
    back.backface = true;
    const LodPlan facing = planLod(*b, LodCamera(), back, nullptr);
    EXPECT_EQ(facing.kept, (std::vector<uint64_t>{0, 2, 3}));
    // The threshold becomes 0, and -0.01 is now below it, so the strand just past the silhouette
    // goes as well.
    back.backface_angle = 0.0f;
    EXPECT_EQ(planLod(*b, LodCamera(), back, nullptr).kept, (std::vector<uint64_t>{0, 2}));
    // The threshold becomes -1. Strand 2 has a dot product of exactly -1, which is not below it,
    // so even a strand pointing straight away is kept.
    back.backface_angle = 90.0f;
    EXPECT_EQ(planLod(*b, LodCamera(), back, nullptr).kept.size(), 4u);
}

TEST(StrandLod, OnePlanForEveryMotionKey) {
    const auto key0 = rowAway(400, 0.5f, 5.0f);
    // The copy has the same ids in the same order but moved points. Planned by itself it would
    // have other camera distances and could keep other strands, which would break the match
    // between keys.
    auto key1 = std::make_shared<StrandSet>(*key0);
    for (Vec3f& p : key1->mutablePositions()) p.y += 1.0f;
    LodSettings set;
    set.distance = true;
    set.near_distance = 10.0f;
    set.far_distance = 150.0f;
    const LodPlan plan = planLod(*key0, LodCamera(), set, nullptr);
    // Makes sure some strands are dropped; with a full plan the comparisons below would prove
    // little.
    ASSERT_LT(plan.kept.size(), 400u);
    const StrandSet a = applyLod(*key0, plan), b = applyLod(*key1, plan);
    EXPECT_EQ(a.ids(), b.ids());
    // Widths agree because the scales come from the shared plan, not from the positions of the key
    // they are applied to.
    EXPECT_EQ(a.widths(), b.widths());
    EXPECT_EQ(a.strandCount(), plan.kept.size());
    EXPECT_FLOAT_EQ(a.widths().back(), 0.01f * plan.width_scale.back());
    EXPECT_EQ(key0->widths()[0], 0.01f);  // the input is left as it was
}

TEST(StrandLod, ASettingThatIsNotFiniteCountsAsItsDefault) {
    auto s = rowAway(400, 0.5f, 5.0f);
    s->addStrand(5000, {Vec3f(50, 0, -10), Vec3f(50, 0.1f, -10)}, {0.01f, 0.01f});  // outside the view
    LodSettings on;
    on.distance = on.frustum = on.backface = true;
    // The reference run uses the defaults, so replacing one bad field by its default must give
    // exactly the same plan.
    const LodPlan expected = planLod(*s, LodCamera(), on, nullptr);
    // Both tests must have an effect here, or a bad distance or margin value could slip by. An
    // infinite margin, for instance, would let the strand at x = 50 into view.
    ASSERT_GT(expected.thinned, 0u);
    ASSERT_EQ(expected.culled, 1u);
    const float inf = std::numeric_limits<float>::infinity();
    for (auto field : {&LodSettings::near_distance, &LodSettings::far_distance, &LodSettings::min_density,
                       &LodSettings::width_compensation, &LodSettings::margin, &LodSettings::backface_angle})
        for (const float bad : {std::nanf(""), inf, -inf}) {
            LodSettings set = on;
            set.*field = bad;
            const LodPlan plan = planLod(*s, LodCamera(), set, nullptr);
            EXPECT_EQ(plan.kept, expected.kept) << bad;
            EXPECT_EQ(plan.width_scale, expected.width_scale) << bad;
            EXPECT_EQ(plan.culled, expected.culled) << bad;
            EXPECT_EQ(plan.thinned, expected.thinned) << bad;
            EXPECT_EQ(plan.backfacing, expected.backfacing) << bad;
        }
}

TEST(StrandLod, APlanOfOtherStrandsIsRefused) {
    const auto s = rowAway(4, 1.0f);
    LodPlan past;
    // Index 9 does not exist among 4 strands.
    past.kept = {0, 9};
    past.width_scale = {1.0f, 1.0f};
    LodPlan short_;
    short_.kept = {0, 1};
    // Two strands are kept but there is a scale for just one.
    short_.width_scale = {2.0f};
    for (const LodPlan* p : {&past, &short_}) {
        // Caught by hand so that the message can be compared; FAIL is reached only when nothing
        // was thrown.
        try {
            applyLod(*s, *p);
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "applyLod: the plan does not fit these strands");
        }
    }
}

TEST(OverlayPull, SharesBeforeAnOccluder) {
    const std::vector<Vec3f> points{Vec3f(0.5f, 0.0f, 0.5f), Vec3f(5.0f, 0.0f, 5.0f)};
    // A plate half the pull above the first point; the camera straight up.
    const auto plate = test::gridScalp(1, 1.0f, 0.5f);
    // The plate lies halfway along the first point's pull, so its share ends a little short of
    // 0.5. The second point's way to the camera misses the plate and keeps the full share of 1.
    const std::vector<float> shares = overlayPullLimits(points, Vec3f(0.5f, 10.0f, 0.5f), 1.0f, {plate});
    EXPECT_NEAR(shares[0], 0.4491f, 1e-5f);
    EXPECT_EQ(shares[1], 1.0f);
    EXPECT_EQ(overlayPullLimits(points, Vec3f(0.5f, 10.0f, 0.5f), 1.0f, {})[0], 1.0f);
    EXPECT_EQ(overlayPullLimits(points, Vec3f(0.5f, 10.0f, 0.5f), 0.4f, {plate})[0], 1.0f);  // beyond the pull
    // The plate is 0.5 away, which is 0.0005 of a pull of 1000, so it is too near the point to
    // count as an occluder.
    EXPECT_EQ(overlayPullLimits(points, Vec3f(0.5f, 10.0f, 0.5f), 1000.0f, {plate})[0], 1.0f);  // within 0.001 pull

    // With this many points, neighbours share one result. Even entries lie under the plate and odd
    // ones in the open, so entry 1 would get 1 if it were tested by itself.
    std::vector<Vec3f> many(80000, Vec3f(0.5f, 0.0f, 0.5f));
    for (std::size_t i = 1; i < many.size(); i += 2) many[i] = Vec3f(5.0f, 0.0f, 5.0f);
    const std::vector<float> paired = overlayPullLimits(many, Vec3f(0.5f, 10.0f, 0.5f), 1.0f, {plate});
    EXPECT_NEAR(paired[1], 0.4491f, 1e-5f);  // shares its pair's first point

    DisplayGeometry g;
    g.positions = {0.5f, 0.0f, 0.5f};
    g.colors = {0.1f, 0.2f, 0.3f, 1.0f};
    const std::vector<float> limits = overlayPullLimitsForGeometry(g, Vec3f(0.5f, 10.0f, 0.5f), 1.0f, {plate});
    float out[4];
    // Colour passes through unchanged; the source alpha is 1, so the resulting alpha equals the
    // share.
    colorsWithVertexAlpha(g, limits, out);
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    EXPECT_NEAR(out[3], 0.4491f, 1e-5f);
}

}  // namespace
}  // namespace quorvane
