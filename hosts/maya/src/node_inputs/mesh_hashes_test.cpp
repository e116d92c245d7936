// The mesh change tests: which edits each hash sees, and one value worked
// out by hand so that a changed mixing step or fold order shows.

#include "mesh_hashes.h"

#include "node_scene.h"

#include <maya/MFnStringData.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvane::maya {
namespace {

using testing::gridMesh;
using testing::meshData;
using testing::MeshLayout;

constexpr uint64_t kTopologySeed = 0x3138e27cddfe4978ull;

// The folding step written out on its own: SplitMix64's finaliser over the
// state xor the value with the golden increment and two shifts of the state.
uint64_t referenceMix(uint64_t h, uint64_t v) {
    uint64_t x = h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t referenceFnv(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

class MeshHashesTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(MeshHashesTest, TheTopologyHashOfOneQuadFoldsItsCountsListsAndUvSet) {
    const MObject quad = meshData(gridMesh(1, 1, 1.0f));
    uint64_t h = kTopologySeed;
    for (uint64_t v : {4, 1, 4}) h = referenceMix(h, v);        // vertices, polygons, face vertices
    for (uint64_t v : {1, 4}) h = referenceMix(h, v);           // the polygon counts: length, value
    for (uint64_t v : {4, 0, 2, 3, 1}) h = referenceMix(h, v);  // the vertex list: length, values
    h = referenceMix(h, referenceFnv("map1"));
    h = referenceMix(h, 4);  // one UV per face vertex; no colour sets
    EXPECT_EQ(meshTopologyHash(kTopologySeed, quad), h);
}

TEST_F(MeshHashesTest, EachHashSeesItsOwnEdits) {
    const MeshLayout base = gridMesh(2, 1, 1.0f);
    MeshLayout moved = base;
    moved.points[1] += 0.5f;
    MeshLayout otherUv = base;
    otherUv.uvs[0] = 0.7f;
    MeshLayout turned = base;  // the first quad's corners start one later
    std::swap(turned.connects[0], turned.connects[1]);
    std::swap(turned.connects[1], turned.connects[2]);
    std::swap(turned.connects[2], turned.connects[3]);

    const struct {
        const char* edit;
        MeshLayout layout;
        bool sameTopology, sameSurface, sameShape, sameMesh;
    } cases[] = {
        {"none", base, true, true, true, true},
        {"a moved vertex", moved, true, true, false, false},
        {"another UV", otherUv, true, false, true, false},
        {"a turned polygon", turned, false, false, true, false},
    };
    const uint64_t seed = 0x408cd367b1168421ull;
    const MObject reference = meshData(base);
    for (const auto& c : cases) {
        const MObject other = meshData(c.layout);  // a separate data object every time
        EXPECT_EQ(meshTopologyHash(seed, other) == meshTopologyHash(seed, reference), c.sameTopology) << c.edit;
        EXPECT_EQ(meshSurfaceHash(seed, other) == meshSurfaceHash(seed, reference), c.sameSurface) << c.edit;
        EXPECT_EQ(meshShapeHash(seed, other) == meshShapeHash(seed, reference), c.sameShape) << c.edit;
        EXPECT_EQ(meshHash(seed, other) == meshHash(seed, reference), c.sameMesh) << c.edit;
    }
}

TEST_F(MeshHashesTest, NoDataAndDataThatIsNoMeshFoldInZeroAndOne) {
    MFnStringData text;
    const MObject notAMesh = text.create(MString("mesh"));
    const uint64_t seed = 0x29d8d899d59908f9ull;
    for (auto hash : {meshTopologyHash, meshSurfaceHash, meshShapeHash, meshHash}) {
        EXPECT_EQ(hash(seed, MObject()), referenceMix(seed, 0));
        EXPECT_EQ(hash(seed, notAMesh), referenceMix(seed, 1));
    }
}

}  // namespace
}  // namespace quorvane::maya
