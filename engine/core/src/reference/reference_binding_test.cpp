#include "reference_binding.h"

#include "foundation/heap_in_use.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quorvane::reference {
namespace {

// A unit square in the xz plane at height y (normal +y or, flipped, -y),
// UVs equal to (x, z) shifted by uvShift.
std::shared_ptr<ScalpMesh> square(float y, bool flipped = false, float uvShift = 0.0f) {
    std::vector<ScalpMesh::Triangle> triangles = {{0, 2, 1}, {0, 3, 2}};
    if (flipped) triangles = {{0, 1, 2}, {0, 2, 3}};
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, y, 0}, {1, y, 0}, {1, y, 1}, {0, y, 1}}, triangles);
    std::vector<Vec2f> uvs;
    for (const auto& t : triangles)
        for (int32_t c : t) uvs.push_back(Vec2f(mesh->points[c].x + uvShift, mesh->points[c].z));
    mesh->setCornerUvs(uvs);
    return mesh;
}

void expectNear(const Vec3f& a, const Vec3f& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(UvTriangleGrid, FindsTrianglesAndRefusesWhatLiesOutside) {
    const auto mesh = square(0.0f);
    const UvTriangleGrid grid(*mesh);
    EXPECT_EQ(grid.cellsPerSide(), 1u);
    const StrandRoot hit = grid.find(0.75f, 0.25f);
    ASSERT_GE(hit.face, 0);
    // The barycentric point is the UV asked for.
    const Vec2f uv = mesh->uvAt(hit);
    EXPECT_NEAR(uv.x, 0.75f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.25f, 1e-6f);
    EXPECT_EQ(grid.find(1.5f, 0.5f).face, -1);
    EXPECT_EQ(grid.find(0.5f, -0.1f).face, -1);
    EXPECT_EQ(grid.cellIndex(1e30f, 0), 0u);
}

TEST(UvTriangleGrid, NonFiniteUvsStayOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto mesh = square(0.0f);
    std::vector<Vec2f> uvs = mesh->cornerUvs;
    uvs[0] = Vec2f(nan, 0.0f);  // the first triangle has no place
    mesh->setCornerUvs(uvs);
    const UvTriangleGrid grid(*mesh);
    EXPECT_EQ(grid.find(nan, 0.5f).face, -1);
    EXPECT_EQ(grid.find(0.5f, nan).face, -1);
    EXPECT_EQ(grid.cellIndex(nan, 0), 0u);
    // The finite triangle is still found; none lands in the NaN one.
    for (float u : {0.1f, 0.5f, 0.9f})
        for (float v : {0.1f, 0.5f, 0.9f}) EXPECT_NE(grid.find(u, v).face, 0);
    EXPECT_EQ(grid.find(0.25f, 0.75f).face, 1);

    // Every UV NaN, and a UV array short of three per triangle: empty grids.
    mesh->setCornerUvs(std::vector<Vec2f>(6, Vec2f(nan, nan)));
    EXPECT_EQ(UvTriangleGrid(*mesh).find(0.5f, 0.5f).face, -1);
    mesh->cornerUvs.assign(3, Vec2f(0.5f, 0.5f));  // only the setter checks the length
    EXPECT_EQ(UvTriangleGrid(*mesh).cellsPerSide(), 0u);
    EXPECT_EQ(UvTriangleGrid(*mesh).find(0.5f, 0.5f).face, -1);
}

// Faces whose UVs lie over each other: a scalp whose every face is laid on
// the whole square, and a fine grid of small faces crossed by long slivers.
// The grid stays a few entries a face, and each point still finds the first
// face in order over it.
TEST(UvTriangleGrid, FacesLaidOverEachOtherKeepTheGridSmall) {
    struct Case {
        const char* name;
        bool slivers;
    };
    for (const Case& c : {Case{"every face on the whole square", false}, Case{"slivers across a fine grid", true}}) {
        SCOPED_TRACE(c.name);
        const std::size_t side = 60, faces = 2 * side * side;
        std::vector<Vec3f> points;
        std::vector<ScalpMesh::Triangle> triangles;
        std::vector<Vec2f> uvs;
        for (std::size_t f = 0; f < faces; ++f) {
            const int32_t base = static_cast<int32_t>(points.size());
            points.insert(points.end(), {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
            triangles.push_back({base, base + 1, base + 2});
            if (c.slivers && f % 2 == 0) {
                // A sliver from one corner of the square to the other.
                const float s = 0.0001f * static_cast<float>(f % 10);
                uvs.insert(uvs.end(), {Vec2f(0.0f, s), Vec2f(1.0f, 1.0f), Vec2f(1.0f, 0.9998f)});
            } else if (c.slivers) {
                const std::size_t cell = f / 2, x = cell % side, y = cell / side;
                const float u = static_cast<float>(x) / side, v = static_cast<float>(y) / side, d = 1.0f / side;
                uvs.insert(uvs.end(), {Vec2f(u, v), Vec2f(u + d, v), Vec2f(u, v + d)});
            } else {
                uvs.insert(uvs.end(), {Vec2f(0.0f, 0.0f), Vec2f(1.0f, 0.0f), Vec2f(0.0f, 1.0f)});
            }
        }
        auto mesh = std::make_shared<ScalpMesh>(points, triangles);
        mesh->setCornerUvs(uvs);
        const uint64_t before = quorvane::testing::heapInUse();
        const UvTriangleGrid grid(*mesh);
        const uint64_t after = quorvane::testing::heapInUse();
        const uint64_t grew = after > before ? after - before : 0;
        // A vector a cell and 16 entries a face at most, with room for the
        // allocator's rounding; laid out a square a face, the grid held
        // about 200 or 100 MB here.
        // What it says it holds, for the Reference node's ask, is what it took.
        if (before > 0) {
            EXPECT_LE(grid.heldBytes(), grew + grew / 8) << "grew " << grew;
            EXPECT_GE(grid.heldBytes() + grid.heldBytes() / 8, grew) << "grew " << grew;
        }
        EXPECT_LT(grew, (faces * (16 * sizeof(int32_t)) + grid.cellsPerSide() * grid.cellsPerSide() * 64) * 2);
        for (const float u : {0.05f, 0.31f, 0.77f})
            for (const float v : {0.02f, 0.49f, 0.93f}) {
                int32_t first = -1;
                for (std::size_t f = 0; f < faces && first < 0; ++f) {
                    // As the grid's lookup weighs a face, tolerance and all.
                    const Vec2f* t = &mesh->cornerUvs[3 * f];
                    const double du1 = t[1].x - t[0].x, dv1 = t[1].y - t[0].y;
                    const double du2 = t[2].x - t[0].x, dv2 = t[2].y - t[0].y;
                    const double d = dv2 * du1 - du2 * dv1;
                    if (!(std::fabs(d) > 1e-14)) continue;
                    const double w2 = ((v - t[0].y) * du1 - (u - t[0].x) * dv1) / d;
                    const double w1 = ((u - t[0].x) * dv2 - (v - t[0].y) * du2) / d;
                    if (w1 >= -1e-5 && w2 >= -1e-5 && w1 + w2 <= 1.00001) first = static_cast<int32_t>(f);
                }
                if (first >= 0) {
                    EXPECT_EQ(grid.find(u, v).face, first) << u << ", " << v;
                }
            }
    }
}

TEST(RootBinder, ClosestPointWithoutADirectionMovesWithoutTurning) {
    RootBinder binder;
    binder.scalp = square(5.0f);
    // Not on a file scalp and one point: no direction, so no turn.
    const RootBinding binding = binder.bind(StrandRoot{}, Vec3f(0.5f, 1.0f, 0.5f), Vec3f(0.5f, 1.0f, 0.5f));
    ASSERT_TRUE(binding.bound);
    expectNear(binding.to, Vec3f(0.5f, 5.0f, 0.5f));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(binding.turn[i], (i % 4 == 0) ? 1.0f : 0.0f);
    expectNear(binding.transform(Vec3f(0.5f, 2.0f, 0.5f)), Vec3f(0.5f, 6.0f, 0.5f));
}

TEST(RootBinder, OpposedNormalsGiveAHalfTurnNotAMirror) {
    RootBinder binder;
    binder.fileScalp = square(0.0f, true);  // normal -y
    binder.scalp = square(0.0f);            // normal +y
    ASSERT_LT(binder.fileScalp->normalAt(StrandRoot{0, 0.25f, 0.25f}).y, -0.99f);
    const RootBinding binding =
        binder.bind(StrandRoot{0, 0.25f, 0.25f}, Vec3f(0.5f, 0.0f, 0.5f), Vec3f(0.5f, -1, 0.5f));
    ASSERT_TRUE(binding.bound);
    // The strand grew along -y; it now grows along +y.
    expectNear(binding.transform(Vec3f(0.5f, -1.0f, 0.5f)), Vec3f(0.5f, 1.0f, 0.5f));
    const auto& m = binding.turn;
    const float det =
        m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
    EXPECT_NEAR(det, 1.0f, 1e-5f);
}

TEST(RootBinder, UvModeCarriesTheRootAndItsFrame) {
    RootBinder binder;
    binder.fileScalp = square(0.0f);
    binder.scalp = square(3.0f, true);  // upside down, same layout
    binder.uvMode = true;
    binder.grid = std::make_shared<const UvTriangleGrid>(*binder.scalp);
    const StrandRoot root{0, 0.2f, 0.3f};
    const Vec3f p0 = binder.fileScalp->positionAt(root);
    const RootBinding binding = binder.bind(root, p0, p0 + Vec3f(0, 1, 0));
    ASSERT_TRUE(binding.bound);
    const Vec2f before = binder.fileScalp->uvAt(root);
    const Vec2f after = binder.scalp->uvAt(binding.root);
    EXPECT_NEAR(after.x, before.x, 1e-5f);
    EXPECT_NEAR(after.y, before.y, 1e-5f);
    expectNear(binding.to, Vec3f(p0.x, 3.0f, p0.z));
    // Along the file's normal before, along this scalp's normal (-y) after.
    expectNear(binding.transform(p0 + Vec3f(0, 1, 0)), Vec3f(p0.x, 2.0f, p0.z));

    // A UV outside this layout, and a root not on the file scalp: no place.
    binder.scalp = square(3.0f, false, 5.0f);
    binder.grid = std::make_shared<const UvTriangleGrid>(*binder.scalp);
    EXPECT_FALSE(binder.bind(root, p0, p0).bound);
    EXPECT_FALSE(binder.bind(StrandRoot{7, 0, 0}, p0, p0).bound);
}

TEST(Rebinding, WorldClearsRootsAndSharesShapes) {
    EXPECT_EQ(unrootedStrands(nullptr), nullptr);
    auto empty = std::make_shared<const StrandSet>();
    EXPECT_EQ(unrootedStrands(empty).get(), empty.get());
    EXPECT_EQ(unrootedGuides(nullptr), nullptr);

    auto set = std::make_shared<StrandSet>();
    set->addStrand(5, {Vec3f(1, 2, 3), Vec3f(1, 3, 3)}, {}, StrandRoot{0, 0.1f, 0.2f});
    const std::shared_ptr<const StrandSet> world = unrootedStrands(set);
    EXPECT_EQ(world->roots()[0], StrandRoot{});
    EXPECT_EQ(world->positions().data(), set->positions().data());  // shared
    EXPECT_EQ(set->roots()[0].face, 0);

    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(9, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)}).root = StrandRoot{1, 0.5f, 0.5f};
    const std::shared_ptr<const GuideSet> unrooted = unrootedGuides(guides);
    EXPECT_EQ(unrooted->guides[0].root, StrandRoot{});
    EXPECT_EQ(unrooted->guides[0].points, guides->guides[0].points);
}

TEST(Rebinding, UnplaceableStrandsLeaveTheRestInOrderWithTheirChannels) {
    RootBinder binder;
    binder.fileScalp = square(0.0f);
    binder.scalp = square(2.0f);
    binder.uvMode = true;
    binder.grid = std::make_shared<const UvTriangleGrid>(*binder.scalp);
    auto set = std::make_shared<StrandSet>();
    for (int i = 0; i < 300; ++i) {
        // Strands 10 and 200 have no root on the file scalp.
        const StrandRoot root = (i == 10 || i == 200) ? StrandRoot{} : StrandRoot{i % 2, 0.25f, 0.25f};
        const Vec3f p = binder.fileScalp->positionAt(StrandRoot{i % 2, 0.25f, 0.25f});
        set->addStrand(100 + i, {p, p + Vec3f(0, 1, 0), p + Vec3f(0, 2, 0)}, {}, root);
    }
    std::vector<float>& tag = set->addStrandChannel("tag", 0.0f);
    for (int i = 0; i < 300; ++i) tag[i] = static_cast<float>(i);

    const std::shared_ptr<const StrandSet> out = rebindStrands(set, binder);
    ASSERT_EQ(out->strandCount(), 298u);
    EXPECT_EQ(out->ids()[10], 111u);
    EXPECT_EQ(out->ids()[199], 301u);
    EXPECT_EQ((*out->strandChannel("tag"))[10], 11.0f);
    for (std::size_t j = 0; j < out->strandCount(); ++j) {
        EXPECT_NEAR(out->strandPoints(j)[0].y, 2.0f, 1e-5f);
        EXPECT_NEAR(out->strandPoints(j)[2].y, 4.0f, 1e-5f);
        EXPECT_EQ(out->roots()[j].face, static_cast<int32_t>((out->ids()[j] - 100) % 2));
    }
    EXPECT_NEAR(set->strandPoints(0)[0].y, 0.0f, 1e-6f);  // the input is untouched

    EXPECT_EQ(rebindStrands(nullptr, binder), nullptr);
    // Every strand placed: the arrays besides roots and positions are shared.
    set->removeStrandChannel("tag");
    auto placed = std::make_shared<StrandSet>(set->subset({0, 1, 2}));
    const std::shared_ptr<const StrandSet> all = rebindStrands(placed, binder);
    EXPECT_EQ(all->ids().data(), placed->ids().data());
}

TEST(Rebinding, PiecesGiveWholeScalpTriangleNumbers) {
    auto whole = square(2.0f);
    auto piece = std::make_shared<ScalpMesh>(*whole);
    piece->setPieceOf(whole, 40);
    RootBinder binder;
    binder.scalp = piece;
    auto set = std::make_shared<StrandSet>();
    set->addStrand(1, {Vec3f(0.75f, 0.0f, 0.25f), Vec3f(0.75f, 1.0f, 0.25f)});
    const std::shared_ptr<const StrandSet> out = rebindStrands(set, binder);
    ASSERT_EQ(out->strandCount(), 1u);
    EXPECT_GE(out->roots()[0].face, 40);
    expectNear(out->strandPoints(0)[0], Vec3f(0.75f, 2.0f, 0.25f));
}

TEST(Rebinding, GuidesWithoutAPlaceAreLeftOut) {
    RootBinder binder;
    binder.fileScalp = square(0.0f);
    binder.scalp = square(1.0f);
    binder.uvMode = true;
    binder.grid = std::make_shared<const UvTriangleGrid>(*binder.scalp);
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(1, {});                                          // no point
    guides->addGuide(2, {Vec3f(0.5f, 0, 0.5f)}).root = StrandRoot{};  // not on the file scalp
    Guide& kept = guides->addGuide(3, {Vec3f(0.25f, 0, 0.5f), Vec3f(0.25f, 1, 0.5f)});
    kept.root = binder.fileScalp->closestPoint(Vec3f(0.25f, 0, 0.5f)).root;
    kept.attributes["clump"] = 0.5f;
    kept.pointAttributes["w"] = {1.0f, 2.0f};
    const std::shared_ptr<const GuideSet> out = rebindGuides(guides, binder);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->guides.size(), 1u);
    EXPECT_EQ(out->guides[0].id, 3u);
    EXPECT_EQ(out->guides[0].attributes.at("clump"), 0.5f);
    EXPECT_EQ(out->guides[0].pointAttributes.at("w"), (std::vector<float>{1.0f, 2.0f}));
    expectNear(out->guides[0].points[1], Vec3f(0.25f, 2.0f, 0.5f));

    guides->guides.pop_back();
    EXPECT_EQ(rebindGuides(guides, binder), nullptr);
    EXPECT_EQ(rebindGuides(nullptr, binder), nullptr);
}

}  // namespace
}  // namespace quorvane::reference
