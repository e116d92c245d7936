#include <quorvane/foundation/id_hash.h>
#include <quorvane/guides/guide_hierarchy.h>

#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace quorvane {
namespace {

template <class Table>
std::size_t largestBucket(const Table& table) {
    std::size_t largest = 0;
    for (std::size_t b = 0; b < table.bucket_count(); ++b) largest = std::max(largest, table.bucket_size(b));
    return largest;
}

constexpr std::size_t kIds = 2000;

// Guides whose ids are multiples of `guideStep` and groups whose ids are
// multiples of `groupStep`, a group to each guide, each group under the one
// before.
GuideHierarchy hierarchyWithIdsTimes(std::uint64_t guideStep, std::uint64_t groupStep) {
    GuideHierarchy h;
    for (std::size_t i = 1; i <= kIds; ++i) {
        GuideGroup group;
        group.id = static_cast<int32_t>(i * groupStep);
        group.name = "g" + std::to_string(i);
        group.parent = i > 1 ? static_cast<int32_t>((i - 1) * groupStep) : 0;
        h.groups.push_back(group);
        HierarchyGuide guide;
        guide.id = i * guideStep;
        guide.group = group.id;
        guide.points = testing::standingGuide(static_cast<float>(i), 0.0f);
        h.guides.push_back(guide);
    }
    h.rebuildIndex();
    return h;
}

// A file chooses its guide and group ids: the library hashes an integer as
// itself, so ids that are multiples of a table's bucket count would all
// share one bucket of it, and each lookup would walk every id.
TEST(GuideHierarchyIds, IdsChosenAsMultiplesOfTheBucketCountSpreadOverTheTables) {
    std::uint64_t guideStep = 1;
    std::uint64_t groupStep = 1;
    GuideHierarchy h = hierarchyWithIdsTimes(guideStep, groupStep);
    // The tables' bucket counts follow the count of ids, not the ids.
    while (h.index.bucket_count() != guideStep || h.groupDepths().bucket_count() != groupStep) {
        guideStep = h.index.bucket_count();
        groupStep = h.groupDepths().bucket_count();
        h = hierarchyWithIdsTimes(guideStep, groupStep);
    }
    EXPECT_LT(largestBucket(h.index), 16u);
    for (std::size_t i = 1; i <= kIds; ++i) ASSERT_EQ(h.index.at(i * guideStep), i - 1);

    const auto depths = h.groupDepths();
    ASSERT_EQ(depths.size(), kIds);
    EXPECT_LT(largestBucket(depths), 16u);
    const auto last = static_cast<int32_t>(kIds * groupStep);
    EXPECT_EQ(depths.at(last), static_cast<int32_t>(kIds - 1));
    EXPECT_EQ(h.group(last)->name, "g" + std::to_string(kIds));

    // 32-bit and signed ids widen to distinct keys: a negative id never
    // meets the positive one of the same bits.
    std::unordered_set<int32_t, IdHash> signedIds;
    signedIds.reserve(2 * kIds);
    const auto buckets = static_cast<int32_t>(signedIds.bucket_count());
    for (int32_t i = 1; i <= static_cast<int32_t>(kIds); ++i) {
        signedIds.insert(-i * buckets);
        signedIds.insert(i * buckets);
    }
    EXPECT_LT(largestBucket(signedIds), 16u);
    const IdHash hash;
    std::unordered_set<std::size_t> hashes;
    for (int32_t id : signedIds) hashes.insert(hash(id));
    hashes.insert(hash(static_cast<uint32_t>(-1)));
    EXPECT_EQ(hashes.size(), signedIds.size() + 1);
    EXPECT_NE(hash(int32_t{-1}), hash(uint32_t{0xffffffffu}));
}

}  // namespace
}  // namespace quorvane
