#include <quorvane/foundation/instance_set.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/cards/surface_frame.h>
#include <quorvane/foundation/named_cache.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// Two triangles far apart; the current pose turns the second a quarter turn
// about z (about its first corner) and lifts it by 1.
struct Poses {
    ScalpMesh rest{{Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(10, 0, 0), Vec3f(11, 0, 0), Vec3f(10, 1, 0)},
                   {ScalpMesh::Triangle{0, 1, 2}, ScalpMesh::Triangle{3, 4, 5}}};
    ScalpMesh current{
        {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(10, 0, 1), Vec3f(10, 1, 1), Vec3f(9, 0, 1)},
        {ScalpMesh::Triangle{0, 1, 2}, ScalpMesh::Triangle{3, 4, 5}}};
};

bool sameBits(const Vec3f& a, const Vec3f& b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

std::shared_ptr<StrandSet> strandsOn(const std::vector<std::pair<uint64_t, StrandRoot>>& strands) {
    auto set = std::make_shared<StrandSet>();
    for (const auto& s : strands) {
        const float x = s.second.face == 1 ? 10.2f : 0.2f;
        // Values that a mapping could not give back exactly.
        set->addStrand(s.first, {Vec3f(x, 0.2f, 0.1f), Vec3f(x + 0.3f, 0.2f, 1.7f), Vec3f(x, 0.6f, 2.9f)}, {},
                       s.second);
    }
    return set;
}

TEST(CarryOntoScalp, FramesThatAreEqualOrInvalidMoveNothing) {
    const Poses poses;
    // Each surface point's flag: equal frames (triangle 0) and a root off the
    // mesh (an invalid frame) move nothing.
    const auto still = strandsOn({{1, {0, 0.2f, 0.2f}}, {2, {-1, 0.0f, 0.0f}}, {3, {7, 0.2f, 0.2f}}});
    std::vector<FrameMapping> mappings;
    EXPECT_FALSE(strandFrameMappings(*still, poses.rest, poses.current, mappings));
    ASSERT_EQ(mappings.size(), 3u);
    EXPECT_TRUE(mappings[0].from.valid);
    EXPECT_TRUE(mappings[0].isIdentity());
    EXPECT_FALSE(mappings[1].from.valid);
    EXPECT_FALSE(mappings[2].from.valid);
    const std::shared_ptr<const StrandSet> in = still;
    EXPECT_EQ(carryOntoScalp(in, poses.rest, poses.current), in);

    // With a moving strand among them the others keep their points bit for bit.
    const std::shared_ptr<const StrandSet> mixed =
        strandsOn({{1, {0, 0.2f, 0.2f}}, {2, {-1, 0.0f, 0.0f}}, {3, {1, 0.2f, 0.2f}}, {4, {7, 0.2f, 0.2f}}});
    EXPECT_TRUE(strandFrameMappings(*mixed, poses.rest, poses.current, mappings));
    const auto out = carryOntoScalp(mixed, poses.rest, poses.current);
    ASSERT_NE(out, mixed);
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(3)})
        for (std::size_t p = 0; p < 3; ++p)
            EXPECT_TRUE(sameBits(out->strandPoints(i)[p], mixed->strandPoints(i)[p])) << i << " " << p;
    // The moved strand: through its own mapping, the root onto the turned triangle.
    for (std::size_t p = 0; p < 3; ++p)
        EXPECT_TRUE(sameBits(out->strandPoints(2)[p], mappings[2].mapPoint(mixed->strandPoints(2)[p])));
    EXPECT_NEAR(out->strandPoints(2)[0].x, 9.8f, 1e-5f);
    EXPECT_NEAR(out->strandPoints(2)[0].y, 0.2f, 1e-5f);
    EXPECT_NEAR(out->strandPoints(2)[0].z, 1.1f, 1e-5f);
}

TEST(CarryOntoScalp, InstancesTurnOnlyWithAStrandOfTheirExactId) {
    const Poses poses;
    // Ids 10 and 30 move (triangle 1), 20 stays; 10 twice: the lower index wins.
    auto set = strandsOn({{30, {1, 0.2f, 0.2f}}, {10, {1, 0.2f, 0.2f}}, {20, {0, 0.2f, 0.2f}}, {10, {0, 0.2f, 0.2f}}});
    auto instances = std::make_shared<InstanceSet>();
    const Vec3f along(1.0f, 0.0f, 0.0f);
    for (uint64_t id : {10, 15, 20, 30, 31, 5}) {
        InstanceSet::Instance instance;
        instance.strand = id;
        instance.direction = along;
        instances->instances.push_back(instance);
    }
    set->setInstances(instances);
    const std::shared_ptr<const StrandSet> in = set;
    const auto out = carryOntoScalp(in, poses.rest, poses.current);
    ASSERT_TRUE(out->instances());
    ASSERT_NE(out->instances(), in->instances());
    const auto& turned = out->instances()->instances;
    ASSERT_EQ(turned.size(), 6u);
    // A quarter turn about z: x becomes y.
    for (std::size_t k : {std::size_t(0), std::size_t(3)}) {
        EXPECT_NEAR(turned[k].direction.x, 0.0f, 1e-6f) << k;
        EXPECT_NEAR(turned[k].direction.y, 1.0f, 1e-6f) << k;
    }
    // 20 is on the still triangle; 15 falls between 10 and 20, 31 past the
    // last id and 5 before the first: none is matched.
    for (std::size_t k : {std::size_t(1), std::size_t(2), std::size_t(4), std::size_t(5)})
        EXPECT_TRUE(sameBits(turned[k].direction, along)) << k;
    // The input's instances are untouched.
    EXPECT_TRUE(sameBits(in->instances()->instances[0].direction, along));
}

// The strands' id index is a process cache like the others: the host's
// weighing counts it and letting the caches go lets it go.
TEST(StrandIdIndex, IsWeighedAndLetGoWithTheProcessCaches) {
    auto set = std::make_shared<StrandSet>();
    for (uint64_t id = 1; id <= 20000; ++id) set->addStrand(id, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{});
    const std::shared_ptr<const StrandSet> strands = set;
    releaseProcessCaches();
    const std::size_t before = processCacheBytes();
    std::weak_ptr<const StrandIdIndex> kept = strandIdIndex(strands);
    EXPECT_FALSE(kept.expired());  // the cache holds it
    EXPECT_GE(processCacheBytes(), before + 20000 * sizeof(StrandIdIndex::value_type));
    releaseProcessCaches();
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(processCacheBytes(), before);
}

}  // namespace
}  // namespace quorvane
