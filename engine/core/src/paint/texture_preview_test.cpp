/*
 * Checks the incremental preview against real paint maps: which rectangle each update reports,
 * which bytes it writes, and how far back its history answers. Tests alternate painting with
 * updates, because an update consumes the changed rectangle and numbers the redraw.
 */
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/texture_preview.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Two triangles whose corner UVs equal their positions, so the map fills the whole unit square.
ScalpMesh quad() {
    ScalpMesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    m.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return m;
}

TEST(TexturePreviewTest, UpdatesRedrawWhatChanged) {
    const ScalpMesh m = quad();
    TexturePaint paint(m, 64, 64, Rgba(0.2f, 0.4f, 0.6f, 0.8f));
    TexturePreview preview;
    const TexturePreviewSettings all{4, -1, true};
    // With no change pending, the full rectangle below can only come from the reset on first use.
    paint.clearChanged();
    EXPECT_EQ(preview.update(paint, all), (PixelRect{0, 0, 64, 64}));
    EXPECT_NE(preview.version(), 0u);
    EXPECT_EQ(preview.update(paint, all), PixelRect{});
    EXPECT_EQ(preview.generation(), 1u);
    // Texel indices are y * 64 + x, so these are (3, 3) and (4, 4), giving the half-open rectangle
    // 3 to 5.
    paint.paintTexels({{3 * 64 + 3, 1.0f}, {4 * 64 + 4, 1.0f}}, 1.0f, {1, 0, 0, 1}, 15, kPaintReplace, false);
    EXPECT_EQ(paint.changed(), (PixelRect{3, 3, 5, 5}));
    EXPECT_EQ(preview.update(paint, all), (PixelRect{0, 0, 13, 13}));
    // Texels (5, 5) and (3, 3) span 3 to 6, and the margin of 8 makes that 0 to 14.
    paint.paintTexels({{5 * 64 + 5, 1.0f}, {3 * 64 + 3, 0.5f}}, 1.0f, {0, 1, 0, 1}, 15, kPaintReplace, false);
    EXPECT_EQ(preview.update(paint, all), (PixelRect{0, 0, 14, 14}));
    EXPECT_EQ(paint.changed(), PixelRect{});
    // Rows bottom-up, all channels shown with alpha 255 for a colour map.
    const uint8_t* px = preview.pixels().data() + ((63 - 5) * 64 + 5) * 4;
    EXPECT_EQ((std::array<uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    // Showing blue alone rebuilds the whole image.
    const uint64_t version = preview.version();
    EXPECT_EQ(preview.update(paint, {4, 2, true}), (PixelRect{0, 0, 64, 64}));
    EXPECT_NE(preview.version(), version);
    const uint8_t* blue = preview.pixels().data();
    // The first pixel is texel (0, 63), which no stroke touched, so its blue is still 0.6 * 255 =
    // 153.
    EXPECT_EQ((std::array<uint8_t, 4>{blue[0], blue[1], blue[2], blue[3]}),
              (std::array<uint8_t, 4>{153, 153, 153, 255}));
}

TEST(TexturePreviewTest, HistoryReachesBackSixtyFourUpdates) {
    const ScalpMesh m = quad();
    TexturePaint paint(m, 128, 16, 0.0f);
    TexturePreview preview;
    const TexturePreviewSettings s{1, -1, true};
    preview.update(paint, s);  // generation 1: the reset
    for (uint64_t g = 2; g <= 70; ++g) {
        const uint64_t x = g;  // one texel per update, moving right
        paint.paintTexels({{8 * 128 + x, 1.0f}}, 1.0f, {1, 0, 0, 0}, 1, kPaintReplace, false);
        ASSERT_FALSE(preview.update(paint, s).empty());
    }
    EXPECT_EQ(preview.generation(), 70u);
    const uint64_t v = preview.version();
    EXPECT_EQ(preview.changedSince(5, v), (PixelRect{0, 0, 128, 16}));
    // Generations 7 to 70 painted x = 7 to 70. The margin clamps the left edge to 0 and puts the
    // right at 71 + 8 = 79.
    EXPECT_EQ(preview.changedSince(6, v), (PixelRect{0, 0, 79, 16}));
    // Only the texel at x = 70 is missing, hence 70 - 8 = 62 to 79.
    EXPECT_EQ(preview.changedSince(69, v), (PixelRect{62, 0, 79, 16}));
    EXPECT_EQ(preview.changedSince(70, v), PixelRect{});
    EXPECT_EQ(preview.changedSince(71, v), (PixelRect{0, 0, 128, 16}));
    EXPECT_EQ(preview.changedSince(70, v + 1), (PixelRect{0, 0, 128, 16}));
}

// The triangle spans a tenth of the map each way, about 6 texels at the bottom left, so the
// opposite corner is far from it.
TEST(TexturePreviewTest, EmptyTexelsOutsideTheGutterAreBlack) {
    ScalpMesh m({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    m.setCornerUvs({{0, 0}, {0.1f, 0}, {0, 0.1f}});
    TexturePaint paint(m, 64, 64, Rgba(1, 1, 1, 0.5f));
    TexturePreview preview;
    preview.update(paint, {4, -1, false});
    const uint8_t* top = preview.pixels().data() + (63 * 64 + 63) * 4;  // texel (63, 0)
    EXPECT_EQ((std::array<uint8_t, 4>{top[0], top[1], top[2], top[3]}), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    const uint8_t* corner = preview.pixels().data();  // texel (0, 63): covered
    EXPECT_EQ(corner[0], 255);
}

}  // namespace
}  // namespace quorvane
