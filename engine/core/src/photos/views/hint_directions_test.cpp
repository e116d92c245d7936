#include "photos/views/hint_directions.h"
#include "photos/reference_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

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

// The spreading as first written: sample by sample over its whole window,
// into interleaved sums; what applyHints gives must match it bit for bit.
void plainHints(PreparedView& view, const std::vector<HintSample>& samples, float a, float b) {
    const int32_t w = view.width, h = view.height;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    std::vector<float> lineSum(2 * n, 0.0f), lineWeight(n, 0.0f), dirSum(2 * n, 0.0f), dirWeight(n, 0.0f);
    const int32_t e = hintWindow(a);
    for (const HintSample& s : samples) {
        if (!(std::fabs(s.x) < 1e9f) || !(std::fabs(s.y) < 1e9f)) continue;
        const int64_t X = int64_t(s.x), Y = int64_t(s.y);
        for (int64_t y = std::max<int64_t>(Y - e, 0); y <= std::min<int64_t>(Y + e, h - 1); ++y)
            for (int64_t x = std::max<int64_t>(X - e, 0); x <= std::min<int64_t>(X + e, w - 1); ++x) {
                const float rx = float(x) + 0.5f - s.x, ry = float(y) + 0.5f - s.y;
                const float r2 = rx * rx + ry * ry;
                const float m = std::exp(-r2 / 2.0f / (a * a));
                if (m < 0.001f) continue;
                const float k = std::exp(-r2 / 2.0f / (b * b));
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                lineSum[2 * i] += k * (s.dx * s.dx - s.dy * s.dy);
                lineSum[2 * i + 1] += k * (2.0f * s.dx * s.dy);
                lineWeight[i] += k;
                if (s.directed) {
                    dirSum[2 * i] += m * s.dx;
                    dirSum[2 * i + 1] += m * s.dy;
                    dirWeight[i] += m;
                }
            }
    }
    auto hinted = std::make_shared<OrientationField>(*view.field);
    for (std::size_t i = 0; i < n; ++i) {
        const float lx = lineSum[2 * i], ly = lineSum[2 * i + 1];
        const float len = std::sqrt(lx * lx + ly * ly);
        if (!(lineWeight[i] > 1e-6f) || !(len > 1e-6f)) continue;
        const float wgt = std::min(lineWeight[i] / std::max(b, 1.0f), 1.0f);
        hinted->vectors[2 * i] = wgt * (lx / len) + (1.0f - wgt) * hinted->vectors[2 * i];
        hinted->vectors[2 * i + 1] = wgt * (ly / len) + (1.0f - wgt) * hinted->vectors[2 * i + 1];
    }
    view.field = std::move(hinted);
    view.hintDirections.assign(3 * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float dx = dirSum[2 * i], dy = dirSum[2 * i + 1];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (!(len > 1e-6f)) continue;
        view.hintDirections[3 * i] = dx / len;
        view.hintDirections[3 * i + 1] = dy / len;
        view.hintDirections[3 * i + 2] =
            std::min(dirWeight[i] / std::max(a, 1.0f), 1.0f) * std::min(len / std::max(dirWeight[i], 1e-6f), 1.0f);
    }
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

// Twenty thousand segments back and forth across the image, their windows as
// wide as the image's diagonal lets them be, are refused before a sample is
// made; the same stroke with fewer turns is walked.
TEST(HintDirections, StrokesWithTooManySamplesNearTheImageAreRefused) {
    const int32_t w = 640, h = 480;
    const float radius = hintRadiusLimit(w, h);
    ReferenceView view;
    HintStroke stroke;
    stroke.directed = true;
    for (int i = 0; i < 20001; ++i) stroke.points.push_back({{i % 2 ? 4e6f : -4e6f, 0.5f * float(h)}});
    view.hints.push_back(stroke);
    try {
        hintSamples(view, 1.0f, w, h, radius);
        ADD_FAILURE() << "the strokes were walked";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "guidesFromReference: the hint strokes make more than 16777216 samples near "
                  "the image; draw fewer or shorter strokes");
    }
    view.hints[0].points.resize(201);
    const std::vector<HintSample> samples = hintSamples(view, 1.0f, w, h, radius);
    EXPECT_GT(samples.size(), 200u * std::size_t(w));
    EXPECT_LE(samples.size(), 200u * (std::size_t(w) + 2 * std::size_t(hintWindow(radius)) + 16));
}

// Stroke samples, painted pixels, samples at pixel centres, between them,
// off the image and with directions that are not finite, in order and in
// none, over images of one block and of several, with windows from none to
// past the image: the sums come out as the plain sample-by-sample walk
// makes them.
TEST(HintDirections, SpreadingMatchesTheSampleBySampleWalk) {
    struct Case {
        int32_t w, h;
        float a, b;
    };
    const Case cases[] = {
        {40, 30, 3.0f, 1.5f},     {150, 90, 6.0f, 2.0f},  {1100, 21, 5.0f, 2.0f}, {130, 70, 40.0f, 12.0f},
        {70, 140, 1000.0f, 0.3f}, {17, 9, 0.0f, 2.0f},    {33, 65, -5.0f, 3.0f},  {65, 65, 2.0f, 0.0f},
        {1, 1, 4.0f, 2.0f},       {200, 3, 0.4f, 300.0f}, {96, 80, 1e30f, 1e30f},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Case& c : cases) {
        // Strokes up, down, across and back, then painted pixels in row
        // order, then samples in no order at all.
        const float W = float(c.w), H = float(c.h);
        ReferenceView strokes;
        strokes.hints.push_back({{{{0.1f * W, 0.9f * H}}, {{0.8f * W, -0.2f * H}}, {{0.3f * W, 1.3f * H}}}, true});
        strokes.hints.push_back({{{{-0.5f * W, 0.5f * H}}, {{1.5f * W, 0.45f * H}}}, false});
        strokes.hints.push_back({{{{0.7f * W, 0.0f}}, {{0.7f * W, H}}, {{0.2f * W, 0.1f * H}}}, true});
        std::vector<HintSample> samples = hintSamples(strokes, 1.0f, c.w, c.h, c.a);
        for (int32_t y = 0; y < c.h; y += 2)
            for (int32_t x = y % 3; x < c.w; x += 3)
                samples.push_back({float(x) + 0.5f, float(y) + 0.5f, 0.6f, -0.8f, uint8_t((x + y) % 2)});
        for (int i = 0; i < 300; ++i) {
            const float angle = unit(rng) * 6.2831853f;
            HintSample s{0.0f, 0.0f, std::cos(angle), std::sin(angle), uint8_t(unit(rng) < 0.6f ? 1 : 0)};
            switch (i % 4) {
                case 0:  // a painted pixel
                case 1:
                    s.x = std::floor(unit(rng) * float(c.w)) + 0.5f;
                    s.y = std::floor(unit(rng) * float(c.h)) + 0.5f;
                    break;
                case 2:  // along a stroke
                    s.x = unit(rng) * float(c.w + 40) - 20.0f;
                    s.y = unit(rng) * float(c.h + 40) - 20.0f;
                    break;
                default:  // a pixel centre off the image
                    s.x = std::floor(unit(rng) * float(c.w + 20)) - 10.0f + 0.5f;
                    s.y = std::floor(unit(rng) * float(c.h + 20)) - 10.0f + 0.5f;
            }
            if (i % 97 == 5) s.dx = std::nanf("");
            if (i % 89 == 3) s.dy = 1e30f;
            samples.push_back(s);
        }
        PreparedView fast = preparedOf(c.w, c.h), plain = preparedOf(c.w, c.h);
        applyHints(fast, samples, c.a, c.b);
        plainHints(plain, samples, c.a, c.b);
        EXPECT_TRUE(sameBits(fast.field->vectors, plain.field->vectors)) << c.w << " x " << c.h << " a " << c.a;
        EXPECT_TRUE(sameBits(fast.hintDirections, plain.hintDirections)) << c.w << " x " << c.h << " a " << c.a;
    }
}

// A fully painted 768-pixel image spread over windows as wide as the image
// would take hours; it is refused before any work, the view left as it was.
TEST(HintDirections, SpreadingPastTheWorkLimitIsRefusedBeforeStarting) {
    const int32_t side = 768;
    std::vector<HintSample> painted;
    painted.reserve(std::size_t(side) * side);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) painted.push_back({float(x) + 0.5f, float(y) + 0.5f, 0.6f, 0.8f, 1});
    for (const float radius : {0.5f * side, 1e6f * 0.5f * side, hintRadiusLimit(side, side)}) {
        PreparedView view = preparedOf(side, side);
        const std::shared_ptr<const OrientationField> original = view.field;
        try {
            applyHints(view, painted, radius, 0.025f * 0.5f * side);
            ADD_FAILURE() << "radius " << radius << " was spread";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "guidesFromReference: 'hint_radius' spreads 589824 hint samples over too "
                      "many pixels; lower 'hint_radius' or paint fewer hints");
        }
        EXPECT_EQ(view.field, original);
        EXPECT_TRUE(view.hintDirections.empty());
    }
}

}  // namespace
}  // namespace quorvane
