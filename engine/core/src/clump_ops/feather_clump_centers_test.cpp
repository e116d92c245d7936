#include "feather_clump_centers.h"

#include <quorvane/guides/guide.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quorvane {
namespace clump_ops {
namespace {

ScalarField constantWeight(double value) {
    ParamSet params;
    params.set("centerWeight", ParamValue{value});
    return ScalarField(params, "centerWeight", nullptr, nullptr);
}

// Barbs of one vane along z, `spacing` apart, ids from firstId; the feather
// channels are added by featherChannels.
void addVane(StrandSet& set, std::size_t barbs, float spacing, uint64_t firstId) {
    for (std::size_t k = 0; k < barbs; ++k) {
        const float z = spacing * float(k);
        set.addStrand(firstId + k, {Vec3f(0.0f, 0.0f, z), Vec3f(0.5f, 0.0f, z + 0.2f)});
    }
}

void featherChannels(StrandSet& set, float featherId, float side) {
    set.addStrandChannel("featherId", featherId);
    set.addStrandChannel("side", side);
}

std::vector<uint64_t> idsOf(const GuideSet& guides) {
    std::vector<uint64_t> ids;
    for (const Guide& g : guides.guides) ids.push_back(g.id);
    return ids;
}

TEST(FeatherCenterBarbs, EdgeRows) {
    const ScalarField one = constantWeight(1.0);

    // "featherId" without "side": not feathers.
    StrandSet idsOnly;
    addVane(idsOnly, 4, 0.1f, 1);
    idsOnly.addStrandChannel("featherId", 3.0f);
    EXPECT_FALSE(hasFeatherChannels(idsOnly));

    // Only shafts: no vane, no guide.
    StrandSet shafts;
    addVane(shafts, 3, 0.1f, 1);
    featherChannels(shafts, 3.0f, 0.0f);
    shafts.addStrandChannel("isShaft", 1.0f);
    EXPECT_TRUE(hasFeatherChannels(shafts));
    EXPECT_TRUE(pickCenterBarbs(shafts, 12, 0.0f, one, 0)->guides.empty());

    // A vane of one barb: that barb, whatever count or size.
    StrandSet single;
    addVane(single, 1, 0.1f, 40);
    featherChannels(single, 2.0f, 1.0f);
    for (float size : {0.0f, 0.01f, 100.0f}) {
        const auto guides = pickCenterBarbs(single, 12, size, one, 0);
        EXPECT_EQ(idsOf(*guides), (std::vector<uint64_t>{40})) << size;
        EXPECT_EQ(guides->guides[0].attributes.at("featherId"), 2.0f);
        EXPECT_EQ(guides->guides[0].attributes.at("side"), 1.0f);
    }

    // Size above the rachis span (0.4): one centre barb.
    StrandSet shortVane;
    addVane(shortVane, 5, 0.1f, 1);
    featherChannels(shortVane, 1.0f, -1.0f);
    EXPECT_EQ(pickCenterBarbs(shortVane, 0, 10.0f, one, 0)->guides.size(), 1u);

    // A span of 10 with size 1: ten picks, no barb twice.
    StrandSet longVane;
    addVane(longVane, 11, 1.0f, 1);
    featherChannels(longVane, 1.0f, -1.0f);
    for (uint64_t seed = 0; seed < 8; ++seed) {
        const std::vector<uint64_t> ids = idsOf(*pickCenterBarbs(longVane, 0, 1.0f, one, seed));
        EXPECT_LE(ids.size(), 10u);
        EXPECT_GE(ids.size(), 5u);
        for (std::size_t k = 1; k < ids.size(); ++k) EXPECT_LT(ids[k - 1], ids[k]) << seed;
    }

    // "barbIndex" against strand order: pick n lies in the n-th third of the
    // barb indices, not of the strands.
    StrandSet reversed;
    addVane(reversed, 30, 0.1f, 1);
    featherChannels(reversed, 1.0f, 1.0f);
    std::vector<float>& barbIndex = reversed.addStrandChannel("barbIndex", 0.0f);
    for (std::size_t k = 0; k < 30; ++k) barbIndex[k] = float(29 - k);
    for (uint64_t seed = 0; seed < 8; ++seed) {
        const auto guides = pickCenterBarbs(reversed, 3, 0.0f, one, seed);
        ASSERT_EQ(guides->guides.size(), 3u) << seed;
        for (std::size_t n = 0; n < 3; ++n) {
            const float index = float(29 - (guides->guides[n].id - 1));
            EXPECT_GE(index, 10.0f * float(n) + 1.0f) << seed << " " << n;
            EXPECT_LE(index, 10.0f * float(n) + 9.0f) << seed << " " << n;
        }
    }

    // A constant centre weight of 0: no guide at all.
    EXPECT_TRUE(pickCenterBarbs(reversed, 12, 0.0f, constantWeight(0.0), 0)->guides.empty());
}

TEST(FeatherCenterIndex, NaNCentreNoVaneAndShafts) {
    // Feather 1: a shaft, a vane on side -1 with a centre, a vane on side 1
    // without one.
    StrandSet set;
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)});
    addVane(set, 2, 0.1f, 10);
    addVane(set, 2, 0.1f, 20);
    set.addStrandChannel("featherId", 1.0f);
    std::vector<float>& side = set.addStrandChannel("side", -1.0f);
    side[3] = side[4] = 1.0f;
    set.addStrandChannel("isShaft", 0.0f)[0] = 1.0f;
    const std::vector<Vec3f> positions = {Vec3f(0, 0, 0)};

    const FeatherCenterIndex index(set, {{1.0f, -1.0f}}, positions);
    ASSERT_TRUE(index.valid);
    EXPECT_EQ(index.nearestCenter(0, Vec3f(0, 0, 0)), -1);  // the shaft
    EXPECT_EQ(index.nearestCenter(1, Vec3f(0, 0, 0)), 0);
    EXPECT_EQ(index.nearestCenter(3, Vec3f(0, 0, 0)), -1);  // its vane has no centre

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(FeatherCenterIndex(set, {{1.0f, -1.0f}, {1.0f, nan}}, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}).valid);
    EXPECT_FALSE(FeatherCenterIndex(set, {}, {}).valid);
}

}  // namespace
}  // namespace clump_ops
}  // namespace quorvane
