/*
 * Checks the mismatch wording and the colour set selection on small triangle strips built in
 * memory, with no Maya scene needed. The strip helper gives meshes with predictable counts, and
 * each case then changes one thing about them.
 */
#include "import_commands/scalp_match.h"

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

// A strip of `triangles` triangles over triangles + 2 points.
std::shared_ptr<ScalpMesh> strip(std::size_t triangles, std::size_t extraPoints = 0) {
    std::vector<Vec3f> points;
    for (std::size_t i = 0; i < triangles + 2 + extraPoints; ++i)
        points.emplace_back(static_cast<float>(i / 2), static_cast<float>(i % 2), 0.0f);
    std::vector<ScalpMesh::Triangle> faces;
    for (std::size_t t = 0; t < triangles; ++t) {
        const auto i = static_cast<int32_t>(t);
        // Odd triangles swap their first two corners so that all face the same way: t = 0 gives
        // {0, 1, 2} and t = 1 gives {2, 1, 3}.
        faces.push_back(t % 2 == 0 ? ScalpMesh::Triangle{i, i + 1, i + 2} : ScalpMesh::Triangle{i + 1, i, i + 2});
    }
    return std::make_shared<ScalpMesh>(std::move(points), std::move(faces));
}

TEST(ScalpMatch, Findings) {
    const auto fileScalp = strip(960);
    auto moved = std::make_shared<ScalpMesh>(*fileScalp);
    // Only a position changes here, so the mesh must still match.
    moved->points[5] = Vec3f(10, 20, 30);
    EXPECT_EQ(scalpMismatch(moved, fileScalp), "");
    EXPECT_EQ(scalpMismatch(fileScalp, fileScalp), "");

    EXPECT_EQ(scalpMismatch(moved, nullptr), "");
    EXPECT_EQ(scalpMismatch(nullptr, nullptr), "");
    EXPECT_EQ(scalpMismatch(nullptr, fileScalp), "there is no mesh");

    // A strip has two more points than triangles: 1198 + 2 = 1200 and 1178 + 2 = 1180.
    EXPECT_EQ(scalpMismatch(strip(1198), strip(1178)), "it has 1200 vertices and the file's scalp 1180");

    std::vector<Vec3f> points = fileScalp->points;
    std::vector<ScalpMesh::Triangle> swapped = fileScalp->triangles;
    // Same faces in another order: the counts agree, yet a root's triangle index would now land on
    // a different face.
    std::swap(swapped[10], swapped[11]);
    const auto reordered = std::make_shared<ScalpMesh>(points, swapped);
    EXPECT_EQ(scalpMismatch(reordered, fileScalp),
              "its faces are not the file's scalp's (another topology or vertex order, 960 triangles against 960)");

    // The points stay as they were, so the vertex check passes and the triangle counts differ, 959
    // against 960.
    std::vector<ScalpMesh::Triangle> fewer(fileScalp->triangles.begin(), fileScalp->triangles.end() - 1);
    EXPECT_EQ(scalpMismatch(std::make_shared<ScalpMesh>(points, fewer), fileScalp),
              "its faces are not the file's scalp's (another topology or vertex order, 959 triangles against 960)");

    std::vector<ScalpMesh::Triangle> turned = fileScalp->triangles;
    // The same face started from its second corner; barycentric weights would go to the wrong
    // vertices.
    turned[0] = {turned[0][1], turned[0][2], turned[0][0]};
    EXPECT_NE(scalpMismatch(std::make_shared<ScalpMesh>(points, turned), fileScalp), "");
}

TEST(ScalpMatch, ImportColorSetsLeaveOutVertexMaps) {
    GroomFile file;
    EXPECT_TRUE(importColorSets(file).empty());
    auto scalp = strip(2);
    // One colour per corner: 2 triangles of 3 corners make 6.
    const std::vector<Rgba> colors(6, Rgba{1, 0, 0, 1});
    for (const char* name : {"zeta", "density", "paint", "alpha"}) scalp->setColorSet(name, colors);
    file.data.scalp = scalp;
    file.data.maps["density"] = MapCatalogEntry{"vertices", "", 1};
    file.data.maps["paint"] = MapCatalogEntry{"texture", "paint.png", 4};
    EXPECT_EQ(importColorSets(file), (std::vector<std::string>{"alpha", "paint", "zeta"}));
}

}  // namespace
}  // namespace quorvane::maya
