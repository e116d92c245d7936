#include <quorvane/platform/keyed_hash.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using quorvane::platform::KeyedIdHash;
using quorvane::platform::KeyedStringHash;

// `count` printable 8-byte keys that the library's string hash puts in one
// bucket of a table of `buckets` buckets.
std::vector<std::string> keysInOneBucket(std::size_t count, std::size_t buckets) {
    std::vector<std::string> keys;
    std::size_t target = 0;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        std::string key(8, ' ');
        for (std::uint64_t i = 0, x = n; i < 8; ++i, x /= 95) key[7 - i] = static_cast<char>(' ' + x % 95);
        const std::size_t bucket = std::hash<std::string_view>()(key) % buckets;
        if (keys.empty()) target = bucket;
        if (bucket == target) keys.push_back(key);
    }
    return keys;
}

template <class Table>
std::size_t largestBucket(const Table& table) {
    std::size_t largest = 0;
    for (std::size_t b = 0; b < table.bucket_count(); ++b) largest = std::max(largest, table.bucket_size(b));
    return largest;
}

// Names a file's author chose to share one bucket of the library's hash,
// as node names, param names or library ids, spread over a table that the
// readers key by KeyedStringHash: each insertion and lookup then walks a
// few others, not all of them. The same keys under the library's hash fill
// one bucket, which is what made those readers quadratic.
TEST(KeyedStringHash, KeysChosenAgainstTheLibraryHashSpreadOverTheTable) {
    constexpr std::size_t kKeys = 2000;
    std::unordered_set<std::string> plain;
    plain.reserve(kKeys);
    const std::vector<std::string> keys = keysInOneBucket(kKeys, plain.bucket_count());
    plain.insert(keys.begin(), keys.end());
    ASSERT_EQ(largestBucket(plain), kKeys);

    std::unordered_map<std::string, std::size_t, KeyedStringHash> keyed;
    keyed.reserve(kKeys);
    for (std::size_t i = 0; i < keys.size(); ++i) keyed.emplace(keys[i], i);
    EXPECT_LT(largestBucket(keyed), 16u);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keyed.at(keys[i]), i) << keys[i];

    std::unordered_set<std::string_view, KeyedStringHash> views(keys.begin(), keys.end());
    EXPECT_LT(largestBucket(views), 16u);
}

// Ids a file gives, as strand, guide, feather or clump ids: the library
// hashes an integer as itself, so multiples of a table's bucket count all
// fall in one bucket of it. Under KeyedIdHash they spread, negative ids too.
TEST(KeyedIdHash, IdsChosenAsMultiplesOfTheBucketCountSpreadOverTheTable) {
    constexpr std::size_t kIds = 2000;
    std::unordered_set<std::uint64_t> plain;
    plain.reserve(kIds);
    const std::uint64_t buckets = plain.bucket_count();
    for (std::uint64_t i = 0; i < kIds; ++i) plain.insert(i * buckets);
    ASSERT_EQ(largestBucket(plain), kIds);

    std::unordered_map<std::uint64_t, std::size_t, KeyedIdHash> keyed;
    keyed.reserve(kIds);
    for (std::uint64_t i = 0; i < kIds; ++i) keyed.emplace(i * buckets, i);
    EXPECT_LT(largestBucket(keyed), 16u);
    for (std::uint64_t i = 0; i < kIds; ++i) EXPECT_EQ(keyed.at(i * buckets), i);

    std::unordered_set<std::int64_t, KeyedIdHash> negative;
    negative.reserve(kIds);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(kIds); ++i)
        negative.insert(-i * static_cast<std::int64_t>(buckets));
    EXPECT_LT(largestBucket(negative), 16u);
}

}  // namespace
