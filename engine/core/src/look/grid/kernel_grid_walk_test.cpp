/*
 * Runs the grid walk kernel alone on a few hand-set strands and compares the points with positions
 * worked out on the host. WalkRig lays out a grid over the rest points, takes per-point moves and
 * an optional wall table, and `run` uploads current points and moves before it dispatches. The
 * switches given to `run` choose the floor: 0 for none, 4 for the field tables, 8 for the host's
 * entry. Wall tables take their box from the laid out grid, so the layout has to come before
 * `wall`, and `wall` before `run`.
 */
#include "hair_grid_test_rig.h"

#include "collision/test_meshes.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::GridRig;
using test::kRigAux0;
using test::kRigIn;
using test::kRigOut;
using test::wordOf;

constexpr int32_t kTables = 45;
constexpr float kOffset = 0.01f;

// Both kinds of floor are built on this one mesh, so the field tables and the host entry describe
// the same plane.
std::shared_ptr<const ScalpMesh> floorMesh() {
    static const auto mesh = quorvane::testing::plane(-1.0f, 1.0f, 8);
    return mesh;
}

// The plane z = 0 as field tables, then a wall table of one record for every node.
std::vector<uint32_t> floorTables(const std::vector<uint32_t>& grid, float height, uint32_t& wallStart) {
    // Built once for the whole test program and copied into `w` below, as each caller appends its
    // own wall table.
    static const MeshDistanceField field{floorMesh(), 1.0f / 64.0f, 0.125f, 4};
    static const auto data = field.kernelData(kOffset, 0.1f);
    std::vector<uint32_t> w(*data);
    wallStart = static_cast<uint32_t>(w.size());
    // The wall table begins with the grid's origin and extent. Then comes one index word a node,
    // all 0 so that they share record 0, and then that record: a height and the normal (0, 0, 1).
    w.insert(w.end(), {grid[6], grid[7], grid[8], grid[9], grid[10], grid[11], 0, 0});
    w.insert(w.end(), uint64_t(grid[9]) * grid[10] * grid[11], 0u);
    w.insert(w.end(), {wordOf(height), wordOf(0.0f), wordOf(0.0f), wordOf(1.0f)});
    return w;
}

Vec3f at(const std::vector<float>& p, std::size_t i) { return Vec3f(p[3 * i], p[3 * i + 1], p[3 * i + 2]); }

// Puts p on the ray from prev at the distance `wanted`. The tests compare exactly, so the grouping
// of the sum and the single division matter. When p lies on prev there is no direction and p is
// returned as it is.
Vec3f laid(const Vec3f& prev, const Vec3f& p, float wanted) {
    const Vec3f d = p - prev;
    const float len = std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
    return len > 0.0f ? prev + d * (wanted / len) : p;
}

// Length of the segment ending at point i, so i must be at least 1.
float rest(const std::vector<float>& p, std::size_t i) {
    const Vec3f d = at(p, i) - at(p, i - 1);
    return std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
}

struct WalkRig {
    GridRig g;
    std::vector<float> moves;

    WalkRig(std::vector<uint32_t> counts, std::vector<float> rest, float h = 0.25f)
        : g(std::move(counts), std::move(rest), h, 0.5f * h, 2, true) {
        g.setCapacity(16, 16, 16, 256);
        g.layout(1);
        moves.assign(g.points.size(), 0.0f);
        // All ones stands for no wall table; `run` then binds no table buffer.
        g.rig.look.gOctaveSeeds[3] = 0xFFFFFFFFu;
        // Offset, greatest depth and reach of the floor, with the same values that hostFloor gives
        // its layout.
        g.rig.look.gOctaveSeeds[4] = wordOf(kOffset);
        g.rig.look.gOctaveSeeds[5] = wordOf(0.05f);
        g.rig.look.gOctaveSeeds[6] = wordOf(0.1f);
        // Height assumed at a node for which the wall table has no record.
        g.rig.look.gOctaveSeeds[11] = wordOf(1.5f * h);
    }
    // The kernel reads the first moved point's index, counted within the strand, from the x word
    // of the root's move. Its bits are copied and not converted: 1 as a float would read back as a
    // huge integer and leave the strand untouched.
    void from(uint32_t firstPoint, uint32_t value) { std::memcpy(&moves[3 * firstPoint], &value, 4); }
    void wall(float height) {
        uint32_t start = 0;
        g.rig.put(kTables, floorTables(g.grid(), height, start));
        g.rig.look.gOctaveSeeds[3] = start;
    }
    // The output buffer holds the current points on entry and is walked in place, while the rest
    // points stay in the input buffer and supply the segment lengths.
    std::vector<float> run(const std::vector<float>& current, uint32_t switches) {
        // Bit 1 marks the static stage, matching the rig's static layout.
        g.rig.look.gFlag[0] = switches | 1u;
        g.rig.put(kRigOut, current);
        g.rig.put(kRigAux0, moves);
        KernelBindings b;
        b.in0 = kRigIn;
        b.out1 = kRigOut;
        b.in4 = kRigAux0;
        b.in5 = test::kGridBuffer;
        b.in6 = g.rig.look.gOctaveSeeds[3] == 0xFFFFFFFFu ? -1 : kTables;
        g.dispatch(kGridWalk, g.counts.size(), 64, b);
        return g.rig.get(kRigOut, current.size());
    }
};

const std::vector<float> kStraight = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3};
const std::vector<float> kBent = {0, 0, 0, 0.5f, 0, 1.5f, 0.5f, 0.5f, 2.5f, 1, 0, 3};

TEST(GridWalkKernel, ZeroMovesOnlyRestoreRestLengthsFromTheRoot) {
    WalkRig w({4}, kStraight);
    w.from(0, 1);
    const std::vector<float> out = w.run(kBent, 0);
    EXPECT_EQ(at(out, 0), at(kBent, 0));
    Vec3f previous = at(kBent, 0);
    for (std::size_t i = 1; i < 4; ++i) {
        // Each point is laid from the already corrected one before it, so a correction near the
        // root carries on to the tip.
        previous = laid(previous, at(kBent, i), rest(kStraight, i));
        EXPECT_EQ(at(out, i), previous) << i;
    }
}

TEST(GridWalkKernel, MovesApplyFromTheFirstMovedPoint) {
    WalkRig w({4}, kStraight);
    w.from(0, 2);
    // Point 2 moves by 1 in y. Point 3 has no move of its own but still shifts, since it is laid
    // again from the new point 2.
    w.moves[3 * 2 + 1] = 1.0f;
    const std::vector<float> out = w.run(kBent, 0);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(at(out, i), at(kBent, i)) << i;
    const Vec3f p2 = laid(at(kBent, 1), at(kBent, 2) + Vec3f(0, 1, 0), 1.0f);
    EXPECT_EQ(at(out, 2), p2);
    EXPECT_EQ(at(out, 3), laid(p2, at(kBent, 3), 1.0f));
    // Nothing moved (from = n), from = 0 and a one-point strand: untouched.
    for (const uint32_t from : {4u, 0u}) {
        WalkRig still({4}, kStraight);
        still.from(0, from);
        EXPECT_EQ(still.run(kBent, 0), kBent);
    }
}

// The wanted length is 0, so the step along the segment is scaled to nothing although the bent
// points lie apart.
TEST(GridWalkKernel, AZeroLengthRestSegmentLandsOnThePreviousPoint) {
    const std::vector<float> rested = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 2};
    WalkRig w({4}, rested);
    w.from(0, 1);
    const std::vector<float> out = w.run(kBent, 0);
    EXPECT_EQ(at(out, 2), at(out, 1));
}

// A strand ending on the floor at a grid node, where one wall record decides.
struct OnTheFloor : WalkRig {
    // With h = 0.25 the tip (0.5, 0.5, 0) is node (2, 2, 0). Its weight there is 1 and its
    // distance from the node 0, so the screened height is exactly the record's height.
    OnTheFloor() : WalkRig({2}, {0, 0, 1, 0.5f, 0.5f, 0}) { from(0, 1); }
    // The height passed in only decides whether the tip is screened out. The lift comes from the
    // real plane at z = 0, whatever the wall table says. Element 5 is the tip's z.
    float tipHeight(float wallHeight, uint32_t switches) {
        wall(wallHeight);
        return run(g.points, switches)[5];
    }
};

TEST(GridWalkKernel, TheFloorIsTestedOnlyUnderItsSwitchesAndBelowTheMargin) {
    // A quarter of the cell plus the offset: 0.0625 + 0.01 = 0.0725. The kernel tests with a
    // strict less-than, so equality leaves the tip alone and the next float below lifts it.
    const float margin = 0.25f * 0.25f + kOffset;
    OnTheFloor f;
    EXPECT_EQ(f.tipHeight(0.0f, 0), 0.0f);            // neither switch: no floor test
    EXPECT_GT(f.tipHeight(0.0f, 4), 0.5f * kOffset);  // the field tables lift it
    EXPECT_EQ(f.tipHeight(margin, 4), 0.0f);          // exactly the margin: no push
    EXPECT_GT(f.tipHeight(std::nextafter(margin, 0.0f), 4), 0.5f * kOffset);
    EXPECT_EQ(f.tipHeight(1.0f, 4), 0.0f);  // well above: screened out
}

std::shared_ptr<HairGridInputs> hostFloor(std::size_t strands) {
    auto layout = std::make_shared<HairGridLayout>();
    layout->floorCollider.mesh = floorMesh();
    layout->floorOffset = kOffset;
    layout->floorMaxDepth = 0.05f;
    layout->floorReach = 0.1f;
    auto inputs = std::make_shared<HairGridInputs>();
    inputs->layout = layout;
    inputs->roots = std::make_shared<std::vector<StrandRoot>>(strands);
    return inputs;
}

TEST(GridWalkKernel, TheHostFloorPushesOnlyThroughItsEntry) {
    OnTheFloor f;
    f.g.rig.look.gOctaveSeeds[13] = f.g.rig.engine->addHost(HostKind::HairGrid, hostFloor(1));
    EXPECT_GT(f.tipHeight(0.0f, 8), 0.5f * kOffset);
    // Neither a handle without an entry nor, below, an entry of another kind gives the kernel a
    // floor, so the tip stays at 0.
    f.g.rig.look.gOctaveSeeds[13] = 0;
    EXPECT_EQ(f.tipHeight(0.0f, 8), 0.0f);
    f.g.rig.look.gOctaveSeeds[13] = f.g.rig.engine->addHost(HostKind::Flow, hostFloor(1));
    EXPECT_EQ(f.tipHeight(0.0f, 8), 0.0f);
}

TEST(GridWalkKernel, ThreadsGiveTheSerialResultWithTheHostFloor) {
    std::vector<uint32_t> counts;
    std::vector<float> rest, current;
    for (int s = 0; s < 600; ++s) {
        counts.push_back(6);
        const float x = -0.6f + 0.05f * (s % 24), y = -0.6f + 0.05f * (s / 24);
        for (int i = 0; i < 6; ++i) {
            rest.insert(rest.end(), {x + 0.04f * i, y, 0.02f});
            current.insert(current.end(), {x + 0.04f * i, y + 0.003f * i, 0.02f - 0.008f * i});
        }
    }
    auto once = [&](uint32_t switches) {
        WalkRig w(counts, rest);
        // A strand's mark sits at its own first point, which is 6 * s here.
        for (std::size_t s = 0; s < counts.size(); ++s) w.from(static_cast<uint32_t>(6 * s), 1);
        w.wall(0.0f);
        w.g.rig.look.gOctaveSeeds[13] = w.g.rig.engine->addHost(HostKind::HairGrid, hostFloor(counts.size()));
        return w.run(current, switches);
    };
    for (const uint32_t switches : {4u, 8u}) {
        SCOPED_TRACE(switches);
        setThreadCount(1);
        const std::vector<float> one = once(switches);
        // At least two threads, because hardware_concurrency may report 0 or 1.
        setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
        const std::vector<float> many = once(switches);
        setThreadCount(0);
        // Compares bytes, so even a difference in the last bit or in the sign of a zero fails.
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
        float lowest = 1.0f;
        for (std::size_t i = 2; i < one.size(); i += 3) lowest = std::min(lowest, one[i]);
        EXPECT_GT(lowest, 0.0f);
    }
}

}  // namespace
}  // namespace quorvane::gpu
