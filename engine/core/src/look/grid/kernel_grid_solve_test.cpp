/*
 * Checks the hair grid on small cases with known answers: strands splatted into fixed-point sums
 * at the nodes, then the node equations relaxed by two-colour sweeps. The splat tests drive
 * GridRig in the order setSplat, layout, zeroAndSplat, sums, because the sums are indexed by the
 * cells that the layout holds. The solve tests either write node records and unknowns by hand
 * through HandSolve, or let the grid list its own unknowns and compare the sweeps with
 * directSolve. Node data is flat, so node n starts at n * 12, or at n * 5 in the static grid's
 * sums.
 */
#include "hair_grid_test_rig.h"

#include <quorvane/look/look_engine.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::GridRig;

// 2^32, the fixed-point unit of the sums: one whole cell of hair adds this much.
constexpr double kOne = 4294967296.0;

std::vector<float> segmentPoints(const Vec3f& a, const Vec3f& b) { return {a.x, a.y, a.z, b.x, b.y, b.z}; }

TEST(HairGridSplat, ASampleOnANodePutsAllOfItThereWithZeroMoments) {
    // Cell size and sample spacing are both 1, so the segment of length 1 gives a single sample at
    // its midpoint (2, 2, 2), which is a node. Its weight there is 1 and at the other seven
    // corners 0.
    GridRig g({2}, segmentPoints({2, 2, 1.5f}, {2, 2, 2.5f}), 1.0f, 1.0f, 1, false);
    g.setSplat(1.0, 0.5);
    g.layout();
    g.zeroAndSplat();
    const std::vector<uint64_t> sums = g.sums();
    const uint32_t node = g.nodeAt(2, 2, 2);
    ASSERT_NE(node, 0xFFFFFFFFu);
    // Length 1 × weight 1 × cross-section 0.5 is 0.5 of a cell, and 0.5 × 2^32 = 2^31.
    const uint64_t amount = uint64_t(1) << 31;  // half a cell of hair
    uint64_t elsewhere = 0;
    for (std::size_t n = 0; n < sums.size() / 12; ++n)
        if (n != node) elsewhere += sums[n * 12];
    EXPECT_EQ(sums[node * 12], amount);
    EXPECT_EQ(elsewhere, 0u);
    EXPECT_EQ(sums[node * 12 + 1], amount);  // the cell's amount
    for (int e = 2; e <= 10; ++e) EXPECT_EQ(sums[node * 12 + e], 0u) << e;
    // Word 11 sums amount × width. The width here is the diameter of a round strand of area 0.5,
    // sqrt(0.5 × 4 / π) ≈ 0.798, cut to float before the product because the stage hands it over
    // as a float.
    const double wide = static_cast<float>(std::sqrt(0.5 * 4.0 / 3.141592653589793));
    EXPECT_EQ(sums[node * 12 + 11], static_cast<uint64_t>(std::round(double(amount) * wide)));
}

TEST(HairGridSplat, EverySampleDepositsItsShareOnce) {
    // 3 × spacing: three samples of a third of the length each.
    GridRig g({2}, segmentPoints({0.3f, 0.4f, 0.45f}, {1.8f, 0.4f, 0.45f}), 1.0f, 0.5f, 1, false);
    g.setSplat(2.0, 0.25);
    g.layout();
    g.zeroAndSplat();
    const std::vector<uint64_t> sums = g.sums();
    uint64_t density = 0, cells = 0;
    for (std::size_t n = 0; n < sums.size() / 12; ++n) {
        density += sums[n * 12];
        cells += sums[n * 12 + 1];
    }
    // Length 1.5 × area 0.25 × weight 2 is 0.75 of a cell, so each of the three samples carries
    // 0.25.
    const double perSample = kOne * static_cast<float>(1.5 * (0.25 * 2.0) / 3.0);
    EXPECT_NEAR(double(density), 3 * perSample, 24.0);  // eight roundings a sample
    // The cell's amount is rounded once a sample, hence a tolerance of 3 where the eight corner
    // shares need 24.
    EXPECT_NEAR(double(cells), 3 * perSample, 3.0);
}

TEST(HairGridSplat, ZeroWidthsDepositNothing) {
    GridRig g({3}, {0.5f, 0.5f, 0.5f, 1.5f, 0.5f, 0.5f, 2.5f, 0.7f, 0.5f}, 1.0f, 0.25f, 1, false);
    // Bit 2 is the switch a stage sets when its widths vary, so that the widths passed to the
    // splat count.
    g.rig.look.gFlag[0] = 2;
    g.setSplat(1.0, 0.5);
    g.layout();
    const std::vector<float> widths(3, 0.0f);
    g.zeroAndSplat(&widths);
    for (uint64_t v : g.sums()) ASSERT_EQ(v, 0u);
    // The same strand with widths deposits.
    const std::vector<float> some(3, 0.1f);
    g.zeroAndSplat(&some);
    uint64_t total = 0;
    for (uint64_t v : g.sums()) total += v;
    EXPECT_GT(total, 0u);
}

TEST(HairGridSplat, ChargeRandomnessRunsFromNoneToThreeTimes) {
    // Strand 0 draws u = 0, strand 1 u = 1.
    auto density = [](float randomness) {
        std::vector<float> p = segmentPoints({0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f});
        const std::vector<float> q = segmentPoints({0.5f, 2.5f, 0.5f}, {1.5f, 2.5f, 0.5f});
        p.insert(p.end(), q.begin(), q.end());
        GridRig g({2, 2}, p, 1.0f, 0.25f, 2, true);
        // Four floats a strand, of which the fourth is the draw u.
        g.rig.put(1, std::vector<float>{0, 0, 0, 0.0f, 0, 0, 0, 1.0f});
        g.rig.look.gValue2[3] = randomness;
        g.setSplat(1.0, 0.3);
        g.layout(1);
        g.zeroAndSplat();
        const std::vector<uint64_t> sums = g.sums();
        double total = 0.0;
        for (std::size_t n = 0; n < sums.size() / 5; ++n) total += double(sums[n * 5]);
        return total;
    };
    // Both strands carry 1 without randomness; with it u = 0 carries none and u = 1 three.
    const double plain = density(0.0f);
    const double random = density(1.0f);
    EXPECT_GT(plain, 0.0);
    // (0 + 3) / (1 + 1) = 1.5. The ratio cancels length, charge and fixed-point scale, so only the
    // randomness is measured.
    EXPECT_NEAR(random / plain, 3.0 / 2.0, 1e-6);
}

// Node records and unknowns by hand: a grid buffer with only its counters.
struct HandSolve {
    GridRig g{{1}, {0, 0, 0}, 1.0f, 1.0f, 0, false};
    std::vector<uint32_t> grid;
    std::vector<uint32_t> list;
    std::vector<float> records;

    HandSolve() {
        // One slot of 64 nodes, which fixes the sizes below: 10 words for an unknown and 12 for a
        // node record.
        g.setCapacity(1, 1, 1, 1);
        grid.assign(g.gridWords(), 0);
        list.assign(64 * 10, 0);
        records.assign(64 * 12, 0.0f);
    }
    // Appends one unknown as the sweeps expect to find it: colour 0 fills the list from the front
    // and colour 1 from the back, so the first colour 1 record lands at 63 and the next at 62.
    // Words 26 and 27 of the grid count the two. The same neighbour code goes to all six sides.
    void unknown(uint32_t colour, uint32_t node, uint32_t neighbours, double source) {
        const uint32_t index = colour == 0 ? grid[26]++ : 63 - grid[27]++;
        uint32_t* r = &list[index * 10];
        r[0] = node;
        for (int k = 0; k < 6; ++k) r[1 + k] = neighbours;
        GridRig::putDouble(r, 8, source);
    }
    // Uploads the hand-made buffers anew, so every run starts from `records` and not from the
    // result of an earlier run. With sizedByCounter false each colour is dispatched over all 64
    // places, and the kernel itself must stop at the counter.
    std::vector<float> run(uint32_t iterations, bool sizedByCounter = true) {
        g.rig.put(test::kGridBuffer, grid);
        g.rig.put(test::kUnknownList, list);
        g.rig.put(test::kNodeRecords, records);
        KernelBindings b;
        b.out1 = test::kNodeRecords;
        b.in4 = test::kUnknownList;
        b.in5 = test::kGridBuffer;
        for (uint32_t i = 0; i < iterations; ++i)
            for (uint32_t colour = 0; colour < 2; ++colour)
                g.dispatch(kGridSor, sizedByCounter ? grid[26 + colour] : 64, 64, b, colour);
        return g.rig.get(test::kNodeRecords, 64 * 12);
    }
};

// A missing neighbour counts as 0, so the lone unknown heads for 0.6 / 6 = 0.1. A solid neighbour
// repeats the unknown's own value, so the walled one has no fixed point and climbs by 0.1 × 1.7 =
// 0.17 with each update.
TEST(HairGridSolve, LoneAndWalledUnknownsRelaxAsTheEquationSays) {
    HandSolve s;
    s.unknown(0, 0, 0xFFFFFFFFu, 0.6);  // no neighbours: toward source / 6
    s.unknown(1, 1, 0xFFFFFFFEu, 0.6);  // all solid: ω × source / 6 per update
    const std::vector<float> one = s.run(1);
    EXPECT_EQ(one[0], static_cast<float>((0.6 / 6.0) * 1.7));
    EXPECT_EQ(one[12], static_cast<float>((0.6 / 6.0) * 1.7));
    const std::vector<float> many = s.run(40);
    // The first update gives 0.17, the second 0.17 + (0.1 − 0.17) × 1.7 = 0.051. The error shrinks
    // by −0.7 a sweep, so 40 sweeps leave less than the tolerance.
    EXPECT_NEAR(many[0], 0.1f, 1e-6f);
    // Replays the update with the sum in double and the result stored as float each time; the
    // exact comparison below holds only with this same order of operations and rounding.
    float walled = 0.0f;
    for (int k = 0; k < 40; ++k)
        walled = static_cast<float>((((0.6 + 6.0 * double(walled)) / 6.0) - double(walled)) * 1.7 + double(walled));
    EXPECT_EQ(many[12], walled);
    EXPECT_NEAR(many[12], 40 * 0.17f, 1e-4f);
}

TEST(HairGridSolve, AColourWithoutUnknownsRunsNoThread) {
    HandSolve s;
    s.unknown(1, 1, 0xFFFFFFFFu, 0.6);
    s.records[0] = 3.0f;
    // A record past colour 0's counter (0) is never read, whatever the dispatch's size.
    s.list[0] = 0;
    // Were this record read, its source of 0 would take node 0 from 3 to 3 − 3 × 1.7 = −2.1 in the
    // first sweep.
    for (int k = 1; k <= 6; ++k) s.list[k] = 0xFFFFFFFFu;
    const std::vector<float> out = s.run(3, false);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_NE(out[12], 0.0f);
}

// Σ neighbours − 6x + source = 0 over the listed unknowns, by elimination.
std::map<uint32_t, double> directSolve(const std::vector<uint32_t>& list, const std::vector<uint32_t>& grid,
                                       uint32_t slots, const std::vector<float>& fixed) {
    // Places of the live records: colour 0 from the front, colour 1 backwards from the end of the
    // list.
    std::vector<uint64_t> at;
    for (uint32_t t = 0; t < grid[26]; ++t) at.push_back(t);
    for (uint32_t t = 0; t < grid[27]; ++t) at.push_back(uint64_t(slots) * 64 - 1 - t);
    std::map<uint32_t, std::size_t> index;
    for (std::size_t i = 0; i < at.size(); ++i) index[list[at[i] * 10]] = i;
    const std::size_t n = at.size();
    // Too large a system for a dense matrix gives an empty map, which the caller's check on
    // `scale` turns into a failure.
    if (n == 0 || n > 100000) return {};
    std::vector<std::vector<double>> A(n);
    for (auto& row : A) row.assign(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t* r = &list[at[i] * 10];
        double source;
        std::memcpy(&source, r + 8, 8);
        // Row i reads Σ neighbours − 6x = −source, with the right side kept in column n.
        A[i][i] = -6.0;
        A[i][n] = -source;
        for (int k = 0; k < 6; ++k) {
            const uint32_t e = r[1 + k];
            // A missing neighbour is 0 and adds no term. A solid one equals x and moves the
            // diagonal up by 1, so two solid sides leave −4. A neighbour outside the list is a
            // known value and goes to the right side.
            if (e == 0xFFFFFFFFu) continue;
            if (e == 0xFFFFFFFEu)
                A[i][i] += 1.0;
            else if (index.count(e))
                A[i][index[e]] += 1.0;
            else
                A[i][n] -= fixed[e * 12];
        }
    }
    // Gauss-Jordan with partial pivoting: clearing each column above and below the pivot leaves a
    // diagonal matrix. Swapping rows doesn't reorder the unknowns, since column i still belongs to
    // unknown i, so `index` stays valid for reading the result.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        std::swap(A[c], A[p]);
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c || A[r][c] == 0.0) continue;
            const double f = A[r][c] / A[c][c];
            for (std::size_t k = c; k <= n; ++k) A[r][k] -= f * A[c][k];
        }
    }
    std::map<uint32_t, double> out;
    for (const auto& [node, i] : index) out[node] = A[i][n] / A[i][i];
    return out;
}

// The hand-made cases have no coupled unknowns; here 24 strands in a 6 by 4 block give
// neighbouring ones, mixed with solid and empty sides.
TEST(HairGridSolve, SweepsApproachTheDirectSolveOfTheSameEquations) {
    std::vector<uint32_t> counts;
    std::vector<float> p;
    for (int s = 0; s < 24; ++s) {
        counts.push_back(4);
        for (int i = 0; i < 4; ++i)
            p.insert(p.end(), {1.1f + 0.2f * (s % 6) + 0.05f * i, 1.3f + 0.25f * (s / 6), 0.6f + 0.4f * i});
    }
    GridRig g(counts, p, 0.5f, 0.25f, 2, false);
    g.setCapacity(4, 4, 4, 64);
    g.setSplat(1.0, 0.05);
    g.setPacking(0.3);
    g.layout();
    g.zeroAndSplat();
    // Flags as the node kernel would leave them: unknown above the packing, solid below z = 0.5.
    const std::vector<uint64_t> sums = g.sums();
    std::vector<uint32_t> records = g.rig.get<uint32_t>(test::kNodeRecords, uint64_t(g.slots) * 64 * 12);
    const std::vector<uint32_t> w = g.grid();
    uint32_t unknowns = 0, solids = 0;
    // Words 6 to 8 hold the box's origin and 9 to 11 its extent. The casts to int32_t matter
    // because an origin can be negative.
    for (int32_t z = int32_t(w[8]); z < int32_t(w[8] + w[11]); ++z)
        for (int32_t y = int32_t(w[7]); y < int32_t(w[7] + w[10]); ++y)
            for (int32_t x = int32_t(w[6]); x < int32_t(w[6] + w[9]); ++x) {
                const uint32_t node = GridRig::nodeAt(w, g.cap, x, y, z);
                if (node == 0xFFFFFFFFu) continue;
                if (double(sums[node * 12]) > 0.3 * kOne) {
                    records[node * 12 + 1] = 2;
                    ++unknowns;
                } else if (z * 0.5f < 0.5f) {
                    records[node * 12 + 1] = 1;
                    ++solids;
                }
            }
    // Guards against a vacuous pass: the comparison needs enough unknowns and at least one solid
    // node.
    ASSERT_GT(unknowns, 10u);
    ASSERT_GT(solids, 0u);
    g.rig.put(test::kNodeRecords, records);
    g.unknowns();
    const std::vector<uint32_t> after = g.grid();
    EXPECT_EQ(after[26] + after[27], unknowns);
    const std::vector<uint32_t> list = g.rig.get<uint32_t>(test::kUnknownList, uint64_t(g.slots) * 64 * 10);
    // Solved before the sweeps, so both start from the same list and the same known node values.
    const std::map<uint32_t, double> exact =
        directSolve(list, after, g.slots, g.rig.get(test::kNodeRecords, uint64_t(g.slots) * 64 * 12));
    g.sor(300);
    const std::vector<float> solved = g.rig.get(test::kNodeRecords, uint64_t(g.slots) * 64 * 12);
    double scale = 0.0;
    for (const auto& [node, v] : exact) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 0.0);
    // The tolerance follows the largest exact value, so it doesn't depend on how large the sources
    // are.
    for (const auto& [node, v] : exact) EXPECT_NEAR(solved[node * 12], v, 1e-5 * scale) << node;
}

}  // namespace
}  // namespace quorvane::gpu
