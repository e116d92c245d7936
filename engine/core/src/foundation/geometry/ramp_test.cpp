/*
 * Tests ramp evaluation at, between and outside the keys, the tangents behind the cubic form,
 * sorting, and the two factory functions. Expected values follow from the monotone cubic formula
 * or, for straight ramps, from plain linear interpolation. Several ramps repeat a position to form
 * a step, where a secant has no width to divide by.
 */
#include <quorvane/foundation/ramp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorvane {
namespace {

// The keys are stored in the order given and not sorted, so callers list them by rising position.
Ramp makeRamp(std::vector<std::pair<float, float>> keys, bool straight = false) {
    Ramp r;
    r.keys = std::move(keys);
    r.straight = straight;
    return r;
}

TEST(Ramp, EvaluatesTheKeyedCurve) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Ramp peak = makeRamp({{0, 0}, {0.5f, 1}, {1, 0}});
    const Ramp peakStraight = makeRamp({{0, 0}, {0.5f, 1}, {1, 0}}, true);
    const Ramp skew = makeRamp({{0, 0}, {0.25f, 1}, {1, 2}});
    const Ramp wide = makeRamp({{-2, 5}, {3, 7}}, true);
    struct Case {
        const char* what;
        // A reference, so the ramps are named locals that outlive the table.
        const Ramp& ramp;
        float x;
        float want;
        float tol;
    };
    const Ramp none;
    const Ramp single = makeRamp({{0.2f, 3}});
    const Ramp line = makeRamp({{0, 0}, {1, 1}});
    const Case cases[] = {
        {"no keys", none, 0.4f, 1.0f, 0},
        {"no keys, NaN", none, nan, 1.0f, 0},
        {"one key before", single, 0.0f, 3.0f, 0},
        {"one key after", single, 0.9f, 3.0f, 0},
        {"two keys cubic is the line", line, 0.25f, 0.25f, 1e-7f},
        {"peak cubic", peak, 0.25f, 0.625f, 1e-7f},
        {"peak straight", peakStraight, 0.25f, 0.5f, 0},
        {"peak at key", peak, 0.5f, 1.0f, 0},
        {"skewed", skew, 0.5f, 1.4276f, 1e-4f},
        {"below first", skew, -3.0f, 0.0f, 0},
        {"above last", skew, 7.0f, 2.0f, 0},
        {"NaN takes first", skew, nan, 0.0f, 0},
        {"outside [0, 1], inside keys", wide, -1.0f, 5.4f, 1e-6f},
        {"outside keys", wide, 4.0f, 7.0f, 0},
    };
    // For the cubic peak at 0.25, t is 0.5 and the scaled slopes are 1 and 0, so the result is
    // 0.125 * 1 + 0.5 * 1 = 0.625.
    for (const Case& c : cases) EXPECT_NEAR(c.ramp.evaluate(c.x), c.want, c.tol) << c.what;
}

TEST(Ramp, SlopesAreMonotoneCubicSlopes) {
    const Ramp peak = makeRamp({{0, 0}, {0.5f, 1}, {1, 0}});
    EXPECT_EQ(peak.slopeAt(0), 2.0f);
    // The secants on either side are 2 and -2; their product is negative, so the tangent at the
    // peak is level.
    EXPECT_EQ(peak.slopeAt(1), 0.0f);
    EXPECT_EQ(peak.slopeAt(2), -2.0f);

    const Ramp skew = makeRamp({{0, 0}, {0.25f, 1}, {1, 2}});
    // Widths 0.25 and 0.75 with secants 4 and 4/3 give 3 / (1.75 / 4 + 1.25 / (4/3)) = 3 / 1.375 =
    // 24/11.
    EXPECT_NEAR(skew.slopeAt(1), 24.0f / 11.0f, 1e-6f);

    EXPECT_EQ(makeRamp({{0.5f, 4}}).slopeAt(0), 0.0f);
    // A repeated position has no secant.
    const Ramp step = makeRamp({{0, 0}, {0.5f, 2}, {0.5f, 4}, {1, 4}});
    EXPECT_EQ(step.slopeAt(1), 0.0f);
    EXPECT_EQ(makeRamp({{0.5f, 2}, {0.5f, 4}}).slopeAt(0), 0.0f);
    EXPECT_EQ(makeRamp({{0.5f, 2}, {0.5f, 4}}).slopeAt(1), 0.0f);
}

TEST(Ramp, FlatSideAndStepsDoNotOvershoot) {
    const Ramp flat = makeRamp({{0, 0}, {0.5f, 0.5f}, {1, 0.5f}});
    // Starts below every value of the curve, so the first comparison passes.
    float previous = -1.0f;
    for (int i = 0; i <= 100; ++i) {
        const float x = 0.01f * static_cast<float>(i);
        const float v = flat.evaluate(x);
        EXPECT_LE(v, 0.5f) << x;
        EXPECT_GE(v, previous) << x;
        if (x >= 0.5f) {
            EXPECT_EQ(v, 0.5f) << x;
        }
        previous = v;
    }

    const Ramp step = makeRamp({{0, 0}, {0.5f, 2}, {0.5f, 4}, {1, 4}});
    EXPECT_NEAR(step.evaluate(0.4999f), 2.0f, 1e-3f);
    // The search passes both keys at 0.5, so the span starts at the second one and the later value
    // wins.
    EXPECT_EQ(step.evaluate(0.5f), 4.0f);
    EXPECT_EQ(step.evaluate(0.75f), 4.0f);
}

TEST(Ramp, SortIsStableOnShortAndLongRamps) {
    // Lengths 32 and 33 lie on either side of the switch from insertion sort to std::stable_sort.
    for (std::size_t count : {std::size_t(9), std::size_t(32), std::size_t(33), std::size_t(200)}) {
        Ramp r;
        // Positions descend in groups of three equal ones; values record input order.
        for (std::size_t i = 0; i < count; ++i) {
            // For count 9 the positions are 2, 2, 2, 1, 1, 1, 0, 0, 0.
            r.keys.emplace_back(static_cast<float>((count - 1 - i) / 3), static_cast<float>(i));
        }
        r.sort();
        ASSERT_EQ(r.keys.size(), count);
        for (std::size_t i = 1; i < count; ++i) {
            const auto& a = r.keys[i - 1];
            const auto& b = r.keys[i];
            ASSERT_LE(a.first, b.first) << count;
            if (a.first == b.first) {
                EXPECT_LT(a.second, b.second) << "stable, " << count;
            }
        }
    }
}

TEST(Ramp, ConstantAndLinear) {
    const Ramp c = Ramp::constant(0.7f);
    ASSERT_EQ(c.keys.size(), 1u);
    EXPECT_EQ(c.keys[0], std::make_pair(0.0f, 0.7f));
    EXPECT_FALSE(c.straight);
    EXPECT_EQ(c.evaluate(0.3f), 0.7f);

    const Ramp l = Ramp::linear(2, -2);
    ASSERT_EQ(l.keys.size(), 2u);
    EXPECT_EQ(l.keys[0], std::make_pair(0.0f, 2.0f));
    EXPECT_EQ(l.keys[1], std::make_pair(1.0f, -2.0f));
    EXPECT_FALSE(l.straight);
    for (float x : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
        // With two keys both tangents equal the secant, here -4, so the cubic reduces to the
        // straight line.
        EXPECT_NEAR(l.evaluate(x), 2.0f - 4.0f * x, 1e-6f) << x;
    }
}

}  // namespace
}  // namespace quorvane
