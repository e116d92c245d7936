/*
 * Checks the two guide terms on hand-placed points whose displacements can be worked out on paper.
 * Each case builds guides in a Points fixture, passes a view of its arrays to applyRepulsion or
 * applyVolume and reads the result back from the same fixture, since both terms work in place. The
 * last case runs the two terms in turn on a larger set and compares the default threads with a
 * single thread bit by bit.
 */
#include "guide_spread.h"

#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvane {
namespace {

// Guides of the given point counts; the caller sets the positions.
struct Points {
    std::vector<Vec3f> positions;
    std::vector<Vec3f> velocities;
    // Starts with the 0 that opens the first guide, so the list ends up with guide count + 1
    // entries and, while a guide is being added, size() - 1 is its index.
    std::vector<uint64_t> offsets{0};
    std::vector<uint32_t> guideOf;
    std::vector<float> invMass;

    void addGuide(std::vector<Vec3f> p) {
        for (const Vec3f& q : p) {
            positions.push_back(q);
            velocities.push_back(Vec3f(0, 0, 0));
            guideOf.push_back(static_cast<uint32_t>(offsets.size() - 1));
            invMass.push_back(1.0f);
        }
        offsets.push_back(positions.size());
    }
    // Values set in invMass take effect only through view(true); otherwise the pointer stays null.
    // The view points into this object, which has to outlive it.
    SpreadPoints view(bool perPoint = false) {
        return SpreadPoints{&positions, &velocities, &offsets, &guideOf, perPoint ? &invMass : nullptr};
    }
};

TEST(GuideRepulsion, PushesOtherGuidesApartOnly) {
    Points pts;
    pts.addGuide({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(-0.15f, 1, 0)});  // own points close: no push
    // Point 4 is 0.1 from point 1 but 0.25 from point 2, beyond the radius of 0.2, so point 2 has
    // no foreign neighbour in reach.
    pts.addGuide({Vec3f(1, 0, 0), Vec3f(0.1f, 1, 0)});
    const auto before = pts.positions;
    applyRepulsion(pts.view(), 0.2f, 1.0f, 0.01f);
    EXPECT_EQ(pts.positions[0], before[0]);  // roots stay
    EXPECT_EQ(pts.positions[3], before[3]);
    // Points 1 and 4 are 0.1 apart: each moves (0.2 - 0.1) * 0.5 away along x.
    EXPECT_FLOAT_EQ(pts.positions[1].x, -0.05f);
    EXPECT_FLOAT_EQ(pts.positions[4].x, 0.15f);
    // The velocity gains displacement over dt: 0.05 / 0.01 = 5, from a start of zero.
    EXPECT_FLOAT_EQ(pts.velocities[4].x, 0.05f / 0.01f);
    EXPECT_EQ(pts.positions[2], before[2]);
}

TEST(GuideRepulsion, NoDirectionNoPushAndAtMostHalfTheRadius) {
    Points same;
    same.addGuide({Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    // Points 1 and 3 coincide: the overlap is at its largest, but their difference gives no
    // direction to push along.
    same.addGuide({Vec3f(1, 0, 0), Vec3f(0, 1, 0)});
    applyRepulsion(same.view(), 0.2f, 1.0f, 0.01f);
    EXPECT_EQ(same.positions[1], Vec3f(0, 1, 0));

    Points crowd;
    crowd.addGuide({Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    // Each of the 12 tips lies 0.01 to 0.015 from point 1 and alone would push it by about 0.09,
    // so their plain sum would exceed 1. The cap of 0.1 holds for the point's total move.
    for (int g = 0; g < 12; ++g) crowd.addGuide({Vec3f(5, 0, 0), Vec3f(0.01f, 1.0f + 0.001f * g, 0)});
    applyRepulsion(crowd.view(), 0.2f, 1.0f, 0.01f);
    const Vec3f moved = crowd.positions[1] - Vec3f(0, 1, 0);
    EXPECT_LE(std::sqrt(dot(moved, moved)), 0.1f * 1.0000001f);

    // Zero strength points are pinned yet still push.
    Points pinned;
    pinned.addGuide({Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    pinned.addGuide({Vec3f(1, 0, 0), Vec3f(0.1f, 1, 0)});
    pinned.invMass[1] = 0.0f;
    applyRepulsion(pinned.view(true), 0.2f, 1.0f, 0.01f);
    EXPECT_EQ(pinned.positions[1], Vec3f(0, 1, 0));
    // The free point moves its usual 0.05 and does not take over the pinned point's half.
    EXPECT_FLOAT_EQ(pinned.positions[3].x, 0.15f);
}

TEST(GuideRepulsion, NonFinitePointsStayOutOfTheGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Points pts;
    pts.addGuide({Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    pts.addGuide({Vec3f(1, 0, 0), Vec3f(0.1f, 1, 0)});
    pts.addGuide({Vec3f(2, 0, 0), Vec3f(nan, nan, nan), Vec3f(std::numeric_limits<float>::infinity(), 0, 0)});
    applyRepulsion(pts.view(), 0.2f, 1.0f, 0.01f);
    EXPECT_FLOAT_EQ(pts.positions[1].x, -0.05f);  // untouched by the runaway guide
    EXPECT_FLOAT_EQ(pts.positions[3].x, 0.15f);
    // NaN is unequal to itself, so EXPECT_EQ could not check this point.
    EXPECT_TRUE(std::isnan(pts.positions[5].x));
    EXPECT_EQ(pts.positions[6].x, std::numeric_limits<float>::infinity());
}

TEST(GuideVolume, SpreadsFromTheOtherPointsOnly) {
    VolumeGrid grid;
    Points one;
    one.addGuide({Vec3f(0, 0, 0), Vec3f(0.25f, 0.5f, 0.5f)});
    applyVolume(one.view(), grid, 1.0f, 1.0f, 0.01f);
    // Alone but for its root at a far corner: pushed away from the root's share only.
    const Vec3f moved = one.positions[1] - Vec3f(0.25f, 0.5f, 0.5f);
    EXPECT_GT(moved.x, 0.0f);
    EXPECT_EQ(one.positions[0], Vec3f(0, 0, 0));

    Points lone;
    lone.addGuide({Vec3f(-3, -3, -3), Vec3f(0.5f, 0.5f, 0.5f)});  // root far away: nothing near
    applyVolume(lone.view(), grid, 1.0f, 1.0f, 0.01f);
    // The point's own density is the only one in reach and has to be left out, so the position
    // must match exactly.
    EXPECT_EQ(lone.positions[1], Vec3f(0.5f, 0.5f, 0.5f));

    Points off;
    off.addGuide({Vec3f(0, 0, 0), Vec3f(0.25f, 0.5f, 0.5f)});
    applyVolume(off.view(), grid, 1.0f, 0.0f, 0.01f);
    applyVolume(off.view(), grid, 0.0f, 1.0f, 0.01f);
    EXPECT_EQ(off.positions[1], Vec3f(0.25f, 0.5f, 0.5f));

    Points far;
    far.addGuide({Vec3f(0, 0, 0), Vec3f(0.25f, 0.5f, 0.5f), Vec3f(2e15f, 0, 0)});
    // Point 2 at 2e15 stops the whole pass, so point 1 stays put although the same root and point
    // gave a move in the first case.
    applyVolume(far.view(), grid, 1.0f, 1.0f, 0.01f);
    EXPECT_EQ(far.positions[1], Vec3f(0.25f, 0.5f, 0.5f));
}

TEST(GuideVolume, NegativeCellsAndAtMostHalfACell) {
    VolumeGrid grid;
    grid.add(-1, -9, 7, 2.0f);
    grid.add(-1, -9, 7, 0.5f);
    // With 8 cells to a block and division rounding down, the three cells read here share the
    // local index (7, 7, 7) but lie in blocks (-1, -2, 0), (0, -2, 0) and (-1, -1, 0). Rounding
    // toward zero would put x = -1 and x = 7 in the same block.
    EXPECT_EQ(grid.at(-1, -9, 7), 2.5f);
    EXPECT_EQ(grid.at(7, -9, 7), 0.0f);
    EXPECT_EQ(grid.at(-1, -1, 7), 0.0f);

    Points dense;
    dense.addGuide({Vec3f(-10, 0, 0), Vec3f(-0.3f, -0.3f, -0.3f)});
    // The 40 tips share one place 0.15 to the left, less than a cell of 0.5 away, so the push goes
    // toward +x and runs against the cap of 0.25.
    for (int g = 0; g < 40; ++g) dense.addGuide({Vec3f(10, 0, 0), Vec3f(-0.45f, -0.3f, -0.3f)});
    applyVolume(dense.view(), grid, 0.5f, 1.0f, 0.01f);
    const Vec3f moved = dense.positions[1] - Vec3f(-0.3f, -0.3f, -0.3f);
    EXPECT_GT(moved.x, 0.0f);
    EXPECT_LE(std::sqrt(dot(moved, moved)), 0.25f * 1.0000001f);
}

TEST(GuideSpread, SameResultOnOneThreadAndAll) {
    auto build = [] {
        Points pts;
        // Guides stand in rows of 17, 0.03 apart in x and 0.02 in z, so at radius 0.05 each has
        // several neighbours to sum over.
        for (int g = 0; g < 300; ++g) {
            std::vector<Vec3f> p;
            for (int j = 0; j < 8; ++j)
                p.push_back(Vec3f(0.03f * static_cast<float>(g % 17), 0.1f * static_cast<float>(j),
                                  0.02f * static_cast<float>(g / 17) + 0.001f * static_cast<float>(j)));
            pts.addGuide(p);
        }
        return pts;
    };
    Points a = build(), b = build();
    VolumeGrid ga, gb;
    applyRepulsion(a.view(), 0.05f, 0.5f, 0.01f);
    applyVolume(a.view(), ga, 0.1f, 0.5f, 0.01f);
    struct Run {
        Points* pts;
        VolumeGrid* grid;
    } run{&b, &gb};
    runWithThreads(
        1,
        [](void* ctx) {
            // The lambda captures nothing; the points and the grid reach it through ctx.
            auto* r = static_cast<Run*>(ctx);
            applyRepulsion(r->pts->view(), 0.05f, 0.5f, 0.01f);
            applyVolume(r->pts->view(), *r->grid, 0.1f, 0.5f, 0.01f);
        },
        &run);
    // Float sums depend on the order of their terms, so an order that changed with the thread
    // count would show in the last bits.
    EXPECT_EQ(std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * sizeof(Vec3f)), 0);
    EXPECT_EQ(std::memcmp(a.velocities.data(), b.velocities.data(), a.velocities.size() * sizeof(Vec3f)), 0);
}

}  // namespace
}  // namespace quorvane
