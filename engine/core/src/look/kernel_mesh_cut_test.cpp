/*
 * Checks the mesh cut kernel on small hand-packed triangle hierarchies whose answers can be worked
 * out by hand. A PackedMesh gathers nodes, boxes and triangles and flattens them into one word
 * buffer; CutRun binds that buffer, sets the cut's parameters and returns the strands the kernel
 * writes. The cases cover strands that are shortened, collapsed onto their root or copied, a
 * hierarchy too deep to be searched whole, and equal results under different thread counts.
 */
#include "kernel_test_rig.h"

#include <quorvane/look_engine.h>
#include <quorvane/parallel.h>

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

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A hierarchy packed the way the cut reads it: a header of table offsets,
// then the nodes, boxes, leaf order, positions, normals and triangles.
struct PackedMesh {
    // Two words a node, first and count. A count above zero makes a leaf that owns that many
    // entries of order from first on; a zero count makes an inner node whose children are nodes
    // first and first + 1.
    std::vector<uint32_t> nodes;
    // Six floats a node, the minimum corner and then the maximum, in step with nodes.
    std::vector<float> boxes;
    // Triangle numbers in leaf order; a leaf's range points in here, not into triangles.
    std::vector<uint32_t> order;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint32_t> triangles;

    uint32_t vertex(float x, float y, float z, float nx, float ny, float nz) {
        positions.insert(positions.end(), {x, y, z});
        normals.insert(normals.end(), {nx, ny, nz});
        return static_cast<uint32_t>(positions.size() / 3 - 1);
    }
    uint32_t triangle(uint32_t a, uint32_t b, uint32_t c) {
        triangles.insert(triangles.end(), {a, b, c});
        return static_cast<uint32_t>(triangles.size() / 3 - 1);
    }
    void node(uint32_t first, uint32_t count, const std::vector<float>& box) {
        nodes.insert(nodes.end(), {first, count});
        boxes.insert(boxes.end(), box.begin(), box.end());
    }

    // Offsets count words from the start of the buffer, and slot 0 stays zero. For planeMesh the
    // nodes start at word 7, boxes at 9, order at 15, positions at 17, normals at 29 and triangles
    // at 41, which makes 47 words in all.
    std::vector<uint32_t> words() const {
        std::vector<uint32_t> w(7, 0);
        auto table = [&w](int slot, const auto& values) {
            // The offset has to be taken before the values are appended, while the size is still
            // the table's first word.
            w[slot] = static_cast<uint32_t>(w.size());
            for (auto v : values) {
                if constexpr (std::is_same_v<decltype(v), float>)
                    w.push_back(bits(v));
                else
                    w.push_back(v);
            }
        };
        table(1, nodes);
        table(2, boxes);
        table(3, order);
        table(4, positions);
        table(5, normals);
        table(6, triangles);
        return w;
    }
};

// A square at height z facing up, two triangles; below it is inside.
void addPlane(PackedMesh& m, float z) {
    // The corners run counter-clockwise seen from above, so the winding agrees with the upward
    // normals.
    const uint32_t a = m.vertex(-10, -10, z, 0, 0, 1), b = m.vertex(10, -10, z, 0, 0, 1);
    const uint32_t c = m.vertex(10, 10, z, 0, 0, 1), d = m.vertex(-10, 10, z, 0, 0, 1);
    m.order.push_back(m.triangle(a, b, c));
    m.order.push_back(m.triangle(a, c, d));
}

PackedMesh planeMesh(float z) {
    PackedMesh m;
    addPlane(m, z);
    m.node(0, 2, {-10, -10, z, 10, 10, z});
    return m;
}

// A chain `depth` inner nodes deep, each with a far-off decoy leaf beside the
// next level; the plane sits in the last leaf.
PackedMesh chainMesh(uint32_t depth, float z) {
    PackedMesh m;
    // The decoy's normals point back towards the origin, so a strand rooted there lies on its
    // outer side.
    const uint32_t a = m.vertex(1000, 1000, 1000, -1, -1, -1), b = m.vertex(1001, 1000, 1000, -1, -1, -1);
    const uint32_t c = m.vertex(1000, 1001, 1000, -1, -1, -1);
    const uint32_t decoy = m.triangle(a, b, c);
    const std::vector<float> everywhere = {-2000, -2000, -2000, 2000, 2000, 2000};
    const std::vector<float> decoyBox = {1000, 1000, 1000, 1001, 1001, 1000};
    m.order.push_back(decoy);
    for (uint32_t k = 0; k < depth; ++k) {
        // Inner nodes and decoys alternate. At depth 10 the even nodes 0 to 18 are inner, the odd
        // nodes 1 to 19 are decoys, and the plane's leaf becomes node 20.
        m.node(2 * k + 1, 0, everywhere);
        m.node(0, 1, decoyBox);
    }
    addPlane(m, z);
    // Entry 0 of order is the decoy, so the plane's two triangles are entries 1 and 2.
    m.node(1, 2, {-10, -10, z, 10, 10, z});
    // Inner node k's children are its decoy (2k + 1) and the next level (2k + 2).
    return m;
}

std::vector<float> along(const Vec3f& from, const Vec3f& step, uint32_t n) {
    std::vector<float> p;
    for (uint32_t i = 0; i < n; ++i) {
        // Each point is computed from the root, not from the point before it, so rounding does not
        // build up along the strand.
        const float t = static_cast<float>(i);
        p.insert(p.end(), {from.x + step.x * t, from.y + step.y * t, from.z + step.z * t});
    }
    return p;
}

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
        // No expected point holds -99, so a point the kernel fails to write shows up in the
        // comparison.
        rig.put(kRigOut, std::vector<float>(points.size(), -99.0f));
        rig.look.gStrandCount = static_cast<uint32_t>(counts.size());
        rig.run(kMeshCut, counts.size(), 64);
        return rig.get(kRigOut, points.size());
    }
};

TEST(MeshCutKernel, EndsAtTheCrossingLessTheOffset) {
    const std::vector<float> up = along({0, 0, 0}, {0, 0, 1}, 11);
    for (const auto& [offset, ends] : std::vector<std::pair<float, float>>{{0.0f, 5.0f}, {2.0f, 3.0f}, {6.0f, 0.0f}}) {
        CutRun cut(planeMesh(5.0f), true, offset);
        const std::vector<float> out = cut.run({11}, up);
        for (uint32_t i = 0; i < 11; ++i) {
            EXPECT_EQ(out[3 * i], 0.0f);
            // The shortened strand keeps its eleven points, spread evenly: with an offset of 2 it
            // ends at 3 and point 5 sits at 1.5. An offset of 6 exceeds the 5 units before the
            // crossing, so nothing but the root position is left.
            EXPECT_FLOAT_EQ(out[3 * i + 2], ends * static_cast<float>(i) / 10.0f) << offset << " point " << i;
        }
    }
}

TEST(MeshCutKernel, RootOnTheRemovedSideCollapses) {
    CutRun cut(planeMesh(5.0f), false, 0.0f);
    // The root lies under the plane, the side removed here, so the later points at heights 7 and 9
    // collapse with it.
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
    // The first strand stops at height 4, under the plane at 5. The next two start at distance
    // zero from it, and the last passes height 5 at x = 20, ten units outside the square.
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
    // The same strand would be cut at height 5 if the mesh were on.
    none.rig.look.gFlag[1] = 0;
    const std::vector<float> up = along({0, 0, 0}, {0, 0, 1}, 11);
    EXPECT_EQ(none.run({11}, up), up);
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
    // Element 32 is the z of point 10, the tip.
    EXPECT_FLOAT_EQ(shallowInside.run({11}, up)[32], 5.0f);
    // Deeper than the stacks: only the decoy is seen, so the root is outside
    // and no crossing is found.
    CutRun deep(chainMesh(60, 5.0f), false, 0.0f);
    EXPECT_EQ(deep.run({11}, up), up);
}

TEST(MeshCutKernel, ThreadsGiveIdenticalStrands) {
    std::vector<uint32_t> counts;
    std::vector<float> points;
    for (uint32_t s = 0; s < 4000; ++s) {
        const uint32_t n = 2 + s % 9;
        counts.push_back(n);
        // Roots stay between heights -4 and 4, under the plane, and the strands never leave the
        // square sideways. With 2 to 10 points each, some reach the plane and others end short of
        // it.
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
    // hardware_concurrency may return 0 or 1, and the comparison needs at least two threads.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = once();
    setThreadCount(0);
    // Comparing bytes also catches a changed sign of zero, which comparing floats would miss.
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
    // Equal runs would prove little if the kernel had merely copied its input.
    EXPECT_NE(one, points);
}

}  // namespace
}  // namespace quorvane::gpu
