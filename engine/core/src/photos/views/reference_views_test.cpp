#include "photos/reference_test_support.h"
#include "photos/views/hint_directions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane {
namespace {

// Fast settings: few filter directions, no refinement unless asked.
ReferenceGuideSettings quick() {
    ReferenceGuideSettings s;
    s.orientations = 4;
    s.scales = 1;
    s.refine_mask = 0;
    s.max_length = 1e-4f;
    return s;
}

std::string errorOf(const ScalpMesh& scalp, const ReferenceView& view, const ReferenceGuideSettings& settings) {
    try {
        prepareReferenceViews(scalp, {view}, settings, scalpDiagonal(scalp));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// A flat square scalp whose picture in a 1200 × 1200 photo spans `side`
// pixels (a little less, rounded out to it), at focal side · 2.5 from 5 away.
ReferenceView squareView(double side) {
    ReferenceView view;
    view.camera = test::frontCamera(side * 2.5, 1200.0, 1200.0);
    view.image = test::stripedImage(1200, 1200, 8.0f);
    return view;
}

TEST(ReferenceViews, CroppedSubjectsAreAnalysedNearTheSubjectSize) {
    const ScalpMesh scalp = test::squareScalp(0.999f);
    struct Case {
        double side;
        int32_t analysed;
    };
    for (const Case& c : {Case{800.0, 736}, Case{1024.0, 512}, Case{700.0, 700}}) {
        const std::vector<PreparedView> views =
            prepareReferenceViews(scalp, {squareView(c.side)}, quick(), scalpDiagonal(scalp));
        ASSERT_EQ(views.size(), 1u);
        const PreparedView& p = views[0];
        const int32_t x0 = int32_t(600.0 - c.side / 2);
        EXPECT_EQ(p.crop[0], x0) << c.side;
        EXPECT_EQ(p.crop[2], int32_t(c.side)) << c.side;
        EXPECT_EQ(p.width, c.analysed) << c.side;
        EXPECT_EQ(p.height, c.analysed) << c.side;
        EXPECT_NEAR(p.camera.width, c.analysed, 1e-9);
        EXPECT_EQ(p.depth.size(), std::size_t(c.analysed) * std::size_t(c.analysed));
        EXPECT_NEAR(p.medianDepth, 5.0f, 1e-4f);
        EXPECT_FLOAT_EQ(p.depthTolerance, 0.01f * scalpDiagonal(scalp));
        // The scalp fills the crop: its centre is covered at depth 5.
        const std::size_t centre = std::size_t(p.height / 2) * std::size_t(p.width) + std::size_t(p.width / 2);
        EXPECT_EQ(p.scalpCoverage[centre], 1);
        EXPECT_EQ(p.scalpDistance[centre], 0.0f);
        ASSERT_TRUE(p.field && p.flow);
        EXPECT_EQ(p.field->width, c.analysed);
        EXPECT_EQ(p.grownMask.width, c.analysed);
        EXPECT_EQ(p.coreMask.width, c.analysed);
    }
}

TEST(ReferenceViews, NoCropForAFullFrameOrWhenSwitchedOff) {
    const ScalpMesh scalp = test::squareScalp(0.999f);
    // A subject filling the frame.
    ReferenceView full = squareView(1190.0);
    PreparedView p = prepareReferenceViews(scalp, {full}, quick(), scalpDiagonal(scalp))[0];
    EXPECT_EQ(p.crop, (std::array<int32_t, 4>{{0, 0, 1200, 1200}}));
    EXPECT_EQ(p.width, 768);
    ReferenceGuideSettings off = quick();
    off.crop_to_subject = false;
    off.max_image_size = 300;
    p = prepareReferenceViews(scalp, {squareView(400.0)}, off, scalpDiagonal(scalp))[0];
    EXPECT_EQ(p.crop, (std::array<int32_t, 4>{{0, 0, 1200, 1200}}));
    EXPECT_EQ(p.width, 300);
}

TEST(ReferenceViews, AMaskFileSetsTheCrop) {
    const ScalpMesh scalp = test::squareScalp(0.999f);
    ReferenceView view = squareView(400.0);
    // A mask at half size with hair over photo pixels [200, 400) × [300, 500).
    view.mask = test::filledImage(600, 600, 1, 0.0f);
    for (int32_t y = 150; y < 250; ++y)
        for (int32_t x = 100; x < 200; ++x) view.mask.pixels[std::size_t(y * 600 + x)] = 1.0f;
    const PreparedView p = prepareReferenceViews(scalp, {view}, quick(), scalpDiagonal(scalp))[0];
    // Padded by 5 % of 200 on every side.
    EXPECT_EQ(p.crop, (std::array<int32_t, 4>{{190, 290, 220, 220}}));
    EXPECT_EQ(p.mask.width, 220);
    EXPECT_EQ(p.mask.pixels[0], 0.0f);
    EXPECT_EQ(p.mask.pixels[110 * 220 + 110], 1.0f);
}

TEST(ReferenceViews, AGivenFieldIsUsedAsItIs) {
    const ScalpMesh scalp = test::squareScalp(0.999f);
    ReferenceView view = squareView(400.0);
    view.image = test::stripedImage(300, 240, 6.0f);
    view.camera = test::frontCamera(300.0, 300.0, 240.0);
    view.field = test::uniformField(100, 80);
    // Uncropped, hint points are read in the field's pixels.
    view.hints.push_back({{{{50.0f, 20.0f}}, {{50.0f, 60.0f}}}, true});
    const PreparedView p = prepareReferenceViews(scalp, {view}, quick(), scalpDiagonal(scalp))[0];
    EXPECT_EQ(p.crop, (std::array<int32_t, 4>{{0, 0, 300, 240}}));
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.height, 80);
    EXPECT_NEAR(p.camera.focalPx, 100.0, 1e-9);
    EXPECT_FALSE(p.flow);
    EXPECT_EQ(p.flowMeasures.profiles, 0);
    // Hints still apply: the field is a bent copy and the way is mapped.
    ASSERT_TRUE(p.field);
    EXPECT_NE(p.field, view.field);
    EXPECT_EQ(view.field->vectors[2 * (40 * 100 + 50)], 1.0f);
    ASSERT_EQ(p.hintDirections.size(), 3u * 100 * 80);
    EXPECT_NEAR(p.hintDirections[3 * (40 * 100 + 50) + 1], 1.0f, 1e-5f);
}

TEST(ReferenceViews, MissingInputsAndScaleAreRefused) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    EXPECT_EQ(errorOf(scalp, ReferenceView(), quick()), "guidesFromReference: a view has no image, mask or field");
    ReferenceView maskOnly;
    maskOnly.mask = test::filledImage(40, 30, 1, 1.0f);
    maskOnly.camera = test::frontCamera(40.0, 40.0, 30.0);
    EXPECT_EQ(errorOf(scalp, maskOnly, quick()), "guidesFromReference: a view without a field needs an image");

    // Three equal points have no size; a length that is not finite has no pixels.
    const ScalpMesh point({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{{0, 1, 2}}});
    EXPECT_EQ(errorOf(point, squareView(400.0), quick()), "guidesFromReference: the scalp has no size");
    ReferenceGuideSettings endless = quick();
    endless.max_length = std::numeric_limits<float>::infinity();
    EXPECT_EQ(errorOf(scalp, squareView(400.0), endless), "guidesFromReference: 'max_length' is not a finite number");
    EXPECT_THROW(prepareReferenceViews(scalp, {squareView(400.0)}, quick(), std::nanf("")), std::invalid_argument);
}

// An uncropped view on a given side × side field, painted everywhere with
// hints running dark to light down the picture, and one stroke from far off
// the image across it.
ReferenceView paintedView(int32_t side) {
    ReferenceView view;
    view.image = test::stripedImage(side, side, 6.0f);
    view.camera = test::frontCamera(double(side), double(side), double(side));
    view.field = test::uniformField(side, side);
    view.hintImage = test::filledImage(side, side, 4, 1.0f);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c) view.hintImage.pixels[view.hintImage.index(x, y, c)] = float(y) / float(side);
    view.hints.push_back({{{{-40.0f * side, 0.3f * side}}, {{0.7f * side, 0.6f * side}}}, true});
    return view;
}

bool sameFloatBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// A hint radius past the analysis image's diagonal spreads as the diagonal
// does; a fully painted 768-pixel view spread over the whole image is
// refused by the setting's name rather than worked on for hours.
TEST(ReferenceViews, HintRadiiPastTheDiagonalSpreadAsTheDiagonal) {
    const ScalpMesh scalp = test::squareScalp(0.999f);
    const int32_t side = 64;
    ReferenceGuideSettings atDiagonal = quick(), far = quick();
    // Half the long side is 32: the radius comes out as the diagonal exactly.
    atDiagonal.hint_radius = hintRadiusLimit(side, side) / 32.0f;
    far.hint_radius = 1e6f;
    const ReferenceView view = paintedView(side);
    const PreparedView a = prepareReferenceViews(scalp, {view}, atDiagonal, scalpDiagonal(scalp))[0];
    const PreparedView b = prepareReferenceViews(scalp, {view}, far, scalpDiagonal(scalp))[0];
    ASSERT_EQ(a.width, side);
    ASSERT_NE(a.field, view.field);
    EXPECT_GT(a.hintDirections[3 * (side * side / 2 + side / 2) + 2], 0.0f);
    EXPECT_TRUE(sameFloatBits(a.field->vectors, b.field->vectors));
    EXPECT_TRUE(sameFloatBits(a.hintDirections, b.hintDirections));

    for (const float radius : {1.0f, 1e6f}) {
        ReferenceGuideSettings wide = quick();
        wide.hint_radius = radius;
        // The painted pixels and the stroke's samples that can reach the image.
        const std::string error = errorOf(scalp, paintedView(768), wide);
        EXPECT_EQ(error.rfind("guidesFromReference: 'hint_radius' spreads 59", 0), 0u) << error;
        EXPECT_NE(error.find(" hint samples over too many pixels; lower 'hint_radius' or paint fewer hints"),
                  std::string::npos)
            << error;
    }
}

TEST(ReferenceViews, CamerasThatSeeNothingAreRefusedByView) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::string focal = "camera focal length is not a positive finite number";
    const std::string position = "camera position is not finite", rotation = "camera rotation is not finite";
    struct Case {
        const char* what;
        void (*spoil)(ReferenceCamera&, double, double);
        const std::string& end;
    };
    const Case cases[] = {
        {"focal 0", [](ReferenceCamera& c, double, double) { c.focalPx = 0.0; }, focal},
        {"focal -5", [](ReferenceCamera& c, double, double) { c.focalPx = -5.0; }, focal},
        {"focal NaN", [](ReferenceCamera& c, double, double n) { c.focalPx = n; }, focal},
        {"focal +inf", [](ReferenceCamera& c, double i, double) { c.focalPx = i; }, focal},
        {"focal 1e300", [](ReferenceCamera& c, double, double) { c.focalPx = 1e300; }, focal},
        {"position NaN", [](ReferenceCamera& c, double, double n) { c.position.y = n; }, position},
        {"position -inf", [](ReferenceCamera& c, double i, double) { c.position.z = -i; }, position},
        {"rotation NaN", [](ReferenceCamera& c, double, double n) { c.rotation(2, 1) = n; }, rotation},
    };
    for (const Case& c : cases) {
        ReferenceView bad = squareView(400.0);
        c.spoil(bad.camera, inf, nan);
        // The second view is named.
        try {
            prepareReferenceViews(scalp, {squareView(400.0), bad}, quick(), scalpDiagonal(scalp));
            ADD_FAILURE() << c.what;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "guidesFromReference: view 1's " + c.end) << c.what;
        }
    }
    // Nothing to size a view still says so first.
    ReferenceView empty;
    empty.camera.focalPx = nan;
    EXPECT_EQ(errorOf(scalp, empty, quick()), "guidesFromReference: a view has no image, mask or field");
}

TEST(ReferenceViews, ShortPixelArraysAreRefused) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    RefImage shortImage = test::filledImage(64, 64, 3, 0.5f);
    shortImage.pixels.resize(64 * 64 * 3 - 1);
    EXPECT_FALSE(shortImage.valid());
    RefImage noChannels = test::filledImage(8, 8, 1, 0.5f);
    noChannels.channels = 0;
    EXPECT_FALSE(noChannels.valid());
    EXPECT_TRUE(test::filledImage(8, 8, 3, 0.5f).valid());

    ReferenceView view;
    view.camera = test::frontCamera(100.0, 64.0, 64.0);
    view.image = shortImage;
    EXPECT_EQ(errorOf(scalp, view, quick()),
              "guidesFromReference: view 0's image does not hold width x height x channels values");
    view.image = test::filledImage(64, 64, 3, 0.5f);
    view.mask = test::filledImage(64, 64, 1, 1.0f);
    view.mask.pixels.resize(10);
    EXPECT_EQ(errorOf(scalp, view, quick()),
              "guidesFromReference: view 0's mask does not hold width x height x channels values");
    view.mask = RefImage();
    view.hintImage = test::filledImage(64, 64, 4, 1.0f);
    view.hintImage.height = 65;
    EXPECT_EQ(errorOf(scalp, view, quick()),
              "guidesFromReference: view 0's hint image does not hold width x height x channels values");
}

TEST(ReferenceViews, SizesPastTheirRangeAreRefused) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    ReferenceGuideSettings s = quick();
    s.shell_resolution = 513;
    EXPECT_EQ(errorOf(scalp, squareView(400.0), s), "guidesFromReference: 'shell_resolution' must be at most 512");
    s.shell_resolution = 512;
    s.orientations = 257;
    EXPECT_EQ(errorOf(scalp, squareView(400.0), s), "guidesFromReference: 'orientations' must be at most 256");
}

// A count past its limit would scatter or resample without end: refused
// before any view is read, the limits themselves taken. Below the range
// nothing is refused: no roots are sampled, and guides take two points.
TEST(ReferenceViews, GuideCountsAndPointsPastTheirRangeAreRefused) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    struct Case {
        int32_t guideCount, points;
        const char* error;
    };
    const Case cases[] = {
        {20001, 16, "guidesFromReference: 'guide_count' must be at most 20000"},
        {1000000000, 16, "guidesFromReference: 'guide_count' must be at most 20000"},
        {300, 257, "guidesFromReference: 'points' must be at most 256"},
        {300, 1000000000, "guidesFromReference: 'points' must be at most 256"},
        {20000, 256, ""},
        {1, 1, ""},
        {0, 16, ""},
        {-5, 16, ""},
        {std::numeric_limits<int32_t>::min(), 16, ""},
        {300, 0, ""},
        {300, -1, ""},
        {300, std::numeric_limits<int32_t>::min(), ""},
    };
    for (const Case& c : cases) {
        ReferenceGuideSettings s = quick();
        s.guide_count = c.guideCount;
        s.points = c.points;
        EXPECT_EQ(errorOf(scalp, squareView(400.0), s), c.error) << c.guideCount << " guides, " << c.points;
    }
    // Given roots are grown as they are: the count is not read, the points are.
    ReferenceGuideSettings rooted = quick();
    rooted.roots.push_back({0, 0.2f, 0.2f});
    for (int32_t count : {0, -5, 20001, 1000000000}) {
        rooted.guide_count = count;
        EXPECT_EQ(errorOf(scalp, squareView(400.0), rooted), "") << count;
    }
    rooted.points = 257;
    EXPECT_EQ(errorOf(scalp, squareView(400.0), rooted), "guidesFromReference: 'points' must be at most 256");
}

// Each number of the settings that is not finite is refused by its name
// before any view is read.
TEST(ReferenceViews, NumbersThatAreNotFiniteAreRefusedByName) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    const std::pair<const char*, float ReferenceGuideSettings::*> fields[] = {
        {"max_length", &ReferenceGuideSettings::max_length},
        {"min_length", &ReferenceGuideSettings::min_length},
        {"length_trim", &ReferenceGuideSettings::length_trim},
        {"step", &ReferenceGuideSettings::step},
        {"scalp_offset", &ReferenceGuideSettings::scalp_offset},
        {"symmetry_center", &ReferenceGuideSettings::symmetry_center},
        {"inflate_factor", &ReferenceGuideSettings::inflate_factor},
        {"surface_prior", &ReferenceGuideSettings::surface_prior},
        {"continuity_prior", &ReferenceGuideSettings::continuity_prior},
        {"gravity_prior", &ReferenceGuideSettings::gravity_prior},
        {"orientation_weight", &ReferenceGuideSettings::orientation_weight},
        {"down_bias", &ReferenceGuideSettings::down_bias},
        {"hint_radius", &ReferenceGuideSettings::hint_radius},
        {"hint_line_radius", &ReferenceGuideSettings::hint_line_radius},
        {"hint_weight", &ReferenceGuideSettings::hint_weight},
        {"look_quantile", &ReferenceGuideSettings::look_quantile},
    };
    for (const auto& field : fields)
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            ReferenceGuideSettings s = quick();
            s.*field.second = bad;
            EXPECT_EQ(errorOf(scalp, squareView(400.0), s),
                      std::string("guidesFromReference: '") + field.first + "' is not a finite number")
                << bad;
        }
    // A length_trim of 0 would make every guide a point, a negative one turn
    // it back into the head.
    for (const float trim : {0.0f, -1.0f}) {
        ReferenceGuideSettings s = quick();
        s.length_trim = trim;
        EXPECT_EQ(errorOf(scalp, squareView(400.0), s), "guidesFromReference: 'length_trim' must be above 0") << trim;
    }
    ReferenceGuideSettings tilted = quick();
    tilted.up.z = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(errorOf(scalp, squareView(400.0), tilted), "guidesFromReference: 'up' is not a finite number");
}

TEST(ReferenceViews, StrokesPaintTheMaskExcludeWinning) {
    const ScalpMesh scalp = test::squareScalp(0.999f);
    ReferenceView view;
    view.camera = test::frontCamera(250.0, 200.0, 200.0);
    view.image = test::filledImage(200, 200, 3, 0.3f);  // all backdrop
    MaskStroke paint;
    paint.points = {{{50.0f, 100.0f}}, {{150.0f, 100.0f}}};
    paint.radius = 10.0f;
    MaskStroke wipe;
    wipe.points = {{{100.0f, 100.0f}}};
    wipe.radius = 5.0f;
    wipe.include = false;
    view.maskStrokes = {paint, wipe};
    ReferenceGuideSettings s = quick();
    s.crop_to_subject = false;
    const PreparedView p = prepareReferenceViews(scalp, {view}, s, scalpDiagonal(scalp))[0];
    EXPECT_EQ(p.mask.pixels[100 * 200 + 60], 1.0f);
    EXPECT_EQ(p.mask.pixels[100 * 200 + 100], 0.0f);
    EXPECT_EQ(p.mask.pixels[20 * 200 + 20], 0.0f);
}

// Hair (bright) in a dark photo around a scalp the camera cannot see: every
// triangle has a vertex behind it.
TEST(ReferenceViews, NoScalpInSightMeasuresNothingAndFlagsNoBackdrop) {
    const ScalpMesh scalp = test::squareScalp(1.0f).withPoints({{-1, -1, 0}, {1, -1, 0}, {1, 1, 9}, {-1, 1, 9}});
    ReferenceView view;
    view.camera = test::frontCamera(100.0, 96.0, 96.0);
    view.image = test::filledImage(96, 96, 3, 0.05f);
    for (int32_t y = 30; y < 66; ++y)
        for (int32_t x = 30; x < 66; ++x)
            for (int c = 0; c < 3; ++c) view.image.pixels[view.image.index(x, y, c)] = 0.8f;
    MaskStroke seed;
    seed.points = {{{48.0f, 48.0f}}};
    seed.radius = 2.0f;
    view.maskStrokes = {seed};
    ReferenceGuideSettings s = quick();
    s.crop_to_subject = false;
    s.refine_mask = 1;
    const PreparedView p = prepareReferenceViews(scalp, {view}, s, scalpDiagonal(scalp))[0];
    // The two points in front are seen (nothing is drawn before them).
    EXPECT_NEAR(p.medianDepth, 5.0f, 1e-5f);
    EXPECT_EQ(p.borderDistance, 0.0f);
    EXPECT_EQ(p.borderLength, 0.0f);
    EXPECT_EQ(p.hairReach, 0.0f);
    // The refinement keeps the whole bright block.
    float hair = 0.0f;
    for (float v : p.mask.pixels) hair += v;
    EXPECT_EQ(hair, 36.0f * 36.0f);
}

TEST(ReferenceViews, HairBeyondTheScalpIsMeasured) {
    // A square scalp 40 px across at the centre of a 100 px photo, hair 10 px beyond it.
    const ScalpMesh scalp = test::squareScalp(1.0f);
    ReferenceView view;
    view.camera = test::frontCamera(100.0, 100.0, 100.0);
    view.image = test::filledImage(100, 100, 3, 0.05f);
    for (int32_t y = 20; y < 80; ++y)
        for (int32_t x = 20; x < 80; ++x)
            for (int c = 0; c < 3; ++c) view.image.pixels[view.image.index(x, y, c)] = 0.8f;
    ReferenceGuideSettings s = quick();
    s.crop_to_subject = false;
    const PreparedView p = prepareReferenceViews(scalp, {view}, s, scalpDiagonal(scalp))[0];
    EXPECT_NEAR(p.medianDepth, 5.0f, 1e-5f);
    // The outer border lies 10 px from the scalp's square, farther at the corners.
    EXPECT_FLOAT_EQ(p.borderDistance, 10.0f);
    EXPECT_FLOAT_EQ(p.borderLength, 0.5f);
    EXPECT_GT(p.hairReach, 0.35f);
    EXPECT_LT(p.hairReach, 0.6f);
}

TEST(ReferenceViewPreview, SpacingCropAndLines) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    for (const auto& size : {std::pair<int32_t, int32_t>{1000, 600}, {150, 100}}) {
        ReferenceView view;
        view.image = test::filledImage(size.first, size.second, 3, 0.5f);
        view.camera = test::frontCamera(100.0, size.first, size.second);
        view.mask = test::filledImage(size.first / 10, size.second / 10, 1, 1.0f);
        view.field = test::uniformField(size.first / 10, size.second / 10);
        const ReferenceViewPreview preview = previewReferenceView(scalp, view, quick(), 0.0f);
        EXPECT_EQ(preview.crop, (std::array<int32_t, 4>{{0, 0, size.first, size.second}}));
        EXPECT_EQ(preview.width, size.first / 10);
        EXPECT_EQ(preview.channels, 1);
        const float spacing = size.first == 1000 ? 1000.0f / 48.0f : 4.0f;
        ASSERT_GE(preview.lines.size(), 2u);
        const std::array<float, 4>& a = preview.lines[0];
        const std::array<float, 4>& b = preview.lines[1];
        EXPECT_NEAR((a[0] + a[2]) / 2, spacing / 2, 1e-3f);
        EXPECT_NEAR((b[0] + b[2]) / 2 - (a[0] + a[2]) / 2, spacing, 1e-3f);
        EXPECT_NEAR(a[2] - a[0], 0.84f * spacing, 1e-3f);  // along +u
        EXPECT_EQ(a[1], a[3]);
    }

    // Without a photo the crop is zero and nothing is drawn.
    ReferenceView fieldOnly;
    fieldOnly.field = test::uniformField(20, 20);
    fieldOnly.mask = test::filledImage(20, 20, 1, 1.0f);
    fieldOnly.camera = test::frontCamera(20.0, 20.0, 20.0);
    const ReferenceViewPreview bare = previewReferenceView(scalp, fieldOnly, quick(), 0.0f);
    EXPECT_EQ(bare.crop, (std::array<int32_t, 4>{{0, 0, 0, 0}}));
    EXPECT_TRUE(bare.lines.empty());

    // A mask below 0.5 draws nothing there; a scalp without triangles fails first.
    ReferenceView masked = fieldOnly;
    masked.image = test::filledImage(20, 20, 3, 0.5f);
    masked.mask = test::filledImage(20, 20, 1, 0.2f);
    EXPECT_TRUE(previewReferenceView(scalp, masked, quick(), 5.0f).lines.empty());
    try {
        previewReferenceView(ScalpMesh({{0, 0, 0}}, {}), ReferenceView(), quick(), 0.0f);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "previewReferenceView: the scalp has no triangles");
    }
}

// A spacing finer than one analysis pixel draws each pixel's segment once,
// so a tiny spacing cannot ask for more segments than the field has pixels.
TEST(ReferenceViewPreview, SpacingsBelowOneAnalysisPixelDrawEachPixelOnce) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    ReferenceView view;
    view.image = test::filledImage(1000, 600, 3, 0.5f);
    view.camera = test::frontCamera(100.0, 1000, 600);
    view.mask = test::filledImage(100, 60, 1, 1.0f);
    view.field = test::uniformField(100, 60);
    // One analysis pixel is max(1000 / 100, 600 / 60) = 10 photo pixels.
    const ReferenceViewPreview pixel = previewReferenceView(scalp, view, quick(), 10.0f);
    EXPECT_EQ(pixel.lines.size(), 100u * 60u);
    for (float spacing : {1e-3f, 1e-30f, 0.01f, 9.99f}) {
        const ReferenceViewPreview fine = previewReferenceView(scalp, view, quick(), spacing);
        EXPECT_EQ(fine.lines, pixel.lines) << spacing;
    }
    const ReferenceViewPreview wider = previewReferenceView(scalp, view, quick(), 25.0f);
    ASSERT_EQ(wider.lines.size(), 40u * 24u);
    EXPECT_NEAR((wider.lines[1][0] + wider.lines[1][2]) / 2, 37.5f, 1e-3f);
    for (float spacing : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
        try {
            previewReferenceView(scalp, view, quick(), spacing);
            ADD_FAILURE() << spacing;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "previewReferenceView: 'line_spacing' is not a finite number");
        }
    }
}

}  // namespace
}  // namespace quorvane
