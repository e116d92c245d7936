/*
 * Checks the field kernel by giving it small stack programs and comparing the value it writes for
 * each strand. The helpers build four-word instructions; FieldRun packs them with the per-strand
 * statics into one buffer, sets the look's parameters, runs kField and reads the output back. Some
 * tests reuse one FieldRun for several programs, so a parameter changed on its rig stays in force
 * for the later runs. Operation and function numbers are written out here and must match the
 * kernel's.
 */
#include "kernel_test_rig.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigAux0;
using test::kRigAux1;
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

constexpr int32_t kRigLongest = 45;

// Copies the bit pattern, so a float passes unchanged through a buffer of words: 1.0f becomes
// 0x3F800000, and -0 keeps its sign.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// One instruction in buffer order. op decides which other words count: push fills b, shape and
// binary fill a, a static puts its index in c, and a call puts the function in a and its argument
// count in c.
struct Ins {
    uint32_t op, a;
    float b;
    uint32_t c;
};

// Programs are postfix and the operand pushed last is the right-hand one: 2 - 5 is push(2),
// push(5), binary(1).
Ins push(float v) { return {0, 0, v, 0}; }
Ins shape(uint32_t k) { return {1, k, 0.0f, 0}; }
Ins pushStatic(uint32_t c) { return {2, 0, 0.0f, c}; }
Ins input() { return {3, 0, 0.0f, 0}; }
Ins negate() { return {4, 0, 0.0f, 0}; }
Ins binary(uint32_t op) { return {5, op, 0.0f, 0}; }
// Takes condition, value if non-zero, value if zero, pushed in that order.
Ins select() { return {6, 0, 0.0f, 0}; }
Ins call(uint32_t f, uint32_t args) { return {7, f, 0.0f, args}; }

// Program words first, then the statics.
std::vector<uint32_t> programWords(const std::vector<Ins>& program, const std::vector<float>& statics) {
    std::vector<uint32_t> w;
    for (const Ins& i : program) w.insert(w.end(), {i.op, i.a, bits(i.b), i.c});
    for (float v : statics) w.push_back(bits(v));
    return w;
}

// Runs `program` over the strands of `counts` laid along `points`; the range
// is [0, 1] unless given, so the values are the programs' results.
struct FieldRun {
    KernelRig rig;
    uint32_t strands = 0;

    // Strand s starts at point offsets[s], so counts {1, 0, 3} put strand 2 at point 1 and leave
    // strand 1 empty.
    FieldRun(const std::vector<uint32_t>& counts, const std::vector<float>& points) {
        strands = static_cast<uint32_t>(counts.size());
        rig.bindings.in4 = kRigAux0;
        rig.bindings.in5 = kRigAux1;
        rig.bindings.in6 = kRigLongest;
        rig.put(0, prefixOffsets(counts));
        rig.put(kRigIn, points.empty() ? std::vector<float>(3, 0.0f) : points);
        rig.look.gStrandCount = strands;
        rig.look.gValue2[0] = 0.0f;
        rig.look.gValue2[1] = 1.0f;
    }

    // Statics hold the same number of floats for each strand, one strand after another. The range
    // and the output offset in gFlag[1] are taken as they stand on the rig.
    std::vector<float> run(const std::vector<Ins>& program, const std::vector<float>& staticsPerStrand = {},
                           uint32_t flags = 0) {
        // Avoids dividing by zero in a run of no strands; 12 statics over 3 strands give 4 each.
        const uint32_t perStrand = strands ? static_cast<uint32_t>(staticsPerStrand.size()) / strands : 0;
        rig.put(kRigAux0, programWords(program, staticsPerStrand));
        // The -99 fill marks slots the kernel has not written, and the extra gFlag[1] slots show
        // whether it wrote ahead of its own block.
        rig.put(kRigOut, std::vector<float>(strands + rig.look.gFlag[1], -99.0f));
        rig.look.gFlag[0] = flags;
        rig.look.gAux[0] = 0;
        rig.look.gAux[1] = static_cast<uint32_t>(program.size());
        // Statics follow the program at four words per instruction: after 2 instructions they
        // start at word 8.
        rig.look.gAux[2] = static_cast<uint32_t>(4 * program.size());
        rig.look.gAux[3] = perStrand;
        rig.run(kField, strands, 64);
        return rig.get(kRigOut, strands + rig.look.gFlag[1]);
    }
};

float evaluate(const std::vector<Ins>& program) {
    FieldRun f({1}, {0, 0, 0});
    return f.run(program)[0];
}

// EXPECT_EQ compares the floats exactly, so a result that is merely close fails. Inputs outside a
// function's domain, such as log(-1), 7 / 0 or the overflowing exp(1000), must give 0 and not NaN
// or infinity.
TEST(FieldKernel, FunctionsAndOperators) {
    const float third = 1.0f / 3.0f;
    struct Case {
        const char* what;
        std::vector<Ins> program;
        float expected;
    };
    // Some values worked out: smoothstep gives 0.0625 · 2.5 = 0.15625, gamma raises 0.25 to 1 /
    // 0.5 for 0.0625, and gain(0.25, 0.75) is half of bias(0.5, 0.25), so 0.125. Equal edges make
    // linearstep a step, 0 below 2 and 1 from 2 on, and equal input ends make fit return its
    // output start.
    const std::vector<Case> cases = {
        {"smoothstep(0, 1, 0.25)", {push(0), push(1), push(0.25f), call(22, 3)}, 0.15625f},
        {"linearstep(2, 2, 1)", {push(2), push(2), push(1), call(31, 3)}, 0.0f},
        {"linearstep(2, 2, 2)", {push(2), push(2), push(2), call(31, 3)}, 1.0f},
        {"linearstep(0, 4, 1)", {push(0), push(4), push(1), call(31, 3)}, 0.25f},
        {"step(1, 1)", {push(1), push(1), call(19, 2)}, 1.0f},
        {"step(1, 0.5)", {push(1), push(0.5f), call(19, 2)}, 0.0f},
        {"sign(-0)", {push(-0.0f), call(13, 1)}, 0.0f},
        {"sign(-3)", {push(-3), call(13, 1)}, -1.0f},
        {"pow(-8, 1/3)", {push(-8), push(third), call(14, 2)}, 0.0f},
        {"pow(-2, 3)", {push(-2), push(3), call(14, 2)}, -8.0f},
        {"pow(-2, 2)", {push(-2), push(2), call(14, 2)}, 4.0f},
        {"pow(0, -1)", {push(0), push(-1), call(14, 2)}, 0.0f},
        {"pow(5, 0)", {push(5), push(0), call(14, 2)}, 1.0f},
        {"-2 ^ 3 (binary)", {push(-2), push(3), binary(4)}, -8.0f},
        {"7 / 0", {push(7), push(0), binary(3)}, 0.0f},
        {"2 - 5", {push(2), push(5), binary(1)}, -3.0f},
        {"3 * 4 + 1", {push(3), push(4), binary(2), push(1), binary(0)}, 13.0f},
        {"2 < 3", {push(2), push(3), binary(5)}, 1.0f},
        {"3 <= 3", {push(3), push(3), binary(6)}, 1.0f},
        {"2 > 3", {push(2), push(3), binary(7)}, 0.0f},
        {"3 >= 3", {push(3), push(3), binary(8)}, 1.0f},
        {"3 == 3", {push(3), push(3), binary(9)}, 1.0f},
        {"3 != 3", {push(3), push(3), binary(10)}, 0.0f},
        {"-(4)", {push(4), negate()}, -4.0f},
        {"0 ? 5 : 6", {push(0), push(5), push(6), select()}, 6.0f},
        {"2 ? 5 : 6", {push(2), push(5), push(6), select()}, 5.0f},
        {"mod(-1, 3)", {push(-1), push(3), call(18, 2)}, 2.0f},
        {"mod(1, 0)", {push(1), push(0), call(18, 2)}, 0.0f},
        {"log(-1)", {push(-1), call(12, 1)}, 0.0f},
        {"sqrt(-4)", {push(-4), call(7, 1)}, 0.0f},
        {"exp(1000)", {push(1000), call(11, 1)}, 0.0f},
        {"asin(2)", {push(2), call(3, 1)}, static_cast<float>(std::asin(1.0))},
        {"atan2(1, 0)", {push(1), push(0), call(15, 2)}, static_cast<float>(std::atan2(1.0, 0.0))},
        {"min(2, 1)", {push(2), push(1), call(16, 2)}, 1.0f},
        {"max(2, 1)", {push(2), push(1), call(17, 2)}, 2.0f},
        {"clamp(5, 3, 1)", {push(5), push(3), push(1), call(20, 3)}, 3.0f},
        {"mix(2, 4, 0.25)", {push(2), push(4), push(0.25f), call(21, 3)}, 2.5f},
        {"lerp(2, 4, 0.75)", {push(2), push(4), push(0.75f), call(30, 3)}, 3.5f},
        {"round(-2.5)", {push(-2.5f), call(23, 1)}, -3.0f},
        {"trunc(-2.5)", {push(-2.5f), call(24, 1)}, -2.0f},
        {"fract(-0.25)", {push(-0.25f), call(10, 1)}, 0.75f},
        {"radians(180)", {push(180), call(25, 1)}, 180.0f * 0.017453292f},
        {"gamma(0.25, 0.5)", {push(0.25f), push(0.5f), call(27, 2)}, 0.0625f},
        {"gamma(-1, 2)", {push(-1), push(2), call(27, 2)}, 0.0f},
        {"bias(0.5, 0.25)", {push(0.5f), push(0.25f), call(28, 2)}, 0.25f},
        {"bias(0.5, 2)", {push(0.5f), push(2), call(28, 2)}, 1.0f},
        {"gain(0.25, 0.75)", {push(0.25f), push(0.75f), call(29, 2)}, 0.125f},
        {"fit(5, 0, 10, 100, 200)", {push(5), push(0), push(10), push(100), push(200), call(32, 5)}, 150.0f},
        {"fit(5, 1, 1, 100, 200)", {push(5), push(1), push(1), push(100), push(200), call(32, 5)}, 100.0f},
        {"unknown function", {push(5), call(99, 1)}, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.program), c.expected) << c.what;
}

// A result v becomes start + v · (end − start): with 10 and 2, 0.25 gives 10 − 2 = 8.
TEST(FieldKernel, RangeRemapsTheResult) {
    FieldRun f({1}, {0, 0, 0});
    f.rig.look.gValue2[0] = 10.0f;
    f.rig.look.gValue2[1] = 2.0f;
    EXPECT_EQ(f.run({push(0.25f)})[0], 8.0f);  // inverted
    EXPECT_EQ(f.run({})[0], 10.0f);            // an empty program gives the range's start
    // Moves this field's block three slots in, so the single value lands in out[3].
    f.rig.look.gFlag[1] = 3;
    const std::vector<float> out = f.run({push(1)});
    EXPECT_EQ(out[3], 2.0f);
    EXPECT_EQ(out[0], -99.0f);  // only this field's values are written
}

// Stack overflow and missing operands must yield the range's start, 0 here, and not whatever was
// on top of the stack.
TEST(FieldKernel, MalformedProgramsEndWithTheRangeStart) {
    std::vector<Ins> full(16, push(1));
    full.push_back(binary(0));
    EXPECT_EQ(evaluate(full), 2.0f);  // sixteen values fit
    std::vector<Ins> over(17, push(1));
    EXPECT_EQ(evaluate(over), 0.0f);
    // A call of no arguments still pushes a result, which on a full stack would be the seventeenth
    // value.
    std::vector<Ins> overByCall(16, push(1));
    overByCall.push_back(call(99, 0));
    EXPECT_EQ(evaluate(overByCall), 0.0f);
    EXPECT_EQ(evaluate({push(3), push(1), push(2), call(20, 4)}), 0.0f);  // a call short of arguments
    EXPECT_EQ(evaluate({push(3), binary(0)}), 0.0f);
    EXPECT_EQ(evaluate({push(3), push(4), select()}), 0.0f);
    EXPECT_EQ(evaluate({negate()}), 0.0f);
    EXPECT_EQ(evaluate({push(0.5f), call(7, 0)}), 0.0f);  // a call of no arguments reads zeros
}

// One run covers a lone point, an empty strand and a real shape, in that order in each expected
// list. Without the flag bit it needs, a shape value reads as 0.
TEST(FieldKernel, ShapeValuesStaticsAndInput) {
    // Strand 0: one point; strand 1: none; strand 2: an L of length 7, reach 5.
    const std::vector<float> points = {1, 2, 3, 0, 0, 0, 3, 0, 0, 3, 4, 0};
    FieldRun f({1, 0, 3}, points);
    f.rig.put(kRigLongest, std::vector<float>{42.0f});
    f.rig.put(kRigAux1, std::vector<float>{0.5f, 1.5f, 2.5f});
    // Statics per strand: the root normal, then one more.
    const std::vector<float> statics = {0, 0, 1, 7, 0, 0, 0, 8, 0, 2, 0, 9};
    const uint32_t all = 1 | 2 | 4 | 8;
    struct Case {
        std::vector<Ins> program;
        uint32_t flags;
        std::vector<float> expected;
    };
    // shape(3) is reach over length, 5 / 7 for the L and 1 for the lone point, whose length is 0.
    // shape(4) compares the direction to the tip with the root normal: (3, 4, 0) / 5 against (0,
    // 2, 0) gives 0.8, so the normal's length of 2 must not count.
    const std::vector<Case> cases = {
        {{shape(0)}, all, {0, 0, 7}},  {{shape(1)}, all, {42, 42, 42}},        {{shape(1)}, 1, {0, 0, 0}},
        {{shape(2)}, all, {0, 0, 5}},  {{shape(3)}, all, {1, 0, 5.0f / 7.0f}}, {{shape(4)}, all, {0, 0, 0.8f}},
        {{shape(4)}, 1, {0, 0, 0}},    {{shape(5)}, all, {1, 0, 3}},           {{shape(6)}, all, {2, 0, 4}},
        {{shape(99)}, all, {3, 0, 0}},  // past the last index reads the tip's z
        {{shape(0)}, 0, {0, 0, 0}},    {{pushStatic(3)}, all, {7, 8, 9}},      {{input()}, all, {0.5f, 1.5f, 2.5f}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<float> out = f.run(cases[i].program, statics, cases[i].flags);
        for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(out[s], cases[i].expected[s]) << "case " << i << " strand " << s;
    }
}

TEST(FieldKernel, ThreadsGiveIdenticalValues) {
    std::vector<uint32_t> counts;
    std::vector<float> points;
    std::vector<float> statics;
    for (uint32_t s = 0; s < 5000; ++s) {
        // Counts cycle through 0 to 6, which mixes empty and single-point strands in with longer
        // ones.
        const uint32_t n = s % 7;
        counts.push_back(n);
        for (uint32_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i);
            points.insert(points.end(), {std::sin(0.1f * s) * t, t, std::cos(0.3f * s + t)});
        }
        statics.insert(statics.end(), {std::sin(0.7f * s), 1.0f, 0.0f});
    }
    const std::vector<Ins> program = {shape(3),    shape(4), binary(2),  push(3),
                                      call(14, 2), shape(0), call(0, 1), binary(0)};
    // Builds a fresh rig, so nothing written by the first run can reach the second.
    auto once = [&] {
        FieldRun f(counts, points);
        f.rig.put(kRigLongest, std::vector<float>{1.0f});
        return f.run(program, statics, 1 | 2 | 8);
    };
    setThreadCount(1);
    const std::vector<float> one = once();
    // hardware_concurrency may return 0 or 1, and the comparison needs at least two threads.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = once();
    setThreadCount(0);
    // Compares bytes, four per float; unlike ==, this tells -0 from 0 and accepts identical NaNs.
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
}

}  // namespace
}  // namespace quorvane::gpu
