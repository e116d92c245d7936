/*
 * Checks how strands are bound to guides: the weight arithmetic, the candidate search, incremental
 * rebuilds, colour regions and distances measured along a mesh. Inputs come from fixed seeds or
 * regular grids, so a failure repeats on the next run. Three kinds of yardstick are used: plain
 * one-at-a-time versions of the weight code written here, the k-d tree behind PointIndex, and a
 * fresh build set against one that was given a previous binding. Bindings are flattened to rows
 * before they are read, because those rows are what the comparisons work on. The build counters
 * are running totals, so a test samples one before a call and subtracts afterwards.
 */
#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/growth/point_grid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// Each call replaces the state with its own hash, so the sequence depends on the seed and on how
// many draws came before. Adding or removing a draw in a test changes the later values in that
// test.
float unit(uint64_t& state) {
    state = hash64(state);
    return unitFromHash(state);
}

// The points lie in the plane z = 0, in a square of the given side. The seed is copied, so two
// calls with the same arguments give the same points.
std::vector<Vec3f> randomPoints(std::size_t n, uint64_t seed, float size) {
    std::vector<Vec3f> out(n);
    uint64_t s = seed;
    for (Vec3f& p : out) p = Vec3f(unit(s) * size, unit(s) * size, 0.0f);
    return out;
}

// The two vectors are copied, so a caller may change its own afterwards without touching the
// inputs. Each strand gets mode 2. Regions, surface, roots and the fronts' output stay as
// BindingInputs sets them up, and tests that need them fill them in on the result.
BindingInputs inputsFor(const std::vector<Vec3f>& strands, const std::vector<Vec3f>& guides) {
    BindingInputs in;
    in.strandPositions = std::make_shared<const std::vector<Vec3f>>(strands);
    in.strandModes = std::make_shared<const std::vector<uint8_t>>(strands.size(), 2);
    in.guidePositions = guides;
    return in;
}

// Reach and exponent are compared exactly, since the expected values at both ends and the middle
// of the range are floats without rounding error.
TEST(BindSettings, SmoothnessSetsReachAndExponent) {
    const struct {
        double smoothness;
        float reach, exponent;
    } cases[] = {{0.0, 1.0f, 6.0f}, {0.5, 1.5f, 2.0f}, {1.0, 3.0f, 1.0f}};
    for (const auto& c : cases) {
        const BindSettings s = makeBindSettings(3, c.smoothness, 100, false, false, 0.0f);
        EXPECT_EQ(s.reach, c.reach) << c.smoothness;
        EXPECT_EQ(s.exponent, c.exponent) << c.smoothness;
    }
    // Asking for one neighbour is a case of its own: a single candidate and no blending. Sixteen
    // neighbours ask for 66 candidates, and the count is cut to the number of guides when that is
    // smaller, as with the 5 guides in the last line.
    const BindSettings one = makeBindSettings(1, 0.5, 100, false, false, 0.0f);
    EXPECT_TRUE(one.nearestOnly);
    EXPECT_EQ(one.candidateCount, 1u);
    EXPECT_EQ(makeBindSettings(16, 0.5, 100, false, false, 0.0f).candidateCount, 66u);
    EXPECT_EQ(makeBindSettings(3, 0.5, 5, false, false, 0.0f).candidateCount, 5u);
}

// The distances are the roots 1 and 2. With reach 3 the raw weights are (3 - 1) / (3 * 1) = 2/3
// and (3 - 2) / (3 * 2) = 1/6. Dividing by the greater gives 1 and 1/4, and squaring gives 1 and
// 0.0625. Coverage is the greatest (R - d) / R, here 2/3, which is enough for these weights to
// stand without any fallback.
TEST(BindingWeights, ShepardWeightsQuantizeToExactUnits) {
    const float d2[2] = {1.0f, 4.0f};
    const float reach[2] = {3.0f, 3.0f};
    float w[2];
    const float coverage = blendWeights(d2, reach, 2, 2, 2.0f, w);
    EXPECT_NEAR(coverage, 2.0f / 3.0f, 1e-6f);
    EXPECT_FLOAT_EQ(w[0], 1.0f);
    EXPECT_FLOAT_EQ(w[1], 0.0625f);
    uint32_t guides[2] = {7, 9};
    float turns[2] = {0.0f, 0.0f};
    uint16_t stored[2];
    // The sum is 1.0625, so one unit of weight is worth 65536 / 1.0625 = 61680.94 units. Rounding
    // gives 61681 and 3855, which already add up to 65536. A row stores its units less one, hence
    // 61680 and 3854.
    ASSERT_EQ(quantizeWeights(guides, w, turns, 2, stored), 2u);
    EXPECT_EQ(stored[0], 61680);
    EXPECT_EQ(stored[1], 3854);
    EXPECT_EQ(guides[1], 9u);
}

// Storing units less one lets a single row that holds the whole 65536 fit in 16 bits, so a reader
// must add one back for each row before summing.
TEST(BindingWeights, QuantizedUnitsAlwaysSumToOne) {
    uint64_t s = 5;
    for (int trial = 0; trial < 200; ++trial) {
        float w[7];
        uint32_t guides[7];
        float turns[7] = {};
        for (int j = 0; j < 7; ++j) {
            // The first draw decides whether the weight is zero and a second one gives its value,
            // so weights under 0.3 occur as well.
            w[j] = unit(s) < 0.3f ? 0.0f : unit(s);
            guides[j] = static_cast<uint32_t>(j);
        }
        uint16_t stored[7];
        const std::size_t rows = quantizeWeights(guides, w, turns, 7, stored);
        uint32_t total = 0;
        for (std::size_t r = 0; r < rows; ++r) total += stored[r] + 1u;
        // All seven weights may come out zero. There are then no rows and no total to hold to,
        // which is why the sum is checked only when rows exist.
        if (rows) {
            EXPECT_EQ(total, 65536u);
        }
    }
    float zero[2] = {0.0f, 0.0f};
    uint32_t g[2] = {0, 1};
    float t[2] = {};
    uint16_t q[2];
    // Weights that are all zero must give no rows at all, not a division by a zero sum.
    EXPECT_EQ(quantizeWeights(g, zero, t, 2, q), 0u);
}

// The weights one candidate at a time, as the binding defines them: the
// vectorised forms must give every bit of these.
float referenceWeights(const float* d2, const float* reach, std::size_t count, std::size_t m, float exponent,
                       float* weights) {
    // Exponent 2 is a float multiplication and any other goes through pow in double. The two can
    // round differently, so a bitwise comparison needs the same choice here as in the tested code.
    auto power = [&](float x) {
        return exponent == 2.0f ? x * x : static_cast<float>(std::pow(double(x), double(exponent)));
    };
    std::vector<float> d(count), w(count), b(count);
    for (std::size_t j = 0; j < count; ++j) d[j] = std::sqrt(d2[j]);
    float coverage = 0.0f, wmax = 0.0f, sum = 0.0f;
    for (std::size_t j = 0; j < count; ++j) {
        const float R = reach[j];
        // The test is for not finite, so a NaN reach counts as unbounded just as infinity does.
        // Such a guide weighs by plain inverse distance and sets full coverage. The floor of 1e-6
        // keeps a strand that sits on a guide from dividing by zero.
        if (!std::isfinite(R)) {
            w[j] = 1.0f / std::max(d[j], 1e-6f);
            coverage = 1.0f;
        } else if (R > d[j]) {
            w[j] = (R - d[j]) / (R * std::max(d[j], 1e-6f));
            coverage = std::max(coverage, (R - d[j]) / R);
        } else {
            // A reach equal to the distance lands here, and so does a NaN distance under a finite
            // reach, because both comparisons are false.
            w[j] = 0.0f;
        }
        // The order of the arguments matters: std::max returns its first argument when the second
        // is NaN, so a NaN weight never becomes the maximum.
        wmax = std::max(wmax, w[j]);
    }
    for (std::size_t j = 0; j < count; ++j) {
        // Dividing by the greatest weight first makes the strongest guide exactly 1 whatever the
        // scale of the distances. A NaN weight gives a NaN ratio, fails r > 0 and ends as 0, so it
        // cannot spread into the sum.
        const float r = wmax > 0.0f ? w[j] / wmax : 0.0f;
        b[j] = wmax > 0.0f && r > 0.0f ? power(r) : 0.0f;
        sum += b[j];
    }
    // From a coverage of a quarter upwards the reach weights decide alone. Below that the weights
    // of the first m candidates are mixed in: a coverage of 0.1 gives Q = 0.4, so 0.4 of the
    // weight comes from reach and 0.6 from the fallback.
    const float Q = std::min(4.0f * coverage, 1.0f);
    m = std::min(m, count);
    // The fallback falls to zero at the distance of candidate m, the first one it leaves out. When
    // m takes in the whole list there is no such candidate, and infinity selects plain inverse
    // distance below.
    const float Rp = m < count ? d[m] : std::numeric_limits<float>::infinity();
    std::vector<float> f(count, 0.0f);
    float fmax = 0.0f, total = 0.0f;
    for (std::size_t j = 0; j < m; ++j) {
        const float x = std::max(d[j], 1e-6f);
        // Rp > x is tested because this function does not sort its input, and the random test
        // distances may put a nearer value at position m. Such a candidate gets 0, not a negative
        // weight.
        f[j] = !std::isfinite(Rp) ? 1.0f / x : (Rp > x ? (Rp - x) / (x * Rp) : 0.0f);
        fmax = std::max(fmax, f[j]);
    }
    for (std::size_t j = 0; j < m; ++j) {
        const float r = fmax > 0.0f ? f[j] / fmax : 0.0f;
        f[j] = fmax > 0.0f && r > 0.0f ? power(r) : 0.0f;
        total += f[j];
    }
    // Three cases follow. With full Q the reach weights are passed on unscaled, since quantizing
    // divides by their sum anyway. With partial Q both sets are first brought to a sum of one, so
    // that Q and 1 - Q are true shares. When no guide reaches the strand the fallback stands
    // alone.
    for (std::size_t j = 0; j < count; ++j) {
        if (!(Q < 1.0f))
            weights[j] = b[j];
        else if (sum > 0.0f)
            weights[j] = (Q / sum) * b[j] + (j < m ? (total > 0.0f ? (1.0f - Q) / total : 0.0f) * f[j] : 0.0f);
        else
            weights[j] = j < m ? f[j] : 0.0f;
    }
    return coverage;
}

// The plain form of quantizeWeights, without turns. It rounds each weight to units, then hands out
// or takes back single units until they add up to 65536, and packs the surviving guides to the
// front of the caller's array.
std::size_t referenceQuantize(uint32_t* guides, const float* weights, std::size_t count, uint16_t* stored) {
    std::vector<std::size_t> keep;
    double s = 0.0;
    for (std::size_t j = 0; j < count; ++j)
        if (weights[j] > 0.0f) {
            keep.push_back(j);
            s += weights[j];
        }
    // An infinite or NaN sum gives no rows, just as an empty list does, since no scale can be
    // formed from it.
    if (keep.empty() || !std::isfinite(s)) return 0;
    std::vector<int64_t> a(keep.size());
    std::vector<float> r(keep.size());
    int64_t T = 0;
    for (std::size_t k = 0; k < keep.size(); ++k) {
        // The scale is rounded to float before the multiplication, and the product may then come
        // out slightly over the whole, so it is capped. Doing the product in double would round
        // some weights differently and break the exact match.
        const float b = std::min(static_cast<float>(65536.0 / s) * weights[keep[k]], 65536.0f);
        a[k] = static_cast<int64_t>(b + 0.5f);
        // The remainder is positive when the weight was rounded down and negative when it was
        // rounded up. The two loops below use it to find the row that rounding treated worst.
        r[k] = b - static_cast<float>(a[k]);
        T += a[k];
    }
    // Too few units: the greatest remainder gets one. Three equal weights scale to 21845.33 each
    // and round to 21845, which is 65535 together. The strict comparison lets the first of equals
    // win, so the units end as 21846, 21845 and 21845.
    for (; T < 65536; ++T) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < keep.size(); ++k)
            if (r[k] > r[best]) best = k;
        a[best] += 1;
        r[best] -= 1.0f;
    }
    // Too many units: the least remainder gives one up. Scaled weights of 32767.5 and 32768.5
    // round to 32768 and 32769, one unit over, and the first of the two equal remainders pays.
    // Rows already at 0 are passed over so that none goes negative.
    for (; T > 65536; --T) {
        std::size_t best = keep.size();
        for (std::size_t k = 0; k < keep.size(); ++k)
            if (a[k] != 0 && (best == keep.size() || r[k] < r[best])) best = k;
        a[best] -= 1;
        r[best] += 1.0f;
    }
    // Rows with no units are dropped, because units less one would wrap to 65535 and read as the
    // whole weight. Packing in place works since rows never runs ahead of keep[k], so no guide is
    // overwritten before it is read.
    std::size_t rows = 0;
    for (std::size_t k = 0; k < keep.size(); ++k)
        if (a[k] != 0) {
            guides[rows] = guides[keep[k]];
            stored[rows++] = static_cast<uint16_t>(a[k] - 1);
        }
    return rows;
}

// Results are compared as bit patterns, which tells 0 from -0 and would also match a NaN with the
// same NaN, where a float comparison could do neither.
TEST(BindingWeights, EveryCountAndOddReachWeighAsOneAtATime) {
    // Counts on both sides of each group of four, up to the most a strand
    // asks; reaches unbounded, NaN, equal to the distance or short of it,
    // distances of zero and NaN; both exponent paths.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    uint64_t state = 11;
    for (float exponent : {2.0f, 6.0f})
        for (std::size_t count = 1; count <= 67; ++count)
            for (int trial = 0; trial < 6; ++trial) {
                std::vector<float> d2(count), reach(count);
                for (std::size_t j = 0; j < count; ++j) {
                    d2[j] = unit(state) * 4.0f;
                    reach[j] = unit(state) * 3.0f;
                    // This is drawn in every trial, also in trial 0 that does not use it, so each
                    // candidate takes three draws whichever trial runs.
                    const float pick = unit(state);
                    if (trial == 1 && pick < 0.1f) reach[j] = inf;
                    if (trial == 2 && pick < 0.1f) reach[j] = nan;
                    // With the reach equal to the distance the candidate must weigh exactly 0. A
                    // vectorised form that compared with >= in place of > could differ here.
                    if (trial == 3 && pick < 0.2f) reach[j] = std::sqrt(d2[j]);
                    if (trial == 4 && pick < 0.2f) d2[j] = 0.0f;
                    if (trial == 5 && pick < 0.1f) d2[j] = nan;
                    // In trial 5 a pick under 0.05 pairs a NaN distance with an unbounded reach, a
                    // pick from 0.05 to 0.1 pairs it with a finite one, and a pick above 0.9
                    // leaves a good distance unbounded. The first two reach the NaN through
                    // different branches.
                    if (trial == 5 && (pick < 0.05f || pick > 0.9f)) reach[j] = inf;
                }
                std::vector<float> got(count), want(count);
                // Half the list leaves a candidate at position m, so the fallback has a finite
                // edge wherever that distance is a number. A count of 1 gives m = 0, where there
                // is no fallback at all.
                const std::size_t m = count / 2;
                const float coverage = blendWeights(d2.data(), reach.data(), count, m, exponent, got.data());
                EXPECT_EQ(floatBits(coverage), floatBits(referenceWeights(d2.data(), reach.data(), count, m, exponent,
                                                                    want.data())))
                    << count << " " << trial;
                for (std::size_t j = 0; j < count; ++j)
                    ASSERT_EQ(floatBits(got[j]), floatBits(want[j])) << count << " " << trial << " " << j;
                // The weights through the quantizing, and the guides it keeps.
                std::vector<uint32_t> guides(count), wantGuides(count);
                // Guide numbers start at 100 so that a number cannot be mistaken for its position
                // in the list.
                for (std::size_t j = 0; j < count; ++j) guides[j] = wantGuides[j] = static_cast<uint32_t>(100 + j);
                std::vector<float> turns(count, 0.0f);
                std::vector<uint16_t> stored(count), wantStored(count);
                const std::size_t rows = quantizeWeights(guides.data(), got.data(), turns.data(), count, stored.data());
                // The row count must match before the loop, since entries past the returned count
                // are not results.
                ASSERT_EQ(rows, referenceQuantize(wantGuides.data(), want.data(), count, wantStored.data()));
                for (std::size_t r = 0; r < rows; ++r) {
                    EXPECT_EQ(guides[r], wantGuides[r]);
                    EXPECT_EQ(stored[r], wantStored[r]);
                }
            }
}

TEST(GuideBinding, ReachQueryStaysWithinSixteenNeighbours) {
    // neighbors read past its range: the reach asks 17 roots, never more.
    const std::vector<Vec3f> guides = randomPoints(100, 3, 10.0f);
    GuidePool pool;
    pool.positions = guides;
    pool.index = std::make_shared<const PointIndex>(guides);
    pool.settings = makeBindSettings(16, 0.5, 100, false, false, 0.0f);
    // The count is raised by hand after the settings were made, so candidateCount stays at 66 and
    // only the reach computation sees the 100.
    pool.settings.nearestCount = 100;
    EXPECT_EQ(pool.settings.candidateCount, 66u);
    std::vector<float> reach(100, std::numeric_limits<float>::infinity());
    computeGuideReach(pool, 1.5f, reach);
    for (std::size_t g = 0; g < guides.size(); ++g) {
        std::size_t idx[17];
        float d2[17];
        // The query starts from a guide's own position, so the guide itself is among the 17 found,
        // at distance zero. That leaves 16 true neighbours, and d2[16] belongs to the farthest of
        // them.
        ASSERT_EQ(pool.index->nearest(guides[g], 17, idx, d2), 17u);
        EXPECT_EQ(reach[g], std::sqrt(d2[16]) * 1.5f);
    }
}

// A front's reach is rounded up to an eighth of an octave with the log taken
// to float before the eighths: a reach one float past a step stays on it,
// where rounding all in double would give the next eighth (32.0000038 would
// become 34.8962479, 789.612 would become 861.077942).
TEST(GuideBinding, RoundedReachStaysOnAStepItIsAHairPast) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A reach of 3 shows the rounding: log2(3) is 1.585, or 12.68 eighths, which goes up to 13,
    // and 2^(13/8) is 3.08442. Reaches of 1 and 32 are already on a step and stay there.
    const struct {
        float smallest, reach, rounded;
    } cases[] = {
        {0.0f, 1.0f, 1.0f},
        {0.0f, 0.99999994f, 1.0f},
        {0.0f, 1.00000012f, 1.09050775f},
        {0.0f, 32.0000038f, 32.0f},
        {0.0f, 32.0000076f, 34.8962479f},
        {0.0f, 789.611877f, 789.611938f},
        {0.0f, 789.611938f, 789.611938f},
        {0.0f, 789.612f, 789.611938f},
        {0.0f, 789.612061f, 789.611938f},
        {0.0f, 2435.49634f, 2435.49609f},
        {0.0f, 0.0963881835f, 0.0963881761f},
        {0.0f, 3.0f, 3.08442163f},
        // The smallest reach raises a shorter one; a smallest that is not a
        // number leaves the reach as it is.
        {2.0f, 1.0f, 2.0f},
        {nan, 3.0f, 3.08442163f},
        {1.0f, 32.0000038f, 32.0f},
        // Coincident roots with no smallest reach: 2 to the power -inf.
        {0.0f, 0.0f, 0.0f},
        {-1.0f, 0.0f, 0.0f},
        // No bound: not measured, not a distance, or none at all.
        {0.0f, nan, inf},
        {3.0f, nan, inf},
        {0.0f, inf, inf},
        {0.0f, -inf, inf},
        {3.0f, -inf, inf},
        {-1.0f, -2.0f, inf},
    };
    // The comparison is exact, and infinity equals itself, so unbounded results can be listed as
    // plain expected values.
    for (const auto& c : cases)
        EXPECT_EQ(roundedGuideReach(c.smallest, c.reach), c.rounded) << c.smallest << ", " << c.reach;
}

TEST(GuideBinding, EveryStrandWeightsSumToOneAndBuildsCount) {
    const std::vector<Vec3f> guides = randomPoints(50, 1, 10.0f);
    const std::vector<Vec3f> strands = randomPoints(3000, 2, 10.0f);
    const BindSettings s = makeBindSettings(3, 0.5, guides.size(), false, false, 0.0f);
    // bindingBuildCount rises by one for a whole build, however many strands it holds.
    // bindingBuildTotal, used further down, rises with the strands searched.
    const uint64_t before = bindingBuildCount();
    auto binding = buildBinding(inputsFor(strands, guides), s, 1, nullptr);
    EXPECT_EQ(bindingBuildCount(), before + 1);
    BindingRows rows;
    flattenBindingRows(binding.get(), 0, strands.size(), rows);
    // The rows of strand i run from rowStart[i] up to, but not including, rowStart[i + 1]. Adding
    // one to each stored weight must bring every strand back to exactly 65536.
    for (std::size_t i = 0; i < strands.size(); ++i) {
        ASSERT_EQ(rows.bound[i], 1);
        uint32_t total = 0;
        for (uint32_t r = rows.rowStart[i]; r < rows.rowStart[i + 1]; ++r) total += rows.weights[r] + 1u;
        EXPECT_EQ(total, 65536u);
    }
}

// The guides fill a grid 256 wide, so guide (x, y) has index 256 * y + x. The guide at (255, 255)
// is number 65535 and exists only in the larger set.
TEST(GuideBinding, GuideIndicesWidenPastSixteenBits) {
    for (std::size_t count : {std::size_t(65535), std::size_t(65536)}) {
        std::vector<Vec3f> guides(count);
        for (std::size_t g = 0; g < count; ++g)
            guides[g] = Vec3f(static_cast<float>(g % 256), static_cast<float>(g / 256), 0.0f);
        const std::vector<Vec3f> strands{{255.2f, 255.1f, 0.0f}, {10.3f, 3.1f, 0.0f}};
        const BindSettings s = makeBindSettings(1, 0.5, count, false, false, 0.0f);
        auto binding = buildBinding(inputsFor(strands, guides), s, 1, nullptr);
        EXPECT_EQ(binding->chunks[0]->wideGuides, count > 65535) << count;
        BindingRows rows;
        flattenBindingRows(binding.get(), 0, 2, rows);
        // The first strand is nearest to guide (255, 255) when that exists. Without it, (255, 254)
        // at a squared distance of 1.25 beats (254, 255) at 1.45, and its index is 254 * 256 + 255
        // = 65279.
        EXPECT_EQ(rows.guides[0], count > 65535 ? 65535u : 65279u);
    }
}

TEST(GuideBinding, HalfTheGuidesChangedStaysIncremental) {
    // 1000 guides on a grid; nearest-only so no reach moves with them.
    std::vector<Vec3f> guides;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 25; ++x) guides.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
    // The strands cover y from 0 to 24 while the guides go on to 39, so the upper guide rows have
    // few or no strands of their own.
    const std::vector<Vec3f> strands = randomPoints(20000, 9, 24.0f);
    BindSettings s = makeBindSettings(1, 0.5, guides.size(), false, false, 0.0f);
    auto first = buildBinding(inputsFor(strands, guides), s, 7, nullptr);
    std::vector<Vec3f> moved = guides;
    for (std::size_t g = 0; g < 250; ++g) moved[g].z = 0.01f;  // rows 0 to 9: one end of the grid
    const uint64_t a = bindingBuildTotal();
    auto kept = buildBinding(inputsFor(strands, moved), s, 7, first);
    const uint64_t searchedKept = bindingBuildTotal() - a;
    // The moved guides are nearest for strands up to about y = 9.5 of 24, some 40 percent of them,
    // so a search limited to the affected strands stays under half. The lower bound shows that the
    // move was noticed at all.
    EXPECT_LT(searchedKept, strands.size() / 2);
    EXPECT_GT(searchedKept, 0u);
    // One more changed position: a guide's weight.
    auto weights = std::make_shared<std::vector<float>>(guides.size(), 1.0f);
    (*weights)[999] = 0.5f;
    // The previous binding was built without guide weights, so this adds one reweighted guide to
    // the 250 moved ones. That is enough to give up the incremental path, and the count must then
    // equal the number of strands.
    s.guideWeights = weights;
    const uint64_t b = bindingBuildTotal();
    auto all = buildBinding(inputsFor(strands, moved), s, 7, first);
    EXPECT_EQ(bindingBuildTotal() - b, strands.size());
    // Either way the rows are those of a fresh build.
    s.guideWeights = nullptr;
    // No previous binding is passed, so nothing can be carried over. The incremental result must
    // agree with this one exactly, distances included.
    auto fresh = buildBinding(inputsFor(strands, moved), s, 7, nullptr);
    BindingRows x, y;
    flattenBindingRows(kept.get(), 0, strands.size(), x);
    flattenBindingRows(fresh.get(), 0, strands.size(), y);
    EXPECT_EQ(x.guides, y.guides);
    EXPECT_EQ(x.weights, y.weights);
    EXPECT_EQ(x.nearestSq, y.nearestSq);
}

TEST(CandidateCells, AnswersAsTheKdTreeDoes) {
    const std::vector<Vec3f> guides = randomPoints(100, 11, 10.0f);
    const PointIndex index(guides);
    std::vector<Vec3f> strands = randomPoints(4096 * 2, 12, 10.0f);
    // A root that is not a number belongs to no cell. The query must refuse it, which is checked
    // at the end of the loop.
    strands[5] = Vec3f(std::nanf(""), 1.0f, 1.0f);
    for (uint64_t capacity : {uint64_t(2), uint64_t(15), uint64_t(67)}) {
        CandidateCells cells;
        cells.build(
            guides, index, strands, [](std::size_t) { return true; }, capacity);
        ASSERT_TRUE(cells.ready());
        std::size_t answered = 0;
        for (std::size_t i = 0; i < strands.size(); ++i) {
            uint32_t got[67];
            float gotD2[67];
            std::size_t count = 0;
            // A refused query is no failure: the cells may leave a root to the tree. It is merely
            // not counted, and the check on answered below keeps the test from passing through
            // refusals alone.
            if (!cells.query(strands[i], got, gotD2, &count)) continue;
            ++answered;
            std::size_t want[67];
            float wantD2[67];
            const std::size_t k = index.nearest(strands[i], capacity, want, wantD2);
            ASSERT_EQ(count, k);
            // Distances are compared but not guides, since guides at equal distance may be listed
            // in either order.
            for (std::size_t j = 0; j < k; ++j) EXPECT_EQ(gotD2[j], wantD2[j]);
        }
        EXPECT_GT(answered, strands.size() / 2);
        uint32_t g[67];
        float d[67];
        std::size_t c = 0;
        EXPECT_FALSE(cells.query(strands[5], g, d, &c));
    }
}

// Cells built over the guides, asked at every strand: where they answer, the
// tree's distances, and its guide wherever a kept distance differs from its
// neighbours' in the list (the binding hands equal distances to the tree and
// never reads the last kept guide). The guides compared.
std::size_t compareCellsWithTree(const std::vector<Vec3f>& guides, const std::vector<Vec3f>& strands,
                                 uint64_t capacity, const char* name) {
    // Returns how many guides were compared, so that callers can demand a minimum. A return value
    // rules out the ASSERT macros here, as they return nothing, so a mismatch in count is recorded
    // and then left by hand.
    const PointIndex index(guides);
    CandidateCells cells;
    cells.build(
        guides, index, strands, [](std::size_t) { return true; }, capacity);
    EXPECT_TRUE(cells.ready()) << name;
    std::size_t compared = 0;
    for (const Vec3f& p : strands) {
        uint32_t got[67];
        float gotD2[67];
        std::size_t count = 0;
        if (!cells.query(p, got, gotD2, &count)) continue;
        std::size_t want[67];
        float wantD2[67];
        const std::size_t k = index.nearest(p, capacity, want, wantD2);
        EXPECT_EQ(count, k) << name;
        if (count != k) return compared;
        for (std::size_t j = 0; j < k; ++j) {
            EXPECT_EQ(gotD2[j], wantD2[j]) << name << " " << j;
            // A distance is alone when it differs from the one before and the one after. For
            // squared distances 1, 2, 2, 3 the first guide is compared, the middle two are tied,
            // and the last is skipped because a tie just past the end of the list would not show.
            const bool alone = (j == 0 || wantD2[j - 1] != wantD2[j]) && (j + 1 == k || wantD2[j + 1] != wantD2[j]);
            if (alone && j + 1 < k) {
                EXPECT_EQ(got[j], want[j]) << name << " " << j;
                ++compared;
            }
        }
    }
    return compared;
}

// On random guides and on a lattice, whose equal distances the binding then
// hands to the tree.
TEST(CandidateCells, KeepTheTreesGuidesWhereDistancesDiffer) {
    // 144 guides with a spacing of 10/12, the same number as the random set below, so both sets
    // meet the same capacities.
    std::vector<Vec3f> lattice;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) lattice.emplace_back(0.5f + x * (10.0f / 12), 0.5f + y * (10.0f / 12), 0.0f);
    uint64_t seed = 21;
    std::vector<Vec3f> strands = randomPoints(8192, 22, 10.0f);
    // Strands on lattice points and halfway between: ties among guides.
    for (std::size_t i = 0; i < 2048; ++i) {
        const Vec3f& g = lattice[i % lattice.size()];
        // Odd strands sit exactly on a guide. Even ones are moved half a spacing in x, and for
        // about half of them in y too, which inside the lattice gives ties between two guides or
        // among four.
        strands[i] = i % 2 ? g : g + Vec3f(5.0f / 12, unit(seed) < 0.5f ? 0.0f : 5.0f / 12, 0.0f);
    }
    // At capacity 2 a strand can add at most one compared guide, since the last of the list is
    // skipped. The minimum therefore asks that more than half the strands be answered with a
    // nearest guide that is not tied.
    for (const std::vector<Vec3f>& guides : {randomPoints(144, 23, 10.0f), lattice})
        for (uint64_t capacity : {uint64_t(2), uint64_t(15), uint64_t(67)})
            EXPECT_GT(compareCellsWithTree(guides, strands, capacity, "random or lattice"), strands.size() / 2);
}

// Guide sets whose lists gather unusually: every guide on one point (a zero
// nearest distance), fewer guides than asked for, two clusters far apart and
// guides at +-3e38.
// Guide pairs whose squared distances to a strand differ in their last bits
// only (0.25 and 0.25 + 4 ulps): the nearer comes first whichever the cell
// lists first.
TEST(CandidateCells, OrderDistancesApartByAFewUlps) {
    const float apart = 0.5f + 0x1p-23f;  // squared: 0.25 + 2^-23, four ulps past 0.25
    std::vector<Vec3f> guides;
    std::vector<Vec3f> strands;
    for (int row = 0; row < 64; ++row) {
        const float y = static_cast<float>(row);
        // The side changes from row to row, so the nearer guide lies to the left in even rows and
        // to the right in odd ones. An order that followed position instead of distance would fail
        // in half the rows.
        const float side = row % 2 ? 1.0f : -1.0f;
        guides.emplace_back(0.5f * side, y, 0.0f);
        guides.emplace_back(-apart * side, y, 0.0f);
        // The 96 strands at one spot in each of 64 rows make 6144 strands that see the nearly
        // equal pair.
        for (int k = 0; k < 96; ++k) strands.emplace_back(0.0f, y, 0.0f);
    }
    // Another 4096 strands are spread over the area and shifted to centre on x = 0. At capacity 2
    // they can add at most 4096 compared guides, so the minimum below cannot be met without some
    // of the 6144 above.
    for (const Vec3f& p : randomPoints(4096, 31, 64.0f)) strands.push_back(p - Vec3f(32.0f, 0.0f, 0.0f));
    for (uint64_t capacity : {uint64_t(2), uint64_t(15)})
        EXPECT_GT(compareCellsWithTree(guides, strands, capacity, "a few ulps apart"), 4096u);
}

TEST(CandidateCells, AnswerAsTheTreeOnDegenerateGuides) {
    std::vector<Vec3f> clusters = randomPoints(60, 31, 1.0f);
    // At 1e6 neighbouring floats are 0.0625 apart, so the second cluster's x values snap to
    // sixteenths and keep far less detail than the first cluster's.
    for (std::size_t g = 30; g < clusters.size(); ++g) clusters[g] = clusters[g] + Vec3f(1e6f, 0.0f, 0.0f);
    std::vector<Vec3f> huge = randomPoints(40, 32, 10.0f);
    // Squaring a distance to either of these guides overflows a float to infinity, and both guides
    // must still be handled as the tree handles them.
    huge[0] = Vec3f(-3e38f, 0.0f, 0.0f);
    huge[1] = Vec3f(3e38f, 0.0f, 0.0f);
    const struct {
        const char* name;
        std::vector<Vec3f> guides;
    } sets[] = {{"one point", std::vector<Vec3f>(50, Vec3f(5.0f, 5.0f, 0.0f))},
                {"fewer than asked", randomPoints(10, 33, 10.0f)},
                {"two far clusters", clusters},
                {"at +-3e38", huge}};
    std::vector<Vec3f> strands = randomPoints(8192, 34, 10.0f);
    // The first 1024 strands are placed beside the cluster guides. Without them no strand would be
    // near the far cluster, as the random ones stay within 0 to 10.
    for (std::size_t i = 0; i < 1024; ++i) strands[i] = clusters[i % clusters.size()] + Vec3f(0.001f, 0.002f, 0.0f);
    // The returned count is not used. With every guide on one point all distances tie and the
    // count is 0, so no minimum would suit each of these sets.
    for (const auto& set : sets)
        for (uint64_t capacity : {uint64_t(2), uint64_t(15), uint64_t(67)})
            compareCellsWithTree(set.guides, strands, capacity, set.name);
}

TEST(CandidateCells, BuildsOnlyWhenWorthIt) {
    const std::vector<Vec3f> guides = randomPoints(10, 1, 10.0f);
    const PointIndex index(guides);
    const auto all = [](std::size_t) { return true; };
    const struct {
        std::size_t strands;
        bool ready;
    } cases[] = {{4095, false}, {4096, true}, {100000, true}};
    // Ten guides need only 320 roots by the rule of 32 a guide, so it is the floor of 4096 strands
    // that decides these cases.
    for (const auto& c : cases) {
        CandidateCells cells;
        cells.build(guides, index, randomPoints(c.strands, 2, 10.0f), all, 9);
        EXPECT_EQ(cells.ready(), c.ready) << c.strands;
    }
    // 32 roots a guide: 200 guides need 6400.
    const std::vector<Vec3f> many = randomPoints(200, 3, 10.0f);
    const PointIndex manyIndex(many);
    CandidateCells few;
    // 6399 roots are well past the floor of 4096 but one short of 200 * 32, so here the rule per
    // guide is what refuses.
    few.build(many, manyIndex, randomPoints(6399, 4, 10.0f), all, 9);
    EXPECT_FALSE(few.ready());
    std::vector<Vec3f> bad = guides;
    bad[3].y = std::numeric_limits<float>::infinity();
    CandidateCells none;
    // The index was made from the finite guides, so the infinite coordinate is seen only in the
    // positions passed to build. One such guide is enough to leave the cells unbuilt, although
    // there are plenty of strands.
    none.build(bad, index, randomPoints(8000, 2, 10.0f), all, 9);
    EXPECT_FALSE(none.ready());
}

// Roots at the ends of the float range: the box's side is more than a float
// holds, and the grid still sizes itself and answers as the tree does.
TEST(CandidateCells, RootsAtTheFloatRangesEnds) {
    const std::vector<Vec3f> guides = randomPoints(10, 5, 10.0f);
    const PointIndex index(guides);
    std::vector<Vec3f> strands = randomPoints(8000, 6, 10.0f);
    strands[0] = Vec3f(-3e38f, -3e38f, -3e38f);
    strands[1] = Vec3f(3e38f, 3e38f, 3e38f);
    CandidateCells cells;
    cells.build(
        guides, index, strands, [](std::size_t) { return true; }, 4);
    EXPECT_TRUE(cells.ready());
    std::size_t answered = 0;
    for (std::size_t i = 0; i < strands.size(); ++i) {
        uint32_t got[4];
        float gotD2[4];
        std::size_t count = 0;
        if (!cells.query(strands[i], got, gotD2, &count)) continue;
        std::size_t want[4];
        float wantD2[4];
        ASSERT_EQ(count, index.nearest(strands[i], 4, want, wantD2));
        for (std::size_t j = 0; j < count; ++j) EXPECT_EQ(gotD2[j], wantD2[j]) << i;
        ++answered;
    }
    // Without this check a grid that refused every root would pass, as the loop would compare
    // nothing.
    EXPECT_GT(answered, 0u);
}

TEST(PointGrid, CellKeysAndOrder) {
    EXPECT_EQ(mixHash3(1, 2, 3), hashCombine(hashCombine(hash64(1), 2), 3));
    const Vec3f p(2.5f, -0.5f, 1.0f);
    // The cell of (2.5, -0.5, 1) at size 1 is (2, -1, 1), and the offsets (1, 0, -1) move it to
    // (3, -1, 0). Rounding must go down, since cutting -0.5 towards zero would give cell 0.
    // Negative cells are widened as signed numbers before they are hashed.
    EXPECT_EQ(gridCellKey(1.0f, p, 1, 0, -1), mixHash3(3, static_cast<uint64_t>(int64_t(-1)), 0));
    const std::vector<Vec3f> points = randomPoints(500, 4, 5.0f);
    const PointGrid grid(points, 0.5f);
    for (std::size_t i = 0; i < 50; ++i) {
        std::size_t near = 0, within = 0;
        // The grid may also offer points farther off than 0.5, so the distance is tested here as
        // well. Equal counts show that no close point was missed and none was offered twice. The
        // point itself is in both counts.
        grid.forEachNear(points[i], [&](uint32_t j) {
            const Vec3f d = points[j] - points[i];
            if (dot(d, d) <= 0.25f) ++near;
            return true;
        });
        for (const Vec3f& q : points) {
            const Vec3f d = q - points[i];
            if (dot(d, d) <= 0.25f) ++within;
        }
        EXPECT_EQ(near, within);
    }
}

// A slot starts as the low 22 bits of the key's hash, which a float holds exactly. Equal keys
// would start on the same slot, so later ones take the next free numbers: k, k + 1, k + 2.
TEST(IdHashOrder, DistinctSlotsFromTheKeys) {
    EXPECT_TRUE(idHashOrder({}).empty());
    EXPECT_EQ(idHashOrder({42}), std::vector<float>{static_cast<float>(hash64(42 ^ 0xc1d5) & 0x3fffff)});
    const std::vector<uint64_t> same{7, 7, 7};
    const std::vector<float> order = idHashOrder(same);
    const float k = static_cast<float>(hash64(7 ^ 0xc1d5) & 0x3fffff);
    EXPECT_EQ(order, (std::vector<float>{k, k + 1, k + 2}));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(RegionSplit, ColoursBecomeRegions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3f a(1, 0, 0), b(0, 0, 1), mid(0.5f, 0, 0.5f);
    // Two guides each of A and B and one at their midpoint: the midpoint's
    // cluster is dropped and that guide joins the region made first.
    const std::vector<Vec3f> guides{a, a, b, b, mid, Vec3f(nan, nan, nan)};
    const std::vector<Vec3f> strands{a, Vec3f(0.8f, 0, 0.2f), Vec3f(0.3f, 0, 0.7f), Vec3f(0, 1, 0),
                                     Vec3f(nan, nan, nan)};
    auto split = buildRegionSplit(guides, strands, nullptr);
    ASSERT_EQ(split->colors.size(), 2u);
    EXPECT_EQ(split->colors[0], b);  // clusters in creation order: sorted by red first
    EXPECT_EQ(split->colors[1], a);
    // The midpoint is equally far from both colours and goes to region 0. The guide whose colour
    // is not a number gets -1, which stands for no region.
    EXPECT_EQ(split->guideRegions, (std::vector<int32_t>{1, 1, 0, 0, 0, -1}));
    // The two mixed colours go to the nearer region colour, while pure green is too far from both
    // and gets -1.
    EXPECT_EQ(*split->strandRegions, (std::vector<int32_t>{1, 1, 0, -1, -1}));
    // Unchanged colours share the strand regions.
    auto again = buildRegionSplit(guides, strands, split.get());
    // This compares pointers: passing the previous split must hand back the very same strand list,
    // not an equal copy.
    EXPECT_EQ(again->strandRegions, split->strandRegions);
    EXPECT_TRUE(sameRegions(again.get(), split.get()));
}

TEST(RegionSplit, NearColoursJoinAndFarOnesOpen) {
    const struct {
        float offset;
        std::size_t regions;
    } cases[] = {{0.09f, 1}, {0.11f, 2}};
    for (const auto& c : cases) {
        const std::vector<Vec3f> guides{Vec3f(0.5f, 0.5f, 0.5f), Vec3f(0.5f + c.offset, 0.5f, 0.5f)};
        EXPECT_EQ(buildRegionSplit(guides, {}, nullptr)->colors.size(), c.regions) << c.offset;
    }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(GuideBinding, NonFiniteRootsFallBackAndBindTheRest) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Vec3f> guides;
    for (int g = 0; g < 10; ++g) guides.emplace_back(static_cast<float>(g), 0.0f, 0.0f);
    std::vector<Vec3f> strands;
    // 8192 strands for 10 guides are enough for candidate cells to be built, so the two bad roots
    // pass through that path and not just through the tree.
    for (int i = 0; i < 8192; ++i) strands.emplace_back(static_cast<float>(i % 90) * 0.1f, 0.05f, 0.0f);
    strands[17] = Vec3f(std::nanf(""), 0.0f, 0.0f);
    strands[4000] = Vec3f(inf, 0.0f, 0.0f);
    const BindSettings s = makeBindSettings(3, 0.5, guides.size(), false, false, 0.0f);
    BindingInputs in;
    in.strandPositions = std::make_shared<const std::vector<Vec3f>>(strands);
    in.strandModes = std::make_shared<const std::vector<uint8_t>>(strands.size(), 2);
    in.guidePositions = guides;
    auto binding = buildBinding(in, s, 1, nullptr);
    BindingRows rows;
    flattenBindingRows(binding.get(), 0, strands.size(), rows);
    for (std::size_t i = 0; i < strands.size(); ++i) {
        // Nothing is asserted about the two bad roots themselves, only that they do not stop the
        // others from binding.
        if (i == 17 || i == 4000) continue;
        ASSERT_EQ(rows.bound[i], 1) << i;
    }
    // A guide off to infinity builds no cells; the k-d tree still binds.
    in.guidePositions[9] = Vec3f(inf, 0.0f, 0.0f);
    auto fallback = buildBinding(in, s, 1, nullptr);
    flattenBindingRows(fallback.get(), 0, strands.size(), rows);
    EXPECT_EQ(rows.bound[0], 1);
}

}  // namespace
}  // namespace quorvane

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/growth/surface_fronts.h>
#include <quorvane/growth/surface_graph.h>

namespace quorvane {
namespace {

// A strip folded over at x = 10: the bottom sheet in z = 0, the top sheet
// 0.2 above it, joined along their far edge.
ScalpMesh foldedStrip() {
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    // Column i has vertex 2 * i at y = 0 and vertex 2 * i + 1 at y = 1. The bottom sheet takes
    // vertices 0 to 41 and the top one 42 to 83.
    const int columns = 21;
    for (int i = 0; i < columns; ++i) {
        const float x = 0.5f * i;
        p.emplace_back(x, 0.0f, 0.0f);
        p.emplace_back(x, 1.0f, 0.0f);
    }
    for (int i = 0; i < columns; ++i) {
        // The top columns run back from x = 10 to 0, so column 21 lies right above column 20.
        // Neighbours in number are then neighbours on the surface, and one loop can join the whole
        // strip.
        const float x = 10.0f - 0.5f * i;
        p.emplace_back(x, 0.0f, 0.2f);
        p.emplace_back(x, 1.0f, 0.2f);
    }
    for (int i = 0; i + 1 < 2 * columns; ++i) {
        if (i == columns - 1) {
            // The fold: the last bottom column to the first top one.
            t.push_back({2 * i, 2 * i + 2, 2 * i + 3});
            t.push_back({2 * i, 2 * i + 3, 2 * i + 1});
            continue;
        }
        t.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        t.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    return ScalpMesh(std::move(p), std::move(t));
}

// The strand is 0.2 below the top guide and 2 away from the bottom one. Along the surface the top
// guide is 9 to the fold, 0.2 up and 9 back, or 18.2, so the choice must turn round once the
// surface is followed.
TEST(GuideBinding, FollowingTheSurfaceKeepsGuidesOfTheOtherSheetAway) {
    const ScalpMesh mesh = foldedStrip();
    const Vec3f top(1.0f, 0.5f, 0.2f), bottom(3.0f, 0.5f, 0.0f), strand(1.0f, 0.5f, 0.0f);
    BindingInputs in;
    in.strandPositions = std::make_shared<const std::vector<Vec3f>>(std::vector<Vec3f>{strand});
    in.strandModes = std::make_shared<const std::vector<uint8_t>>(1, 2);
    in.guidePositions = {top, bottom};
    const BindSettings straight = makeBindSettings(1, 0.5, 2, false, false, 0.0f);
    BindingRows rows;
    // The binding is a temporary that lives until the end of this statement, which is long enough
    // for its rows to be read out.
    flattenBindingRows(buildBinding(in, straight, 1, nullptr).get(), 0, 1, rows);
    ASSERT_EQ(rows.guides.size(), 1u);
    EXPECT_EQ(rows.guides[0], 0u);  // the top sheet's guide is nearer in a straight line

    in.surface = sharedSurfaceGraph(mesh);
    in.strandRoots =
        std::make_shared<const std::vector<StrandRoot>>(std::vector<StrandRoot>{mesh.closestPoint(strand).root});
    in.guideRoots = {mesh.closestPoint(top).root, mesh.closestPoint(bottom).root};
    std::shared_ptr<const SurfaceFronts> fronts;
    // The build writes its fronts through this pointer, so the variable must stay alive for as
    // long as these inputs are used to build.
    in.frontsOut = &fronts;
    const BindSettings along = makeBindSettings(1, 0.5, 2, false, true, 0.0f);
    flattenBindingRows(buildBinding(in, along, 1, nullptr).get(), 0, 1, rows);
    ASSERT_EQ(rows.guides.size(), 1u);
    EXPECT_EQ(rows.guides[0], 1u);
    EXPECT_TRUE(fronts);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Guide (x, y) has index y * columns + x. Tests pick guides to move by this number.
std::vector<Vec3f> gridGuides(int columns, int rows) {
    std::vector<Vec3f> guides;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) guides.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
    return guides;
}

// Compares flattened rows, not the bindings' inner storage, which may be shared with an earlier
// binding. Floats must match exactly, turns included.
void expectSameRows(const Binding& a, const Binding& b) {
    BindingRows x, y;
    flattenBindingRows(&a, 0, a.strandCount, x);
    flattenBindingRows(&b, 0, b.strandCount, y);
    EXPECT_EQ(x.rowStart, y.rowStart);
    EXPECT_EQ(x.guides, y.guides);
    EXPECT_EQ(x.weights, y.weights);
    EXPECT_EQ(x.nearestSq, y.nearestSq);
    EXPECT_EQ(x.turns, y.turns);
}

// Left and right halves of the grid as two regions.
std::shared_ptr<const RegionSplit> halves(const std::vector<Vec3f>& guides, const std::vector<Vec3f>& strands,
                                          float middle) {
    // Every call makes a new object, even for equal arguments, which lets a test tell equal splits
    // from identical ones. A point exactly on the middle goes to the right half.
    auto split = std::make_shared<RegionSplit>();
    split->colors = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (const Vec3f& g : guides) split->guideRegions.push_back(g.x < middle ? 0 : 1);
    auto regions = std::make_shared<std::vector<int32_t>>();
    for (const Vec3f& p : strands) regions->push_back(p.x < middle ? 0 : 1);
    split->strandRegions = regions;
    return split;
}

TEST(GuideBinding, RegionsKeepTheIncrementalPathWhileTheyStayTheSame) {
    const std::vector<Vec3f> guides = gridGuides(25, 40);
    const std::vector<Vec3f> strands = randomPoints(20000, 19, 24.0f);
    const BindSettings s = makeBindSettings(3, 0.5, guides.size(), false, false, 0.0f);
    BindingInputs in = inputsFor(strands, guides);
    in.regions = halves(guides, strands, 12.0f);
    auto first = buildBinding(in, s, 7, nullptr);
    ASSERT_TRUE(first->build);
    // Pointer equality: the binding holds on to the split it was built with, so a later build has
    // something to compare its own split with.
    EXPECT_EQ(first->build->regions, in.regions);

    std::vector<Vec3f> moved = guides;
    moved[3].z = 0.05f;  // one guide in the left region
    BindingInputs again = inputsFor(strands, moved);
    // An equal split made anew serves as well as the same object.
    again.regions = halves(guides, strands, 12.0f);
    const uint64_t a = bindingBuildTotal();
    // Guide 3 is at (3, 0), on the edge of the grid, and with three neighbours it concerns only
    // strands near it. Fewer than a tenth of them may be searched again.
    auto kept = buildBinding(again, s, 7, first);
    const uint64_t searched = bindingBuildTotal() - a;
    EXPECT_GT(searched, 0u);
    EXPECT_LT(searched, strands.size() / 10);
    expectSameRows(*kept, *buildBinding(again, s, 7, nullptr));

    // Other regions: every strand is searched again.
    BindingInputs other = inputsFor(strands, moved);
    // Moving the border from 12 to 6 changes the region of the guides and strands between the two,
    // although no guide has moved since the last build.
    other.regions = halves(guides, strands, 6.0f);
    const uint64_t b = bindingBuildTotal();
    buildBinding(other, s, 7, first);
    EXPECT_EQ(bindingBuildTotal() - b, strands.size());
    // A split on one side only: the same.
    const uint64_t c = bindingBuildTotal();
    // These inputs have no regions while the previous binding has them, which counts as a change
    // just as different regions do.
    buildBinding(inputsFor(strands, moved), s, 7, first);
    EXPECT_EQ(bindingBuildTotal() - c, strands.size());
}

// A flat 24 x 24 sheet in z = 0 of 1 x 1 squares.
ScalpMesh flatSheet() {
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    const int n = 25;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) p.emplace_back(static_cast<float>(x), static_cast<float>(y), 0.0f);
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int a = y * n + x;
            // Both triangles share the diagonal from a to a + n + 1 and turn the same way, so the
            // sheet has one consistent side. The vertices are numbered as gridGuides(25, 25)
            // numbers its guides, so each of those guides sits on a vertex.
            t.push_back({a, a + 1, a + n + 1});
            t.push_back({a, a + n + 1, a + n});
        }
    return ScalpMesh(std::move(p), std::move(t));
}

TEST(GuideBinding, FrontsKeepTheIncrementalPathAndRebuildOnlyMovedGuidesFronts) {
    const ScalpMesh mesh = flatSheet();
    const std::vector<Vec3f> guides = gridGuides(25, 25);
    const std::vector<Vec3f> strands = randomPoints(8000, 23, 24.0f);
    // Strand and guide roots are found again from the positions on every call, so a moved guide
    // also gets a new root on the mesh and the two cannot disagree.
    auto inputsOn = [&](const std::vector<Vec3f>& g) {
        BindingInputs in = inputsFor(strands, g);
        in.surface = sharedSurfaceGraph(mesh);
        auto roots = std::make_shared<std::vector<StrandRoot>>();
        for (const Vec3f& p : strands) roots->push_back(mesh.closestPoint(p).root);
        in.strandRoots = roots;
        for (const Vec3f& p : g) in.guideRoots.push_back(mesh.closestPoint(p).root);
        return in;
    };
    const BindSettings s = makeBindSettings(3, 0.5, guides.size(), false, true, 0.0f);
    auto first = buildBinding(inputsOn(guides), s, 7, nullptr);
    ASSERT_TRUE(first->build && first->build->fronts);

    std::vector<Vec3f> moved = guides;
    // Index 312 is 12 * 25 + 12, the guide at (12, 12). It moves within the plane, so its root on
    // the sheet moves too, where a lift in z would leave the root in place.
    moved[312] = Vec3f(12.25f, 12.0f, 0.0f);  // the centre guide, along the sheet
    const BindingInputs again = inputsOn(moved);
    // Both counters are read before the incremental build, and their differences are taken before
    // the fresh build further down, which would add its own fronts and searches.
    const uint64_t fronts = surfaceFrontBuilds();
    const uint64_t a = bindingBuildTotal();
    auto kept = buildBinding(again, s, 7, first);
    const uint64_t searched = bindingBuildTotal() - a;
    EXPECT_GT(searched, 0u);
    EXPECT_LT(searched, strands.size() / 4);
    // The moved guide's front and those whose reach it changed; not all 625.
    EXPECT_LT(surfaceFrontBuilds() - fronts, 50u);
    expectSameRows(*kept, *buildBinding(again, s, 7, nullptr));

    // A previous binding without fronts cannot serve one with them.
    auto straight = buildBinding(inputsFor(strands, guides),
                                 makeBindSettings(3, 0.5, guides.size(), false, false, 0.0f), 7, nullptr);
    // The previous binding has the same strands but was built without a surface. Its distances are
    // straight ones, so none of its rows can be kept and every strand must be searched.
    const uint64_t b = bindingBuildTotal();
    buildBinding(again, s, 7, straight);
    EXPECT_EQ(bindingBuildTotal() - b, strands.size());
}

}  // namespace
}  // namespace quorvane
