/*
 * Checks UvGrid and uvFrameAt against small meshes whose answers can be worked out by hand. The
 * grid tests go from meshes without usable UVs, through resolution, lookup and snapping, to grids
 * whose entry count outgrows the memory at hand; the frame tests cover tangent direction, density
 * and the inputs that yield no frame. The meshes come from dome, triangle and wholeSquarePerFace,
 * or from meshWithUvs for hand-written ones. One test needs a process of its own, because it
 * limits the address space and then exits.
 */
#include <quorvane/scalp/uv_grid.h>

#include <quorvane/foundation/out_of_memory_error.h>

#include "foundation/heap_in_use.h"
#include "foundation/threads/address_space_room.h"
#include "foundation/threads/machine_memory.h"
#include "transfer_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using testing::dome;
using testing::triangle;
using testing::wholeSquarePerFace;

// Takes three UVs per triangle, in triangle order: corner k of triangle t reads uvs[3 * t + k].
// With fewer than that, UvGrid would stay empty.
std::shared_ptr<const ScalpMesh> meshWithUvs(std::vector<Vec3f> points, std::vector<ScalpMesh::Triangle> tris,
                                             std::vector<Vec2f> uvs) {
    auto mesh = std::make_shared<ScalpMesh>(std::move(points), std::move(tris));
    mesh->setCornerUvs(std::move(uvs));
    return mesh;
}

TEST(UvGrid, EveryGridWithoutUsableUvsIsEmpty) {
    const UvGrid none(nullptr);
    // This mesh has triangles but no corner UVs, and the next one has neither, so the constructor
    // returns before it sets a resolution. lookup then answers a default root without reading any
    // UV.
    const UvGrid noUvs(dome(4, nullptr, 1.0f, false));
    const UvGrid noFaces(
        std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}}, std::vector<ScalpMesh::Triangle>{}));
    for (const UvGrid* g : {&none, &noUvs, &noFaces}) {
        EXPECT_TRUE(g->empty());
        const StrandRoot r = g->lookup(0.5f, 0.5f);
        EXPECT_EQ(r.face, -1);
        EXPECT_EQ(r.u, 0.0f);
        EXPECT_EQ(r.v, 0.0f);
    }
}

// The square root is cut to a whole number: sqrt(128) is about 11.3, so 11 cells a side, and over
// UVs spanning 0 to 1 that gives 11 cells per unit. A lone triangle gets a single cell.
TEST(UvGrid, ResolutionFollowsTheSquareRootOfTheTriangleCount) {
    const UvGrid grid(dome(8));  // 128 triangles
    EXPECT_EQ(grid.resolution(), 11);
    EXPECT_EQ(grid.uvMin(), Vec2f(0.0f, 0.0f));
    EXPECT_EQ(grid.uvMax(), Vec2f(1.0f, 1.0f));
    EXPECT_EQ(grid.cellsPerUnit(), Vec2f(11.0f, 11.0f));
    EXPECT_EQ(UvGrid(triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {{0, 0}, {1, 0}, {0, 1}})).resolution(), 1);
}

TEST(UvGrid, FindsEveryInteriorRootOfItsMesh) {
    const auto mesh = dome(8);
    const UvGrid grid(mesh);
    for (int32_t t = 0; t < int32_t(mesh->triangles.size()); ++t) {
        // The corner weights are 0.5, 0.25 and 0.25, well away from every edge, so no neighbour
        // can claim the point and the face must match exactly.
        const StrandRoot root{t, 0.25f, 0.25f};
        const StrandRoot found = grid.lookup(mesh->uvAt(root));
        EXPECT_EQ(found.face, t);
        EXPECT_NEAR(found.u, 0.25f, 1e-5f);
        EXPECT_NEAR(found.v, 0.25f, 1e-5f);
    }
}

// Both triangles contain the point. Cell lists are in ascending order and lookup returns at the
// first triangle that holds the point, so the lower index wins.
TEST(UvGrid, OverlappingTrianglesAnswerTheLowerOne) {
    const std::vector<Vec2f> same = {{0, 0}, {1, 0}, {0, 1}};
    std::vector<Vec2f> uvs = same;
    uvs.insert(uvs.end(), same.begin(), same.end());
    const auto mesh =
        meshWithUvs({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}, {3, 4, 5}}, uvs);
    EXPECT_EQ(UvGrid(mesh).lookup(0.2f, 0.2f).face, 0);
}

TEST(UvGrid, SnapsJustOutsideAndMissesFartherOut) {
    // Two triangles whose UV boxes overlap the whole square, one of them a
    // sliver, so the lookup decides by barycentric distance alone.
    const auto mesh = triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {{0, 0}, {1, 0}, {0, 1}});
    const UvGrid grid(mesh);
    // The weights sum to 1.00008, which is less than 1e-4 over, so lookup divides both by that sum
    // and the root lands on the edge at 0.5, 0.5.
    const StrandRoot near = grid.lookup(0.50004f, 0.50004f);  // 8e-5 past the long edge
    EXPECT_EQ(near.face, 0);
    EXPECT_NEAR(near.u + near.v, 1.0f, 1e-6f);
    EXPECT_NEAR(near.u, 0.5f, 1e-5f);
    // Here the weights sum to 1.0006: the bounds test passes, but 6e-4 outside is beyond the 1e-4
    // a triangle may miss by.
    EXPECT_EQ(grid.lookup(0.5003f, 0.5003f).face, -1);  // inside the bounds, too far from the triangle
    EXPECT_EQ(grid.lookup(-0.00005f, 0.3f).face, 0);    // within the bounds' margin, snapped
    // Past the largest u by 2e-4, twice the bounds' margin, so this is turned away before any cell
    // is read.
    const StrandRoot beyond = grid.lookup(1.0002f, 0.0f);
    EXPECT_EQ(beyond.face, -1);
    EXPECT_EQ(grid.lookup(std::nanf(""), 0.5f).face, -1);
}

TEST(UvGrid, TrianglesWithoutUvAreaAreNeverAnswered) {
    // Triangle 0 has its UVs on one line, so its doubled area is 0 and it enters no cell; triangle
    // 1 fills the upper right half of the square.
    const auto mesh = meshWithUvs({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}},
                                  {{0, 0}, {1, 1}, {0.5f, 0.5f}, {1, 0}, {1, 1}, {0, 1}});
    const UvGrid grid(mesh);
    EXPECT_TRUE(grid.cell(0, 0).size() <= 1);
    for (int32_t i = 0; i < grid.resolution(); ++i)
        for (int32_t j = 0; j < grid.resolution(); ++j)
            for (int32_t t : grid.cell(i, j)) EXPECT_EQ(t, 1);
    EXPECT_EQ(grid.lookup(0.5f, 0.5f).face, 1);  // on the shared diagonal: only triangle 1 can answer
    // Triangle 1 gives this point a barycentric weight of -0.7, far too negative to snap.
    EXPECT_EQ(grid.lookup(0.2f, 0.1f).face, -1);
}

// Every triangle in every cell: the entries are the triangles times the
// cells. Past 65,536 triangles they pass 2^32, where 32-bit cell starts
// wrapped and the fill wrote past its array; a grid the process cannot take
// is refused before anything is counted into it.
TEST(UvGrid, EntriesAreCountedInSixtyFourBitsAndHeldToMemory) {
    // sqrt(65537) cuts to 256, so there are 65,536 cells and 65537 * 65536 = 4,295,032,832
    // entries, 65,536 more than 2^32. At four bytes each they alone take 16.0 GB.
    const auto many = wholeSquarePerFace(65537);
    {
        // Lives only for this block, so the smaller grid further down is built after it has gone.
        const detail::MachineMemoryForTesting machine(uint64_t(1) << 30);
        try {
            const UvGrid grid(many);
            FAIL() << "built " << grid.resolution();
        } catch (const std::invalid_argument& e) {
            // rfind from position 0 returns 0 only when the message starts with this text; what
            // follows it is left open.
            EXPECT_EQ(std::string(e.what()).rfind("the scalp's UV grid of 4295032832 cell entries (65537 triangles "
                                                  "over 65536 cells) needs 16.0 GB of memory, more than the 1.0 GB",
                                                  0),
                      0u)
                << e.what();
        }
    }
    // Below what the process can take the same overlap builds, every cell
    // holding every triangle in order.
    const UvGrid fits(wholeSquarePerFace(2000));
    // sqrt(2000) is about 44.7, cut to 44, so the last cell is 43, 43.
    ASSERT_EQ(fits.resolution(), 44);
    for (const auto& [i, j] : {std::pair{0, 0}, std::pair{43, 43}, std::pair{20, 7}}) {
        const std::vector<int32_t> cell = fits.cell(i, j);
        ASSERT_EQ(cell.size(), 2000u);
        EXPECT_EQ(cell.front(), 0);
        EXPECT_EQ(cell.back(), 1999);
    }
    EXPECT_EQ(fits.lookup(0.2f, 0.2f).face, 0);
}

// Under an address-space limit taken up by small blocks the process freed,
// the memory check counts them as available, and the grid's one large block
// finds no room beside them: the failure says so with the grid, as a node's
// does, not as a bare shortage.
[[noreturn]] void buildAGridBesideFreedPieces() {
    // Made before the limit is set, so that only the grid's own build runs under it.
    const auto mesh = wholeSquarePerFace(2000);
    constexpr std::size_t pieces = 600000;
    std::vector<std::unique_ptr<char[]>> kept, freed;
    kept.reserve(pieces);
    freed.reserve(pieces);
    // Freed and kept blocks are allocated in turn, so that kept ones lie between the freed ones
    // and stop them from merging into one large block.
    for (std::size_t i = 0; i < pieces; ++i) {
        freed.push_back(std::make_unique<char[]>(64));
        kept.push_back(std::make_unique<char[]>(64));
    }
    for (auto& piece : freed) piece.reset();
    // Exit code 11 fails the test's check for 0, so a limit that could not be set is not taken for
    // a result. The grid's entries alone need 3,872,000 * 4 bytes, about 15.5 MB.
    if (!testing::holdAddressSpaceTo(uint64_t(8) << 20)) std::_Exit(11);
    const char* said = "built";
    // Static, so that keeping the message needs no heap while memory is short; the exception's own
    // text ends with its handler. A refusal thrown as std::invalid_argument is not caught here and
    // fails the test.
    static char text[600];
    try {
        const UvGrid grid(mesh);
    } catch (const OutOfMemoryError& e) {
        std::snprintf(text, sizeof text, "%s", e.what());
        said = text;
    } catch (const std::bad_alloc& e) {
        std::snprintf(text, sizeof text, "a bare %s", e.what());
        said = text;
    }
    std::fprintf(stderr, "%s\n", said);
    // Every outcome that reaches this line exits with 0, a built grid and a bare shortage
    // included: the text on stderr tells them apart.
    std::_Exit(0);
}

TEST(UvGrid, ALargeBlockWithoutRoomSaysItsGrid) {
    // Threadsafe style starts the test binary anew for the child instead of going on from a fork
    // of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if !QV_PLAIN_MALLOC
    GTEST_SKIP() << "reads the plain allocator's counts";
#endif
    // The text is a regular expression, hence the escaped parentheses; the two sizes in MB vary
    // between machines. 2000 triangles in 44 * 44 = 1936 cells make the 3,872,000 entries.
    EXPECT_EXIT(buildAGridBesideFreedPieces(), ::testing::ExitedWithCode(0),
                "not enough address space to build the scalp's UV grid of 3872000 cell entries \\(2000 triangles "
                "over 1936 cells\\): the process's limit leaves [0-9]+ MB for a large block beside [0-9]+ MB freed in "
                "smaller pieces: fewer strands or points, or a higher limit");
}

// Dividing by the signed UV determinant keeps the tangent along increasing u when the UVs are
// mirrored. The second column is always normal x tangent, so in the mirrored case it is -y
// although v grows along +y. The doubled area is 4 and the determinant 1 or -1, so the density is
// sqrt(4 / 1) = 2.
TEST(UvFrame, FollowsIncreasingUEvenOnMirroredUvs) {
    struct Case {
        const char* what;
        std::vector<Vec2f> uvs;
        Vec3f tangent;
    };
    const Case cases[] = {
        {"u along x", {{0, 0}, {1, 0}, {0, 1}}, {1, 0, 0}},
        {"u along y", {{0, 0}, {0, 1}, {1, 0}}, {0, 1, 0}},
        {"mirrored: u along -x", {{1, 0}, {0, 0}, {1, 1}}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto mesh = triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, c.uvs);
        const UvFrame f = uvFrameAt(*mesh, {0, 0.3f, 0.3f});
        ASSERT_TRUE(f.ok) << c.what;
        EXPECT_NEAR((f.frame.column(0) - c.tangent).length(), 0.0f, 1e-6f) << c.what;
        EXPECT_EQ(f.frame.column(2), Vec3f(0, 0, 1)) << c.what;
        EXPECT_NEAR((f.frame.column(1) - cross(Vec3f(0, 0, 1), c.tangent)).length(), 0.0f, 1e-6f) << c.what;
        EXPECT_NEAR(f.density, 2.0f, 1e-6f) << c.what;
    }
}

// A scalp far smaller or larger than a unit one has its frames and a density
// that follows its size.
TEST(UvFrame, ScalpsOfEverySizeHaveFrames) {
    // At both ends the squared length of the edges' cross product leaves float's range: the
    // product is about 4e-36 or 4e36. The limit on a short tangent shrinks with the face too, or
    // the smallest sizes would get no frame.
    for (const float size : {1e-18f, 1e-15f, 1e-9f, 1.0f, 1e9f, 1e18f}) {
        const auto mesh = triangle({0, 0, 0}, {2 * size, 0, 0}, {0, 2 * size, 0}, {{0, 0}, {1, 0}, {0, 1}});
        const UvFrame f = uvFrameAt(*mesh, {0, 0.3f, 0.3f});
        ASSERT_TRUE(f.ok) << size;
        EXPECT_NEAR((f.frame.column(0) - Vec3f(1, 0, 0)).length(), 0.0f, 1e-6f) << size;
        EXPECT_EQ(f.frame.column(2), Vec3f(0, 0, 1)) << size;
        EXPECT_NEAR(f.density / (2.0 * size), 1.0, 1e-5) << size;
    }
}

// dome takes its UVs from the grid indices, not from the warped points, so both meshes share them.
// Doubling the points makes the area four times as large, and its square root doubles.
TEST(UvFrame, DensityScalesWithTheSurface) {
    const auto small = dome(4);
    const auto big = dome(4, [](const Vec3f& p) { return p * 2.0f; });
    const StrandRoot root{5, 0.2f, 0.3f};
    const UvFrame a = uvFrameAt(*small, root), b = uvFrameAt(*big, root);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_NEAR(b.density, 2.0f * a.density, 1e-5f * a.density);
}

TEST(UvFrame, FailsWhereNoFrameExists) {
    const std::vector<Vec2f> good = {{0, 0}, {1, 0}, {0, 1}};
    struct Case {
        const char* what;
        std::shared_ptr<const ScalpMesh> mesh;
        StrandRoot root;
    };
    // The first two roots name no face of the mesh. The others each meet a later check: no corner
    // UVs, a UV determinant of 1 * 2 - 2 * 1 = 0, and a surface area of 0.
    const Case cases[] = {
        {"root off the mesh", triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, good), {1, 0.2f, 0.2f}},
        {"negative face", triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, good), {-1, 0.2f, 0.2f}},
        {"no UVs", triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {}), {0, 0.2f, 0.2f}},
        {"collinear UVs", triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {{0, 0}, {1, 1}, {2, 2}}), {0, 0.2f, 0.2f}},
        {"no surface area", triangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, good), {0, 0.2f, 0.2f}},
    };
    for (const Case& c : cases) EXPECT_FALSE(uvFrameAt(*c.mesh, c.root).ok) << c.what;
}

}  // namespace
}  // namespace quorvane
