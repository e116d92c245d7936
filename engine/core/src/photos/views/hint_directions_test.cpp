#include "photos/views/hint_directions.h"
#include "photos/reference_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

PreparedView preparedOf(int32_t w, int32_t h) {
    PreparedView view;
    view.width = w;
    view.height = h;
    view.field = test::uniformField(w, h);
    return view;
}

// Every stroke sample as the stroke walks, with no regard to the image.
std::vector<HintSample> unclippedStrokeSamples(const ReferenceView& view, float scale) {
    std::vector<HintSample> samples;
    for (const HintStroke& stroke : view.hints)
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            const float px = stroke.points[i - 1][0] * scale, py = stroke.points[i - 1][1] * scale;
            const float dx = stroke.points[i][0] * scale - px, dy = stroke.points[i][1] * scale - py;
            const float g = std::sqrt(dx * dx + dy * dy);
            if (!(g >= 1e-6f)) continue;
            const int n = std::max(int(std::ceil(g)), 1);
            for (int j = 0; j < n; ++j) {
                const float t = (float(j) + 0.5f) / float(n);
                samples.push_back({px + t * dx, py + t * dy, dx / g, dy / g, uint8_t(stroke.directed ? 1 : 0)});
            }
        }
    return samples;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(HintDirections, StrokeSamples) {
    ReferenceView view;
    view.hints.push_back({{{{2.0f, 3.0f}}, {{2.0f, 7.0f}}}, true});
    view.hints.push_back({{{{5.0f, 5.0f}}}, true});                  // one point
    view.hints.push_back({{{{5.0f, 5.0f}}, {{5.0f, 5.0f}}}, true});  // all equal
    view.hints.push_back({{{{0.0f, 0.0f}}, {{1.0f, 0.0f}}}, false});
    const std::vector<HintSample> samples = hintSamples(view, 2.0f, 40, 40, 4.0f);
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
    const std::vector<HintSample> samples = hintSamples(view, 1.0f, 20, 20, 4.0f);
    ASSERT_EQ(samples.size(), 60u);
    const HintSample& mid = samples[30 + 1];  // row 10, x 9
    EXPECT_FLOAT_EQ(mid.x, 9.5f);
    EXPECT_EQ(mid.directed, 1);
    EXPECT_NEAR(mid.dy, 1.0f, 1e-6f);

    // Three channels, or no alpha, make no samples; so does a lone painted pixel.
    ReferenceView three;
    three.hintImage = test::filledImage(20, 20, 3, 1.0f);
    EXPECT_TRUE(hintSamples(three, 1.0f, 20, 20, 4.0f).empty());
    ReferenceView clear;
    clear.hintImage = test::filledImage(20, 20, 4, 0.0f);
    EXPECT_TRUE(hintSamples(clear, 1.0f, 20, 20, 4.0f).empty());
    clear.hintImage.pixels[clear.hintImage.index(5, 5, 3)] = 1.0f;
    clear.hintImage.pixels[clear.hintImage.index(6, 5, 3)] = 1.0f;
    EXPECT_TRUE(hintSamples(clear, 1.0f, 20, 20, 4.0f).empty());

    // A flat painted band has no trend: undirected.
    ReferenceView flat = view;
    for (int32_t y = 0; y < 20; ++y)
        for (int c = 0; c < 3; ++c) flat.hintImage.pixels[flat.hintImage.index(9, y, c)] = 0.5f;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x : {8, 10})
            for (int c = 0; c < 3; ++c) flat.hintImage.pixels[flat.hintImage.index(x, y, c)] = 0.5f;
    for (const HintSample& s : hintSamples(flat, 1.0f, 20, 20, 4.0f)) EXPECT_EQ(s.directed, 0);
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

// Strokes running far past the image bend the field and map the way as
// every one of their samples would, while only the samples that can reach
// the image are made.
TEST(HintDirections, StrokesOffTheImageGiveTheSameHints) {
    const int32_t w = 40, h = 30;
    const float radius = 3.0f, lineRadius = 1.5f;
    ReferenceView view;
    view.hints.push_back({{{{5.0f, 4.0f}}, {{30.0f, 20.0f}}, {{12.0f, 25.0f}}}, true});        // inside
    view.hints.push_back({{{{-300.0f, 10.0f}}, {{500.0f, 12.0f}}}, true});                     // across
    view.hints.push_back({{{{20.0f, 15.0f}}, {{20.0f, -4000.0f}}, {{-9.5f, -9.5f}}}, false});  // out and back
    view.hints.push_back({{{{-60.0f, -60.0f}}, {{100.0f, 90.0f}}}, true});                     // corner to corner
    view.hints.push_back({{{{-200.0f, 300.0f}}, {{400.0f, 300.0f}}}, true});                   // passes below
    const std::vector<HintSample> clipped = hintSamples(view, 1.0f, w, h, radius);
    const std::vector<HintSample> every = unclippedStrokeSamples(view, 1.0f);
    EXPECT_LT(clipped.size(), every.size() / 4);
    PreparedView a = preparedOf(w, h), b = preparedOf(w, h);
    applyHints(a, clipped, radius, lineRadius);
    applyHints(b, every, radius, lineRadius);
    EXPECT_TRUE(sameBits(a.field->vectors, b.field->vectors));
    EXPECT_TRUE(sameBits(a.hintDirections, b.hintDirections));
    EXPECT_NE(a.field->vectors, preparedOf(w, h).field->vectors);

    // A stroke wholly on the image keeps every sample, in order.
    ReferenceView inside;
    inside.hints.push_back(view.hints[0]);
    const std::vector<HintSample> kept = hintSamples(inside, 1.0f, w, h, radius);
    const std::vector<HintSample> all = unclippedStrokeSamples(inside, 1.0f);
    ASSERT_EQ(kept.size(), all.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(std::memcmp(&kept[i].x, &all[i].x, 4 * sizeof(float)), 0) << i;
        EXPECT_EQ(kept[i].directed, all[i].directed) << i;
    }
}

// A hundred points nine million pixels apart would walk nearly a billion
// samples; only those near the image are made.
TEST(HintDirections, AFarStrokeMakesSamplesOnlyNearTheImage) {
    const int32_t w = 64, h = 48;
    ReferenceView view;
    HintStroke stroke;
    stroke.directed = true;
    for (int i = 0; i < 100; ++i) stroke.points.push_back({{i % 2 ? 9e6f : 0.0f, 0.0f}});
    view.hints.push_back(stroke);
    const float radius = 4.0f;
    const std::vector<HintSample> samples = hintSamples(view, 1.0f, w, h, radius);
    const std::size_t reach = std::size_t(hintWindow(radius)) + 8;
    EXPECT_GT(samples.size(), 99u * std::size_t(w));
    EXPECT_LE(samples.size(), 99u * (std::size_t(w) + 2 * reach));
    PreparedView prepared = preparedOf(w, h);
    applyHints(prepared, samples, radius, 2.0f);
    EXPECT_GT(prepared.hintDirections[3 * 2 + 2], 0.0f);
}

}  // namespace
}  // namespace quorvane
