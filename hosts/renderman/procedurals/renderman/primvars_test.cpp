// buildPrimvars on small hand-made strand sets: which variables exist, their
// classes and their values against the colour model.

#include "render_curves.h"

#include <quorvane/export/curve_export.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quorvane::renderman {
namespace {

// Two straight strands of 3 and 2 points, ids with high bits set.
StrandSet twoStrands() {
    // The first id needs more than 32 bits and the second more than 24, so each cut in
    // buildPrimvars shows up in a value. Points 0 to 2 belong to curve 0, points 3 and 4 to curve
    // 1.
    StrandSet set;
    set.addStrand(0x100000005ull, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {0.1f, 0.1f, 0.1f});
    set.addStrand(0x2000001ull, {{1, 0, 0}, {1, 1, 0}}, {0.1f, 0.1f});
    return set;
}

// Points into the list, or is null when the name is absent. Called on a temporary list, the result
// holds only to the end of that statement, so the tests read or copy the values at once.
const Primvar* find(const std::vector<Primvar>& list, const std::string& name) {
    for (const Primvar& p : list)
        if (p.name == name) return &p;
    return nullptr;
}

// The null second argument leaves the strands without root UVs, which is why no test here sees st
// or scalp_st from buildPrimvars.
std::vector<Primvar> primvarsOf(const StrandSet& set, const HairLook& look = HairLook()) {
    return buildPrimvars(CurveExportData(set, nullptr, CurveExportData::PointColors), look);
}

TEST(PrimvarsTest, DeclarationsAndValueCounts) {
    struct Case {
        Primvar p;
        const char* declaration;
        std::size_t count;
    };
    // Together the rows cover the four types and three storage classes. The float pairs and the
    // colours show that the count is of values: four floats make two UVs, six floats two colours.
    const Case cases[] = {
        {{"strand_id", Primvar::Uniform, Primvar::Int, {}, {1, 2, 3}}, "uniform int strand_id", 3},
        {{"st", Primvar::Uniform, Primvar::Float2, {0, 1, 2, 3}, {}}, "uniform float[2] st", 2},
        {{"hair_color", Primvar::Vertex, Primvar::Color, {1, 1, 1, 0, 0, 0}, {}}, "vertex color hair_color", 2},
        {{"rman_specularOffset", Primvar::Constant, Primvar::Float, {-3}, {}}, "constant float rman_specularOffset", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.p.declaration(), c.declaration);
        EXPECT_EQ(c.p.valueCount(), c.count) << c.declaration;
    }
}

// Compares the whole list, so a variable added, dropped or moved in buildPrimvars fails here even
// if its values are right.
TEST(PrimvarsTest, TheFixedSetInOrderForPlainStrands) {
    const std::vector<Primvar> list = primvarsOf(twoStrands());
    std::vector<std::string> declarations;
    for (const Primvar& p : list) declarations.push_back(p.declaration());
    // No scalp: no UVs; no colour channels: no colours.
    EXPECT_EQ(declarations,
              (std::vector<std::string>{
                  "uniform int strand_id", "uniform float hair_index", "uniform float rman_melanin",
                  "uniform float rman_redness", "constant color rman_dye", "uniform float rman_rgbShare",
                  "uniform float rman_specularGainR", "uniform float rman_coneAngleR", "uniform float rman_coneAngleTT",
                  "uniform float rman_coneAngleTRT", "constant float rman_specularOffset"}));
    // 0x100000005 keeps 5 in its low 32 bits, while 0x2000001 fits and stays whole.
    EXPECT_EQ(find(list, "strand_id")->ints, (std::vector<int32_t>{5, 0x2000001}));
    EXPECT_EQ(find(list, "hair_index")->floats, (std::vector<float>{6.0f, 2.0f})) << "low 24 bits + 1";
    // One share per curve, 0 because these strands carry no colour.
    EXPECT_EQ(find(list, "rman_rgbShare")->floats, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(find(list, "rman_dye")->floats, (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST(PrimvarsTest, TheMelaninFit) {
    struct Case {
        const char* what;
        // NaN here means that the channel is not added, so the fallback inside buildPrimvars is
        // what gets tested.
        float melanin, redness;
        float expectedMelanin;  // NaN: compute from the formula
        float expectedRedness;
    };
    // 0.704 * 0.35 = 0.2464, from the fallback redness 0.2 and melanin 0.35 on dry hair. A change
    // of either fallback has to be made here too.
    const float defaultN = (0.2f * 0.12f + 0.68f) * 0.35f;
    // The first two rows have no melanin, so the fit returns the redness it was given, already
    // clamped: 1.5 to 1 and -1 to 0. In the third, melanin 4 is clamped to 1 before the scale for
    // redness 0 applies, which leaves 0.68.
    const Case cases[] = {
        {"no pigment leaves the clamped redness", 0.0f, 1.5f, 0.0f, 1.0f},
        {"no pigment, negative redness", 0.0f, -1.0f, 0.0f, 0.0f},
        {"full pigment is clamped", 4.0f, 0.0f, 0.68f, NAN},
        {"the defaults", NAN, NAN, defaultN, NAN},
    };
    for (const Case& c : cases) {
        StrandSet set = twoStrands();
        if (!std::isnan(c.melanin)) set.addStrandChannel("melanin", c.melanin);
        if (!std::isnan(c.redness)) set.addStrandChannel("melaninRedness", c.redness);
        const std::vector<Primvar> list = primvarsOf(set);
        ASSERT_EQ(find(list, "rman_melanin")->floats.size(), 2u) << c.what;
        EXPECT_FLOAT_EQ(find(list, "rman_melanin")->floats[0], c.expectedMelanin) << c.what;
        const float r = find(list, "rman_redness")->floats[0];
        // An exact value is known just for the rows without pigment; the others are held to the
        // range that the clamp in the fit allows.
        if (!std::isnan(c.expectedRedness))
            EXPECT_EQ(r, c.expectedRedness) << c.what;
        else
            EXPECT_TRUE(r >= 0.0f && r <= 1.0f) << c.what;
    }
    // The refit moves the redness: mixed absorption is not a linear blend.
    StrandSet set = twoStrands();
    // Melanin comes to (0.5 * 0.12 + 0.68) * 0.5 = 0.37, and the fit then moves redness 0.5 to
    // about 0.37, far beyond the tolerance below.
    set.addStrandChannel("melanin", 0.5f);
    set.addStrandChannel("melaninRedness", 0.5f);
    const float r = find(primvarsOf(set), "rman_redness")->floats[0];
    EXPECT_GT(std::fabs(r - 0.5f), 1e-3f);
}

// The same channel name is given once per curve and once per point, and the storage class of the
// derived variables has to follow.
TEST(PrimvarsTest, PerPointWetnessMakesClassWVertex) {
    StrandSet dry = twoStrands();
    dry.addStrandChannel("wetness", 0.5f);  // per curve: not emitted, still darkens
    const std::vector<Primvar> perCurve = primvarsOf(dry);
    EXPECT_EQ(find(perCurve, "wetness"), nullptr);
    EXPECT_EQ(find(perCurve, "rman_melanin")->storageClass, Primvar::Uniform);
    EXPECT_EQ(find(perCurve, "rman_melanin")->valueCount(), 2u);
    // Wetness 0.5 makes the absorption 1.5 times as strong, and its root scales the melanin:
    // 0.2464 * 1.2247 is about 0.302.
    const float wetN = std::min(1.0f, (0.2f * 0.12f + 0.68f) * 0.35f * std::sqrt(1.5f));
    EXPECT_FLOAT_EQ(find(perCurve, "rman_melanin")->floats[0], wetN);

    StrandSet wet = twoStrands();
    std::vector<float>& w = wet.addPointChannel("wetness", 0.0f);
    // Written through the reference into the strand set itself, before the export reads it. There
    // must be five values, one per point over both strands; w then serves as the expected value
    // below.
    w = {0.0f, 0.5f, 1.0f, 0.0f, 0.25f};
    const std::vector<Primvar> perPoint = primvarsOf(wet);
    ASSERT_NE(find(perPoint, "wetness"), nullptr);
    EXPECT_EQ(find(perPoint, "wetness")->declaration(), "vertex float wetness");
    EXPECT_EQ(find(perPoint, "wetness")->floats, w);
    // The six variables of class W have to change together: one left per curve would hold 2 values
    // where the others hold 5.
    for (const char* name : {"rman_melanin", "rman_redness", "rman_specularGainR", "rman_coneAngleR",
                             "rman_coneAngleTT", "rman_coneAngleTRT"}) {
        EXPECT_EQ(find(perPoint, name)->storageClass, Primvar::Vertex) << name;
        EXPECT_EQ(find(perPoint, name)->valueCount(), 5u) << name;
    }
    // Point 2 is soaked: the lobes of wet hair.
    const RenderLobes lobes = wetHairLobes(renderShading(0.3f, 0.5f, 3.0f), 1.0f);
    // The 0.3, 0.5 and 3.0 above stand for the default look's specular, roughness and tilt, so a
    // new default breaks this test. Exact equality works because the expected value repeats the
    // same float operations.
    EXPECT_EQ(find(perPoint, "rman_specularGainR")->floats[2], lobes.specularTint * 1.75f);
    EXPECT_EQ(find(perPoint, "rman_coneAngleR")->floats[2], lobeWidth(lobes.roughness) * 57.29578f);
}

TEST(PrimvarsTest, CurveAttributesUnderTheirOwnNamesButNotReservedOnes) {
    StrandSet set = twoStrands();
    // One free name, three reserved ones and one that does two jobs. The value 9 marks the
    // channels that must not come through.
    set.addStrandChannel("clumpId", 3.0f);
    set.addStrandChannel("width", 9.0f);
    set.addStrandChannel("P", 9.0f);
    set.addStrandChannel("rman_dye", 9.0f);
    set.addStrandChannel("specular", 0.15f);
    const std::vector<Primvar> list = primvarsOf(set);
    ASSERT_NE(find(list, "clumpId"), nullptr);
    EXPECT_EQ(find(list, "clumpId")->declaration(), "uniform float clumpId");
    EXPECT_EQ(find(list, "clumpId")->floats, (std::vector<float>{3.0f, 3.0f}));
    EXPECT_EQ(find(list, "width"), nullptr);
    EXPECT_EQ(find(list, "P"), nullptr);
    EXPECT_EQ(find(list, "rman_dye")->declaration(), "constant color rman_dye") << "the look's dye, not the channel";
    ASSERT_NE(find(list, "specular"), nullptr) << "emitted and feeding the lobes";
    // The curve's 0.15 takes the place of the look's specular, while roughness and tilt still come
    // from the look.
    EXPECT_EQ(find(list, "rman_specularGainR")->floats[0], renderShading(0.15f, 0.5f, 3.0f).specularTint * 1.75f);
}

// Without curve channels the lobes come from the look alone, so each row edits one setting and
// expects the result of renderShading for it.
TEST(PrimvarsTest, TheLookGivesTheLobes) {
    struct Case {
        const char* what;
        std::function<void(HairLook&)> edit;
    };
    const Case cases[] = {
        {"the default look", [](HairLook&) {}},
        {"a sharp highlight", [](HairLook& l) { l.roughness = 0.1f; }},
        {"a faint one", [](HairLook& l) { l.specular = 0.05f; }},
        {"a steep tilt", [](HairLook& l) { l.tilt = 8.0f; }},
    };
    for (const Case& c : cases) {
        HairLook look;
        c.edit(look);
        const std::vector<Primvar> list = primvarsOf(twoStrands(), look);
        const RenderLobes lobes = renderShading(look.specular, look.roughness, look.tilt);
        const float a = lobeWidth(lobes.roughness) * 57.29578f;
        // Index 1 is the second curve: the look's values have to reach curves beyond the first.
        EXPECT_EQ(find(list, "rman_specularGainR")->floats[1], lobes.specularTint * 1.75f) << c.what;
        EXPECT_EQ(find(list, "rman_coneAngleR")->floats[1], a) << c.what;
        EXPECT_EQ(find(list, "rman_coneAngleTT")->floats[1], a * 0.5f) << c.what;
        EXPECT_EQ(find(list, "rman_coneAngleTRT")->floats[1], a * 2.0f) << c.what;
        // The offset is one constant, the look's tilt with its sign turned: a tilt of 8 gives -8.
        EXPECT_EQ(find(list, "rman_specularOffset")->floats, std::vector<float>{-look.tilt}) << c.what;
    }
    // The default look has a specular tint of exactly 1, so the bare gain is left.
    EXPECT_EQ(find(primvarsOf(twoStrands()), "rman_specularGainR")->floats[0], 1.75f);
}

TEST(PrimvarsTest, ColoursAndTheRgbShare) {
    struct Case {
        const char* what;
        bool perPoint;  // colour channels per point, else per curve
        bool rgbLook;
        bool wetPoints;
        int colorClass;
        int rmanColorClass;
        float share;
    };
    // The last row is the one where the two classes part: the colour stays per curve, but wetness
    // per point forces rman_color to one value per point.
    const Case cases[] = {
        {"per-curve colour, melanin look", false, false, false, Primvar::Uniform, Primvar::Uniform, 0.0f},
        {"per-curve colour, RGB look", false, true, false, Primvar::Uniform, Primvar::Uniform, 1.0f},
        {"per-point colour, RGB look", true, true, false, Primvar::Vertex, Primvar::Vertex, 1.0f},
        {"per-curve colour on wet points", false, false, true, Primvar::Uniform, Primvar::Vertex, 0.0f},
    };
    for (const Case& c : cases) {
        StrandSet set = twoStrands();
        const float value = 0.5f;
        // The colour is made of three separate channels, set alike here so that checking the first
        // float is enough.
        for (const char* channel : {"colorR", "colorG", "colorB"})
            c.perPoint ? set.addPointChannel(channel, value) : set.addStrandChannel(channel, value);
        if (c.wetPoints) set.addPointChannel("wetness", 1.0f);
        HairLook look;
        look.colorsByRgb = c.rgbLook;
        const std::vector<Primvar> list = primvarsOf(set, look);
        ASSERT_NE(find(list, "hair_color"), nullptr) << c.what;
        EXPECT_EQ(find(list, "hair_color")->storageClass, c.colorClass) << c.what;
        const Primvar* color = find(list, "rman_color");
        ASSERT_NE(color, nullptr) << c.what;
        EXPECT_EQ(color->storageClass, c.rmanColorClass) << c.what;
        // Five points or two curves, counted as colours rather than floats.
        EXPECT_EQ(color->valueCount(), c.rmanColorClass == Primvar::Vertex ? 5u : 2u) << c.what;
        // Wet hair darkens: each channel to the power 1 + wetness.
        EXPECT_FLOAT_EQ(color->floats[0], c.wetPoints ? 0.25f : 0.5f) << c.what;
        EXPECT_EQ(find(list, "rman_rgbShare")->floats, std::vector<float>(2, c.share)) << c.what;
    }
    // Colour blends alone, with colorsByRgb left at its default, also bring the share to 1, but
    // not on strands without colour.
    HairLook blends;
    blends.colorBlends = true;
    StrandSet set = twoStrands();
    for (const char* channel : {"colorR", "colorG", "colorB"}) set.addStrandChannel(channel, 0.5f);
    EXPECT_EQ(find(primvarsOf(set, blends), "rman_rgbShare")->floats, std::vector<float>(2, 1.0f));
    EXPECT_EQ(find(primvarsOf(twoStrands(), blends), "rman_rgbShare")->floats, std::vector<float>(2, 0.0f))
        << "no hair colour, no share";
}

TEST(PrimvarsTest, OpacityAndIridescencePerPoint) {
    StrandSet set = twoStrands();
    set.addPointChannel("opacity", 0.5f);
    set.addPointChannel("iridescence", 0.25f);
    const std::vector<Primvar> list = primvarsOf(set);
    EXPECT_EQ(find(list, "opacity")->declaration(), "vertex float opacity");
    // One value for each of the five points, unchanged by the export.
    EXPECT_EQ(find(list, "opacity")->floats, std::vector<float>(5, 0.5f));
    EXPECT_EQ(find(list, "iridescence")->floats, std::vector<float>(5, 0.25f));
}

// The box is ordered min and max per axis, x first, and grows by half the width: points from x = 1
// to 3 with width 0.2 reach from 0.9 to 3.1.
TEST(PrimvarsTest, BoundOfAStraightStrand) {
    RenderCurves curves;
    curves.vertexCounts = {3};
    curves.pointCount = 3;
    curves.keyPoints = {{1, 2, 3, 2, 3, 4, 3, 4, 5}};
    curves.widths = {0.2f, 0.2f, 0.2f};
    const std::array<float, 6> bound = boundOf(curves);
    const std::array<float, 6> expected = {1 - 0.1f, 3 + 0.1f, 2 - 0.1f, 4 + 0.1f, 3 - 0.1f, 5 + 0.1f};
    EXPECT_EQ(bound, expected);
    // The key points are still there; a point count of 0 by itself has to give the all-zero box.
    curves.pointCount = 0;
    EXPECT_EQ(boundOf(curves), (std::array<float, 6>{}));
}

}  // namespace
}  // namespace quorvane::renderman
