/*
 * Tests the stages of guide growth one at a time: symmetry, root sampling and classing, growth and
 * its stop reasons, hint agreement, the hair shell and scalp coverage. Most cases use a flat
 * square scalp seen by a hand-filled PreparedView, so no photo is processed and expected values
 * can be worked out on paper. A test starts from a view with hair everywhere and spoils just the
 * mask, depth or setting it is about. Scene ties scalp, views and settings to one growth context.
 */
#include "photos/reference_test_support.h"

#include <quorvane/photos/reference_growth.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

// A front view seeing the square scalp, hair everywhere, the field along +u.
PreparedView hairView(int32_t size = 200, double focal = 100.0) {
    PreparedView view;
    // The camera stands 5 in front of the origin, so with focal length 100 one unit at z = 0 is 20
    // pixels, and the scalp's corners at x = ±1 fall 20 pixels either side of the middle.
    view.camera = test::frontCamera(focal, size, size);
    view.width = size;
    view.height = size;
    view.mask = test::filledImage(size, size, 1, 1.0f);
    // The three masks are separate copies, so a test can blank one and see which stage reads it.
    view.grownMask = view.mask;
    view.coreMask = view.mask;
    view.field = test::uniformField(size, size);
    // Infinite depth means nothing hides a point; a test that needs an occluder overwrites it.
    view.depth.assign(std::size_t(size) * std::size_t(size), std::numeric_limits<float>::infinity());
    view.scalpDistance.assign(view.depth.size(), 0.0f);
    view.depthTolerance = 0.01f;
    return view;
}

// The context points into the Scene's own members. Copying or moving a Scene would leave those
// pointers on the old object, so build it in place. Edits made to views or settings afterwards are
// seen by the next call.
struct Scene {
    ScalpMesh scalp = test::squareScalp(1.0f);
    std::vector<PreparedView> views;
    ReferenceGuideSettings settings;
    ReferenceGrowthContext context;
    explicit Scene(std::vector<PreparedView> v) : views(std::move(v)) {
        context.scalp = &scalp;
        context.views = &views;
        context.settings = &settings;
        context.head = scalpDiagonal(scalp);
        context.maxLength = 1.0f;
        context.step = 0.125f;
        context.offset = 0.05f;
        // Both priors are off, so where a view sees the guide only its field steers the growth.
        context.surfacePrior = 0.0f;
        context.gravityPrior = 0.0f;
    }
    // Only the normal is read from the root; the position is set to the origin directly.
    ReferenceRoot centre() const {
        ReferenceRoot r;
        r.root = {0, 0.5f, 0.25f};
        r.position = Vec3f(0.0f, 0.0f, 0.0f);
        r.normal = scalp.normalAt(r.root);
        return r;
    }
};

TEST(ReferenceSymmetry, NamesAndParsing) {
    EXPECT_EQ(parseReferenceSymmetry("none"), ReferenceSymmetry::None);
    EXPECT_EQ(parseReferenceSymmetry("off"), ReferenceSymmetry::None);
    EXPECT_EQ(parseReferenceSymmetry("worldX"), ReferenceSymmetry::X);
    EXPECT_EQ(parseReferenceSymmetry("world"), ReferenceSymmetry::X);
    EXPECT_EQ(parseReferenceSymmetry("topology"), ReferenceSymmetry::Topology);
    EXPECT_EQ(parseReferenceSymmetry("auto"), ReferenceSymmetry::Auto);
    try {
        // Capitals count: "worldX" is accepted but a lone "X" is not, and the message quotes the
        // refused text.
        parseReferenceSymmetry("X");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "symmetry is none, x, topology or auto, not 'X'");
    }
    EXPECT_STREQ(referenceSymmetryName(ReferenceSymmetry::Topology), "topology");
    EXPECT_STREQ(referenceSymmetryName(ReferenceSymmetry::Auto), "auto");
}

// 100 points: mirrored pairs about x = 0 (and one on the plane), the rest
// with no partner.
ScalpMesh partlySymmetric(int pairs, bool onPlane) {
    std::vector<Vec3f> points;
    // A pair counts as two partnered points and the point on the plane as its own partner, so 44
    // pairs plus one make 89, and 45 pairs make 90.
    for (int i = 0; i < pairs; ++i) {
        points.push_back(Vec3f(1.0f, float(i), 0.0f));
        points.push_back(Vec3f(-1.0f, float(i), 0.0f));
    }
    if (onPlane) points.push_back(Vec3f(0.0f, 0.5f, 3.0f));
    // The filler points sit at x = 0.5 with nothing at x = -0.5, so they can never find a partner.
    for (int j = 0; points.size() < 100; ++j) points.push_back(Vec3f(0.5f, float(j) + 0.25f, 2.0f));
    std::vector<ScalpMesh::Triangle> triangles;
    // Overlapping triples put all 100 points into at least one triangle.
    for (int i = 0; i + 2 < 100; ++i) triangles.push_back({{i, i + 1, i + 2}});
    return ScalpMesh(std::move(points), std::move(triangles));
}

TEST(ReferenceSymmetry, AutoNeedsNineTenthsOfThePointsPaired) {
    const ScalpMesh eightyNine = partlySymmetric(44, true);
    const ScalpMesh ninety = partlySymmetric(45, false);
    // Checks the meshes themselves first, so a failure further down is about the threshold and not
    // about the pairing.
    ASSERT_EQ(ScalpMirror::of(eightyNine)->partnerCount(), 89u);
    ASSERT_EQ(ScalpMirror::of(ninety)->partnerCount(), 90u);
    EXPECT_FALSE(scalpLooksSymmetric(eightyNine));
    // The limit is inclusive: exactly 90 of 100 is enough, 89 is not.
    EXPECT_TRUE(scalpLooksSymmetric(ninety));
    SymmetryMap map;
    EXPECT_EQ(resolveReferenceSymmetry(eightyNine, ReferenceSymmetry::Auto, 0.0f, map), ReferenceSymmetry::None);
    EXPECT_FALSE(map.active());
    // Auto settles on Topology, not X, when the scalp passes.
    EXPECT_EQ(resolveReferenceSymmetry(ninety, ReferenceSymmetry::Auto, 0.0f, map), ReferenceSymmetry::Topology);
    EXPECT_TRUE(map.active());
    EXPECT_FALSE(scalpLooksSymmetric(ScalpMesh()));
    // Topology on a mesh with no partner at all falls back to None.
    const ScalpMesh lopsided({{0, 0, 0}, {1, 0, 0}, {3, 1, 0}}, {{{0, 1, 2}}});
    EXPECT_EQ(resolveReferenceSymmetry(lopsided, ReferenceSymmetry::Topology, 0.0f, map), ReferenceSymmetry::None);
}

TEST(ReferenceRoots, SampledRootsAreRepeatableAndSpread) {
    const ScalpMesh sphere = test::sphereScalp(1.0f, 16, 32);
    const std::vector<ReferenceRoot> a = sampleScalpRoots(sphere, 50, 1);
    const std::vector<ReferenceRoot> b = sampleScalpRoots(sphere, 50, 1);
    // Only the seed differs from the first two, so the same seed must repeat the roots and another
    // must change them.
    const std::vector<ReferenceRoot> c = sampleScalpRoots(sphere, 50, 2);
    ASSERT_EQ(a.size(), 50u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].root.face, b[i].root.face);
        EXPECT_EQ(a[i].root.u, b[i].root.u);
        EXPECT_EQ(a[i].position, b[i].position);
        // Beyond a sum of 1 the barycentric pair would lie outside its triangle.
        EXPECT_LE(a[i].root.u + a[i].root.v, 1.0f);
        EXPECT_NEAR(a[i].position.length(), 1.0f, 0.05f);
        EXPECT_NEAR(a[i].normal.length(), 1.0f, 1e-5f);
    }
    bool differs = false;
    for (std::size_t i = 0; i < a.size() && i < c.size(); ++i) differs |= !(a[i].position == c[i].position);
    EXPECT_TRUE(differs);
    EXPECT_TRUE(sampleScalpRoots(sphere, 0, 1).empty());
    // Three points on a line: the mesh has a triangle but no area to spread roots over.
    const ScalpMesh flat({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{{0, 1, 2}}});
    EXPECT_TRUE(sampleScalpRoots(flat, 10, 1).empty());

    // Explicit roots off the mesh are skipped.
    const std::vector<ReferenceRoot> given = explicitScalpRoots(sphere, {{-1, 0, 0}, {3, 0.2f, 0.2f}, {99999, 0, 0}});
    // Face -1 and face 99999 are dropped without an error, so the result can be shorter than the
    // input.
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].root.face, 3);
}

TEST(ReferenceRoots, ThinningKeepsOneSideAndTheMiddle) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    SymmetryMap map;
    EXPECT_EQ(resolveReferenceSymmetry(scalp, ReferenceSymmetry::X, 0.0f, map), ReferenceSymmetry::X);
    const auto rootAt = [](float x) {
        ReferenceRoot r;
        r.position = Vec3f(x, 0.2f, 0.0f);
        return r;
    };
    // With a middle band of 0.1, the root at 0.3 stays and its opposite at -0.3 goes, while the
    // two at ±0.01 lie in the band and both stay.
    std::vector<ReferenceRoot> roots = {rootAt(0.3f), rootAt(-0.3f), rootAt(0.01f), rootAt(-0.01f)};
    std::vector<uint8_t> middle;
    thinToOneSide(map, false, 0.1f, roots, middle);
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0].position.x, 0.3f);
    // The flags run parallel to the thinned roots; 1 marks a root that must not get a mirrored
    // copy.
    EXPECT_EQ(middle, (std::vector<uint8_t>{0, 1, 1}));

    // Explicit roots are all kept, never mirrored; without symmetry all flags clear.
    std::vector<ReferenceRoot> given = {rootAt(0.3f), rootAt(-0.3f)};
    thinToOneSide(map, true, 0.1f, given, middle);
    EXPECT_EQ(given.size(), 2u);
    EXPECT_EQ(middle, (std::vector<uint8_t>{1, 1}));
    // An inactive map removes nothing and resets the flags left by the call before.
    thinToOneSide(SymmetryMap(), false, 0.1f, given, middle);
    EXPECT_EQ(middle, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(resolveReferenceSymmetry(scalp, ReferenceSymmetry::None, 0.0f, map), ReferenceSymmetry::None);
    // Resolving to None must also clear a map that was active, or a reused map would go on
    // mirroring.
    EXPECT_FALSE(map.active());
}

TEST(ReferenceRoots, MirroredGuideLandsOnTheScalp) {
    Scene scene({});
    resolveReferenceSymmetry(scene.scalp, ReferenceSymmetry::X, 0.0f, scene.context.symmetry);
    ReferenceGuide guide;
    guide.points = {Vec3f(0.3f, 0.2f, 0.0f), Vec3f(0.4f, 0.2f, 0.1f)};
    guide.confidence = 0.7f;
    guide.stop = "mask";
    ReferenceGuide copy;
    // The 4 is the source's index in the caller's list and is handed through to mirror_of.
    ASSERT_TRUE(mirroredGuide(scene.context, guide, 4, copy));
    EXPECT_EQ(copy.mirror_of, 4);
    EXPECT_NEAR(copy.points[0].x, -0.3f, 1e-6f);
    EXPECT_NEAR(copy.points[1].x, -0.4f, 1e-6f);
    // The copy needs a root of its own on the mesh; a face of -1 would mean none was found.
    EXPECT_GE(copy.root.face, 0);
    EXPECT_EQ(copy.stop, "mask");
    EXPECT_EQ(copy.confidence, 0.7f);
}

TEST(ReferenceRoots, ClassifiedByWhatTheViewsSee) {
    PreparedView bald = hairView();
    for (float& v : bald.grownMask.pixels) v = 0.0f;
    for (float& v : bald.coreMask.pixels) v = 0.0f;
    Scene seen({hairView()}), none({}), outside({bald});
    Scene edgeOnly({hairView()});
    // The grown mask still says hair here, so a Bald result shows that the core mask decides: a
    // root in the widened rim alone is not grown.
    for (float& v : edgeOnly.views[0].coreMask.pixels) v = 0.0f;
    const std::vector<ReferenceRoot> roots = {seen.centre()};
    EXPECT_EQ(classifyRoots(seen.context, roots)[0], RootStatus::Growable);
    // No view at all gives Unseen, while a view that shows no hair gives Bald.
    EXPECT_EQ(classifyRoots(none.context, roots)[0], RootStatus::Unseen);
    EXPECT_EQ(classifyRoots(outside.context, roots)[0], RootStatus::Bald);
    EXPECT_EQ(classifyRoots(edgeOnly.context, roots)[0], RootStatus::Bald);
}

TEST(GuideGrowth, LimitTurnAndEigenvector) {
    const Vec3f x(1, 0, 0), y(0, 1, 0);
    // An exact reversal has no plane to turn in, so the old direction is kept instead of dividing
    // by zero.
    EXPECT_EQ(limitTurn(x, -x, 0.5f), x);
    // About 8 degrees, under the limit of 0.5 radians (about 29), so the wanted direction comes
    // back unchanged to the bit.
    EXPECT_EQ(limitTurn(x, Vec3f(0.99f, 0.141f, 0).normalized(), 0.5f), Vec3f(0.99f, 0.141f, 0).normalized());
    // A turn of 90 degrees cut to 30 gives (cos 30°, sin 30°) = (0.866, 0.5).
    const Vec3f turned = limitTurn(x, y, float(3.14159265358979 / 6));
    EXPECT_NEAR(turned.x, std::cos(3.14159265358979 / 6), 1e-6);
    EXPECT_NEAR(turned.y, 0.5f, 1e-6);

    const double diag[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2};
    // An eigenvector has no sign of its own, so only the size of the component is compared.
    EXPECT_NEAR(std::fabs(smallestEigenvector(diag).y), 1.0f, 1e-6f);
    // A rotated matrix: the smallest axis (1, 1, 0) / √2 of eigenvalue 1.
    const double m[9] = {2, -1, 0, -1, 2, 0, 0, 0, 5};
    const Vec3f e = smallestEigenvector(m);
    EXPECT_NEAR(std::fabs(e.x), float(std::sqrt(0.5)), 1e-6f);
    EXPECT_NEAR(e.x, e.y, 1e-6f);
    EXPECT_NEAR(e.z, 0.0f, 1e-6f);
}

TEST(GuideGrowth, FollowsTheFieldUntilTheLength) {
    Scene scene({hairView()});
    const GrownGuide g = growGuide(scene.context, scene.centre(), 1);
    EXPECT_EQ(g.stop, "length");
    // The offset counts: the steps add up to 0.95 or a little more.
    float steps = 0.0f;
    // Starts at 2 because the first segment, from the root to the point lifted off the skin, is
    // the offset and not a step.
    for (std::size_t i = 2; i < g.points.size(); ++i) steps += (g.points[i] - g.points[i - 1]).length();
    EXPECT_GE(steps, 0.95f - 1e-5f);
    // 0.95 is left after the offset of 0.05, and 0.95 / 0.125 = 7.6 makes eight steps. The last
    // may overshoot, but by less than one step.
    EXPECT_LT(steps, 0.95f + 0.125f);
    EXPECT_EQ(g.points[0], Vec3f(0, 0, 0));
    // The field runs along u, so the guide runs along x, off the skin.
    const Vec3f end = g.points.back();
    EXPECT_GT(std::fabs(end.x), 0.5f);
    EXPECT_NEAR(end.y, 0.0f, 0.05f);
    // The guide must keep close to its offset of 0.05 above the skin. The size is compared because
    // the test does not assume which way the square's normal points.
    EXPECT_GT(std::fabs(end.z), 0.04f);
    EXPECT_NEAR(std::fabs(g.start.x), 1.0f, 1e-3f);
    EXPECT_GT(g.confidence, 0.99f);
    // The other sign grows the other way.
    const GrownGuide other = growGuide(scene.context, scene.centre(), -1);
    // Opposite signs must send the tips to opposite sides of x = 0, so the product is negative.
    EXPECT_LT(other.points.back().x * end.x, 0.0f);
}

TEST(GuideGrowth, StopClasses) {
    // No view: droops, and stops unseen after U = max(3, 10 / 4) steps.
    Scene blind({});
    const GrownGuide unseen = growGuide(blind.context, blind.centre(), 1);
    EXPECT_EQ(unseen.stop, "unseen");
    // The root, the lifted point and three unseen steps.
    EXPECT_EQ(unseen.points.size(), 2u + 3u);
    EXPECT_EQ(unseen.confidence, 0.0f);

    // Seen outside the hair as often as inside: "mask" before any step.
    PreparedView bald = hairView();
    for (float& v : bald.grownMask.pixels) v = 0.0f;
    // One view votes for hair and one against; the tie is enough to stop.
    Scene mask({hairView(), bald});
    const GrownGuide masked = growGuide(mask.context, mask.centre(), 1);
    EXPECT_EQ(masked.stop, "mask");
    // Just the root and the lifted point.
    EXPECT_EQ(masked.points.size(), 2u);

    // A shell that holds nothing stops the first step.
    HairShell empty;
    // One cell of size 1 that holds 0. The cell size must be positive for the lookup to get as far
    // as reading the cell; points outside the grid are refused as well.
    empty.cellSize = 1.0f;
    empty.nx = empty.ny = empty.nz = 1;
    empty.cells = {0};
    Scene shell({hairView()});
    shell.context.shell = &empty;
    EXPECT_EQ(growGuide(shell.context, shell.centre(), 1).stop, "shell");

    // A step too small to move stops at once, whatever its budget.
    Scene tiny({});
    tiny.context.step = 1e-30f;
    const GrownGuide scalp = growGuide(tiny.context, tiny.centre(), 1);
    // This scene has no view either, but the stall is noticed before the unseen steps add up.
    EXPECT_EQ(scalp.stop, "scalp");
    EXPECT_EQ(scalp.points.size(), 2u);
}

TEST(GuideGrowth, HintAgreement) {
    PreparedView view = hairView();
    const std::vector<Vec3f> alongX = {Vec3f(0, 0, 0), Vec3f(0.1f, 0, 0), Vec3f(0.2f, 0, 0)};
    EXPECT_EQ(hintAgreement({view}, alongX), 0.0f);  // no hint map
    // Three floats per pixel: the direction along u and v, then a strength. Zero strength counts
    // the same as having no map.
    view.hintDirections.assign(3u * 200 * 200, 0.0f);
    EXPECT_EQ(hintAgreement({view}, alongX), 0.0f);  // strength 0 everywhere
    for (std::size_t i = 0; i < 200u * 200; ++i) {
        view.hintDirections[3 * i] = 1.0f;
        view.hintDirections[3 * i + 2] = 0.5f;
    }
    // Direction agreement times strength: 1 × 0.5.
    EXPECT_FLOAT_EQ(hintAgreement({view}, alongX), 0.5f);
    const std::vector<Vec3f> back = {Vec3f(0, 0, 0), Vec3f(-0.1f, 0, 0)};
    // The sign counts, so the same line walked from its other end gives the negative value.
    EXPECT_FLOAT_EQ(hintAgreement({view}, back), -0.5f);
}

TEST(HairShell, CarvedByTheBackdropAndSymmetric) {
    // The view's hair is the right half of the image only.
    PreparedView view = hairView(200, 100.0);
    // Columns below 100 are the scene's x < 0. Only the grown mask is blanked, as that is the one
    // the carving reads.
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 100; ++x) view.grownMask.pixels[std::size_t(y * 200 + x)] = 0.0f;
    Scene scene({view});
    scene.settings.shell_resolution = 16;
    scene.context.maxLength = 0.5f;
    const HairShell shell = buildHairShell(scene.context);
    EXPECT_EQ(shell.nx, 16);
    EXPECT_EQ(shell.ny, 16);
    EXPECT_EQ(shell.nz, 6);  // 1 + 2 · 0.5 over 3 / 16, rounded up
    EXPECT_FLOAT_EQ(shell.cellSize, 3.0f / 16.0f);
    EXPECT_TRUE(shell.contains(Vec3f(0.8f, 0.0f, 0.1f)));
    // Projects to about column 84, well inside the blank half and several cells from the seam, so
    // the widening by one cell cannot bring it back.
    EXPECT_FALSE(shell.contains(Vec3f(-0.8f, 0.0f, 0.1f)));
    EXPECT_FALSE(shell.contains(Vec3f(9.0f, 0.0f, 0.0f)));
    EXPECT_GT(shell.fill(), 0.2f);
    EXPECT_LT(shell.fill(), 0.8f);

    // With X symmetry a cell lives only when its mirror does: nothing but the
    // dilated seam is left.
    resolveReferenceSymmetry(scene.scalp, ReferenceSymmetry::X, 0.0f, scene.context.symmetry);
    const HairShell mirrored = buildHairShell(scene.context);
    // Allowed by the photo itself, but its mirror at x = -0.8 is carved, so it goes too.
    EXPECT_FALSE(mirrored.contains(Vec3f(0.8f, 0.0f, 0.1f)));
    EXPECT_LT(mirrored.fill(), shell.fill());

    // A resolution below 9 is 8.
    scene.settings.shell_resolution = 4;
    EXPECT_EQ(buildHairShell(scene.context).nx, 8);
    // Past 512 the grid would not fit in memory: refused before any cell.
    scene.settings.shell_resolution = 100000;
    try {
        buildHairShell(scene.context);
        ADD_FAILURE() << "a shell of 10^15 cells";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "buildHairShell: the resolution must be at most 512");
    }
}

TEST(HairShell, InflateBoundsTheShellByTheHairsReach) {
    Scene scene({hairView()});
    scene.settings.shell_resolution = 16;
    scene.context.maxLength = 0.5f;
    scene.context.offset = 0.05f;
    // Hair everywhere: nothing is carved by the backdrop.
    EXPECT_TRUE(buildHairShell(scene.context).contains(Vec3f(0.0f, 0.0f, 0.35f)));
    // Scalp distance and border 0: the reach is twice the offset, 0.1.
    scene.context.inflate = true;
    const HairShell shell = buildHairShell(scene.context);
    // The cell here has its centre at z = 0.34, beyond the reach of 0.1, and so has the next one
    // at 0.16. Only the layer at -0.03 survives the carving, and widening it by one cell stops
    // short of this point.
    EXPECT_FALSE(shell.contains(Vec3f(0.0f, 0.0f, 0.35f)));
    EXPECT_TRUE(shell.contains(Vec3f(0.0f, 0.0f, 0.0f)));
    // The single-point test has no grid and no widening: 0.35 is over the bound of 0.1, 0.05 is
    // under it.
    EXPECT_FALSE(viewsAdmit(scene.context, Vec3f(0.0f, 0.0f, 0.35f), 0.35f));
    EXPECT_TRUE(viewsAdmit(scene.context, Vec3f(0.0f, 0.0f, 0.05f), 0.05f));
}

TEST(HairShell, ABackdropBehindTheScalpDoesNotCarve) {
    PreparedView view = hairView();
    for (float& v : view.grownMask.pixels) v = 0.0f;
    // Something at depth 4.8 (z 0.2) covers the whole view: cells behind it are safe.
    for (float& d : view.depth) d = 4.8f;
    Scene scene({view});
    // The box is 3 wide, so cells are 0.3 and the four layers in z are centred at -0.35, -0.05,
    // 0.25 and 0.55. The last two lie nearer to the camera than 4.8 and are carved. Widening
    // brings back the third layer but not the fourth, which holds z = 0.6.
    scene.settings.shell_resolution = 10;
    scene.context.maxLength = 0.5f;
    const HairShell shell = buildHairShell(scene.context);
    EXPECT_TRUE(shell.contains(Vec3f(0.0f, 0.0f, -0.3f)));
    EXPECT_FALSE(shell.contains(Vec3f(0.0f, 0.0f, 0.6f)));  // two cells in front, carved
}

TEST(ScalpCoverage, FacingViewsOnly) {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    PreparedView view = hairView();
    // Hair on the right half.
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 100; ++x) view.mask.pixels[std::size_t(y * 200 + x)] = 0.0f;
    const std::vector<float> coverage = referenceScalpCoverage(scalp, {view});
    ASSERT_EQ(coverage.size(), 4u);
    // Which way the square faces depends on its triangles' winding. Facing away from the camera,
    // no vertex counts and the values are -1.
    const bool up = scalp.pointNormals[0].z > 0.0f;
    if (up) {
        // The corners are about 20 pixels from the seam, so the nine samples, 1.5 pixels apart,
        // fall on one side and give exactly 0 or 1.
        EXPECT_EQ(coverage[0], 0.0f);  // (-1, -1)
        EXPECT_EQ(coverage[1], 1.0f);  // (1, -1)
    } else {
        for (float c : coverage) EXPECT_EQ(c, -1.0f);
    }
    // No view: -1 everywhere; a grazing view does not count.
    for (float c : referenceScalpCoverage(scalp, {})) EXPECT_EQ(c, -1.0f);
    PreparedView side = hairView();
    // The corners are about 1.41 to the side and only 0.05 in depth, so the facing value is near
    // 0.035, far under 0.35. They also fall outside the frame, so either test alone gives -1.
    side.camera.position = {0.0, 0.0, 0.05};
    side.camera.rotation = Mat3d();
    for (float c : referenceScalpCoverage(scalp, {side})) EXPECT_EQ(c, -1.0f);
}

}  // namespace
}  // namespace quorvane
