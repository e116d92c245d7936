/*
 * Checks the clump, stray and coverage measures and the small filters under them against drawn
 * patterns with known answers. The helpers build a uniform flow and one-channel images, and the
 * tests paint waves, thin lines or masks into them. Several tests run the same picture twice with
 * one input changed, such as the flow, the region or the mask, so a different result can be put
 * down to that input. The stray test also writes a picture to disk for viewing.
 */
#include <quorvane/photos/photo_measures.h>
#include <quorvane/image/png.h>

#include "photos/measures/measure_filters.h"
#include "photos/field/orientation_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace quorvane {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A flow of full strength along the given direction everywhere.
OrientationField uniformFlow(int w, int h, double theta) {
    // The vectors hold the cosine and sine of twice the angle, interleaved, so that directions
    // half a turn apart, which are the same line, get equal vectors.
    OrientationField f;
    f.width = w;
    f.height = h;
    const std::size_t n = std::size_t(w) * h;
    f.angle.assign(n, float(theta));
    f.confidence.assign(n, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        f.vectors.push_back(float(std::cos(2 * theta)));
        f.vectors.push_back(float(std::sin(2 * theta)));
    }
    return f;
}

RefImage image(int w, int h, float value) {
    RefImage im;
    im.width = w;
    im.height = h;
    im.channels = 1;
    im.pixels.assign(std::size_t(w) * h, value);
    return im;
}

// Rows are stored one after another. There is no bounds check, so x and y must lie inside the
// image.
float& px(RefImage& im, int x, int y) { return im.pixels[std::size_t(y) * im.width + x]; }

TEST(ClumpMeasures, ClumpsEveryTwelvePixels) {
    // Strands along +u; brightness gathers into clumps every 12 rows.
    RefImage lum = image(128, 128, 0.0f);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) px(lum, x, y) = float(0.3 + 0.2 * std::cos(2 * kPi * (y + 0.5) / 12.0));
    // The strands run along u and the brightness changes only down the rows, so a profile across
    // the flow sees the whole wave and its repeat is exactly 12 pixels.
    const OrientationField flow = uniformFlow(128, 128, 0.0);
    const ClumpMeasures m = measureClumps(lum, flow, RefImage{});
    EXPECT_GT(m.profiles, 0);
    EXPECT_EQ(m.spacing_px, 12.0f);
    EXPECT_GT(m.periodic_share, 0.9f);
    EXPECT_GT(m.clump_peak, 0.5f);
    EXPECT_GT(m.contrast, 0.1f);

    // Half length 32: a profile of 65 values unless the border cuts it.
    EXPECT_EQ(detail::clumpProfile(lum, flow, RefImage{}, 63, 63).size(), 65u);
    // At row 3 only 3 values fit on one side: 3 + 1 + 32 = 36.
    EXPECT_EQ(detail::clumpProfile(lum, flow, RefImage{}, 63, 3).size(), 36u);
}

TEST(ClumpMeasures, NothingToMeasure) {
    const RefImage flat = image(64, 64, 0.5f);
    const ClumpMeasures none = measureClumps(flat, uniformFlow(64, 64, 0.0), RefImage{});
    // Flat brightness: profiles counted, no repeat.
    EXPECT_GT(none.profiles, 0);
    EXPECT_EQ(none.periodic_share, 0.0f);
    EXPECT_EQ(none.spacing_px, 0.0f);
    OrientationField weak = uniformFlow(64, 64, 0.0);
    // Only the vectors shrink; the angles and confidences stay. Flat brightness gave profiles
    // above, so it is the vector length that rules the points out here.
    for (float& v : weak.vectors) v *= 0.05f;
    const ClumpMeasures noFlow = measureClumps(flat, weak, RefImage{});
    EXPECT_EQ(noFlow.profiles, 0);
    EXPECT_EQ(noFlow.contrast, 0.0f);
    // An image without pixels must give an empty result rather than be read.
    EXPECT_EQ(measureClumps(RefImage{}, weak, RefImage{}).profiles, 0);
}

TEST(MeasureFilters, ProfilesAndRepeats) {
    std::vector<float> line;
    // A pure line, offset 2 and slope 0.5, is its own least-squares fit, so nothing is left after
    // the subtraction.
    for (int i = 0; i < 50; ++i) line.push_back(2.0f + 0.5f * i);
    detrend(line);
    for (float v : line) EXPECT_NEAR(v, 0.0f, 1e-5f);
    std::vector<float> wave;
    for (int i = 0; i < 80; ++i) wave.push_back(float(std::sin(2 * kPi * i / 10.0)));
    // The wave repeats every 10 samples. At half that lag it is opposite in sign, so the first
    // real peak is at 10, beyond the minimum of 4.
    const std::pair<int32_t, float> peak = autocorrelationPeak(wave, 4);
    EXPECT_EQ(peak.first, 10);
    EXPECT_GT(peak.second, 0.8f);
    // A constant list never varies, so it has no repeat to report.
    EXPECT_EQ(autocorrelationPeak(std::vector<float>(30, 1.0f), 4).first, -1);
    std::vector<float> spike(21, 0.0f);
    spike[10] = 9.0f;
    // With sigma 1 the kernel reaches 3 places, so index 6, four away from the spike, stays
    // exactly 0. The spike is far from both ends, so no weight is clamped and the total of 9 is
    // kept.
    const std::vector<float> smooth = smoothProfile(spike, 1.0f);
    ASSERT_EQ(smooth.size(), 21u);
    float total = 0.0f;
    for (float v : smooth) total += v;
    EXPECT_NEAR(total, 9.0f, 1e-4f);
    EXPECT_EQ(smooth[6], 0.0f);
    EXPECT_NEAR(smooth[9], smooth[11], 1e-7f);
    EXPECT_EQ(medianOf({}), 0.0f);
    // Sorted this is 1, 2, 3, 5, and the element at 4 / 2 is 3: the upper middle, not the average
    // 2.5.
    EXPECT_EQ(medianOf({3, 1, 2, 5}), 3.0f);

    std::vector<uint8_t> dot(7 * 5, 0);
    dot[2 * 7 + 3] = 1;
    // Radius 1 is a 3 × 3 window, so the dot grows to 9 pixels without touching the edge, and
    // eroding by the same radius brings back the dot.
    const std::vector<uint8_t> grown = boxMorphology(dot, 7, 5, 1, true);
    int set = 0;
    for (uint8_t b : grown) set += b;
    EXPECT_EQ(set, 9);
    EXPECT_EQ(boxMorphology(grown, 7, 5, 1, false), dot);
    // Erosion is clipped at the edge, not padded with background.
    EXPECT_EQ(boxMorphology(std::vector<uint8_t>(35, 1), 7, 5, 2, false), std::vector<uint8_t>(35, 1));
}

TEST(MeasureFilters, CrossingIsMoreThanThirtyDegrees) {
    const float deg = float(kPi / 180.0);
    // Exactly 30° does not count as crossing; the limit itself belongs to the flow.
    EXPECT_FALSE(detail::crossesFlow(0.0f, 30.0f * deg));
    EXPECT_TRUE(detail::crossesFlow(0.0f, 31.0f * deg));
    // Lines have no sign: 149° is only 31° away from 0° the other way round. For the same reason a
    // half turn, in the last case, is no crossing at all.
    EXPECT_TRUE(detail::crossesFlow(0.0f, float(kPi) - 31.0f * deg));
    EXPECT_TRUE(detail::crossesFlow(1.0f, 1.0f + 31.0f * deg));
    EXPECT_FALSE(detail::crossesFlow(0.2f, 0.2f + float(kPi)));
}

// Hair in a square with a light backdrop and a thin dark line 5 pixels off
// its right side; with `ring` the hair also closes round the line's patch.
void strayScene(bool ring, RefImage& grey, RefImage& mask) {
    grey = image(128, 128, 0.8f);
    mask = image(128, 128, 0.0f);
    for (int y = 32; y < 96; ++y)
        for (int x = 32; x < 96; ++x) {
            px(mask, x, y) = 1.0f;
            px(grey, x, y) = 0.4f;
        }
    if (ring) {
        for (int y = 20; y < 108; ++y)
            for (int x = 20; x < 124; ++x) {
                // The hole spans columns 96 to 105 and rows 36 to 91, so the line at column 101,
                // rows 40 to 87, lies wholly inside it with hair all round.
                const bool hole = x >= 96 && x < 106 && y >= 36 && y < 92;
                if (!hole && !(x >= 32 && x < 96 && y >= 32 && y < 96)) {
                    px(mask, x, y) = 1.0f;
                    px(grey, x, y) = 0.4f;
                }
            }
    }
    for (int y = 40; y < 88; ++y) px(grey, 101, y) = 0.2f;
}

TEST(StrayMeasures, ThinLinesOutsideTheHair) {
    RefImage grey, mask;
    strayScene(false, grey, mask);
    // The flow is vertical, like the drawn line.
    const OrientationField flow = uniformFlow(128, 128, kPi / 2);
    std::vector<uint8_t> picture;
    const StrayMeasures open = measureStrays(grey, flow, mask, RefImage{}, &picture);
    // The square is 64 pixels wide, so its outline is around 256 pixels. The line is 48 long, and
    // the looser limits leave room for what is lost at corners and line ends.
    EXPECT_GT(open.outline_px, 200.0f);
    EXPECT_GE(open.stray_px, 40.0f);
    EXPECT_NEAR(open.stray_density, open.stray_px / open.outline_px, 0.0f);
    // Equals the backdrop's 0.8 less the hair's 0.4; the line itself differs from the backdrop by
    // 0.6.
    EXPECT_NEAR(open.contrast, 0.4f, 1e-5f);
    ASSERT_EQ(picture.size(), 128u * 128u * 3u);
    // Row 60, column 101 is on the line, at three bytes per pixel; the picture has to mark it in
    // the stray colour.
    const std::size_t linePixel = (60u * 128u + 101u) * 3u;
    EXPECT_EQ(picture[linePixel], 255);
    EXPECT_EQ(picture[linePixel + 1], 40);
    const std::string pictures = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/orientation_pictures";
    // The folder has to exist before the picture is written. The file is for viewing and nothing
    // is asserted about it.
    std::filesystem::create_directories(pictures);
    writePngFile(pictures + "/strays.png", 128, 128, 3, picture);

    // A region that leaves the line out finds no strays.
    RefImage region = image(128, 128, 1.0f);
    for (int y = 0; y < 128; ++y)
        for (int x = 98; x < 128; ++x) px(region, x, y) = 0.0f;
    // The line's column 101 lies in the part set to 0, while image and mask are unchanged, so the
    // region alone removes it.
    EXPECT_EQ(measureStrays(grey, flow, mask, region).stray_px, 0.0f);

    strayScene(true, grey, mask);
    const StrayMeasures enclosed = measureStrays(grey, flow, mask, RefImage{});
    // The same line as before, now in a gap closed in by hair, must not count as a stray, although
    // the hair still has an outline.
    EXPECT_EQ(enclosed.stray_px, 0.0f);
    EXPECT_GT(enclosed.outline_px, 0.0f);
}

TEST(StrayMeasures, RidgesInsideAndEmptyMasks) {
    // Thin dark lines across the hair: ridges inside, crossing a flow along
    // them never, a flow across them always.
    RefImage grey = image(96, 96, 0.6f);
    // Eleven lines, one pixel wide and eight apart, cover about 11% of the picture, well above the
    // 5% asked for below.
    for (int y = 0; y < 96; ++y)
        for (int x = 8; x < 96; x += 8) px(grey, x, y) = 0.3f;
    const StrayMeasures along = measureStrays(grey, uniformFlow(96, 96, kPi / 2), RefImage{}, RefImage{});
    EXPECT_GT(along.ridge_share, 0.05f);
    EXPECT_EQ(along.cross_share, 0.0f);
    const StrayMeasures across = measureStrays(grey, uniformFlow(96, 96, 0.0), RefImage{}, RefImage{});
    // The ridges come from the image alone, so turning the flow may change only the crossing
    // share.
    EXPECT_EQ(across.ridge_share, along.ridge_share);
    EXPECT_EQ(across.cross_share, 1.0f);

    // A mask full of zeros means no hair, unlike the empty mask above, with which ridges were
    // still found. The shares must then be 0 and not a division by zero.
    const StrayMeasures none = measureStrays(grey, uniformFlow(96, 96, 0.0), image(96, 96, 0.0f), RefImage{});
    EXPECT_EQ(none.outline_px, 0.0f);
    EXPECT_EQ(none.stray_density, 0.0f);
    EXPECT_EQ(none.ridge_share, 0.0f);
    std::vector<uint8_t> picture = {1, 2, 3};
    EXPECT_EQ(measureStrays(RefImage{}, uniformFlow(8, 8, 0.0), RefImage{}, RefImage{}, &picture).outline_px, 0.0f);
    // The picture's three old bytes show that it is left untouched when there is no image.
    EXPECT_EQ(picture.size(), 3u);
}

TEST(CoverageDensity, SquaredShareOfFullCoverage) {
    // (0.5 / 0.97)² = 0.2657: a coverage of 0.97 already counts as full, and values outside the
    // range are held to 0 and 1.
    EXPECT_NEAR(densityOfCoverage(0.5f), 0.2657f, 1e-4f);
    EXPECT_EQ(densityOfCoverage(0.97f), 1.0f);
    EXPECT_EQ(densityOfCoverage(2.0f), 1.0f);
    EXPECT_EQ(densityOfCoverage(-1.0f), 0.0f);
}

}  // namespace
}  // namespace quorvane
