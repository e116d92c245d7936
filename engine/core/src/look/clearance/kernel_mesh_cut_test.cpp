/*
 * Runs the mesh-cut kernel on small strands against a plane or a deliberately deep hierarchy and
 * compares the points it writes. Each test packs a mesh into a CutRun, which sets the flags and
 * offset, then passes strand counts and flat point lists to its run method. Most expected values
 * follow from a plane at z = 5, whose lower side counts as inside. The last test compares one
 * thread with several, bit for bit.
 */
#include "kernel_test_rig.h"
#include "packed_cut_mesh.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigAux0;
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;
using test::PackedMesh;
using test::chainMesh;
using test::planeMesh;

// Builds n points as flat x, y, z triples, the i-th at from + step * i.
std::vector<float> along(const Vec3f& from, const Vec3f& step, uint32_t n) {
    std::vector<float> p;
    for (uint32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        p.insert(p.end(), {from.x + step.x * t, from.y + step.y * t, from.z + step.z * t});
    }
    return p;
}

// Holds one rig with the mesh bound and switched on through gFlag[1]. A test that wants the kernel
// to ignore the mesh clears that flag before calling run.
struct CutRun {
    KernelRig rig;
    CutRun(const PackedMesh& mesh, bool keepInside, float offset) {
        rig.bindings.in4 = kRigAux0;
        rig.put(kRigAux0, mesh.words());
        rig.look.gFlag[0] = keepInside ? 1 : 0;
        rig.look.gFlag[1] = 1;
        rig.look.gValue[0] = offset;
    }
    std::vector<float> run(const std::vector<uint32_t>& counts, const std::vector<float>& points) {
        rig.put(0, prefixOffsets(counts));
        rig.put(kRigIn, points);
        // The fill value makes a point that the kernel fails to write show up as a wrong result.
        rig.put(kRigOut, std::vector<float>(points.size(), -99.0f));
        rig.look.gStrandCount = static_cast<uint32_t>(counts.size());
        rig.run(kMeshCut, counts.size(), 64);
        return rig.get(kRigOut, points.size());
    }
};

TEST(MeshCutKernel, EndsAtTheCrossingLessTheOffset) {
    const std::vector<float> up = along({0, 0, 0}, {0, 0, 1}, 11);
    // The plane cuts this strand at arc length 5, so offset 2 leaves 3. Offset 6 reaches back past
    // the root and leaves a length of 0.
    for (const auto& [offset, ends] : std::vector<std::pair<float, float>>{{0.0f, 5.0f}, {2.0f, 3.0f}, {6.0f, 0.0f}}) {
        CutRun cut(planeMesh(5.0f), true, offset);
        const std::vector<float> out = cut.run({11}, up);
        for (uint32_t i = 0; i < 11; ++i) {
            EXPECT_EQ(out[3 * i], 0.0f);
            // All 11 points remain and share the new length evenly: with an end at 3, point 5
            // stands at 1.5.
            EXPECT_FLOAT_EQ(out[3 * i + 2], ends * static_cast<float>(i) / 10.0f) << offset << " point " << i;
        }
    }
}

// The root at z = 0 is inside and the outside is kept. The strand also crosses the plane further
// on, but the side of the root is decided first, so every point must equal the root.
TEST(MeshCutKernel, RootOnTheRemovedSideCollapses) {
    CutRun cut(planeMesh(5.0f), false, 0.0f);
    const std::vector<float> bent = {1, 2, 0, 3, 2, 1, 3, 4, 7, 0, 0, 9};
    const std::vector<float> out = cut.run({4}, bent);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out[3 * i], 1.0f);
        EXPECT_EQ(out[3 * i + 1], 2.0f);
        EXPECT_EQ(out[3 * i + 2], 0.0f);
    }
}

TEST(MeshCutKernel, StrandsThatDoNotCrossAreCopied) {
    struct Case {
        const char* what;
        bool keepInside;
        std::vector<float> points;
    };
    // The first strand stops at z = 4. The two rooted at z = 5 are within the tolerance and count
    // as outside, which is the side kept there. The last passes z = 5 at x = 20, past the plane's
    // edge, though its root still counts as inside.
    const std::vector<Case> cases = {
        {"short of the mesh", true, along({0, 0, 0}, {0, 0, 1}, 5)},
        {"rooted on the surface", false, along({0, 0, 5}, {0, 0, 1}, 5)},
        {"parallel to the mesh", false, along({-5, 1, 5}, {1, 0, 0}, 5)},
        {"beside the mesh", true, along({20, 0, 0}, {0, 0, 2}, 5)},
    };
    for (const Case& c : cases) {
        CutRun cut(planeMesh(5.0f), c.keepInside, 0.0f);
        EXPECT_EQ(cut.run({5}, c.points), c.points) << c.what;
    }
    // Without a mesh, or with one point, strands pass through.
    CutRun none(planeMesh(5.0f), true, 0.0f);
    none.rig.look.gFlag[1] = 0;
    const std::vector<float> up = along({0, 0, 0}, {0, 0, 1}, 11);
    EXPECT_EQ(none.run({11}, up), up);
    // This root is on the removed side, yet a strand of one point is copied before its side is
    // looked at.
    CutRun single(planeMesh(5.0f), false, 0.0f);
    EXPECT_EQ(single.run({1}, {0, 0, 0}), (std::vector<float>{0, 0, 0}));
}

TEST(MeshCutKernel, DeepHierarchiesAreSearchedOnlyInPart) {
    const std::vector<float> up = along({0, 0, 0}, {0, 0, 1}, 11);
    // Shallow: the plane is found, so the root counts as inside and collapses.
    CutRun shallow(chainMesh(10, 5.0f), false, 0.0f);
    const std::vector<float> collapsed = shallow.run({11}, up);
    for (float v : collapsed) EXPECT_EQ(v, 0.0f);
    CutRun shallowInside(chainMesh(10, 5.0f), true, 0.0f);
    // Index 32 is the z of the last of the 11 points, so the crossing at z = 5 was found as well.
    EXPECT_FLOAT_EQ(shallowInside.run({11}, up)[32], 5.0f);
    // Deeper than the stacks: only the decoy is seen, so the root is outside
    // and no crossing is found.
    CutRun deep(chainMesh(60, 5.0f), false, 0.0f);
    EXPECT_EQ(deep.run({11}, up), up);
}

// The roots lie between z = -4 and 4, all below the plane, and the strands have 2 to 10 points, so
// some reach the plane and others stop short.
TEST(MeshCutKernel, ThreadsGiveIdenticalStrands) {
    std::vector<uint32_t> counts;
    std::vector<float> points;
    for (uint32_t s = 0; s < 4000; ++s) {
        const uint32_t n = 2 + s % 9;
        counts.push_back(n);
        const Vec3f root(std::sin(0.37f * s) * 8.0f, std::cos(0.11f * s) * 8.0f, std::sin(0.05f * s) * 4.0f);
        const std::vector<float> p = along(root, {0.1f * std::sin(0.3f * s), 0.2f, 0.7f + 0.01f * (s % 5)}, n);
        points.insert(points.end(), p.begin(), p.end());
    }
    auto once = [&] {
        CutRun cut(planeMesh(5.0f), true, 0.25f);
        return cut.run(counts, points);
    };
    setThreadCount(1);
    const std::vector<float> one = once();
    // hardware_concurrency may return 0 or 1; at least two threads are needed for the comparison
    // to mean something.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = once();
    setThreadCount(0);
    // Comparing bytes is stricter than comparing floats, which would let 0 and -0 pass as equal.
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
    // Guards the check above, which would also hold if no strand had been cut.
    EXPECT_NE(one, points);
}

}  // namespace
}  // namespace quorvane::gpu
