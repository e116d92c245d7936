/*
 * Tests the export helpers from channel reading and USD naming up to curve data, strand groups,
 * resampling and root width repair. Most tests build a small set with straightStrands, then damage
 * or extend its channels to reach one edge case. Strand ids differ from strand indices, so a check
 * on ids shows which strands were kept and in what order.
 */
#include <quorvane/export/curve_export.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/export/strand_export.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// Strand i stands at x = i with its points at y = 0, 1, 2 and so on, and has id 10 + i. No widths
// are given; the tests below rely on them being 1.
StrandSet straightStrands(std::size_t count, std::size_t points) {
    StrandSet set;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> p;
        for (std::size_t j = 0; j < points; ++j) p.emplace_back(float(i), float(j), 0.0f);
        set.addStrand(10 + i, p);
    }
    return set;
}

// Pins both ends of the display mapping, where white stays as it is and black is lifted to 0.03,
// and one colour in between.
TEST(HairColorDisplay, KnownAppearances) {
    const Vec3f d = displayHairColor(defaultHairColor());
    EXPECT_NEAR(d.x, 0.2779f, 1e-4f);
    EXPECT_NEAR(d.y, 0.1505f, 1e-4f);
    EXPECT_NEAR(d.z, 0.0546f, 1e-4f);
    EXPECT_EQ(displayHairColor(Vec3f(1, 1, 1)), Vec3f(1, 1, 1));
    const Vec3f black = displayHairColor(Vec3f(0, 0, 0));
    EXPECT_NEAR(black.x, 0.03f, 1e-6f);
}

TEST(ExportChannels, ColoursFallBackToMelanin) {
    StrandSet set = straightStrands(2, 2);
    set.addStrandChannel("colorR", 0.5f);
    set.addStrandChannel("colorG", 0.5f);
    set.addStrandChannel("melanin", 0.35f);
    // colorB missing: the melanin colour with the default redness.
    const std::vector<Vec3f> colors = strandColors(set);
    ASSERT_EQ(colors.size(), 2u);
    EXPECT_EQ(colors[0], defaultHairColor());
    EXPECT_EQ(adjustedMelaninColors(set)[1], displayHairColor(defaultHairColor()));
    EXPECT_TRUE(pointColors(set).empty());

    // With all three point channels present there is one colour per point: 2 strands of 2 points
    // give 4.
    set.addPointChannel("colorR", 1.0f);
    set.addPointChannel("colorG", 1.0f);
    set.addPointChannel("colorB", 1.0f);
    EXPECT_EQ(adjustedAttributeColors(set).size(), 4u);
}

TEST(ExportChannels, WetnessPrefersPointsOfTheRightLength) {
    StrandSet set = straightStrands(2, 3);
    set.addStrandChannel("wetness", 0.5f);
    set.addPointChannel("wetness", 0.25f);
    // Leaves 5 values for 6 points, so the 2 strand values must be used instead.
    set.mutablePointChannel("wetness")->pop_back();
    // Starts as true to show that the call resets it.
    bool perPoint = true;
    const std::vector<float>* w = wetnessValues(set, perPoint);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(perPoint);
    EXPECT_EQ(w->size(), 2u);
}

TEST(ExportChannels, FeatherBarbsAndShafts) {
    StrandSet set = straightStrands(3, 2);
    set.addStrandChannel("featherId", 1.0f);
    // Strand 1, with id 11, becomes the only shaft; strands 0 and 2 are barbs.
    std::vector<float>& shaft = set.addStrandChannel("isShaft", 0.0f);
    shaft[0] = 0.5f;  // not above 0.5: a barb
    shaft[1] = 1.0f;
    EXPECT_TRUE(isFeatherBarb(set, 0));
    EXPECT_FALSE(isFeatherBarb(set, 1));
    EXPECT_TRUE(hasFeatherBarbs(set));
    EXPECT_EQ(strandsByShaft(set, true), std::vector<std::size_t>{1});
    EXPECT_EQ(withoutShafts(set).strandCount(), 2u);
    EXPECT_EQ(shaftStrands(set).ids(), std::vector<uint64_t>{11});
    // Density 0 removes every barb and keeps the shaft.
    EXPECT_EQ(thinFeatherBarbs(set, 0.0f, 1.0f).ids(), std::vector<uint64_t>{11});
    // A NaN density thins nothing, so all 3 strands stay.
    EXPECT_EQ(thinFeatherBarbs(set, std::nanf(""), 1.0f).strandCount(), 3u);
    const StrandSet wide = thinFeatherBarbs(set, 1.0f, 2.0f);
    // Widths are stored per point, two to a strand, so index 0 belongs to strand 0 and index 2 to
    // the shaft.
    EXPECT_EQ(wide.widths()[0], 2.0f);
    EXPECT_EQ(wide.widths()[2], 1.0f);  // the shaft keeps its width
}

TEST(ExportChannels, PrimvarNames) {
    // "widths" is reserved, so even its first use gets a suffix.
    EXPECT_EQ(usdPrimvarNames({"widths", "widths", "a b", "9x"}),
              (std::vector<std::string>{"widths_2", "widths_3", "a_b", "_9x"}));
    EXPECT_EQ(usdIdentifier(""), "_");
    // One character of two UTF-8 bytes becomes two underscores, since the cleaning works byte by
    // byte.
    EXPECT_EQ(usdIdentifier("\xc3\xa9"), "__");
    EXPECT_EQ(uniqueUsdIdentifiers({"a", "a"}, {}), (std::vector<std::string>{"a", "a_2"}));
}

TEST(CurveExportData, BuildsPerCurveData) {
    StrandSet set = straightStrands(3, 2);
    // A strand with no points must still get a vertex count and a root UV.
    set.addStrand(99, {});
    set.mutableRoots()[1] = StrandRoot{0, 0.5f, 0.5f};
    set.mutableRoots()[2] = StrandRoot{7, 0.0f, 0.0f};  // a triangle the scalp lacks
    set.addStrandChannel("colorR", 1.0f);
    set.addStrandChannel("colorG", 1.0f);
    set.addStrandChannel("colorB", 1.0f);
    // The 6 points now have 5 widths, which leaves the last point, at x = 2, without one.
    set.mutableWidths().resize(5);
    ScalpMesh scalp({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    scalp.setCornerUvs({Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)});

    const CurveExportData data(set, &scalp, CurveExportData::PaddedExtent | CurveExportData::DisplayColors);
    EXPECT_EQ(data.vertexCounts, (std::vector<int32_t>{2, 2, 2, 0}));
    ASSERT_EQ(data.rootUvs.size(), 4u);
    EXPECT_EQ(data.rootUvs[0].x, 0.0f);
    EXPECT_EQ(data.rootUvs[1].x, 0.5f);
    EXPECT_EQ(data.rootUvs[1].y, 0.5f);
    EXPECT_EQ(data.rootUvs[2].x, 0.0f);
    EXPECT_EQ(data.colors[0], displayHairColor(Vec3f(1, 1, 1)));
    EXPECT_TRUE(data.pointColors.empty());
    // Points past the widths pad by 0.5.
    EXPECT_EQ(data.extentMax.x, 2.5f);
    EXPECT_EQ(data.extentMin.y, -0.5f);
    EXPECT_NE(data.curveAttribute("colorR"), nullptr);
    // The colour channels were added per strand, so the same name finds nothing among the point
    // channels.
    EXPECT_EQ(data.pointAttribute("colorR"), nullptr);

    // A scalp without UVs gives an empty array, not one filled with zeros.
    ScalpMesh bare({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    EXPECT_TRUE(CurveExportData(set, &bare, 0).rootUvs.empty());
    // Melanin alone still gives every curve a colour.
    StrandSet melanin = straightStrands(2, 2);
    melanin.addStrandChannel("melanin", 0.35f);
    EXPECT_EQ(CurveExportData(melanin, nullptr, 0).colors, (std::vector<Vec3f>(2, defaultHairColor())));
    const StrandSet empty;
    // With no points the extent step is skipped, so the bounds stay at zero and never show the
    // huge starting values.
    const CurveExportData none(empty, nullptr, CurveExportData::PaddedExtent);
    EXPECT_TRUE(none.vertexCounts.empty());
    EXPECT_EQ(none.extentMax, Vec3f(0, 0, 0));
}

TEST(StrandGroups, SplitsByRoundedChannel) {
    StrandSet set = straightStrands(6, 2);
    std::vector<float>& g = set.addStrandChannel("groupId", 0.0f);
    // 0.4 rounds to 0 and 2.5 to 3. Negative values and NaN go to group 0, and 1e20 is held at the
    // largest int32.
    g = {0.4f, -2.0f, std::nanf(""), 2.5f, 1e20f, -1e20f};
    const std::vector<StrandGroup> groups = strandGroups(set, "groupId", "hair", {{3, "bangs"}});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].id, 0);
    EXPECT_EQ(groups[0].name, "hair");
    EXPECT_EQ(groups[0].strands.ids(), (std::vector<uint64_t>{10, 11, 12, 15}));
    EXPECT_EQ(groups[1].id, 3);
    EXPECT_EQ(groups[1].name, "bangs");
    EXPECT_EQ(groups[2].id, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(groups[2].name, "group2147483647");
    // The set has no "clump" channel yet, so all 6 strands land in a single group.
    EXPECT_EQ(strandGroups(set, "clump", "hair", {}).front().strands.strandCount(), 6u);

    std::vector<float>& c = set.addStrandChannel("clump", 12.0f);
    c[0] = 0.0f;
    // Groups without a given name are called after their channel and number.
    EXPECT_EQ(strandGroups(set, "clump", "hair", {}).back().name, "clump12");
    // Even an empty set gives one group, so front() and back() are valid on the result.
    EXPECT_EQ(strandGroups(StrandSet(), "groupId", "hair", {}).size(), 1u);
}

TEST(StrandGroups, SplitPiecesAreEven) {
    std::vector<StrandGroup> groups(1);
    groups[0].name = "mane";
    groups[0].strands = straightStrands(10, 2);
    // At most 4 strands fit in a piece, so 10 need three pieces, shared out as 4, 3, 3 and not 4,
    // 4, 2. Order is kept: the second piece starts at the fifth strand, id 14.
    const std::vector<StrandGroup> pieces = splitStrandGroups(groups, 4);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].strands.strandCount(), 4u);
    EXPECT_EQ(pieces[1].strands.strandCount(), 3u);
    EXPECT_EQ(pieces[2].strands.strandCount(), 3u);
    EXPECT_EQ(pieces[2].name, "mane_2");
    EXPECT_EQ(pieces[1].strands.ids().front(), 14u);
    // A limit of 0 means no splitting.
    EXPECT_EQ(splitStrandGroups(groups, 0).size(), 1u);
}

TEST(ResampledForExport, ResamplesScalesAndFillsWidths) {
    StrandSet set;
    set.addStrand(5, {Vec3f(0, 0, 0), Vec3f(0, 2, 0)}, {0.2f, 0.4f}, StrandRoot{1, 0.25f, 0.5f});
    set.addStrandChannel("length", 2.0f);
    set.addPointChannel("wet", 0.0f)[1] = 1.0f;
    // The middle of three points falls halfway along: y = 1, width 0.3 between 0.2 and 0.4, and
    // wet 0.5 between 0 and 1.
    const StrandSet three = resampledForExport(set, 1.0f, 3);
    ASSERT_EQ(three.pointCount(), 3u);
    EXPECT_EQ(three.positions()[1], Vec3f(0, 1, 0));
    EXPECT_EQ(three.positions()[2], Vec3f(0, 2, 0));
    EXPECT_FLOAT_EQ(three.widths()[1], 0.3f);
    EXPECT_FLOAT_EQ((*three.pointChannel("wet"))[1], 0.5f);
    EXPECT_EQ(three.ids()[0], 5u);
    EXPECT_EQ(three.roots()[0].face, 1);
    EXPECT_EQ((*three.strandChannel("length"))[0], 2.0f);

    // A strand of no points is left out, not made a hair at the origin.
    StrandSet gaps;
    gaps.addStrand(1, {Vec3f(1, 1, 1), Vec3f(1, 3, 1)}, {0.2f, 0.2f});
    gaps.addStrand(2, {}, {});
    gaps.addStrand(3, {Vec3f(2, 1, 2), Vec3f(2, 5, 2)}, {0.1f, 0.1f});
    gaps.addStrand(4, {}, {});
    gaps.addStrandChannel("length", 0.0f) = {1.0f, 2.0f, 3.0f, 4.0f};
    const StrandSet kept = resampledForExport(gaps, 2.0f, 3);
    ASSERT_EQ(kept.strandCount(), 2u);
    EXPECT_EQ(kept.ids(), (std::vector<uint64_t>{1, 3}));
    // Strand channels lose the entries of dropped strands, but their values are not scaled along
    // with the positions.
    EXPECT_EQ(*kept.strandChannel("length"), (std::vector<float>{1.0f, 3.0f}));
    // Scaling by 2 takes the first strand's ends to y = 2 and y = 6, and the added middle point
    // lies at 4.
    EXPECT_EQ(kept.positions(), (std::vector<Vec3f>{Vec3f(2, 2, 2), Vec3f(2, 4, 2), Vec3f(2, 6, 2), Vec3f(4, 2, 4),
                                                    Vec3f(4, 6, 4), Vec3f(4, 10, 4)}));
    EXPECT_EQ(resampledForExport(gaps, 1.0f, 0).strandCount(), 4u);  // not resampled: kept as given

    StrandSet bare = straightStrands(1, 2);
    bare.mutableWidths().clear();
    // Missing widths are filled in as 1 and then scaled like the positions, which gives 2.
    const StrandSet doubled = resampledForExport(bare, 2.0f, 0);
    EXPECT_EQ(doubled.positions()[1], Vec3f(0, 2, 0));
    EXPECT_EQ(doubled.widths(), (std::vector<float>{2.0f, 2.0f}));
    EXPECT_EQ(bare.widths().size(), 0u);  // the input is not changed
}

TEST(RepairRootWidths, TakesLargestThenReferenceThenFallback) {
    StrandSet set;
    set.addStrand(1, {Vec3f(), Vec3f(), Vec3f()}, {0.0f, 0.2f, 0.1f});
    // The root takes the strand's largest width, 0.2, and the return value counts the strands
    // repaired.
    EXPECT_EQ(repairRootWidths(set, 0.001f), 1u);
    EXPECT_EQ(set.widths()[0], 0.2f);

    StrandSet mixed;
    mixed.addStrand(1, {Vec3f(), Vec3f()}, {0.0f, 0.0f});
    mixed.addStrand(2, {Vec3f(), Vec3f()}, {0.5f, 0.1f});
    mixed.addStrand(3, {Vec3f()}, {std::nanf("")});
    // Strands 1 and 3 have no usable width of their own, so both borrow 0.5 from strand 2. Index 4
    // is strand 3's single point, after two points each for the others.
    EXPECT_EQ(repairRootWidths(mixed, 0.001f), 2u);
    EXPECT_EQ(mixed.widths()[0], 0.5f);
    EXPECT_EQ(mixed.widths()[4], 0.5f);

    StrandSet zeros;
    zeros.addStrand(1, {Vec3f(), Vec3f()}, {0.0f, 0.0f});
    // No strand has a width to borrow, so the fallback passed in is used.
    repairRootWidths(zeros, 0.001f);
    EXPECT_EQ(zeros.widths()[0], 0.001f);
    zeros.mutableWidths().pop_back();
    // One width for two points no longer matches, so nothing is repaired and the count is 0.
    EXPECT_EQ(repairRootWidths(zeros, 0.001f), 0u);
    // An index past the widths counts as 1 wide, the same rule the padded extent follows.
    EXPECT_EQ(halfWidthAt(zeros, 5), 0.5f);
    EXPECT_EQ(pointCountOf(nullptr), 0u);
}

}  // namespace
}  // namespace quorvane
