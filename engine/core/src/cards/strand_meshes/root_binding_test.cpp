/*
 * Checks the buffer digest and the root bindings built on it against values worked out by hand. A
 * small two-triangle mesh gives roots on it, before its first face and past its last one. The
 * digest returned for the bindings is rebuilt in the tests from the output records, block by
 * block, so the records and the way they are hashed are both held fixed.
 */
#include <quorvane/cards/buffer_digest.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/cards/surface_frame.h>

#include <gtest/gtest.h>

#include <cstring>

namespace quorvane {
namespace {

// Literal results catch a change in the hash itself, which a comparison of two computed digests
// would miss.
TEST(BufferDigest, PinnedValues) {
    EXPECT_EQ(bufferDigest(nullptr, 0), 0x1bc3918f92cfca5cull);
    EXPECT_EQ(bufferDigest("abcdefghij", 10), 0xaf3a5c1a9df36a04ull);
    const uint64_t zero = 0;
    EXPECT_EQ(bufferDigest(&zero, 8), 0x04eed2c315d84704ull);
    // The length enters: a zero word differs from no bytes.
    EXPECT_NE(bufferDigest(&zero, 8), bufferDigest(&zero, 0));
}

ScalpMesh strip() {
    // Triangle 0's longest edge starts at corner 1; triangle 1's at corner 2.
    return ScalpMesh({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 3, 0), Vec3f(1, 3, 0)},
                     {ScalpMesh::Triangle{0, 1, 2}, ScalpMesh::Triangle{1, 3, 2}});
}

TEST(RootBindings, RecordsOnAndOffTheMesh) {
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{0, 0.25f, 0.5f});
    set.addStrand(2, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{-1, 0.3f, 0.3f});
    set.addStrand(3, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{7, 0.3f, 0.3f});
    set.addStrand(4, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{1, 0.1f, 0.2f});
    const ScalpMesh mesh = strip();
    std::vector<RootBinding> out(4);
    const uint64_t digest = computeRootBindings(set, mesh, out.data());
    EXPECT_EQ(out[0].point0, 0);
    EXPECT_EQ(out[0].point2, 2);
    EXPECT_EQ(out[0].corner, longestEdgeCorner(mesh, StrandRoot{0, 0.25f, 0.5f}));
    EXPECT_EQ(out[0].u, 0.25f);
    EXPECT_EQ(out[0].v, 0.5f);
    // Faces -1 and 7 are not on the two-triangle mesh. Such a record has zero points and
    // coordinates, and corner 3, which no triangle corner 0 to 2 can equal.
    for (const RootBinding& off : {out[1], out[2]}) {
        EXPECT_EQ(off.point0, 0);
        EXPECT_EQ(off.point1, 0);
        EXPECT_EQ(off.point2, 0);
        EXPECT_EQ(off.corner, 3);
        EXPECT_EQ(off.u, 0.0f);
        EXPECT_EQ(off.v, 0.0f);
    }
    EXPECT_EQ(out[3].point1, 3);
    // One block: the digest of the block's digest, combined with the count.
    const uint64_t block = bufferDigest(out.data(), 4 * sizeof(RootBinding));
    // Setting the lowest bit keeps the digest from being zero, even for an empty set.
    EXPECT_EQ(digest, hashCombine(bufferDigest(&block, 8), 4) | 1);
    EXPECT_NE(computeRootBindings(StrandSet(), mesh, nullptr), 0u);
    EXPECT_EQ(computeRootBindings(StrandSet(), mesh, nullptr), hashCombine(bufferDigest(nullptr, 0), 0) | 1);
}

TEST(RootBindings, TwoBlocksAtAnyThreadCount) {
    StrandSet set;
    const ScalpMesh mesh = strip();
    // 16385 strands are one more than a block of 16384, so the second block holds a single record.
    for (uint64_t i = 0; i < 16385; ++i) {
        set.addStrand(i, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {},
                      StrandRoot{static_cast<int32_t>(i % 3) - 1, 0.001f * (i % 500), 0.2f});
    }
    std::vector<RootBinding> all(16385), one(16385);
    const uint64_t d = computeRootBindings(set, mesh, all.data());
    setThreadCount(1);
    EXPECT_EQ(computeRootBindings(set, mesh, one.data()), d);
    setThreadCount(0);
    EXPECT_EQ(std::memcmp(all.data(), one.data(), all.size() * sizeof(RootBinding)), 0);
    const uint64_t blocks[2] = {bufferDigest(all.data(), 16384 * sizeof(RootBinding)),
                                bufferDigest(all.data() + 16384, sizeof(RootBinding))};
    EXPECT_EQ(d, hashCombine(bufferDigest(blocks, 16), 16385) | 1);
    // A moved root moves the digest.
    set.mutableRoots()[16384].u += 0.01f;
    // Strand 16384 has face 16384 % 3 - 1 = 0, so it is on the mesh and its changed u reaches the
    // record.
    EXPECT_NE(computeRootBindings(set, mesh, one.data()), d);
}

}  // namespace
}  // namespace quorvane
