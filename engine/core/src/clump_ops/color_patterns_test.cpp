/*
 * Checks how feather colour patterns are computed, from strand channels to a shifted colour.
 * FeatherChannels turns a strand's channels into vane coordinates and a hash shared by its
 * feather; featherVariation turns such a hash into an offset, scale and angle; patternCoverage
 * combines parameters, coordinates, variation and hash into a weight. Each stage is tested alone:
 * barbs builds strand sets for the first, while params and at build direct inputs for the later
 * ones. Floats compared with EXPECT_EQ must match exactly, so even reordered arithmetic in the
 * tested code can fail a test.
 */
#include <quorvane/ops/color_patterns.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace quorvane {
namespace {

// Fed in as channel values, coordinates and distances, since a NaN fails every ordered comparison
// and so can slip past a range check written the wrong way round.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Strands of the given roots with the three vane channels filled so every
// strand is a barb running from vaneU 0.2 to 0.6, 0.5 across.
StrandSet barbs(const std::vector<StrandRoot>& roots, std::size_t points = 5) {
    // Strands are added before the channels, so each addStrandChannel fill value reaches every
    // strand. Callers then overwrite single values through the reference it returns.
    StrandSet set;
    std::vector<Vec3f> line;
    for (std::size_t j = 0; j < points; ++j) line.emplace_back(0.0f, 0.0f, float(j));
    for (std::size_t i = 0; i < roots.size(); ++i) set.addStrand(1000 + i, line, {}, roots[i]);
    set.addStrandChannel("vaneU", 0.2f);
    set.addStrandChannel("vaneTipU", 0.6f);
    set.addStrandChannel("vaneTipV", 0.5f);
    return set;
}

TEST(FeatherChannels, VaneCoordsAlongABarbAndOnAShaft) {
    StrandSet set = barbs({StrandRoot{}, StrandRoot{}, StrandRoot{}, StrandRoot{}});
    // One value per strand. 1e30 fits no 64-bit integer, yet its side must still come out
    // positive; strand 1 becomes the only shaft in the next line.
    set.addStrandChannel("side", 0.0f) = {0.5f, -0.5f, kNaN, 1e30f};
    set.addStrandChannel("isShaft", 0.0f) = {0.0f, 1.0f, 0.0f, 0.0f};
    const FeatherChannels channels(set);
    ASSERT_TRUE(channels.usable());
    // Point 2 of 5 lies at 2 / 4 = 0.5 of the barb, so u = 0.2 + 0.5 * (0.6 - 0.2) = 0.4 and v =
    // 0.5 * 0.5 = 0.25.
    const VaneCoords mid = channels.vaneCoords(0, 2, 5);
    EXPECT_FLOAT_EQ(mid.u, 0.4f);
    EXPECT_FLOAT_EQ(mid.v, 0.25f);
    EXPECT_FLOAT_EQ(mid.along, 0.5f);
    EXPECT_TRUE(mid.barb);
    EXPECT_EQ(mid.side, 1);  // halves away from zero
    // The last point of a shaft still runs to vaneTipU, here 0.6, but along stays 0 where a barb
    // would have 1.
    const VaneCoords shaft = channels.vaneCoords(1, 4, 5);
    EXPECT_EQ(shaft.side, -1);
    EXPECT_FALSE(shaft.barb);
    EXPECT_EQ(shaft.along, 0.0f);
    EXPECT_FLOAT_EQ(shaft.u, 0.6f);
    EXPECT_EQ(channels.vaneCoords(2, 0, 5).side, 0);  // a NaN side is none
    EXPECT_GT(channels.vaneCoords(3, 0, 5).side, 0);
    // A strand of one point sits at its barb's root.
    const VaneCoords one = channels.vaneCoords(0, 0, 1);
    // With one point the fraction i / (n - 1) would be 0 / 0, so it has to be taken as 0 for u to
    // equal vaneU exactly.
    EXPECT_EQ(one.u, 0.2f);
    EXPECT_EQ(one.v, 0.0f);

    // Two of the three vane channels are not enough: without vaneTipV the set is unusable and none
    // of its strands counts as a feather strand.
    StrandSet plain;
    plain.addStrand(1, {Vec3f(), Vec3f(0, 0, 1)});
    plain.addStrandChannel("vaneU", 0.0f);
    plain.addStrandChannel("vaneTipU", 0.0f);
    EXPECT_FALSE(FeatherChannels(plain).usable());
    EXPECT_FALSE(FeatherChannels(plain).isFeatherStrand(0));
}

TEST(FeatherChannels, OneHashPerFeather) {
    // 0.5000001f is a different float from 0.5f, though only just. The hash reads the bits of the
    // root coordinates, so a and b are two feathers, with no tolerance between them.
    const StrandRoot a{3, 0.25f, 0.5f}, b{3, 0.25f, 0.5000001f};
    StrandSet rooted = barbs({a, a, b});
    const FeatherChannels r(rooted);
    EXPECT_EQ(r.featherHash(0), r.featherHash(1));
    EXPECT_NE(r.featherHash(0), r.featherHash(2));
    // The chain order is part of the result: the constant, the root's first member 3, then the
    // bits of 0.25 and of 0.5. Swapping two steps would change every rooted feather's key.
    uint64_t h = hashCombine(0xfea7, 3);
    h = hashCombine(hashCombine(h, floatBits(0.25f)), floatBits(0.5f));
    EXPECT_EQ(r.featherHash(0), h);

    // Unrooted strands without featherId all share one key.
    StrandSet bare = barbs({StrandRoot{}, StrandRoot{}});
    EXPECT_EQ(FeatherChannels(bare).featherHash(0), 0xb11351d1749316caull);
    EXPECT_EQ(FeatherChannels(bare).featherHash(1), 0xb11351d1749316caull);

    // featherId truncates toward zero; negative or NaN is no feather, and a
    // value past 64 bits keys on the strand itself.
    StrandSet ids = barbs(std::vector<StrandRoot>(8));
    // 2.2 and 2.9 both give feather 2, and 3.0 gives another. -0.5 would truncate to 0, but its
    // sign rules it out first. The two 1e30 strands must not share a key, and id 0 gives the same
    // key as having no featherId at all.
    ids.addStrandChannel("featherId", 0.0f) = {2.2f, 2.9f, 3.0f, -0.5f, kNaN, 1e30f, 1e30f, 0.0f};
    const FeatherChannels u(ids);
    EXPECT_EQ(u.featherHash(0), u.featherHash(1));
    EXPECT_EQ(u.featherHash(0), hashCombine(0xfea8, 2));
    EXPECT_NE(u.featherHash(0), u.featherHash(2));
    EXPECT_EQ(u.featherHash(7), 0xb11351d1749316caull);
    for (int i : {0, 1, 2, 5, 6, 7}) EXPECT_TRUE(u.isFeatherStrand(i)) << i;
    EXPECT_FALSE(u.isFeatherStrand(3));
    EXPECT_FALSE(u.isFeatherStrand(4));
    EXPECT_NE(u.featherHash(5), u.featherHash(6));
    EXPECT_NE(u.featherHash(4), u.featherHash(5));
}

// Count 4 makes a period of 1/4 along the feather, and width 0.5 fills half of it. The coverage
// numbers below rest on these two values.
FeatherPatternParams params(int32_t pattern, float sharpness = 1.0f) {
    FeatherPatternParams p;
    p.pattern = pattern;
    p.count = 4.0f;
    p.width = 0.5f;
    p.sharpness = sharpness;
    return p;
}

// Makes coordinates directly, with no strand set. The defaults describe the middle of a barb, so
// tests of shapes that ignore along can leave it out.
VaneCoords at(float u, float v, int32_t side, float along = 0.5f, bool barb = true) {
    VaneCoords c;
    c.u = u;
    c.v = v;
    c.side = side;
    c.along = along;
    c.barb = barb;
    return c;
}

TEST(FeatherPattern, ShapeWeightEdges) {
    FeatherPatternParams p = params(kPatternBars, 1.0f);
    // The second argument is the distance from the shape's centre, with 1 at its edge. The edge
    // itself is outside: at sharpness 1 the weight is full at 0.99 and 0 at 1.0.
    EXPECT_EQ(shapeWeight(p, 0.99f), 1.0f);  // hard edge
    EXPECT_EQ(shapeWeight(p, 1.0f), 0.0f);
    p.sharpness = 0.0f;  // a smoothstep over the whole shape
    EXPECT_EQ(shapeWeight(p, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(shapeWeight(p, 0.5f), 0.5f);
    // With s = 1 - 0.25 = 0.75, the smoothstep 3s² - 2s³ is 1.6875 - 0.84375 = 0.84375.
    EXPECT_FLOAT_EQ(shapeWeight(p, 0.25f), 0.84375f);
    EXPECT_EQ(shapeWeight(p, 1.5f), 0.0f);
    EXPECT_EQ(shapeWeight(p, kNaN), 0.0f);
    // Half the shape is now solid and the fall runs from 0.5 to 1, so 0.4 has full weight and
    // 0.75, halfway down, has 0.5.
    p.sharpness = 0.5f;
    EXPECT_EQ(shapeWeight(p, 0.4f), 1.0f);
    EXPECT_FLOAT_EQ(shapeWeight(p, 0.75f), 0.5f);
    // The profile scales the weight across the shape: a hollow centre.
    p.profile = Ramp::linear(0.0f, 1.0f);
    p.profile.straight = true;
    // Sharpness is still 0.5, so the weight at 0.25 is 1 before the profile multiplies it by 0.25.
    EXPECT_FLOAT_EQ(shapeWeight(p, 0.25f), 0.25f);
    EXPECT_EQ(shapeWeight(p, 0.0f), 0.0f);
}

TEST(FeatherPattern, CoverageOfEachShape) {
    const FeatherVariation none;
    // Bars: count 4 and width 0.5 cover u in [k/4 - 1/16, k/4 + 1/16].
    const FeatherPatternParams bars = params(kPatternBars);
    EXPECT_EQ(patternCoverage(bars, at(0.25f, 0.0f, 1), none, 0), 1.0f);
    // 0.30 is 0.05 from the bar at 0.25, inside its half width of 0.0625. 0.375 lies midway
    // between the bars at 0.25 and 0.5, until an offset of 0.125 moves a bar onto it.
    EXPECT_EQ(patternCoverage(bars, at(0.30f, 0.0f, 1), none, 0), 1.0f);
    EXPECT_EQ(patternCoverage(bars, at(0.375f, 0.0f, 1), none, 0), 0.0f);
    // Offset shifts them along the feather.
    FeatherPatternParams shifted = bars;
    shifted.offset = 0.125f;
    EXPECT_EQ(patternCoverage(shifted, at(0.375f, 0.0f, 1), none, 0), 1.0f);

    // A tilted bar runs straight across both vanes; chevrons mirror.
    FeatherPatternParams tilted = bars, chevrons = params(kPatternChevrons);
    tilted.angle = chevrons.angle = 0.5f;
    for (float u : {0.1f, 0.2f, 0.33f, 0.5f}) {
        const float left = patternCoverage(chevrons, at(u, 0.6f, -1), none, 0);
        const float right = patternCoverage(chevrons, at(u, 0.6f, 1), none, 0);
        EXPECT_EQ(left, right) << u;
    }
    // A single u may lie inside the bar, or outside it, on both sides at once, so a difference at
    // one of the four places is enough.
    bool differs = false;
    for (float u : {0.1f, 0.2f, 0.33f, 0.5f})
        differs = differs ||
                  patternCoverage(tilted, at(u, 0.6f, -1), none, 0) != patternCoverage(tilted, at(u, 0.6f, 1), none, 0);
    EXPECT_TRUE(differs);

    // Fringe: the tip share of each barb, nothing on the shaft; width 3 acts
    // as 1 and width 0 as 1e-4.
    FeatherPatternParams fringe = params(kPatternFringe);
    // Width 0.5 covers the outer half of the barb, so 0.6 is in and 0.4 is out. The shaft gets
    // nothing even at along 1.
    EXPECT_EQ(patternCoverage(fringe, at(0.5f, 0.5f, 1, 0.6f), none, 0), 1.0f);
    EXPECT_EQ(patternCoverage(fringe, at(0.5f, 0.5f, 1, 0.4f), none, 0), 0.0f);
    EXPECT_EQ(patternCoverage(fringe, at(0.5f, 0.5f, 1, 1.0f, false), none, 0), 0.0f);
    fringe.width = 3.0f;
    EXPECT_EQ(patternCoverage(fringe, at(0.5f, 0.5f, 1, 0.01f), none, 0), 1.0f);
    fringe.width = 0.0f;
    EXPECT_EQ(patternCoverage(fringe, at(0.5f, 0.5f, 1, 0.9999f), none, 0), 0.0f);

    // Eye: a round spot of diameter width x scale at offset.
    FeatherPatternParams eye = params(kPatternEye);
    eye.offset = 0.5f;
    // Width 0.5 gives a radius of 0.25 around 0.5, so 0.7 is inside and 0.76 just outside. Scale 2
    // doubles the radius to 0.5 and takes 0.76 in.
    EXPECT_EQ(patternCoverage(eye, at(0.5f, 0.0f, 1), none, 0), 1.0f);
    EXPECT_EQ(patternCoverage(eye, at(0.7f, 0.0f, 1), none, 0), 1.0f);
    EXPECT_EQ(patternCoverage(eye, at(0.76f, 0.0f, 1), none, 0), 0.0f);
    FeatherVariation big;
    big.scale = 2.0f;
    EXPECT_EQ(patternCoverage(eye, at(0.76f, 0.0f, 1), big, 0), 1.0f);

    // None and texture cover nothing here; count 0 is one very long period.
    for (int32_t kind : {int32_t(kPatternNone), int32_t(kPatternTexture), int32_t(9)})
        EXPECT_EQ(patternCoverage(params(kind), at(0.0f, 0.0f, 1), none, 0), 0.0f) << kind;
    FeatherPatternParams sparse = bars;
    sparse.count = 0.0f;
    EXPECT_EQ(patternCoverage(sparse, at(0.0f, 0.0f, 1), none, 0), 1.0f);
    EXPECT_EQ(patternCoverage(sparse, at(0.9f, 0.0f, 1), none, 0), 1.0f);
}

TEST(FeatherPattern, SpotsAreJitteredCellsOfOneFeather) {
    const FeatherPatternParams spots = params(kPatternSpots, 0.5f);
    const FeatherVariation none;
    float lo = 1.0f, hi = 0.0f;
    bool keyMatters = false;
    // The 400 samples walk along the feather and outwards, switching vane each step. They must
    // meet both bare ground and a solid spot centre, and at least one weight must change when the
    // key goes from 7 to 8.
    for (int k = 0; k < 400; ++k) {
        const VaneCoords c = at(0.0025f * float(k), 0.3f + 0.001f * float(k), k % 2 ? 1 : -1);
        const float w = patternCoverage(spots, c, none, 7);
        lo = std::min(lo, w);
        hi = std::max(hi, w);
        keyMatters = keyMatters || w != patternCoverage(spots, c, none, 8);
    }
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 1.0f);
    EXPECT_TRUE(keyMatters);
    // Golden: the spot field of one feather is fixed to the bit.
    EXPECT_FLOAT_EQ(patternCoverage(spots, at(0.3f, 0.4f, 1), none, 0xb11351d1749316caull), 0.015058696f);
    // A coordinate past the integer cells, or NaN, lies in no spot.
    EXPECT_EQ(patternCoverage(spots, at(1e30f, 0.0f, 1), none, 7), 0.0f);
    EXPECT_EQ(patternCoverage(spots, at(kNaN, 0.0f, 1), none, 7), 0.0f);
}

TEST(FeatherPattern, VariationPerFeather) {
    FeatherPatternParams p = params(kPatternBars);
    p.offsetRandom = 0.5f;
    p.scaleRandom = 0.2f;
    p.angleRandom = 0.1f;
    // With all three random amounts at 0 the variation must be the exact identity, whatever the
    // key.
    const FeatherVariation none = featherVariation(params(kPatternBars), 42);
    EXPECT_EQ(none.offset, 0.0f);
    EXPECT_EQ(none.scale, 1.0f);
    EXPECT_EQ(none.angle, 0.0f);
    std::set<float> offsets;
    for (uint64_t key = 0; key < 64; ++key) {
        const FeatherVariation v = featherVariation(p, key);
        EXPECT_GE(v.scale, 0.8f);
        EXPECT_LE(v.scale, 1.2f);
        EXPECT_LE(std::fabs(v.angle), 0.1f);
        // The shift is a share of one period, and scale multiplies the count: at scale 1 the limit
        // is 0.5 / 4 = 0.125, at scale 0.8 it is 0.15625. The 1e-6 allows for rounding.
        EXPECT_LE(std::fabs(v.offset), 0.5f / (v.scale * 4.0f) + 1e-6f);
        offsets.insert(v.offset);
        const FeatherVariation again = featherVariation(p, key);
        EXPECT_EQ(again.offset, v.offset);
    }
    EXPECT_GT(offsets.size(), 60u);
    // The draws: generator outputs 1 (shift), 2 (scale) and 3 (turn) after
    // the feather's stream.
    const uint64_t c = hash64(hashCombine(5, p.seed ^ 0x7a77e5));
    const FeatherVariation v = featherVariation(p, 5);
    EXPECT_EQ(v.scale,
              std::max(1.0f + (2.0f * unitFromHash(hash64(c + 2 * kHashGoldenIncrement)) - 1.0f) * 0.2f, 0.05f));
    EXPECT_EQ(v.angle, (2.0f * unitFromHash(hash64(c + 3 * kHashGoldenIncrement)) - 1.0f) * 0.1f);
    // The eye's shift is a share of its size.
    FeatherPatternParams eye = p;
    eye.pattern = kPatternEye;
    const FeatherVariation e = featherVariation(eye, 5);
    // Both patterns use the same draw, so it cancels. What remains is the eye's radius, 0.25 *
    // scale, over the bars' period, 1 / (4 * scale).
    EXPECT_FLOAT_EQ(e.offset / v.offset, (0.5f * 0.5f * v.scale) * (v.scale * 4.0f));
    // A large scaleRandom stops at 0.05.
    p.scaleRandom = 2.0f;
    float smallest = 1.0f;
    for (uint64_t key = 0; key < 200; ++key) smallest = std::min(smallest, featherVariation(p, key).scale);
    EXPECT_EQ(smallest, 0.05f);
}

TEST(FeatherPattern, ImageCoordinatesAndWords) {
    // One image for both vanes: the shaft up the middle, the left vane mirrored.
    const PatternImageCoords left = patternTextureCoords(at(0.3f, 0.8f, -1), false);
    EXPECT_FLOAT_EQ(left.x, 0.1f);
    EXPECT_FLOAT_EQ(left.y, 0.3f);
    EXPECT_FLOAT_EQ(patternTextureCoords(at(0.3f, 0.8f, 1), false).x, 0.9f);
    EXPECT_FLOAT_EQ(patternTextureCoords(at(0.3f, 0.8f, 0), false).x, 0.9f);
    const PatternImageCoords own = patternTextureCoords(at(1.5f, 0.8f, -1), true);
    EXPECT_FLOAT_EQ(own.x, 0.8f);
    EXPECT_EQ(own.y, 1.0f);

    int32_t out = -1;
    EXPECT_TRUE(patternFromWord("eye", out));
    EXPECT_EQ(out, kPatternEye);
    EXPECT_FALSE(patternFromWord("Eye", out));
    EXPECT_EQ(patternWords().size(), 7u);
    EXPECT_EQ(patternWords()[3], "chevrons");
    EXPECT_TRUE(vanesFromWord("right", out));
    EXPECT_EQ(out, kVanesRight);
    EXPECT_FALSE(vanesFromWord("top", out));
    // Side 0 is taken by kVanesBoth but not by kVanesLeft, and an unknown choice such as 7 covers
    // nothing.
    EXPECT_TRUE(vanesCover(kVanesBoth, 0));
    EXPECT_FALSE(vanesCover(kVanesLeft, 0));
    EXPECT_TRUE(vanesCover(kVanesLeft, -1));
    EXPECT_FALSE(vanesCover(kVanesRight, -1));
    EXPECT_FALSE(vanesCover(7, 1));
}

TEST(FeatherPattern, HueSaturationValue) {
    const Vec3f red = rgbToHsv(Vec3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(red, Vec3f(0.0f, 1.0f, 1.0f));
    EXPECT_FLOAT_EQ(rgbToHsv(Vec3f(0.0f, 0.5f, 0.0f)).x, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(rgbToHsv(Vec3f(0.0f, 0.5f, 0.0f)).z, 0.5f);
    // Hue is a share of a full turn. Here (g - b) / 6 is -1/12, which has to wrap to 11/12 instead
    // of staying negative.
    EXPECT_FLOAT_EQ(rgbToHsv(Vec3f(1.0f, 0.0f, 0.5f)).x, 11.0f / 12.0f);
    EXPECT_EQ(rgbToHsv(Vec3f(0.4f, 0.4f, 0.4f)), Vec3f(0.0f, 0.0f, 0.4f));
    EXPECT_EQ(rgbToHsv(Vec3f(0.0f, 0.0f, 0.0f)), Vec3f(0.0f, 0.0f, 0.0f));
    // The largest channel is blue, then red, then green, so the round trip passes through each
    // branch of the hue formula.
    for (const Vec3f& c : {Vec3f(0.2f, 0.5f, 0.9f), Vec3f(0.7f, 0.1f, 0.3f), Vec3f(0.05f, 0.55f, 0.2f)}) {
        const Vec3f back = hsvToRgb(rgbToHsv(c));
        EXPECT_NEAR(back.x, c.x, 1e-6f);
        EXPECT_NEAR(back.y, c.y, 1e-6f);
        EXPECT_NEAR(back.z, c.z, 1e-6f);
    }
    const Vec3f green = shiftHue(Vec3f(1.0f, 0.0f, 0.0f), 1.0f / 3.0f, 1.0f);
    EXPECT_NEAR(green.x, 0.0f, 1e-6f);
    EXPECT_NEAR(green.y, 1.0f, 1e-6f);
    EXPECT_NEAR(green.z, 0.0f, 1e-6f);
    // The amount stops at 1; a whole turn and a grey change nothing.
    EXPECT_EQ(shiftHue(Vec3f(1.0f, 0.0f, 0.0f), 1.0f / 3.0f, 3.0f), green);
    EXPECT_EQ(shiftHue(Vec3f(0.3f, 0.3f, 0.3f), 0.25f, 1.0f), Vec3f(0.3f, 0.3f, 0.3f));
    const Vec3f turned = shiftHue(Vec3f(0.2f, 0.5f, 0.9f), 1.0f, 1.0f);
    EXPECT_NEAR(turned.x, 0.2f, 1e-6f);
    EXPECT_NEAR(turned.z, 0.9f, 1e-6f);
}

}  // namespace
}  // namespace quorvane
