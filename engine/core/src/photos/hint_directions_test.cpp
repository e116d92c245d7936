#include "hint_directions.h"
#include "reference_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane {
namespace {

PreparedView preparedOf(int32_t w, int32_t h) {
    PreparedView view;
    view.width = w;
    view.height = h;
    view.field = test::uniformField(w, h);
    return view;
}

TEST(HintDirections, StrokeSamples) {
    ReferenceView view;
    view.hints.push_back({{{{2.0f, 3.0f}}, {{2.0f, 7.0f}}}, true});
    view.hints.push_back({{{{5.0f, 5.0f}}}, true});                  // one point
    view.hints.push_back({{{{5.0f, 5.0f}}, {{5.0f, 5.0f}}}, true});  // all equal
    view.hints.push_back({{{{0.0f, 0.0f}}, {{1.0f, 0.0f}}}, false});
    const std::vector<HintSample> samples = hintSamples(view, 2.0f, 40, 40);
    // 8 pixels long at scale 2: eight samples at the centres of eight steps, then one.
    ASSERT_EQ(samples.size(), 10u);
    EXPECT_FLOAT_EQ(samples[0].x, 4.0f);
    EXPECT_FLOAT_EQ(samples[0].y, 6.5f);
    EXPECT_FLOAT_EQ(samples[7].y, 13.5f);
    EXPECT_FLOAT_EQ(samples[0].dy, 1.0f);
    EXPECT_EQ(samples[0].directed, 1);
    EXPECT_EQ(samples[9].directed, 0);
    EXPECT_FLOAT_EQ(samples[9].dx, 1.0f);
}

TEST(HintDirections, PaintedImageGivesADirectionFromDarkToLight) {
    ReferenceView view;
    // A vertical band painted dark at the top and light at the bottom.
    view.hintImage = test::filledImage(20, 20, 4, 0.0f);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 8; x < 11; ++x) {
            for (int c = 0; c < 3; ++c) view.hintImage.pixels[view.hintImage.index(x, y, c)] = y / 19.0f;
            view.hintImage.pixels[view.hintImage.index(x, y, 3)] = 1.0f;
        }
    const std::vector<HintSample> samples = hintSamples(view, 1.0f, 20, 20);
    ASSERT_EQ(samples.size(), 60u);
    const HintSample& mid = samples[30 + 1];  // row 10, x 9
    EXPECT_FLOAT_EQ(mid.x, 9.5f);
    EXPECT_EQ(mid.directed, 1);
    EXPECT_NEAR(mid.dy, 1.0f, 1e-6f);

    // Three channels, or no alpha, make no samples; so does a lone painted pixel.
    ReferenceView three;
    three.hintImage = test::filledImage(20, 20, 3, 1.0f);
    EXPECT_TRUE(hintSamples(three, 1.0f, 20, 20).empty());
    ReferenceView clear;
    clear.hintImage = test::filledImage(20, 20, 4, 0.0f);
    EXPECT_TRUE(hintSamples(clear, 1.0f, 20, 20).empty());
    clear.hintImage.pixels[clear.hintImage.index(5, 5, 3)] = 1.0f;
    clear.hintImage.pixels[clear.hintImage.index(6, 5, 3)] = 1.0f;
    EXPECT_TRUE(hintSamples(clear, 1.0f, 20, 20).empty());

    // A flat painted band has no trend: undirected.
    ReferenceView flat = view;
    for (int32_t y = 0; y < 20; ++y)
        for (int c = 0; c < 3; ++c) flat.hintImage.pixels[flat.hintImage.index(9, y, c)] = 0.5f;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x : {8, 10})
            for (int c = 0; c < 3; ++c) flat.hintImage.pixels[flat.hintImage.index(x, y, c)] = 0.5f;
    for (const HintSample& s : hintSamples(flat, 1.0f, 20, 20)) EXPECT_EQ(s.directed, 0);
}

TEST(HintDirections, BendTheFieldAndMapTheWay) {
    PreparedView view = preparedOf(32, 32);
    const std::shared_ptr<const OrientationField> original = view.field;
    // A directed hint along +v at the centre.
    applyHints(view, {{16.5f, 16.5f, 0.0f, 1.0f, 1}}, 4.0f, 2.0f);
    ASSERT_NE(view.field, original);
    EXPECT_FLOAT_EQ(original->vectors[2 * (16 * 32 + 16)], 1.0f);  // the caller's field is untouched
    // At the sample, line weight 1 over b = 2 gives a half blend of (−1, 0) into (1, 0).
    EXPECT_NEAR(view.field->vectors[2 * (16 * 32 + 16)], 0.0f, 1e-6f);
    EXPECT_EQ(view.field->angle, original->angle);
    ASSERT_EQ(view.hintDirections.size(), 3u * 32 * 32);
    const float* at = &view.hintDirections[3 * (16 * 32 + 16)];
    EXPECT_FLOAT_EQ(at[0], 0.0f);
    EXPECT_FLOAT_EQ(at[1], 1.0f);
    EXPECT_FLOAT_EQ(at[2], 0.25f);                    // weight 1 over a = 4, then all one way
    EXPECT_EQ(view.hintDirections[3 * 2 + 2], 0.0f);  // far corner

    // Undirected hints bend the field and leave the map zero.
    PreparedView line = preparedOf(32, 32);
    applyHints(line, {{16.5f, 16.5f, 0.0f, 1.0f, 0}}, 4.0f, 2.0f);
    for (float v : line.hintDirections) ASSERT_EQ(v, 0.0f);
    EXPECT_NEAR(line.field->vectors[2 * (16 * 32 + 16)], 0.0f, 1e-6f);

    // Opposite ways at one place cancel.
    PreparedView both = preparedOf(32, 32);
    applyHints(both, {{16.5f, 16.5f, 0.0f, 1.0f, 1}, {16.5f, 16.5f, 0.0f, -1.0f, 1}}, 4.0f, 2.0f);
    EXPECT_EQ(both.hintDirections[3 * (16 * 32 + 16) + 2], 0.0f);

    // Without samples nothing changes; a field of another size is not bent.
    PreparedView untouched = preparedOf(32, 32);
    applyHints(untouched, {}, 4.0f, 2.0f);
    EXPECT_TRUE(untouched.hintDirections.empty());
    PreparedView other = preparedOf(32, 32);
    other.field = test::uniformField(16, 16);
    const std::shared_ptr<const OrientationField> small = other.field;
    applyHints(other, {{16.5f, 16.5f, 0.0f, 1.0f, 1}}, 4.0f, 2.0f);
    EXPECT_EQ(other.field, small);
    EXPECT_EQ(other.hintDirections.size(), 3u * 32 * 32);
}

}  // namespace
}  // namespace quorvane
