/*
 * Checks how named scalps are joined into one mesh and split up again. Most tests build small
 * quads of four points and two triangles, shifted along x, join them with combineScalps and
 * compare the pieces from scalpPieces with hand-counted offsets and sizes. Pointer comparisons
 * matter here: they show when an input is handed back unchanged, when the cache answers and when a
 * new mesh was made.
 */
#include <quorvane/scalp/map_names.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/scalp/subdivision.h>

#include "scalp_test_meshes.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::shared_ptr<const ScalpMesh> shared(ScalpMesh mesh) { return std::make_shared<const ScalpMesh>(std::move(mesh)); }

// The shift gives each scalp its own position, so a later check such as points[0] at x = 2 proves
// which quad a piece came from.
ScalpMesh quadAt(float x) {
    ScalpMesh m = scalp_testing::quadMesh();
    std::vector<Vec3f> p = m.points;
    for (Vec3f& q : p) q.x += x;
    return ScalpMesh(p, m.triangles);
}

TEST(MapNames, Validity) {
    // "scalp" is a valid map name but not a valid name for an extra scalp, because the main
    // scalp's piece carries it. The check is case-sensitive, so "Scalp" passes.
    const struct {
        const char* name;
        bool map;
        bool scalp;
    } cases[] = {{"density", true, true}, {"_a1", true, true},   {"scalp", true, false},
                 {"", false, false},      {"1st", false, false}, {"a b", false, false},
                 {"a-b", false, false},   {"Scalp", true, true}, {"é", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(isValidMapName(c.name), c.map) << c.name;
        EXPECT_EQ(isValidScalpName(c.name), c.scalp) << c.name;
    }
    EXPECT_EQ(scalpPieceName("brows"), "scalp:brows");
}

TEST(CombineScalps, MainScalpAloneIsReturnedItself) {
    auto main = shared(scalp_testing::quadMesh());
    // Without a main scalp the result is null, even though an extra is given.
    EXPECT_EQ(combineScalps(nullptr, {{"x", main}}), nullptr);
    EXPECT_EQ(combineScalps(main, {}), main);
    // Each entry is skipped for its own reason: the reserved name, an empty name, three malformed
    // names and a null mesh. With nothing left to join, the main pointer itself comes back.
    const std::vector<NamedScalp> ignored = {{"scalp", shared(quadAt(2))}, {"", shared(quadAt(2))},
                                             {"1x", shared(quadAt(2))},    {"a b", shared(quadAt(2))},
                                             {"a-b", shared(quadAt(2))},   {"ok", nullptr}};
    EXPECT_EQ(combineScalps(main, ignored), main);
}

TEST(CombineScalps, MergesWithDefaultsForWhatOnlySomeHave) {
    ScalpMesh mainMesh = scalp_testing::quadMesh();
    // UVs and colors are stored per triangle corner, so two triangles need 6 values, while rest
    // points are per point and need 4.
    mainMesh.setCornerUvs(std::vector<Vec2f>(6, Vec2f(0.5f, 0.5f)));
    mainMesh.setRenderSubdivision(2, "main");
    ScalpMesh brows = quadAt(2);
    brows.setColorSet("tint", std::vector<Rgba>(6, Rgba(1, 0, 0, 1)));
    brows.setRestPoints(std::vector<Vec3f>(4, Vec3f(9, 9, 9)));
    brows.setPolygons({2});
    brows.setRenderSubdivision(1, "brows");
    auto main = shared(mainMesh);
    const auto merged = combineScalps(main, {{"brows", shared(brows)}, {"brows", shared(quadAt(5))}});
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(merged->piecesOrEmpty().size(), 2u);  // the second "brows" is ignored
    const ScalpPiece& first = merged->piecesOrEmpty()[0];
    EXPECT_EQ(first.name, "scalp");
    EXPECT_EQ(first.firstTriangle, 0u);
    EXPECT_EQ(first.firstPoint, 0u);
    const ScalpPiece& second = merged->piecesOrEmpty()[1];
    EXPECT_EQ(second.firstTriangle, 2u);
    EXPECT_EQ(second.firstPoint, 4u);
    EXPECT_EQ(second.renderSubdivision, 1);
    EXPECT_EQ(second.renderSubdivisionFrom, "brows");
    // The brows' indices are shifted by the main scalp's 4 points, turning {0, 1, 2} into {4, 5,
    // 6}.
    EXPECT_EQ(merged->triangles[2], (ScalpMesh::Triangle{4, 5, 6}));
    EXPECT_EQ(merged->cornerUvs[6], Vec2f(0, 0));                  // the extra had no UVs
    EXPECT_EQ(merged->colorSet("tint")->at(0), Rgba(0, 0, 0, 1));  // nor had the main scalp this set
    EXPECT_EQ(merged->colorSet("tint")->at(6), Rgba(1, 0, 0, 1));
    EXPECT_EQ(merged->restPoints[0], mainMesh.points[0]);  // current points stand in as rest
    EXPECT_EQ(merged->restPoints[4], Vec3f(9, 9, 9));
    // The main scalp has no polygon list, so its two triangles count as one polygon each, followed
    // by the brows' single polygon of 2.
    EXPECT_EQ(merged->trianglesPerPolygon, (std::vector<int32_t>{1, 1, 2}));
    // The joined mesh takes the larger of the levels 2 and 1, while the pieces keep their own.
    EXPECT_EQ(merged->renderSubdivision, 2);
    EXPECT_EQ(merged->renderSubdivisionFrom, "the most of the groom's scalps");
}

TEST(ScalpPieces, SplitsACageAndLinksEachPiece) {
    auto whole = combineScalps(shared(scalp_testing::quadMesh()), {{"brows", shared(quadAt(2))}});
    EXPECT_TRUE(scalpPieces(shared(scalp_testing::quadMesh())).empty());
    const auto pieces = scalpPieces(whole);
    ASSERT_EQ(pieces.size(), 2u);
    const auto& brows = pieces.at("brows");
    EXPECT_EQ(brows->points.size(), 4u);
    EXPECT_EQ(brows->points[0], Vec3f(2, 0, 0));
    EXPECT_TRUE(brows->cutAsPiece());
    EXPECT_EQ(brows->pieceTriangleOffset, 2);
    EXPECT_EQ(brows->wholeScalp(), whole);
    EXPECT_EQ(wholeScalpOf(brows), whole);
    // The brows cover faces 2 and 3 of the whole. Face 3 becomes 3 - 2 = 1 with the other two
    // values untouched; faces 1 and 4 fall just outside on either side.
    EXPECT_EQ(pieceRoot(*brows, {3, 0.1f, 0.2f}), (StrandRoot{1, 0.1f, 0.2f}));
    EXPECT_EQ(pieceRoot(*brows, {1, 0.1f, 0.2f}).face, -1);
    EXPECT_EQ(pieceRoot(*brows, {4, 0.1f, 0.2f}).face, -1);
    EXPECT_EQ(scalpPieces(whole).at("brows"), brows);  // cached per mesh object
    auto copy = std::make_shared<const ScalpMesh>(*whole);
    EXPECT_NE(scalpPieces(copy).at("brows"), brows);  // equal content, another object
    // Moving the points makes a mesh that no longer counts as a piece of the whole.
    EXPECT_FALSE(brows->withPoints(brows->points).isPiece);

    // The pieces map is still alive at this point, so the whole can only expire if neither the
    // cache nor the piece's link to it owns it.
    std::weak_ptr<const ScalpMesh> weakWhole = whole;
    whole.reset();
    copy.reset();
    EXPECT_EQ(wholeScalpOf(brows), brows);  // the whole is gone: the piece stands for itself
    EXPECT_TRUE(weakWhole.expired());       // the cache did not keep it alive
}

TEST(ScalpPieces, RefinedCombinedMeshGivesRefinedPieces) {
    ScalpMesh mainMesh = scalp_testing::quadMesh();
    mainMesh.setPolygons({2});
    auto whole = combineScalps(shared(mainMesh), {{"brows", shared(quadAt(2))}});
    // The default is 2, so the main scalp's request for 2 is stored as -1 and only the brows carry
    // a level of their own.
    auto leveled = withPieceLevels(whole, {{"scalp", 2}, {"brows", 1}}, 2);
    ASSERT_NE(leveled, whole);
    EXPECT_EQ(leveled->piecesOrEmpty()[0].subdivision, -1);
    EXPECT_EQ(leveled->piecesOrEmpty()[1].subdivision, 1);
    auto refined = subdivideScalp(leveled, 2);
    // The main quad (one face) refined twice: 32 triangles; the brows (two faces) once: 12.
    ASSERT_EQ(refined->triangles.size(), 44u);
    const auto pieces = scalpPieces(refined);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces.at("scalp")->pieceTriangleOffset, 0);
    EXPECT_EQ(pieces.at("scalp")->triangles.size(), 32u);
    EXPECT_EQ(pieces.at("scalp")->subdivisionLevel, 2);
    // The brows start where the main scalp's 32 refined triangles end. Their two triangle faces
    // split into 3 quads each, and 6 quads make 12 triangles.
    EXPECT_EQ(pieces.at("brows")->pieceTriangleOffset, 32);
    EXPECT_EQ(pieces.at("brows")->triangles.size(), 12u);
    EXPECT_EQ(pieces.at("brows")->subdivisionLevel, 1);
    ASSERT_NE(pieces.at("brows")->cage, nullptr);
    EXPECT_EQ(pieces.at("brows")->cage->triangles.size(), 2u);

    // Triangles that do not add up to the pieces' refined counts: no split.
    auto cut = std::make_shared<ScalpMesh>(subScalp(*refined, 0, 40));
    // subScalp does not carry over the refinement level or the cage. Both are set by hand, or the
    // mesh would have no piece list to test against.
    cut->setRefinement(2, refined->cageFaceCount, "");
    cut->setCage(refined->cage);
    EXPECT_TRUE(scalpPieces(cut).empty());
}

TEST(ScalpPieces, WithPieceLevels) {
    auto whole = combineScalps(shared(scalp_testing::quadMesh()), {{"a", shared(quadAt(2))}, {"b", shared(quadAt(4))}});
    EXPECT_EQ(withPieceLevels(whole, {{"scalp", 2}}, 2), whole);  // equal to the default: -1, unchanged
    // 7 is clamped to 3 and -2 to 0, while "b" is not listed and stays at -1.
    const auto m = withPieceLevels(whole, {{"scalp", 7}, {"a", -2}}, 2);
    EXPECT_EQ(m->piecesOrEmpty()[0].subdivision, 3);
    EXPECT_EQ(m->piecesOrEmpty()[1].subdivision, 0);
    EXPECT_EQ(m->piecesOrEmpty()[2].subdivision, -1);
    // Piece levels count towards the content hash, so meshes that differ only in them can be told
    // apart.
    EXPECT_NE(m->contentHash, whole->contentHash);
    EXPECT_EQ(withPieceLevels(nullptr, {}, 0), nullptr);
}

TEST(ScalpPieces, SubScalp) {
    ScalpMesh mesh = scalp_testing::bumpyGrid(2);  // 8 triangles
    mesh.setPolygons({2, 2, 2, 2});
    mesh.setCornerUvs(std::vector<Vec2f>(24, Vec2f(1, 2)));
    mesh.setRenderSubdivision(0, "from");
    // Triangles 2 to 5 are exactly the second and third polygon, so both survive along with 4 * 3
    // = 12 corner UVs.
    const ScalpMesh part = subScalp(mesh, 2, 4);
    EXPECT_EQ(part.triangles.size(), 4u);
    EXPECT_EQ(part.trianglesPerPolygon, (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(part.cornerUvs.size(), 12u);
    EXPECT_EQ(part.renderSubdivisionFrom, "from");
    EXPECT_TRUE(subScalp(mesh, 1, 2).trianglesPerPolygon.empty());  // cuts a polygon in half
    EXPECT_EQ(subScalp(mesh, 6, 100).triangles.size(), 2u);         // clamped
    EXPECT_EQ(subScalp(mesh, 100, 1).triangles.size(), 0u);
}

}  // namespace
}  // namespace quorvane
