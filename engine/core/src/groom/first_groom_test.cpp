// The first groom that grows: Scalp, Scatter, Guides and Interpolate in a
// session, then saved and opened again as a scene.

#include "groom_test_support.h"

#include <quorvane/session/groom_data.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace quorvane {
namespace {

// Builds the graph as JSON: the scalp feeds both Scatter and Interpolate, and Interpolate, which
// also takes the guides, is the output. No Resample is included, so no node in the graph asks for
// a segment count.
std::string firstGroomGraph(double density) {
    return std::string("{\"version\": 1, \"nodes\": [") + "{\"name\": \"scalp\", \"type\": \"Scalp\"}," +
           "{\"name\": \"scatter\", \"type\": \"Scatter\", \"params\": {\"density\": " + std::to_string(density) +
           ", \"seed\": 0}}," + "{\"name\": \"guides\", \"type\": \"Guides\"}," +
           "{\"name\": \"grow\", \"type\": \"Interpolate\"}]," +
           "\"connections\": [{\"from\": \"scalp\", \"to\": \"scatter\", \"input\": \"scalp\"}," +
           "{\"from\": \"scatter\", \"to\": \"grow\", \"input\": \"strands\"}," +
           "{\"from\": \"guides\", \"to\": \"grow\", \"input\": \"guides\"}," +
           "{\"from\": \"scalp\", \"to\": \"grow\", \"input\": \"scalp\"}], \"output\": \"grow\"}";
}

GroomData firstGroom(double density) {
    GroomData data;
    // The scalp is a unit square in the z = 0 plane, cut into two triangles of area 0.5. A density
    // of 100 therefore means 50 strands on each.
    auto scalp = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                             std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    // Three UVs per triangle, in corner order, each equal to the x and y of its point, so the two
    // triangles agree along their shared edge.
    scalp->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    auto guides = std::make_shared<GuideSet>();
    // A single straight guide of length 2 stands at the centre of the square, so all strands
    // should copy its shape and differ only in their root.
    Guide& g = guides->addGuide(1, {{0.5f, 0.5f, 0.0f}, {0.5f, 0.5f, 2.0f}});
    g.root = scalp->closestPoint({0.5f, 0.5f, 0.0f}).root;
    data.scalp = scalp;
    data.guides = guides;
    data.graphJson = firstGroomGraph(density);
    return data;
}

// 100 strands of 9 points, each rising 2 above its root in steps of 0.25,
// with the ids of their roots' keys.
void expectFirstGroom(const StrandSet& strands) {
    ASSERT_EQ(strands.strandCount(), 100u);
    // The seed in the graph is 0, and the expected ids are derived from it.
    const uint64_t s = hash64(0);
    for (std::size_t i = 0; i < 100; ++i) {
        // Strands come triangle by triangle: number 73 is number 23 of triangle 1, and its id
        // hashes the seed, then 1, then 23.
        const uint64_t t = i / 50, j = i % 50;
        EXPECT_EQ(strands.ids()[i], hashCombine(hashCombine(s, t), j));
        ASSERT_EQ(strands.strandPointCount(i), 9u);
        const Vec3f* p = strands.strandPoints(i);
        EXPECT_EQ(p[0].z, 0.0f);
        // Nine points make 8 segments, and 2 / 8 gives the expected step of 0.25. Constant x and y
        // show that the strand rises straight up.
        for (std::size_t k = 1; k < 9; ++k) {
            EXPECT_NEAR((p[k] - p[k - 1]).length(), 0.25f, 1e-5f);
            EXPECT_NEAR(p[k].x, p[0].x, 1e-5f);
            EXPECT_NEAR(p[k].y, p[0].y, 1e-5f);
        }
        EXPECT_NEAR(p[8].z - p[0].z, 2.0f, 1e-5f);
    }
}

class FirstGroomTest : public testing::ScratchFolder {};

TEST_F(FirstGroomTest, GrowsTheSameStrandsInASessionAndFromTheFile) {
    GroomSession session(firstGroom(100.0));
    const std::shared_ptr<const StrandSet> grown = session.evaluate(1.0f, 0.0);
    ASSERT_TRUE(grown);
    expectFirstGroom(*grown);
    // A second evaluation at the same time must give equal values; the test does not ask for the
    // same object.
    const std::shared_ptr<const StrandSet> again = session.evaluate(1.0f, 0.0);
    EXPECT_EQ(again->ids(), grown->ids());
    EXPECT_EQ(again->positions(), grown->positions());

    GroomFile file;
    // The data is built afresh instead of taken from the session, so the file route shares no
    // objects with the first one.
    file.data = firstGroom(100.0);
    writeGroomFile(path("first.groom"), file);
    GroomScene scene(path("first.groom"));
    const std::shared_ptr<const StrandSet> opened = scene.strandsAt(0.0, 1.0f);
    ASSERT_TRUE(opened);
    // Ids and positions are compared exactly, without a tolerance, so saving and loading may not
    // lose a bit of either.
    EXPECT_EQ(opened->ids(), grown->ids());
    EXPECT_EQ(opened->positions(), grown->positions());
}

TEST_F(FirstGroomTest, DoublingTheDensityKeepsEveryStrand) {
    GroomSession session(firstGroom(100.0));
    const std::shared_ptr<const StrandSet> hundred = session.evaluate(1.0f, 0.0);
    GroomSession denser(firstGroom(200.0));
    const std::shared_ptr<const StrandSet> twoHundred = denser.evaluate(1.0f, 0.0);
    ASSERT_EQ(twoHundred->strandCount(), 200u);
    // Looked up by id and not by index, because with 100 strands on each triangle those of the
    // second one move to later places. An id depends on seed, triangle and number within the
    // triangle, not on the density.
    const std::set<uint64_t> ids(twoHundred->ids().begin(), twoHundred->ids().end());
    for (uint64_t id : hundred->ids()) EXPECT_TRUE(ids.count(id));
}

}  // namespace
}  // namespace quorvane
