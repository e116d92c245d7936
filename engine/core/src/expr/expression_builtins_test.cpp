/*
 * Pins the values that built-in functions, operators and noise give, above all at the edges: zero
 * divisors, reversed or empty ranges, NaN inputs and results beyond float's range. The tables send
 * texts through evalNumber and evalVector, which compile and run a fresh Expression for each call,
 * while the noise tests also call the C++ functions directly and compare the two routes. The
 * built-in ids and counts are fixed here too, so adding or reordering a built-in means changing
 * these numbers.
 */
#include <quorvane/expr/expression.h>
#include <quorvane/expr/expression_builtins.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/expr/noise.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Puts rand in slot 8, the one that rand() loads, so that random forms give repeatable results.
float evalNumber(const std::string& text, float rand = 0.0f) {
    const Expression e(text, ExpressionKind::Number);
    ExpressionVariables v;
    v.slots[8] = rand;
    return e.evaluateNumber(v);
}

Vec3f evalVector(const std::string& text) {
    const Expression e(text, ExpressionKind::Vector);
    return e.evaluateVector(ExpressionVariables());
}

struct NumberCase {
    const char* text;
    float expected;
};

// Less obvious rows: mod takes the divisor's sign (-7 + 9 = 2) while fmod and % take the
// dividend's. choose scales t by the count, 0.5 * 3 = 1.5, and takes index 1. cycle wraps over
// both ends inclusive, so 0 to 3 has four values and 5 becomes 1. The arrow applies to everything
// on its left, even a whole ?:, so 1 + 2->clamp(0, 1) clamps 3 to 1. With three constants
// smoothstep reads (x, a, b): x = 0 with edges 1 and 0.5 gives 1.
TEST(ExpressionBuiltins, NumberTable) {
    const NumberCase cases[] = {
        {"mod(-7, 3)", 2.0f},
        {"fmod(-7, 3)", -1.0f},
        {"mod(7, -3)", -2.0f},
        {"mod(5, 0)", 0.0f},
        {"fmod(5, 0)", 0.0f},
        {"-7 % 3", -1.0f},
        {"clamp(-1, 10, 0)", 0.0f},
        {"clamp(5, 10, 0)", 5.0f},
        {"choose(0.5, 10, 20, 30)", 20.0f},
        {"choose(0, 10, 20, 30)", 10.0f},
        {"choose(1, 10, 20, 30)", 30.0f},
        {"cycle(-1, 0, 3)", 3.0f},
        {"cycle(5, 0, 3)", 1.0f},
        {"cycle(7, 3, 0)", 3.0f},
        {"spline(0, 1, 2, 3, 4)", 2.0f},
        {"spline(1, 1, 2, 3, 4)", 3.0f},
        {"1 / 0", 0.0f},
        {"5 % 0", 0.0f},
        {"0 / 0 == 0", 1.0f},
        {"2^3^2", 512.0f},
        {"-2^2", -4.0f},
        {"2^-1", 0.5f},
        {"1 - -1", 2.0f},
        {"smoothstep(0, 1, 0.5)", 1.0f},
        {"sqrt(-4)", 0.0f},
        {"log(0)", 0.0f},
        {"log10(-1)", 0.0f},
        {"step(0.5, 0.5)", 1.0f},
        {"boxstep(0.5, 0.5)", 1.0f},
        {"expand(3, 2, 2)", 1.0f},
        {"expand(1, 2, 2)", 0.0f},
        {"fit(17, 1, 1, 5, 9)", 5.0f},
        {"gamma(3, 0)", 0.0f},
        {"gamma(-1, 2)", 0.0f},
        {"bias(0.3, 1)", 1.0f},
        {"bias(0, 0.3)", 0.0f},
        {"wchoose(0.7, 10, 0, 20, 0)", 10.0f},
        {"wchoose(2, 10, 1, 20, 0)", 10.0f},
        {"pick(0.3, 5, 5)", 5.0f},
        {"pick(0.3, 2, 1)", 2.0f},
        {"pow(10, 100)", 0.0f},
        {"10 ^ 100", 0.0f},
        {"pi", 3.14159274f},
        {"deg(pi)", 180.0f},
        {"round(-2.5)", -3.0f},
        {"trunc(-2.7)", -2.0f},
        {"sign(-3)", -1.0f},
        {"invert(0.25)", 0.75f},
        {"compress(0.5, 2, 4)", 3.0f},
        {"lerp(2, 4, 0.25)", 2.5f},
        {"0 && 1/0", 0.0f},
        {"2 || 0", 1.0f},
        {"!0", 1.0f},
        {"~0.25", 0.75f},
        {"1 + 2->clamp(0, 1)", 1.0f},
        {"0.5->clamp(0, 1) * 2", 1.0f},
        {"linearstep(0.25, 0, 1)", 0.25f},
        {"hypot(3, 4)", 5.0f},
        {"atan2d(1, 0)", 90.0f},
        {"cos (0)", 1.0f},
        {"0 -> cos ()", 1.0f},
        {"4->sqrt()->sqrt()", 1.41421354f},
        {"2 // half of it\n", 2.0f},
        {"$F == $frame", 1.0f},
        {"1 ? 2 : 3->min(0)", 0.0f},
        {"noise(1, 2, 3)", 0.5f},
        {"snoise([4, -5, 6])", 0.0f},
        {"cellnoise(0.2) == cellnoise(0.7)", 1.0f},
        // Numbers beyond the float range are infinities until a result is taken.
        {"1e39 > 3e38", 1.0f},
        {"-1e39 < -3e38", 1.0f},
        {"1e39", 0.0f},
        {"1e999 == 1e39", 1.0f},
        {"2^200 > 3e38", 1.0f},
        {"cosh(1000) + 1", 1.0f},
        {"3.40282356e38 == 3.4028234664e38", 1.0f},
    };
    for (const NumberCase& c : cases) EXPECT_FLOAT_EQ(evalNumber(c.text), c.expected) << c.text;
    // An argument outside asin's domain is clamped to it and does not give NaN, which would come
    // out as 0.
    EXPECT_FLOAT_EQ(evalNumber("asin(2)"), evalNumber("asin(1)"));
    EXPECT_FLOAT_EQ(evalNumber("smoothstep(1, 1, 1)"), 1.0f);
    // Argument order counts in a hash, but the sign of zero must not: 0 and -0 compare equal, so
    // they have to give one value.
    EXPECT_NE(evalNumber("hash(1, 2)"), evalNumber("hash(2, 1)"));
    EXPECT_EQ(evalNumber("hash(0)"), evalNumber("hash(-0)"));
}

// A given number beyond float's range would be an infinity: it is refused
// (with its name) when read. The largest float is given as itself, and a
// result beyond the range still evaluates to 0.
TEST(ExpressionBuiltins, GivenVariablesBeyondTheFloatRange) {
    EXPECT_THROW(parseExpressionVariables(R"({"big": 1e300})"), ExpressionError);
    EXPECT_THROW(parseExpressionVariables(R"({"v": [-1e300, 1, 2]})"), ExpressionError);
    const float largest = std::numeric_limits<float>::max();
    // 3.4028235e38 is slightly above the largest float when held as a double, yet rounds to it.
    // The range check must therefore accept it and refuse only what would round to infinity.
    const std::vector<ExpressionVariable> given =
        parseExpressionVariables(R"({"big": 3.4028235e38, "v": [-3.4028234663852886e38, 1, 2]})");
    // Two names give seven entries because a vector unfolds into several; its first component
    // follows the number.
    ASSERT_EQ(given.size(), 7u);
    EXPECT_EQ(given[0].value, largest);
    EXPECT_EQ(given[1].value, -largest);
    EXPECT_EQ(Expression("$big > 3e38", given, ExpressionKind::Number).evaluateNumber(ExpressionVariables()), 1.0f);
    // The doubled value is an infinity inside the program and turns into 0 when the result is
    // taken; the comparison above sees the value before that step.
    EXPECT_EQ(Expression("$big * 2", given, ExpressionKind::Number).evaluateNumber(ExpressionVariables()), 0.0f);
}

TEST(ExpressionBuiltins, EqualEdgesMakeSteps) {
    // With equal edges there is no width to divide by, so the result is a step: 0 below the edge,
    // 1 from the edge on.
    EXPECT_EQ(smoothstep(1.0f, 1.0f, 0.5f), 0.0f);
    EXPECT_EQ(smoothstep(1.0f, 1.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(smoothstep(0.0f, 1.0f, 0.5f), 0.5f);
    // The documented (x, a, b) order and the edges-first order with a
    // variable x compile to one call with the edges first.
    ExpressionVariables v;
    v.slots[18] = 0.25f;
    const Expression a("smoothstep($t, 0, 1)", ExpressionKind::Number);
    const Expression b("smoothstep(0, 1, $t)", ExpressionKind::Number);
    EXPECT_EQ(a.code, b.code);
    // With t = 0.25 the cubic 3t^2 - 2t^3 is 0.1875 - 0.03125 = 0.15625.
    EXPECT_FLOAT_EQ(a.evaluateNumber(v), 0.15625f);
}

TEST(ExpressionBuiltins, VectorTable) {
    struct VectorCase {
        const char* text;
        Vec3f expected;
    };
    // A number beside a vector is spread to three equal components, also in the branch of a ?:
    // that is not taken. up turns its first argument by the rotation that brings the y axis to the
    // second, whose length does not matter: [0, 5, 0] changes nothing, and [0, -1, 0] is a half
    // turn that negates y and z here. A grey has hue and saturation 0, and a zero vector
    // normalizes to zero.
    const VectorCase cases[] = {
        {"[1, 2, 3] * 2", {2, 4, 6}},
        {"2 * [1, 2, 3]", {2, 4, 6}},
        {"[1, 2, 3] - [1, 1, 1]", {0, 1, 2}},
        {"sqrt([4, 9, 16])", {2, 3, 4}},
        {"min([1, 5, 3], 2)", {1, 2, 2}},
        {"normalize([0, 0, 0])", {0, 0, 0}},
        {"norm([0, 3, 4])", {0, 0.6f, 0.8f}},
        {"cross([1, 0, 0], [0, 1, 0])", {0, 0, 1}},
        {"up([1, 2, 3], [0, -1, 0])", {1, -2, -3}},
        {"up([1, 2, 3], [0, 5, 0])", {1, 2, 3}},
        {"rgbtohsl([0.5, 0.5, 0.5])", {0, 0, 0.5f}},
        {"hsltorgb([0.3, 0, 0.25])", {0.25f, 0.25f, 0.25f}},
        {"1 ? [1, 2, 3] : 0", {1, 2, 3}},
        {"0 ? [1, 2, 3] : 4", {4, 4, 4}},
        {"~[0.25, 0.5, 1]", {0.75f, 0.5f, 0}},
        {"-[1, 2, 3]", {-1, -2, -3}},
        {"[1, 2, 3] * [0, 1, 0] + 7", {7, 9, 7}},
    };
    for (const VectorCase& c : cases) {
        const std::string text = c.text;
        const Vec3f got = evalVector(text);
        EXPECT_NEAR(got.x, c.expected.x, 1e-6f) << text;
        EXPECT_NEAR(got.y, c.expected.y, 1e-6f) << text;
        EXPECT_NEAR(got.z, c.expected.z, 1e-6f) << text;
    }
    // A zero vector has no direction; its angle to anything is taken as 0 and not as NaN.
    EXPECT_EQ(evalNumber("angle([0, 0, 0], [1, 0, 0])"), 0.0f);
    // A number evaluated as a vector gives it three times.
    const Vec3f three = Expression("4", ExpressionKind::Number).evaluateVector(ExpressionVariables());
    EXPECT_EQ(three, Vec3f(4, 4, 4));
    // A vector evaluated as a number gives its x.
    EXPECT_EQ(Expression("[7, 8, 9]", ExpressionKind::Vector).evaluateNumber(ExpressionVariables()), 7.0f);
    EXPECT_EQ(evalNumber("[1, 2, 3].y"), 2.0f);
}

// Slot 0 is $u. NaN counts as true in a condition because it is not equal to 0, while <, == and
// the like are false for it and != is true.
TEST(ExpressionBuiltins, NanConditionsAndComparisons) {
    ExpressionVariables v;
    v.slots[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Expression("$u ? 1 : 2").evaluateNumber(v), 1.0f);
    EXPECT_EQ(Expression("$u < 1").evaluateNumber(v), 0.0f);
    EXPECT_EQ(Expression("$u == $u").evaluateNumber(v), 0.0f);
    EXPECT_EQ(Expression("$u != 1").evaluateNumber(v), 1.0f);
    EXPECT_EQ(Expression("choose($u, 1, 2)").evaluateNumber(v), 0.0f);
    EXPECT_EQ(Expression("spline($u, 1, 2, 3, 4)").evaluateNumber(v), 0.0f);
    // A NaN position falls back to the value of the first key, here 5.
    EXPECT_EQ(Expression("curve($u, 0, 5, 1, 1, 6, 1)").evaluateNumber(v), 5.0f);
    // Comparing inside the expression matters: a NaN distance would make >= false and give 0,
    // whereas a NaN returned directly would already have been turned into 0 and gone unnoticed.
    EXPECT_EQ(Expression("voronoi([$u, 0, 0], 2) >= 0").evaluateNumber(v), 1.0f);
    EXPECT_EQ(Expression("pnoise([$u, 0, 0], [$u, 2, 2]) * 0").evaluateNumber(v), 0.0f);
    // A non-finite result never leaves the interpreter.
    EXPECT_EQ(Expression("$u").evaluateNumber(v), 0.0f);
}

// rand(a, b) maps the given random number onto the range: 2 + 4 * 0.25 = 3.
TEST(ExpressionBuiltins, RandForms) {
    const float r = 0.25f;
    EXPECT_EQ(evalNumber("rand()", r), r);
    EXPECT_FLOAT_EQ(evalNumber("rand(2, 6)", r), 3.0f);
    // A seed is mixed with the bits of the element's own random number, so one seed still varies
    // between elements, and two seeds give one element different values. The ranged form with a
    // seed, rand(10, 20, 7), scales this same number.
    const float seeded = unitFromHash(hashCombine(hash64(floatBits(r)), floatBits(7.0f)));
    EXPECT_EQ(evalNumber("rand(7)", r), seeded);
    EXPECT_FLOAT_EQ(evalNumber("rand(10, 20, 7)", r), 10.0f + 10.0f * seeded);
    EXPECT_NE(evalNumber("rand(7)", r), evalNumber("rand(8)", r));
}

// Each key of curve is position, value, interpolation. Keys are sorted by position when compiled,
// so the order in which they are written has no effect.
TEST(ExpressionBuiltins, CurvesAndRamps) {
    // Two linear keys, written in either order.
    EXPECT_FLOAT_EQ(evalNumber("curve(0.25, 0, 0, 1, 1, 1, 1)"), 0.25f);
    EXPECT_FLOAT_EQ(evalNumber("curve(0.25, 1, 1, 1, 0, 0, 1)"), 0.25f);
    // Interpolation 0 is a step up to the next key.
    EXPECT_FLOAT_EQ(evalNumber("curve(0.99, 0, 2, 0, 1, 5, 0)"), 2.0f);
    // A step changes exactly at the next key: position 1 already gives that key's 5.
    EXPECT_FLOAT_EQ(evalNumber("curve(1, 0, 2, 0, 1, 5, 0)"), 5.0f);
    // Pairs: a monotone cubic ramp; linearcurve: straight segments.
    EXPECT_FLOAT_EQ(evalNumber("curve(0.5, 0, 0, 1, 1)"), 0.5f);
    // 0.25 is halfway along the first segment, which rises from 0 at position 0 to 1 at position
    // 0.5.
    EXPECT_FLOAT_EQ(evalNumber("linearcurve(0.25, 0, 0, 0.5, 1, 1, 0)"), 0.5f);
    // Monotone keys never overshoot; spline keys may.
    float maxMonotone = 0.0f, maxSpline = 0.0f;
    // Samples 101 positions. Both curves have their highest key value at 1, so a maximum above 1
    // can come only from the interpolation between keys.
    for (int i = 0; i <= 100; ++i) {
        const std::string t = std::to_string(i / 100.0);
        maxMonotone = std::max(maxMonotone, evalNumber("curve(" + t + ", 0, 0, 4, 0.5, 1, 4, 1, 1, 4)"));
        maxSpline = std::max(maxSpline, evalNumber("curve(" + t + ", 0, 0, 3, 0.5, 1, 3, 1, 0.5, 3)"));
    }
    EXPECT_LE(maxMonotone, 1.0f);
    EXPECT_GT(maxSpline, 1.0f);
    // A plain number is allowed as a color key and stands for a grey, so the key 0.5 gives 0.5 in
    // the channels.
    const Vec3f grey = evalVector("ccurve(1, 0, [1, 0, 0], 1, 1, 0.5, 1)");
    EXPECT_FLOAT_EQ(grey.x, 0.5f);
    EXPECT_FLOAT_EQ(grey.y, 0.5f);
    const Expression e("curve($t, 0, 0, 1, 1, 1, 1)");
    // Constant keys are moved into the Expression's curves table at compile time. What is left is
    // the load of $t and one instruction that evaluates the curve.
    ASSERT_EQ(e.curves.size(), 1u);
    EXPECT_EQ(e.code.size(), 2u);  // only t's code stays
}

// The documented list is shorter than the table of built-ins: helpers such as "rand range" can be
// found by name but stay out of the list.
TEST(ExpressionBuiltins, DocumentedList) {
    const std::vector<DocumentedBuiltin>& list = documentedBuiltins();
    ASSERT_EQ(list.size(), 105u);
    std::set<std::string> names;
    for (const DocumentedBuiltin& b : list) names.insert(b.name);
    for (const char* internal : {"rand range", "noise 4", "index of", "curve pairs"})
        EXPECT_EQ(names.count(internal), 0u);
    EXPECT_EQ(list.front().name, "sin");
    EXPECT_TRUE(list.front().gpu);
    EXPECT_EQ(list.back().name, "cmap");
    EXPECT_TRUE(list.back().vector);
    // These ids are the selectors written into CallBuiltin instructions (noise compiles to
    // selector 24), so they have to stay fixed.
    EXPECT_EQ(findBuiltin("noise"), 24);
    EXPECT_EQ(findBuiltin("vmap"), 109);
    EXPECT_EQ(findBuiltin("rand range"), 65);
    EXPECT_EQ(findBuiltin("nothing"), -1);
    int gpu = 0;
    // A gpuOp below 0 marks a function without a GPU form; builtinGpuOp answers -1 likewise for an
    // id past those in use.
    for (const BuiltinFunction& f : builtinFunctions) gpu += f.gpuOp >= 0 ? 1 : 0;
    EXPECT_EQ(gpu, 33);
    EXPECT_EQ(builtinGpuOp(110), -1);
    // builtinById relies on id and table position being the same, so a new entry must not shift
    // those before it.
    for (int id = 0; id < kBuiltinCount; ++id) EXPECT_EQ(builtinById(id).id, id);
}

// Gradient noise is zero wherever all coordinates are whole numbers, whatever the seed. The fourth
// coordinate counts as well, which is why it is 3.0 here.
TEST(Noise, GradientNoiseVanishesAtLatticePoints) {
    for (int x = -3; x <= 3; ++x) {
        for (int y = -2; y <= 2; ++y) {
            const Vec3f p(static_cast<float>(x), static_cast<float>(y), 7.0f);
            const Vec3f n = gradientNoise3(p, 28161, 3);
            EXPECT_EQ(n.x, 0.0f);
            EXPECT_EQ(n.y, 0.0f);
            EXPECT_EQ(n.z, 0.0f);
            EXPECT_EQ(gradientNoise4(p, 3.0f, 5, 3).x, 0.0f);
        }
    }
    EXPECT_EQ(gradientNoise3(Vec3f(0.3f, 0.6f, 0.1f), 1, 1).y, 0.0f);  // channels not asked for
    EXPECT_NE(gradientNoise3(Vec3f(0.3f, 0.6f, 0.1f), 1, 1).x, 0.0f);
}

TEST(Noise, BuiltinsAgreeWithEachOther) {
    for (const char* p : {"[0.3, 1.7, -2.2]", "[5.5, 0.25, 9.1]"}) {
        const std::string q = p;
        // One octave of fbm is plain signed noise moved from around 0 to around 0.5.
        EXPECT_FLOAT_EQ(evalNumber("fbm(" + q + ", 1)"), evalNumber("snoise(" + q + ") * 0.5 + 0.5")) << p;
        const Vec3f a = evalVector("vfbm(" + q + ", 1)"), b = evalVector("vnoise(" + q + ")");
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.z, b.z);
    }
    // Coordinates left out are 0, so the shorter forms are slices through the three-dimensional
    // noise.
    EXPECT_EQ(evalNumber("noise(0.3, 0.7)"), evalNumber("noise(0.3, 0.7, 0)"));
    EXPECT_EQ(evalNumber("noise(0.3)"), evalNumber("noise(0.3, 0, 0)"));
    // The octave count is cut to a whole number and kept within 1 to 8: 0 acts as 1, 20 as 8, and
    // 2.9 as 2. The last line pins the defaults of 6 octaves, lacunarity 2 and gain 0.5.
    EXPECT_EQ(evalNumber("fbm([0.3, 1.2, 2.1], 0)"), evalNumber("fbm([0.3, 1.2, 2.1], 1)"));
    EXPECT_EQ(evalNumber("fbm([0.3, 1.2, 2.1], 20)"), evalNumber("fbm([0.3, 1.2, 2.1], 8)"));
    EXPECT_EQ(evalNumber("fbm([0.3, 1.2, 2.1], 2.9)"), evalNumber("fbm([0.3, 1.2, 2.1], 2)"));
    EXPECT_EQ(evalNumber("fbm([0.3, 1.2, 2.1])"), evalNumber("fbm([0.3, 1.2, 2.1], 6, 2, 0.5)"));
}

TEST(Noise, PeriodicNoiseRepeats) {
    for (float x : {0.125f, 0.75f, 2.375f}) {
        const Vec3f p(x, 0.35f, 0.6f);
        const Vec3f period(4.0f, 1.0f, 1.0f);
        // Moving by one whole period along x must give the same value, otherwise tiled noise would
        // show a seam.
        EXPECT_FLOAT_EQ(periodicNoise(p + Vec3f(4.0f, 0.0f, 0.0f), period, 40449), periodicNoise(p, period, 40449));
        // A period below 2 is 1.
        EXPECT_FLOAT_EQ(periodicNoise(p, Vec3f(4.0f, 0.5f, 1.0f), 40449), periodicNoise(p, period, 40449));
    }
    EXPECT_EQ(evalNumber("pnoise([4.25, 0.2, 0.9], [4, 1, 1])"), evalNumber("pnoise([0.25, 0.2, 0.9], [4, 1, 1])"));
}

TEST(Noise, CellsAndVoronoi) {
    const Vec3f a = cellColor(1, 2, 3, 52769);
    EXPECT_NE(a.x, a.y);
    EXPECT_NE(a.y, a.z);
    // With jitter 0 (clamped to 0.001) the feature points sit near the cell centres.
    const VoronoiCells cells = voronoiCells(Vec3f(2.5f, 3.5f, 4.5f), 0.0f);
    EXPECT_NEAR(cells.d1, 0.0f, 1e-3f);
    EXPECT_EQ(cells.cell[0], 2.0f);
    // pvoronoi returns a feature point, and the distance measured from a feature point to the
    // nearest one is 0.
    EXPECT_NEAR(evalNumber("voronoi(pvoronoi([0.2, 0.3, 0.4]), 2)"), 0.0f, 1e-6f);
}

TEST(Noise, OctaveWeightsAndSampler) {
    float w[3];
    // The frequency doubles per octave: 0.3 is below the fade and keeps weight 1, 0.6 lies inside
    // the fade from 0.5 to 1, and 1.2 is past it and gets 0.
    octaveWeights(0.3f, 3, w);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_FLOAT_EQ(w[1], 1.0f - smoothstep(0.5f, 1.0f, 0.6f));
    EXPECT_EQ(w[2], 0.0f);
    const Vec3f p(0.4f, 1.3f, -0.7f);
    const float weights[2] = {1.0f, 0.0f};
    const Vec3f half = vfbm(p, 9, 2, weights);
    const Vec3f one = vfbm(p, 9, 1, nullptr);
    // The sum is divided by the full amplitudes, 1 + 0.5, even where an octave is weighted out.
    // One octave of two thus gives 1 / 1.5 = 2/3 of its own value, and fading detail does not
    // raise the rest.
    EXPECT_FLOAT_EQ(half.x, one.x * 2.0f / 3.0f);
    // The cached sampler gives what vfbm gives, also along a run in z.
    VectorNoiseSampler sampler(9, 3, nullptr);
    // z runs from -0.7 to 1.77 with x and y fixed, crossing the lattice planes at 0 and 1, where
    // cached corner values have to be replaced. The comparison is exact because the sampler must
    // be a drop-in for vfbm.
    for (int i = 0; i < 20; ++i) {
        const Vec3f q(0.4f, 1.3f, -0.7f + 0.13f * static_cast<float>(i));
        const Vec3f expected = vfbm(q, 9, 3, nullptr);
        const Vec3f got = sampler.sample(q);
        EXPECT_EQ(got.x, expected.x);
        EXPECT_EQ(got.y, expected.y);
        EXPECT_EQ(got.z, expected.z);
    }
}

}  // namespace
}  // namespace quorvane
