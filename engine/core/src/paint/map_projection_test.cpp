/*
 * Checks projection between matching quads, where the expected result is the input after clamping,
 * so errors in indexing or channel handling stand out. Refusals are compared by message, and the
 * catalogue test runs one set of maps through success, skipping and failure in turn. Its later
 * steps depend on the state left by the earlier ones.
 */
#include <quorvane/paint/map_projection.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scalp/transfer.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include <quorvane/image/png.h>

namespace quorvane {
namespace {

// Points past the fourth sit in the middle of the quad and belong to no triangle; they only raise
// the vertex count.
std::shared_ptr<const ScalpMesh> quad(int points = 4) {
    std::vector<Vec3f> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 4; i < points; ++i) p.push_back({0.5f, 0.5f, 0.0f});
    auto m = std::make_shared<ScalpMesh>(p, std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    m->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return m;
}

TEST(MapProjectionTest, VertexMapsOntoAnIdenticalScalp) {
    const auto a = quad(), b = quad();
    const ScalpMapping mapping(a, b, ScalpFit{});
    // Identical scalps map each vertex to itself, so the values change only by clamping: 1.5 to 1
    // and -1 to 0.
    EXPECT_EQ(projectVertexMap({0.1f, 0.2f, 1.5f, -1.0f}, 1, mapping), (std::vector<float>{0.1f, 0.2f, 1.0f, 0.0f}));
    try {
        // 30 values over 4 channels leave a remainder; the whole part, 7, is what the message
        // gives against 8 vertices.
        projectVertexMap(std::vector<float>(30), 4, quad(8), quad(), ScalpFit{});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "the map has 7 vertices' values and the old scalp 8 vertices");
    }
    try {
        projectVertexMap(std::vector<float>(8), 2, mapping);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "projectVertexMap: a map has 1 channel (gray) or 4 (color)");
    }
}

// Through the forms that take two scalps and a fit, whose mapping itself
// refuses nothing.
TEST(MapProjectionTest, Refusals) {
    // Same shape as the quad but without UVs, so the UV checks are what stops it.
    const auto bare = std::make_shared<const ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                                        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    // Has the right vertex count, so the value count passes and the check for faces is reached.
    const auto faceless = std::make_shared<const ScalpMesh>(
        std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, std::vector<ScalpMesh::Triangle>{});
    const Texture image(2, 2, std::vector<float>(16, 0.5f));
    const Texture tiles("a.<UDIM>.png");
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { projectVertexMap(std::vector<float>(4, 0.5f), 1, faceless, quad(), ScalpFit{}); },
         "the old scalp has no faces"},
        {[&] { projectTexture(image, 1, bare, quad(), ScalpFit{}, 0, 0); },
         "the old scalp has no UVs to read the texture map at"},
        {[&] { projectTexture(image, 1, quad(), bare, ScalpFit{}, 0, 0); },
         "the new scalp has no UVs to paint a texture map on"},
        {[&] { projectTexture(image, 2, quad(), quad(), ScalpFit{}, 0, 0); },
         "projectTexture: a map has 1 channel (gray) or 4 (color)"},
        {[&] { projectTexture(tiles, 1, quad(), quad(), ScalpFit{}, 0, 0); },
         "a scalp map is one image over UVs 0-1: UDIM tile sets can't be used as scalp maps"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Records a failure naming the message that was expected, then lets the remaining
            // cases run, where FAIL would leave the test.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(MapProjectionTest, TexturesTakeTheirSizeOrTheGivenOne) {
    const auto a = quad(), b = quad();
    const ScalpMapping mapping(a, b, ScalpFit{});
    std::vector<float> rgba;
    // The image is one flat color, so the expected texels don't depend on where or how it is
    // sampled.
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {0.25f, 0.5f, 0.75f, 1.0f});
    const Texture t(4, 4, rgba);
    const std::shared_ptr<TexturePaint> own = projectTexture(t, 4, mapping, 0, 0);
    EXPECT_EQ(own->width(), 4);
    EXPECT_EQ(own->texelColor(1, 2), Rgba(0.25f, 0.5f, 0.75f, 1.0f));
    // One channel from a color image: each texel holds the weighted gray, here about 0.4649.
    const std::shared_ptr<TexturePaint> sized = projectTexture(t, 1, mapping, 8, 2);
    EXPECT_EQ(sized->width(), 8);
    EXPECT_EQ(sized->height(), 2);
    EXPECT_FLOAT_EQ(sized->values()[3], 0.2126f * 0.25f + 0.7152f * 0.5f + 0.0722f * 0.75f);
}

TEST(MapProjectionTest, CatalogueMapsCarryOrWarn) {
    testing::ScratchDir dir;
    const std::string image = dir.file("skin.png");
    // Only this image exists on disk; the writer below never creates one.
    writePngFile(image, 2, 2, 1, {10, 20, 30, 40});
    ScalpMaps maps;
    maps.maps["a_vertex"] = ScalpMap{"vertices", {0.5f, 0.5f, 0.5f, 0.5f}, "", 1};
    maps.maps["b_empty"] = ScalpMap{"texture", {}, "", 1};
    // Marked with 3 channels so that the catalogue falls back to gray, which the writer callback
    // checks.
    maps.maps["c_tex"] = ScalpMap{"texture", {}, "skin.png", 3};
    // Neither carried nor warned about, as its kind is not one that can be projected.
    maps.maps["d_other"] = ScalpMap{"guides", {}, "", 1};
    ScalpMapImageIo io;
    io.resolveImage = [&](const std::string& stored) { return dir.file(stored); };
    int written = 0;
    io.writeImage = [&](const std::string& name, const TexturePaint& paint) {
        ++written;
        EXPECT_EQ(paint.channels(), 1);
        return name + "_new.png";
    };
    std::vector<std::string> warnings;
    const auto names = projectScalpMaps(maps, {}, quad(), quad(), ScalpFit{}, io, &warnings);
    // The failure of b_empty comes between the two successes and doesn't stop the run.
    EXPECT_EQ(names, (std::vector<std::string>{"a_vertex", "c_tex"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"map b_empty was not projected: its image is missing (no file)"}));
    EXPECT_EQ(maps.maps["c_tex"].texture, "c_tex_new.png");
    EXPECT_EQ(written, 1);
    EXPECT_TRUE(maps.maps["b_empty"].texture.empty());
    // Only the named map; a wrong vertex count keeps the map and warns.
    maps.maps["a_vertex"].values = {1, 2, 3};
    warnings.clear();
    // Three values against four vertices throw before anything is assigned. The empty result and
    // the unchanged values below show that the map was left alone.
    EXPECT_TRUE(projectScalpMaps(maps, {"a_vertex"}, quad(), quad(), ScalpFit{}, io, &warnings).empty());
    EXPECT_EQ(maps.maps["a_vertex"].values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(warnings.size(), 1u);
    io.writeImage = nullptr;
    warnings.clear();
    // The map now names c_tex_new.png, which was never written, so this run warns about a missing
    // image rather than the missing writer.
    projectScalpMaps(maps, {"c_tex"}, quad(), quad(), ScalpFit{}, io, &warnings);
    // Pointing back at the real file gets past the image check, so the second warning is the one
    // about having nowhere to write.
    maps.maps["c_tex"].texture = "skin.png";
    projectScalpMaps(maps, {"c_tex"}, quad(), quad(), ScalpFit{}, io, &warnings);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], "map c_tex was not projected: nowhere to write its projected image");
}

}  // namespace
}  // namespace quorvane
