/*
 * Pins down the digests and the record queries from outside. The hash is written out again here,
 * so a change in the engine's mixing, stream order or flag bits shows up as a failure instead of
 * changing both sides alike. Other tests check the counts of lines held by reference, with and
 * without points, and the default settings.
 */
#include "display_test_scene.h"

#include <quorvane/cards/buffer_digest.h>
#include <quorvane/display/display.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The fold written out again, apart from the engine's hash helpers.
uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}
// The running hash goes in both shifted and unshifted, so folding the same values in another order
// gives another result.
uint64_t fold(uint64_t h, uint64_t v) {
    const uint64_t G = 0x9e3779b97f4a7c15ull;
    return mix(((v + G + (h << 6) + (h >> 2)) ^ h) + G);
}

TEST(DisplayGeometry, DigestFoldsEveryStreamThenTheFlags) {
    // A buffer digest starts from the mixed byte length, here 0, and always ends by folding the
    // remainder, which is 0 for no bytes.
    const uint64_t none = mix(0 + 0x9e3779b97f4a7c15ull);
    const uint64_t emptyStream = fold(none, 0);
    EXPECT_EQ(bufferDigest(nullptr, 0), emptyStream);
    uint64_t h = 0x4e5887080d8b97a2ull;
    // One round for each of the seven streams, all empty in a default geometry.
    for (int i = 0; i < 7; ++i) h = fold(h, emptyStream);
    DisplayGeometry g;
    EXPECT_EQ(g.digest(), fold(h, 0));

    DisplayGeometry other;
    // Without lines set, the ribbon fields have no effect, and uv_floats is not folded, so the
    // digest must stay the same.
    other.uv_floats = 1;
    other.line_ribbons = true;
    other.ribbon_width_scale = 3.0f;
    EXPECT_EQ(other.digest(), g.digest());
    other.overlay = true;
    EXPECT_EQ(other.digest(), fold(h, 8));
    DisplayGeometry shaded;
    shaded.triangles = shaded.shaded_mesh = true;
    // 33 is 1 for triangles plus 32 for shaded_mesh.
    EXPECT_EQ(shaded.digest(), fold(h, 33));
}

TEST(DisplayGeometry, BufferDigestFoldsWordsAndTheRemainder) {
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint64_t word = 0x0807060504030201ull;
    // Seven bytes make no whole word, so they are packed as the remainder with the first byte
    // lowest.
    EXPECT_EQ(bufferDigest(bytes, 7), fold(mix(7 + 0x9e3779b97f4a7c15ull), 0x07060504030201ull));
    // A length that divides evenly by eight still folds a zero remainder after its words.
    EXPECT_EQ(bufferDigest(bytes, 8), fold(fold(mix(8 + 0x9e3779b97f4a7c15ull), word), 0));
    EXPECT_EQ(bufferDigest(bytes, 9), fold(fold(mix(9 + 0x9e3779b97f4a7c15ull), word), 9));
    const uint8_t zero = 0;
    EXPECT_EQ(bufferDigest(&zero, 1), fold(mix(1 + 0x9e3779b97f4a7c15ull), 0));
    // Both end with a zero remainder; only the length at the start tells one zero byte from no
    // bytes.
    EXPECT_NE(bufferDigest(&zero, 1), bufferDigest(nullptr, 0));
}

TEST(DisplayGeometry, LinesWithoutPointsAreEmptyAndUnlit) {
    // Lit is requested here, yet a set without points must still report unlit.
    auto lines = makeStrandLines(std::make_shared<StrandSet>(), nullptr, true, nullptr);
    DisplayGeometry g;
    g.lines = lines;
    EXPECT_EQ(g.vertexCount(), 0u);
    EXPECT_TRUE(g.empty());
    EXPECT_FALSE(g.lit());

    DisplayGeometry some;
    some.lines = makeStrandLines(test::standingStrands(3, 4), nullptr, true, nullptr);
    // Three strands of four points: 12 points and 3 x 3 segments with two indices each, 18. As
    // ribbons the same set gives 24 vertices and 54 indices.
    EXPECT_EQ(some.vertexCount(), 12u);
    EXPECT_EQ(some.primitiveIndexCount(), 18u);
    EXPECT_TRUE(some.lit());
    some.line_ribbons = true;
    EXPECT_EQ(some.vertexCount(), 24u);
    EXPECT_EQ(some.primitiveIndexCount(), 54u);
}

TEST(DisplayRecords, Defaults) {
    const DisplaySettings s;
    EXPECT_EQ(s.color_source, "clumpId");
    EXPECT_EQ(s.guide_points, 2);
    EXPECT_EQ(s.guide_smoothing, 4);
    EXPECT_EQ(s.hair_color, Vec3f(0.62f, 0.45f, 0.28f));
    EXPECT_FLOAT_EQ(s.clump_lod_error, 0.175f);
    EXPECT_TRUE(s.theme == DisplayTheme());
    EXPECT_EQ(DisplayTheme().version, 1);
    const DisplayInputs in;
    EXPECT_TRUE(in.allow_recolor);
    EXPECT_EQ(in.scalp_map.channels, 1);
    EXPECT_EQ(in.scalp_map.channel, "rgb");
    EXPECT_FALSE(in.selection);
    EXPECT_STREQ(displayLayerName(kSelectionLayer), "selection");
    EXPECT_STREQ(displayLayerName(kDormantFilled), "dormantFilled");
}

}  // namespace
}  // namespace quorvane
