/*
 * Checks the point index from three sides: the arrangement of its tree, the answers of its
 * searches, and the search that runs without a finished tree. Points come from a hash, so each run
 * sees the same sets, and query() runs one search into prefilled buffers and checks its count.
 * Small cases fix results that can be traced by hand, above all the order of equal distances;
 * larger ones compare with brute force, with pinned hashes or with the built tree. Sizes are
 * chosen against the build's thresholds, so changing one may move a test onto another path.
 */
#include <quorvane/foundation/point_index.h>

#include <gtest/gtest.h>

#include <quorvane/foundation/hash.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

// nearestOne returns this value when there is no point; the tests also fill index buffers with it,
// so a slot that was not written stands out.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Deterministic points in [0, 1)^3 from the id hash.
std::vector<Vec3f> scatter(std::size_t n, uint64_t seed) {
    std::vector<Vec3f> pts(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto unit = [&](uint64_t k) {
            // The shift leaves 24 bits, which a float holds exactly, so the result is a multiple
            // of 2^-24 and at most 1 - 2^-24: it cannot round up to 1. Point i uses the keys 3i to
            // 3i + 2, so no two coordinates share one.
            return static_cast<float>(hash64(hashCombine(seed, i * 3 + k)) >> 40) * 0x1p-24f;
        };
        pts[i] = Vec3f(unit(0), unit(1), unit(2));
    }
    return pts;
}

float squared(const Vec3f& a, const Vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    // Adds the squares in the same order as the search. Another order could change the last bit
    // and break the exact comparisons with brute force.
    return (dy * dy + dx * dx) + dz * dz;
}

struct Found {
    std::vector<std::size_t> indices;
    std::vector<float> distances;
};

Found query(const PointIndex& index, const Vec3f& q, std::size_t k) {
    // Room for k results even when the index holds fewer; the unused tail is cut off below.
    Found f{std::vector<std::size_t>(k, kNone), std::vector<float>(k, -1.0f)};
    const std::size_t got = index.nearest(q, k, f.indices.data(), f.distances.data());
    f.indices.resize(std::min(got, k));
    f.distances.resize(std::min(got, k));
    EXPECT_EQ(got, std::min(k, index.size()));
    return f;
}

// Every record of a node's left subtree orders before it, every right one after.
void expectTreeOrder(const PointIndex& index, uint32_t lo, uint32_t hi) {
    if (lo >= hi) return;
    // Must be the midpoint the build uses, since a node is known only by its range: [0, 4) has its
    // node at 2, with [0, 2) and [3, 4) below it.
    const uint32_t mid = lo + (hi - lo) / 2;
    const int axis = index.splitAxis()[mid];
    const auto coord = [&](uint32_t i) {
        const Vec3f& p = index.points()[i];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
    };
    // The build's own order, coordinate and then input index, so equal coordinates still compare
    // strictly. A NaN coordinate would not fit this comparison.
    const auto key = [&](uint32_t i) { return std::make_pair(coord(i), index.inputIndex()[i]); };
    // A failed ASSERT leaves only this call; the callers up the recursion and the test itself go
    // on.
    for (uint32_t i = lo; i < mid; ++i) ASSERT_LT(key(i), key(mid));
    for (uint32_t i = mid + 1; i < hi; ++i) ASSERT_GT(key(i), key(mid));
    expectTreeOrder(index, lo, mid);
    expectTreeOrder(index, mid + 1, hi);
}

TEST(PointIndex, EmptyIndexAndZeroK) {
    const PointIndex empty({});
    std::size_t idx = 7;
    float dist = 3.0f;
    // With nothing to find, the search returns before writing, so both variables keep their
    // starting values.
    EXPECT_EQ(empty.nearest(Vec3f(), 4, &idx, &dist), 0u);
    EXPECT_EQ(idx, 7u);
    EXPECT_EQ(dist, 3.0f);
    EXPECT_EQ(empty.nearestOne(Vec3f(1, 2, 3), &dist), kNone);
    EXPECT_EQ(dist, 3.0f);

    const PointIndex some({{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(some.nearest(Vec3f(), 0, &idx, &dist), 0u);
    EXPECT_EQ(idx, 7u);
}

TEST(PointIndex, FourPointsOnALine) {
    const PointIndex index({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    EXPECT_EQ(index.inputIndex(), (std::vector<uint32_t>{0, 1, 2, 3}));
    // The root is split on x, the longest side of the box. A range of one record has three sides
    // of zero, and that tie goes to x as well.
    EXPECT_EQ(index.splitAxis(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(index.points()[2], Vec3f(2, 0, 0));

    const Found two = query(index, Vec3f(1.2f, 0, 0), 2);
    EXPECT_EQ(two.indices, (std::vector<std::size_t>{1, 2}));
    // Distances are squared: 0.2 * 0.2 = 0.04 to point 1 and 0.8 * 0.8 = 0.64 to point 2.
    EXPECT_NEAR(two.distances[0], 0.04f, 1e-6f);
    EXPECT_NEAR(two.distances[1], 0.64f, 1e-6f);

    // More than there are: all of them, nearest first.
    const Found all = query(index, Vec3f(2.9f, 0, 0), 10);
    EXPECT_EQ(all.indices, (std::vector<std::size_t>{3, 2, 1, 0}));
    EXPECT_TRUE(std::is_sorted(all.distances.begin(), all.distances.end()));

    float d = -1.0f;
    EXPECT_EQ(index.nearestOne(Vec3f(0, 0, 0), &d), 0u);
    EXPECT_EQ(d, 0.0f);
    // Squared, point 3 is 0.16 + 1 = 1.16 away and point 2 is 0.36 + 1 = 1.36. The distance
    // pointer may be null.
    EXPECT_EQ(index.nearestOne(Vec3f(2.6f, 1, 0), nullptr), 3u);
}

TEST(PointIndex, TiesFollowTheSearchOrder) {
    // A query on the root's splitting plane searches its right range first.
    const PointIndex line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    const Found onPlane = query(line, Vec3f(1, 0, 0), 3);
    // Points 2 and 0 are equally far away; 2 is offered first, and a later equal goes behind it,
    // so the lower index does not win.
    EXPECT_EQ(onPlane.indices, (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(onPlane.distances, (std::vector<float>{0, 1, 1}));

    // Two points at one place: k = 1 keeps the one met first, the root.
    const PointIndex twins({{0, 0, 0}, {0, 0, 0}, {5, 0, 0}});
    EXPECT_EQ(twins.inputIndex()[1], 1u);
    // The root, input 1, is kept at distance 0. The left range then has bound 0, which is not
    // below the distance kept, so point 0 is never visited.
    EXPECT_EQ(query(twins, Vec3f(), 1).indices, (std::vector<std::size_t>{1}));
    const Found both = query(twins, Vec3f(), 2);
    // With room for two, point 2 is taken first at squared distance 25; the left range can still
    // beat that, and point 0 pushes it out.
    EXPECT_EQ(both.indices, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(both.distances, (std::vector<float>{0, 0}));
}

TEST(PointIndex, MatchesBruteForceAndKeepsTreeOrder) {
    // Above 16384 points the two halves of a range are built in parallel.
    for (std::size_t n : {std::size_t(1), std::size_t(37), std::size_t(40000)}) {
        const std::vector<Vec3f> pts = scatter(n, n);
        const PointIndex index(pts);
        ASSERT_EQ(index.size(), n);
        // The largest set passes the 512 records from which halves are built on separate cores,
        // but stays below the 131072 from which a single node is split on all cores.
        expectTreeOrder(index, 0, static_cast<uint32_t>(n));

        const std::vector<Vec3f> queries = scatter(200, 99);
        for (const Vec3f& q : queries) {
            std::vector<std::pair<float, std::size_t>> brute;
            for (std::size_t i = 0; i < n; ++i) brute.emplace_back(squared(q, pts[i]), i);
            // Sorts equal distances by index, while the search keeps them in the order met, so the
            // index check below relies on the nearest points having distinct distances.
            std::sort(brute.begin(), brute.end());
            const std::size_t k = std::min<std::size_t>(8, n);
            const Found f = query(index, q, 8);
            ASSERT_EQ(f.indices.size(), k);
            for (std::size_t j = 0; j < k; ++j) {
                EXPECT_EQ(f.distances[j], brute[j].first) << "n " << n << " rank " << j;
                EXPECT_EQ(f.indices[j], brute[j].second) << "n " << n << " rank " << j;
            }
            float d = 0;
            EXPECT_EQ(index.nearestOne(q, &d), brute[0].second);
            EXPECT_EQ(d, brute[0].first);
        }
    }
}

TEST(PointIndex, ArrangementDependsOnlyOnThePoints) {
    const std::vector<Vec3f> pts = scatter(50000, 5);
    const PointIndex a(pts);
    const PointIndex b(pts);
    // Halves may finish in any order on their threads, yet each writes only its own range, so two
    // builds must agree exactly.
    EXPECT_EQ(a.inputIndex(), b.inputIndex());
    EXPECT_EQ(a.splitAxis(), b.splitAxis());

    // The same points in reverse order find the same neighbours by their new indices.
    std::vector<Vec3f> reversed(pts.rbegin(), pts.rend());
    const PointIndex r(reversed);
    for (const Vec3f& q : scatter(50, 6)) {
        const Found fa = query(a, q, 4);
        const Found fr = query(r, q, 4);
        EXPECT_EQ(fa.distances, fr.distances);
        // Input i of 50000 became 49999 - i. This also needs distinct distances, as the order of
        // ties depends on the indices.
        for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(fr.indices[j], pts.size() - 1 - fa.indices[j]);
    }
}

// Large sets are split on all cores: the tree is the one the serial build
// makes, its arrangement pinned by hash, with many equal coordinates (the
// index decides their order) and with NaN coordinates (their ranges are
// scanned in order).
TEST(PointIndex, LargeSetsArrangeAsTheSerialBuild) {
    // Chains the entries in tree order, so a moved record or another split axis changes the
    // result.
    auto arrangementHash = [](const PointIndex& index) {
        uint64_t h = hash64(index.size());
        for (std::size_t i = 0; i < index.size(); ++i)
            h = hashCombine(hashCombine(h, index.inputIndex()[i]), index.splitAxis()[i]);
        return h;
    };
    std::vector<Vec3f> equal = scatter(300000, 9);
    // Gives 60000 points the same z, so a split on z falls back on the input index for many of
    // them.
    for (std::size_t i = 0; i < equal.size(); i += 5) equal[i].z = 0.25f;
    std::vector<Vec3f> withNaN = scatter(300000, 10);
    // The root range then holds NaN, so the box scan on all cores gives up and the node is scanned
    // and split serially.
    for (std::size_t i = 0; i < withNaN.size(); i += 1001) withNaN[i].y = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const std::vector<Vec3f>* points;
        uint64_t hash;
    };
    // The pinned values also depend on scatter, its seeds and the hash functions; changing one of
    // those changes them with the tree intact.
    for (const Case& c : {Case{&equal, 0xf5d81976364954deull}, Case{&withNaN, 0x52e7ace0939b7ef7ull}}) {
        const PointIndex index(*c.points);
        EXPECT_EQ(arrangementHash(index), c.hash) << std::hex << arrangementHash(index);
    }
}

TEST(PointIndex, NotANumberPointsDoNotBreakTheBuild) {
    std::vector<Vec3f> pts = scatter(3000, 8);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN sorts after every number, which keeps the order strict; std::nth_element has no defined
    // behaviour without a strict order.
    for (std::size_t i = 0; i < pts.size(); i += 7) pts[i].x = nan;
    const PointIndex index(pts);
    ASSERT_EQ(index.size(), pts.size());
    // Every point is still in the tree exactly once.
    std::vector<uint32_t> seen = index.inputIndex();
    std::sort(seen.begin(), seen.end());
    // Sorted, the indices must read 0 to 2999, which rules out both lost and repeated points.
    for (uint32_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
}

// The search that splits only the nodes it reaches answers as the built tree,
// bit for bit, where equal distances decide: a lattice of equal spacing
// (queries on its points and midway between them), points given three times
// each, a flat square of random points, NaN coordinates, and fewer points
// than asked for.
TEST(PointIndex, SearchWithoutTheTreeAnswersAsTheTree) {
    std::vector<Vec3f> lattice;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) lattice.emplace_back(0.1f * static_cast<float>(x), 0.1f * static_cast<float>(y), 0.0f);
    std::vector<Vec3f> tripled;
    for (const Vec3f& p : scatter(70000, 11)) tripled.insert(tripled.end(), {p, p, p});
    std::vector<Vec3f> square = scatter(300000, 12);
    for (Vec3f& p : square) p = Vec3f(100.0f * p.x, 100.0f * p.y, 0.0f);
    // With NaN present the search without a tree builds the whole index after all, so this case
    // covers that branch.
    std::vector<Vec3f> withNaN = scatter(50000, 13);
    for (std::size_t i = 0; i < withNaN.size(); i += 97) withNaN[i].x = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Vec3f> few = scatter(10, 14);
    struct Case {
        const char* name;
        const std::vector<Vec3f>* points;
    };
    const Case cases[] = {{"lattice", &lattice}, {"tripled", &tripled}, {"square", &square},
                          {"nan", &withNaN},     {"few", &few}};
    for (const Case& c : cases) {
        const std::vector<Vec3f>& pts = *c.points;
        std::vector<Vec3f> queries;
        for (std::size_t i = 0; i < 40; ++i) {
            // The stride spreads the queries over the set, and the remainder keeps them inside
            // small ones: with 10 points, i = 2 picks 15838 % 10 = 8.
            const Vec3f& p = pts[(i * 7919) % pts.size()];
            const Vec3f& o = pts[(i * 7919 + 1) % pts.size()];
            queries.push_back(p);
            queries.emplace_back(0.5f * (p.x + o.x), 0.5f * (p.y + o.y), 0.5f * (p.z + o.z));
            queries.emplace_back(p.x + 0.05f, p.y + 0.05f, p.z);
        }
        // Lies outside the box of every set, so the search starts from beyond the points.
        queries.emplace_back(-5.0f, -5.0f, 0.0f);
        const PointIndex index(pts);
        for (std::size_t k : {std::size_t(1), std::size_t(24), std::size_t(63)}) {
            // Each query owns k slots: rank j of query q is at q * k + j. With fewer than k points
            // the rest of its slots go unused.
            std::vector<std::size_t> indices(queries.size() * k, kNone), found(queries.size(), kNone);
            std::vector<float> distances(queries.size() * k, -1.0f);
            PointIndex::nearestWithoutTree(pts, queries.data(), queries.size(), k, indices.data(), distances.data(),
                                           found.data());
            for (std::size_t q = 0; q < queries.size(); ++q) {
                const Found want = query(index, queries[q], k);
                ASSERT_EQ(found[q], want.indices.size()) << c.name << " k " << k << " query " << q;
                for (std::size_t j = 0; j < found[q]; ++j) {
                    ASSERT_EQ(indices[q * k + j], want.indices[j]) << c.name << " k " << k << " query " << q;
                    // Compares bits because some queries have a NaN coordinate, and so NaN
                    // distances, which == would never call equal.
                    ASSERT_EQ(floatBits(distances[q * k + j]), floatBits(want.distances[j])) << c.name;
                }
            }
        }
    }
    std::size_t untouched = 7;
    // With no points neither result buffer is written, so a null distance pointer does no harm
    // here; the 0 read back arrives through the last argument, the count found.
    PointIndex::nearestWithoutTree({}, &few[0], 1, 4, &untouched, nullptr, &untouched);
    EXPECT_EQ(untouched, 0u);
}

}  // namespace
}  // namespace quorvane
