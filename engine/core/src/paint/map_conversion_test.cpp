/*
 * Checks reading vertex maps and textures at roots, and converting each form into the other. A
 * small quad with one unused vertex serves for the ordinary cases, and hand-picked UVs make the
 * seam averages exact. Refusals are compared by their message text, which also pins down which
 * check comes first.
 */
#include <quorvane/paint/map_conversion.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace quorvane {
namespace {

// A quad split into two triangles, plus a fifth point no triangle uses.
ScalpMesh quad() {
    // Map sizes must count the unused point too, so gray maps here have 5 values and color maps
    // 20.
    ScalpMesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 2, 3}});
    m.setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return m;
}

// Returns a marker text when nothing is thrown, so a missing refusal shows up as a failed
// comparison. Other exception types pass through and fail the test.
std::string invalidArgument(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no invalid_argument)";
}

TEST(MapConversionTest, ReadersAtRoots) {
    const ScalpMesh m = quad();
    const std::vector<float> gray = {0, 1, 2, 3, 4};
    // The corner values are 0, 1, 2, so the blend is 0.25 * 1 + 0.5 * 2.
    EXPECT_FLOAT_EQ(vertexMapValueAt(gray, m, {0, 0.25f, 0.5f}), 0.25f + 1.0f);
    EXPECT_EQ(vertexMapValueAt(gray, m, {-1, 0, 0}), 0.0f);
    // Face 2 is one past the last of the two triangles.
    EXPECT_EQ(vertexMapValueAt(gray, m, {2, 0, 0}), 0.0f);
    EXPECT_EQ(vertexMapValueAt({1, 2}, m, {0, 0, 0}), 0.0f);
    // Five values can't fill four channels for five points, so the fallback color comes back.
    EXPECT_EQ(vertexMapColorAt(gray, 4, m, {0, 0, 0}), Rgba(0, 0, 0, 1));
    EXPECT_EQ(vertexMapColorAt(gray, 1, m, {-1, 0, 0}), Rgba(0, 0, 0, 1));
    // Face 1 joins vertices 0, 2 and 3. With u and v at 0.5 vertex 0 drops out, leaving (2 + 3) /
    // 2 = 2.5.
    EXPECT_EQ(vertexMapColorAt(gray, 1, m, {1, 0.5f, 0.5f}), Rgba(2.5f, 2.5f, 2.5f, 1));
    EXPECT_EQ(vertexMapAtRoots(gray, m, {{0, 0, 0}, {-1, 0, 0}}), (std::vector<float>{0, 0}));

    const Texture t(4, 1, {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1, 2, 2, 2, 1});
    const std::vector<float> read = textureGrayAtRoots(t, m, {{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
    EXPECT_FLOAT_EQ(read[0], 0.0f);
    EXPECT_FLOAT_EQ(read[1], 1.0f);  // 2 clamped
    EXPECT_EQ(read[2], 0.0f);
    const ScalpMesh bare({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // The root list is empty, which shows that the UV check doesn't depend on there being anything
    // to read.
    EXPECT_EQ(invalidArgument([&] { textureGrayAtRoots(t, bare, {}); }),
              "the scalp has no UVs to read a texture map at");
}

TEST(MapConversionTest, VertexMapsBakeIntoTextures) {
    const ScalpMesh m = quad();
    const std::shared_ptr<TexturePaint> gray = textureFromVertexMap(std::vector<float>(5, 0.5f), m, 16, 16);
    EXPECT_EQ(gray->values(), std::vector<float>(256, 0.5f));
    const std::shared_ptr<TexturePaint> hot = textureFromVertexMap(std::vector<float>(5, 1.5f), 1, m, 4, 4);
    // Baking keeps values above 1 as they are.
    EXPECT_EQ(hot->values()[5], 1.5f);
    std::vector<float> red;
    for (int i = 0; i < 5; ++i) red.insert(red.end(), {1, 0, 0, 1});
    const std::shared_ptr<TexturePaint> colour = textureFromVertexMap(red, 4, m, 8, 8);
    EXPECT_EQ(colour->texelColor(3, 3), Rgba(1, 0, 0, 1));
    EXPECT_EQ(invalidArgument([&] { textureFromVertexMap(std::vector<float>(7), 3, m, 8, 8); }),
              "textureFromVertexMap: a map has 1 channel (gray) or 4 (color)");
    EXPECT_EQ(invalidArgument([&] { textureFromVertexMap(std::vector<float>(5), 4, m, 8, 8); }),
              "textureFromVertexMap: four values per scalp vertex");
    // The width of 0 is invalid as well, but the value count is checked before the texture is
    // made, so its message is the one reported.
    EXPECT_EQ(invalidArgument([&] { textureFromVertexMap(std::vector<float>(4), 1, m, 0, 8); }),
              "textureFromVertexMap: one value per scalp vertex");
    // Assigning during an open edit must be refused with a logic_error, not an invalid_argument,
    // hence the separate try block.
    TexturePaint recording(m, 4, 4, 0.0f);
    recording.beginEdit();
    try {
        recording.assign([](const StrandRoot&) { return Rgba(1, 1, 1, 1); });
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "TexturePaint: assign while an edit is being recorded");
    }
}

TEST(MapConversionTest, TexturesReadBackPerVertex) {
    // Vertex 0 sits on a seam: its corners read 0.2 and 0.6.
    ScalpMesh m({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 2, 3}});
    // On an image 4 texels wide, 0.125, 0.375, 0.625 and 0.875 are texel centres, so samples equal
    // the stored values without blending. Vertex 2 is a seam as well: its corners land on texels 1
    // and 3, which hold 0.4 and 1.
    m.setCornerUvs({{0.125f, 0.5f}, {0.375f, 0.5f}, {0.375f, 0.5f}, {0.625f, 0.5f}, {0.875f, 0.5f}, {0.875f, 0.5f}});
    const Texture t(4, 1, {0.2f, 0.2f, 0.2f, 1, 0.4f, 0.4f, 0.4f, 1, 0.6f, 0.6f, 0.6f, 1, 1, 1, 1, 1});
    const std::vector<float> gray = vertexMapFromTexture(t, m, 1);
    EXPECT_FLOAT_EQ(gray[0], 0.4f);
    EXPECT_FLOAT_EQ(gray[1], 0.4f);
    EXPECT_FLOAT_EQ(gray[2], (0.4f + 1.0f) / 2);
    EXPECT_EQ(gray[4], 0.0f);
    const std::vector<float> colour = vertexMapFromTexture(t, m, 4);
    // Entry 16 starts the four channels of vertex 4, which no triangle uses: black, with alpha 1.
    EXPECT_EQ((std::vector<float>(colour.begin() + 16, colour.end())), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(invalidArgument([&] { vertexMapFromTexture(t, m, 2); }),
              "vertexMapFromTexture: a map has 1 channel (gray) or 4 (color)");
    const ScalpMesh bare({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // This scalp has no UVs either, so the message proves that the tile set is refused first.
    EXPECT_EQ(invalidArgument([&] { vertexMapFromTexture(Texture("x.<UDIM>.png"), bare, 1); }),
              "a scalp map is one image over UVs 0-1: UDIM tile sets can't be used as scalp maps");
    EXPECT_EQ(invalidArgument([&] { vertexMapFromTexture(t, bare, 1); }),
              "the scalp has no UVs to read a texture map at");
}

}  // namespace
}  // namespace quorvane
