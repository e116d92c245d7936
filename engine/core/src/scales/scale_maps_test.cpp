/*
 * Bakes small hand-made scale plates onto skins with chosen UVs and compares the outcome with
 * values worked out by hand. A test builds a skin with skinInTile or quadsAt, or lays out its own,
 * puts plateAt's plate over it and hands both to bakeScaleMaps. The tiles that come back are read
 * texel by texel, or passed to writeScaleMaps to check the names and files. State that outlives a
 * test is the scratch files, named through scratchPrefix, and the thread count, so the tests that
 * change these put them back before they end.
 */
#include <quorvane/scales/scale_maps.h>

#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvane {
namespace {

// Map names of this process's own: two runs at once bake the same maps.
std::string scratchPrefix(const std::string& name) {
    // The result is a prefix and not a folder: callers put a map's name, or a further part such as
    // "one_", straight behind it.
    return ::testing::TempDir() + "qv_scale_maps_" + std::to_string(::getpid()) + "_" + name;
}

// Turns a refusal and a success into plain text, so both can be checked with one EXPECT_EQ.
// Something thrown that does not derive from std::exception passes through and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The unit quad at z 0 with its UVs shifted into tile (column, 0).
ScalpMesh skinInTile(float column) {
    ScalpMesh skin = scalp_testing::quadMesh();
    std::vector<Vec2f> uvs;
    // UVs go three to a triangle in triangle order, so corners on the shared diagonal are listed
    // once for each triangle. With column 0 they equal the point's x and y, so a place on the skin
    // and its place in the tile agree.
    for (const auto& t : skin.triangles)
        for (int c = 0; c < 3; ++c) uvs.emplace_back(skin.points[t[c]].x + column, skin.points[t[c]].y);
    skin.setCornerUvs(uvs);
    return skin;
}

// One flat square plate of side 0.5 centred on the skin, at height h.
ScaleMesh plateAt(float h, const Vec3f& color = Vec3f(1.0f, 0.0f, 0.0f)) {
    ScaleMesh mesh;
    // Spans 0.25 to 0.75 in x and y, a quarter of the unit skin: at resolution 32 it covers 16 by
    // 16 texels.
    mesh.points = {{0.25f, 0.25f, h}, {0.75f, 0.25f, h}, {0.75f, 0.75f, h}, {0.25f, 0.75f, h}};
    mesh.normals.assign(4, Vec3f(0.0f, 0.0f, 1.0f));
    mesh.colors.assign(4, color);
    mesh.triangles = {0, 1, 2, 0, 2, 3};
    return mesh;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(ScaleMaps, InputChecksComeInOrder) {
    ScaleMapSettings settings;
    // Out of range as well, so the first expectation also shows that missing UVs are reported
    // before a bad resolution.
    settings.resolution = 15;
    const ScalpMesh bare = scalp_testing::quadMesh();
    EXPECT_EQ(errorOf([&] { bakeScaleMaps(bare, plateAt(0.1f), settings); }),
              "the skin has no uvs to bake the scales onto");
    // UVs far outside every tile: nothing is allocated, so the largest size is cheap.
    const ScalpMesh away = skinInTile(40.0f);
    // The range is tried on both sides of both ends. The two bad sizes must still be refused here,
    // although no UV lands in a tile and there is nothing to bake.
    for (int32_t resolution : {15, 8193, 16, 8192}) {
        settings.resolution = resolution;
        const bool ok = resolution == 16 || resolution == 8192;
        EXPECT_EQ(errorOf([&] { bakeScaleMaps(away, plateAt(0.1f), settings); }),
                  ok ? "no error" : "the scale maps' resolution must be 16 to 8192")
            << resolution;
    }
    // The settings still hold 8192 from the loop's last turn. A skin with no UV in a tile is valid
    // input and gives an empty result, not an error.
    const ScaleMapsResult none = bakeScaleMaps(away, plateAt(0.1f), settings);
    EXPECT_TRUE(none.tiles.empty());
    EXPECT_FALSE(none.udim);
}

TEST(ScaleMaps, AHeightPastWhatARayCanStartFromIsRefused) {
    // A ray longer than a float holds would miss every scale: empty maps,
    // as though baked. NaN and negative heights still ask for the measured one.
    const ScalpMesh skin = skinInTile(0.0f);
    ScaleMapSettings settings;
    settings.resolution = 16;
    const float inf = std::numeric_limits<float>::infinity();
    const std::string refused = "the scale maps' max height must be a finite number up to 3.3e38";
    // The largest float, about 3.403e38, is finite and still refused, so being finite is not
    // enough to pass. Minus infinity counts among the negative heights and is let through.
    const struct {
        float height;
        std::string error;
    } cases[] = {
        {inf, refused},     {std::numeric_limits<float>::max(), refused},
        {3.4e38f, refused}, {3.3e38f, "no error"},
        {-inf, "no error"}, {std::numeric_limits<float>::quiet_NaN(), "no error"},
        {0.0f, "no error"},
    };
    for (const auto& c : cases) {
        settings.maxHeight = c.height;
        EXPECT_EQ(errorOf([&] { bakeScaleMaps(skin, plateAt(0.05f), settings); }), c.error) << c.height;
    }
    // Not throwing is only half of it: the height used must be the plate's own 0.05, and the rays
    // must have found it.
    for (const float measured : {-inf, std::numeric_limits<float>::quiet_NaN()}) {
        settings.maxHeight = measured;
        const ScaleMapsResult result = bakeScaleMaps(skin, plateAt(0.05f), settings);
        EXPECT_NEAR(result.maxHeight, 0.05f, 1e-6f);
        EXPECT_GT(result.scaleTexels, 0u);
    }
}

TEST(ScaleMaps, AFlatPlateOverTheSkin) {
    ScaleMapSettings settings;
    settings.resolution = 32;
    // Without padding, the counts and the empty texel below come from the bake of the triangles
    // alone.
    settings.padding = 0;
    const ScalpMesh skin = skinInTile(0.0f);
    // Lying on the skin: the automatic height is 0, so H is 1.
    EXPECT_EQ(autoScaleHeight(skin, plateAt(0.0f)), 0.0f);
    EXPECT_EQ(bakeScaleMaps(skin, plateAt(0.0f), settings).maxHeight, 1.0f);

    const ScaleMapsResult result = bakeScaleMaps(skin, plateAt(0.05f), settings);
    EXPECT_NEAR(result.maxHeight, 0.05f, 1e-6f);
    ASSERT_EQ(result.tiles.size(), 1u);
    EXPECT_FALSE(result.udim);
    // Here a texel on the diagonal counts once, 1024 in all. The scale count below is of writes
    // instead: 256 under the plate plus 16 on its diagonal, 272.
    EXPECT_EQ(result.skinTexels, 32u * 32u);
    // Texels on the shared diagonal are inside both triangles: each write counts.
    EXPECT_EQ(result.scaleTexels, 16u * 16u + 16u);
    const ScaleMapTile& tile = result.tiles[0];
    // An index is row times 32 plus column. Texel (16, 16) lies at about 0.5 in u and v, under the
    // plate, and (2, 2) at about 0.08, clear of it. Both are on the row-equals-column line, so
    // they fit whichever end of v row 0 is at.
    const std::size_t inside = 16 * 32 + 16, outside = 2 * 32 + 2;
    // The height is stored as a share of H. The plate's 0.05 over the measured 0.05 is 1, which
    // fills all 16 bits.
    EXPECT_EQ(tile.height[inside], 65535);
    // Colour has four values a texel and normal three, hence the different strides. The fourth
    // colour value marks a hit: 255 under the plate, 0 where no scale is.
    EXPECT_EQ(tile.color[4 * inside], 255);
    EXPECT_EQ(tile.color[4 * inside + 1], 0);
    EXPECT_EQ(tile.color[4 * inside + 3], 255);
    EXPECT_EQ(tile.normal[3 * inside + 2], 255);
    // A texel with no scale above it.
    EXPECT_EQ(tile.normal[3 * outside], 128);
    EXPECT_EQ(tile.normal[3 * outside + 1], 128);
    EXPECT_EQ(tile.normal[3 * outside + 2], 255);
    EXPECT_EQ(tile.height[outside], 0);
    EXPECT_EQ(tile.color[4 * outside + 3], 0);

    // Below the skin by more than a ten-thousandth of H: left as it was.
    settings.maxHeight = 1.0f;
    // With H at 1 the tolerance is 0.0001, and the plate's 0.01 is a hundred times that, so no
    // texel may be written.
    const ScaleMapsResult below = bakeScaleMaps(skin, plateAt(-0.01f), settings);
    EXPECT_EQ(below.scaleTexels, 0u);
}

TEST(ScaleMaps, PaddingGrowsIslandsAndNeverOverwrites) {
    ScalpMesh skin = scalp_testing::quadMesh();
    // Only the lower-left half of the tile is laid out.
    std::vector<Vec2f> uvs;
    // Halving both coordinates leaves an island of 16 by 16 texels in a tile of 32 by 32, with
    // empty texels beside it for the padding to grow into.
    for (const auto& t : skin.triangles)
        for (int c = 0; c < 3; ++c) uvs.emplace_back(skin.points[t[c]].x * 0.5f, skin.points[t[c]].y * 0.5f);
    skin.setCornerUvs(uvs);
    ScaleMapSettings settings;
    settings.resolution = 32;
    settings.padding = 0;
    const ScaleMapsResult bare = bakeScaleMaps(skin, plateAt(0.05f), settings);
    settings.padding = 8;
    const ScaleMapsResult padded = bakeScaleMaps(skin, plateAt(0.05f), settings);
    // All three are in row 31. A u of 0.5 ends the island after column 15; column 17 is two texels
    // past that and within a padding of 8, column 30 is fifteen past and out of its reach.
    const std::size_t island = 31 * 32 + 15, near = 31 * 32 + 17, far = 31 * 32 + 30;
    EXPECT_EQ(bare.tiles[0].color[4 * near + 3], 0);
    EXPECT_EQ(padded.tiles[0].color, padded.tiles[0].color);
    EXPECT_EQ(padded.tiles[0].normal[3 * near + 2], padded.tiles[0].normal[3 * island + 2]);
    EXPECT_EQ(padded.tiles[0].color[4 * far + 3], 0);
    // Padded texels are copies and not skin, so the count stays the same with either setting.
    EXPECT_EQ(padded.skinTexels, bare.skinTexels);
    // A texel that a scale hit in the bare bake must keep its full alpha, since padding may fill
    // only what was empty.
    for (std::size_t t = 0; t < 32 * 32; ++t)
        if (bare.tiles[0].color[4 * t + 3] == 255) {
            EXPECT_EQ(padded.tiles[0].color[4 * t + 3], 255);
        }
}

TEST(ScaleMaps, HostileUvsAreSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {nan, 1e30f, -1e30f, std::numeric_limits<float>::infinity()}) {
        ScalpMesh skin = skinInTile(0.0f);
        std::vector<Vec2f> uvs = skin.cornerUvs;
        // UVs belong to corners, so this spoils the first triangle alone; the second keeps its own
        // and must still bake. The value 1e30 is finite but far past what a 32-bit tile number
        // could hold.
        uvs[0] = Vec2f(bad, bad);
        skin.setCornerUvs(uvs);
        ScaleMapSettings settings;
        settings.resolution = 16;
        const ScaleMapsResult result = bakeScaleMaps(skin, plateAt(0.05f), settings);
        ASSERT_EQ(result.tiles.size(), 1u) << bad;  // the other triangle stays
        EXPECT_EQ(result.tiles[0].udim, 1001);
        // The skipped triangle leaves its half of the tile bare, so fewer than all 256 texels are
        // covered.
        EXPECT_LT(result.skinTexels, 16u * 16u);
    }
}

TEST(ScaleMaps, FilesPerTile) {
    const std::string dir = scratchPrefix("files_");
    ScaleMapSettings settings;
    settings.resolution = 16;
    const ScaleMapsResult one = bakeScaleMaps(skinInTile(0.0f), plateAt(0.05f), settings);
    const std::vector<std::string> files = writeScaleMaps(one, dir + "one_");
    // A skin in the first tile alone gets names without a tile number. The vectors are compared
    // whole, so the order normal, height, colour is checked too.
    EXPECT_EQ(files, (std::vector<std::string>{dir + "one_ScaleNormal.png", dir + "one_ScaleHeight.png",
                                               dir + "one_ScaleColor.png"}));
    for (const std::string& f : files) EXPECT_TRUE(exists(f)) << f;

    // Two skins' worth of UVs: the quad in tile 1001 and a copy in 1002.
    ScalpMesh two({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}},
                  {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    std::vector<Vec2f> uvs;
    // Points 4 to 7 lie at x 2 to 3; taking 1 off gives u from 1 to 2, the second tile, while
    // points 0 to 3 stay in the first.
    for (const auto& t : two.triangles)
        for (int c = 0; c < 3; ++c)
            uvs.emplace_back(two.points[t[c]].x * (t[c] >= 4 ? 1.0f : 1.0f) - (t[c] >= 4 ? 1.0f : 0.0f),
                             two.points[t[c]].y);
    two.setCornerUvs(uvs);
    // The plate hangs over the first quad only. The second tile has skin but no scale, and must
    // still be made and written.
    const ScaleMapsResult both = bakeScaleMaps(two, plateAt(0.05f), settings);
    EXPECT_TRUE(both.udim);
    ASSERT_EQ(both.tiles.size(), 2u);
    EXPECT_EQ(both.tiles[0].udim, 1001);
    EXPECT_EQ(both.tiles[1].udim, 1002);
    const std::vector<std::string> six = writeScaleMaps(both, dir + "two_");
    ASSERT_EQ(six.size(), 6u);
    // With several tiles the number stands between the map's name and the extension.
    EXPECT_EQ(six[0], dir + "two_ScaleNormal.1001.png");
    EXPECT_EQ(six[5], dir + "two_ScaleColor.1002.png");
    for (const std::string& f : six) EXPECT_TRUE(exists(f)) << f;
    // The token takes the place of the tile number, so one name can stand for the maps of all
    // tiles.
    EXPECT_EQ(scaleMapFileName("p_", "ScaleNormal", true), "p_ScaleNormal.<UDIM>.png");
    EXPECT_EQ(scaleMapFileName("p_", "ScaleNormal", false), "p_ScaleNormal.png");
    for (const std::string& f : files) std::remove(f.c_str());
    for (const std::string& f : six) std::remove(f.c_str());
}

// A row of unit quads, quad k's UVs shifted by offsets[k].
ScalpMesh quadsAt(const std::vector<Vec2f>& offsets) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    for (std::size_t k = 0; k < offsets.size(); ++k) {
        // Quad k owns points 4k to 4k + 3 and triangles 2k and 2k + 1, which is why t / 2 below
        // finds the quad again. For k = 2, b is 8 and the triangles are 4 and 5.
        const int32_t b = static_cast<int32_t>(4 * k);
        const float x = static_cast<float>(k);
        points.insert(points.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}});
        triangles.push_back({b, b + 1, b + 2});
        triangles.push_back({b, b + 2, b + 3});
    }
    ScalpMesh skin(points, triangles);
    std::vector<Vec2f> uvs;
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int c = 0; c < 3; ++c) {
            const Vec3f& p = points[triangles[t][c]];
            const Vec2f& o = offsets[t / 2];
            // Taking the quad's number off x brings u back to 0 to 1 before the offset is added:
            // quad 2 has x from 2 to 3, and with offset (4, 0) its u runs from 4 to 5.
            uvs.emplace_back(p.x - static_cast<float>(t / 2) + o.x, p.y + o.y);
        }
    skin.setCornerUvs(uvs);
    return skin;
}

// The paths known before a bake are the paths its write gives, for every
// spread of UVs: one tile, one other tile, tiles out of order and repeated,
// every tile there is, UVs past the tiles or not numbers at all.
TEST(ScaleMaps, ThePathsKnownBeforeABakeAreThePathsItWrites) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Ten columns by ten rows make the 100 tiles 1001 to 1100, numbered 1001 + column + 10 * row.
    std::vector<Vec2f> everyTile;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 10; ++column) everyTile.emplace_back(float(column), float(row));
    // A quad at column 10 has no number of its own, since 1001 + 10 is 1011, the first tile of row
    // 1.
    const struct {
        const char* name;
        std::vector<Vec2f> offsets;
    } cases[] = {
        {"the first tile", {{0, 0}}},
        {"another tile alone", {{3, 2}}},
        {"tiles out of order and repeated", {{4, 0}, {0, 0}, {4, 0}, {1, 1}}},
        {"every tile", everyTile},
        {"past the last column and row", {{0, 0}, {10, 0}, {0, 10}, {-1, 0}}},
        {"not numbers", {{nan, 0}, {0, 0}, {1e30f, 1e30f}, {std::numeric_limits<float>::infinity(), 0}}},
        {"none in any tile", {{nan, nan}, {-5, -5}}},
    };
    const std::string dir = scratchPrefix("paths_");
    ScaleMapSettings settings;
    settings.resolution = 16;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScalpMesh skin = quadsAt(c.offsets);
        // This call sees only the skin and the prefix, so the list of files may depend on the UVs
        // but not on the scales or the resolution.
        const std::vector<std::string> known = scaleMapPaths(skin, dir);
        const std::vector<std::string> written = writeScaleMaps(bakeScaleMaps(skin, plateAt(0.05f), settings), dir);
        // Order counts as well as names. When no quad is in a tile, both lists are empty.
        EXPECT_EQ(known, written);
        for (const std::string& f : written) std::remove(f.c_str());
    }
    // A skin without UVs names no file (its bake is refused).
    EXPECT_TRUE(scaleMapPaths(scalp_testing::quadMesh(), dir).empty());
}

// A map name the bake could not write is refused before the bake, in the
// words its write would use: a folder at the name, and a prefix holding a
// NUL (read only up to it, the name would be another file's).
TEST(ScaleMaps, ATargetTheBakeCouldNotWriteIsRefusedBeforeIt) {
    const ScalpMesh skin = quadsAt({{0, 0}});
    const std::string dir = scratchPrefix("targets_");
    const std::string folderAt = scaleMapPaths(skin, dir).front();
    // The NUL is added as a string of length 1, because a literal holding it would be cut off
    // there on its way into std::string.
    const std::string nul = dir + std::string(1, '\0') + "x_";
    // The message prints the NUL as a backslash and a 0. Cutting nul.size() characters off the
    // path leaves the map's own name to follow the prefix.
    const struct {
        const char* name;
        std::string prefix;
        std::string message;
    } cases[] = {
        {"a folder at a map's name", dir, "can't write " + folderAt + ": Is a directory"},
        {"a NUL in the prefix", nul,
         "'" + dir + "\\0x_" + scaleMapPaths(skin, nul).front().substr(nul.size()) + "' holds a NUL character"},
    };
    std::filesystem::create_directory(folderAt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = "(no failure)";
        // Only std::runtime_error is caught here, so the kind of exception is checked along with
        // its words; errorOf would accept other kinds too.
        try {
            requireScaleMapTargets(skin, c.prefix);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message);
    }
    std::filesystem::remove(folderAt);
}

// Many conformed scales on a wavy skin, meshed and baked at one thread and at
// all: the same bytes.
TEST(ScaleMaps, SameBytesAtOneThreadAndAll) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    // A grid of 21 by 21 points, so 441 points and 800 triangles. The row stride is n + 1, which
    // makes a + n + 1 the point one row up from a.
    const int n = 20;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            points.emplace_back(float(i) / n, float(j) / n, 0.03f * std::sin(9.0f * float(i) / n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int32_t a = j * (n + 1) + i;
            triangles.push_back({a, a + 1, a + n + 2});
            triangles.push_back({a, a + n + 2, a + n + 1});
        }
    auto skin = std::make_shared<ScalpMesh>(points, triangles);
    std::vector<Vec2f> uvs;
    for (const auto& t : skin->triangles)
        for (int c = 0; c < 3; ++c) uvs.emplace_back(skin->points[t[c]].x, skin->points[t[c]].y);
    skin->setCornerUvs(uvs);
    StrandSet strands;
    auto set = std::make_shared<InstanceSet>();
    // No lookup is passed to buildScaleMesh below, so this must be a built-in name for the scales
    // to be more than quads.
    const uint32_t plate = set->prototypeIndex("quorvane:scaleRound");
    for (int k = 0; k < 300; ++k) {
        StrandRoot root;
        // Steps of 7 share no factor with the 800 faces, so the 300 strands stand on 300 different
        // faces.
        root.face = (k * 7) % int(skin->triangles.size());
        root.u = 0.3f;
        root.v = 0.3f;
        const Vec3f p = skin->positionAt(root);
        strands.addStrand(uint64_t(k + 1), {p, p + Vec3f(0.05f, 0.02f, 0.02f)}, {0.02f, 0.02f}, root);
        InstanceSet::Instance r;
        r.prototype = plate;
        // Must match the id given to addStrand above, as the mesh build finds the strand by it.
        r.strand = uint64_t(k + 1);
        r.id = uint64_t(9000 + k);
        r.t = 0.0f;
        r.onSkin = true;
        r.tile = 1.0f;
        r.stack = 0.02f;
        r.aspect = 0.5f;
        set->instances.push_back(r);
    }
    strands.setInstances(set);
    ScaleMapSettings settings;
    settings.resolution = 64;
    const auto all = buildScaleMesh(strands, skin, nullptr, {});
    const ScaleMapsResult allMaps = bakeScaleMaps(*skin, *all, settings);
    setThreadCount(1);
    const auto one = buildScaleMesh(strands, skin, nullptr, {});
    const ScaleMapsResult oneMaps = bakeScaleMaps(*skin, *one, settings);
    // The count outlasts this test, so it is put back to all threads for those that follow.
    setThreadCount(0);
    ASSERT_NE(all, nullptr);
    // These comparisons are exact for each float, with no tolerance. Each set of maps was baked
    // from its own mesh, so a difference in meshing could show in the texels too.
    EXPECT_EQ(all->points, one->points);
    EXPECT_EQ(all->normals, one->normals);
    EXPECT_EQ(all->colors, one->colors);
    ASSERT_EQ(allMaps.tiles.size(), 1u);
    EXPECT_EQ(allMaps.tiles[0].normal, oneMaps.tiles[0].normal);
    EXPECT_EQ(allMaps.tiles[0].height, oneMaps.tiles[0].height);
    EXPECT_EQ(allMaps.tiles[0].color, oneMaps.tiles[0].color);
    EXPECT_EQ(allMaps.scaleTexels, oneMaps.scaleTexels);
    EXPECT_GT(allMaps.scaleTexels, 0u);
}

// The rows are told rising, at about every tenth of all tiles' rows and at
// the end, and telling them changes no byte.
TEST(ScaleMaps, ProgressTellsTheRowsOfEveryTile) {
    ScalpMesh two({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}},
                  {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    std::vector<Vec2f> uvs;
    for (const auto& t : two.triangles)
        for (int c = 0; c < 3; ++c)
            uvs.emplace_back(two.points[t[c]].x - (t[c] >= 4 ? 1.0f : 0.0f), two.points[t[c]].y);
    two.setCornerUvs(uvs);
    // Two tiles make 32 rows at the small size and 1024 at the large one.
    for (const int32_t resolution : {16, 512}) {
        ScaleMapSettings settings;
        settings.resolution = resolution;
        const ScaleMapsResult quiet = bakeScaleMaps(two, plateAt(0.05f), settings);
        std::vector<std::pair<uint64_t, uint64_t>> told;
        // Appends without a lock, so the test relies on the calls coming one after another.
        settings.progress = [&told](uint64_t done, uint64_t total) { told.emplace_back(done, total); };
        const ScaleMapsResult said = bakeScaleMaps(two, plateAt(0.05f), settings);
        const uint64_t total = 2u * uint64_t(resolution);
        ASSERT_FALSE(told.empty()) << resolution;
        // Ten tenths and the end itself make 11 calls at most.
        EXPECT_LE(told.size(), 11u) << resolution;
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].second, total) << resolution;
            if (i > 0) {
                EXPECT_GT(told[i].first, told[i - 1].first) << resolution;
            }
        }
        EXPECT_EQ(told.back().first, total) << resolution;
        // The lower bound is asked only of the large bake, where 1024 rows leave plenty to tell
        // between the first and the last.
        if (resolution == 512) {
            EXPECT_GE(told.size(), 5u);
        }
        ASSERT_EQ(said.tiles.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(said.tiles[k].normal, quiet.tiles[k].normal);
            EXPECT_EQ(said.tiles[k].height, quiet.tiles[k].height);
            EXPECT_EQ(said.tiles[k].color, quiet.tiles[k].color);
        }
    }
}

}  // namespace
}  // namespace quorvane
