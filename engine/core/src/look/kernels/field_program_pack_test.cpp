/*
 * Checks how a mapped parameter's field program is packed for the look kernels, and that running
 * it gives the same numbers as evaluating the expression directly. A hand-written program for
 * "$length * 2" goes into a one-stage plan over strands of differing length. The first test reads
 * the records and byte counts that prepareRun leaves behind, and the second runs the plan on the
 * CPU engine and compares its output with Expression.
 */
#include "look_test_support.h"

#include <quorvane/expr/expression.h>
#include <quorvane/look/field_program.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstring>

namespace quorvane::gpu {
namespace {

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Strands of different lengths: strand i has i + 2 points a unit apart.
std::shared_ptr<StrandSet> rampedStrands(std::size_t n) {
    // Strand i runs along y at z = i and is i + 1 long, so a result read from the wrong strand has
    // the wrong value.
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Vec3f> points;
        for (std::size_t j = 0; j < i + 2; ++j) points.push_back(Vec3f(0.0f, static_cast<float>(j), float(i)));
        set->addStrand(100 + i, points);
    }
    return set;
}

// "$length * 2" as the Field kernel runs it.
std::shared_ptr<FieldProgram> lengthTwice() {
    auto p = std::make_shared<FieldProgram>();
    // Four words an instruction, three instructions: the strand quantity, the constant 2 stored as
    // its float bits, and the binary operation that joins them.
    p->code = {FieldProgram::kStrandQuantity, 0, 0, 0, FieldProgram::kConstant, 0, bits(2.0f), 0,
               FieldProgram::kBinary, 2, 0, 0};
    // Both operands are on the stack before the binary operation takes them.
    p->stackDepth = 2;
    p->readsShape = 1;
    p->min = 0.5f;
    p->max = 1.5f;
    return p;
}

StagePlan lengthPlan(const std::shared_ptr<const FieldProgram>& program, std::size_t strands) {
    StagePlan plan;
    Stage stage;
    stage.kind = StageKind::Length;
    plan.stages = {stage};
    plan.mappedValues.resize(1);
    MappedValues& slot = plan.mappedValues[0].slots[0];
    slot.mode = 1;
    // One zero per strand. The expected results are all above 0.5, so values left at zero cannot
    // pass for the program's output.
    slot.values.assign(strands, 0.0f);
    slot.program = program;
    return plan;
}

TEST(FieldProgramPack, RecordsPointIntoTheProgramWords) {
    test::RecordingEngine engine;
    engine.uploadStrands(rampedStrands(3), nullptr);
    auto program = lengthTwice();
    program->slotCount = 2;
    // Two values for each of the three strands. The sections follow one another: 12 code words,
    // the 6 statics from word 12, and the 2 table entries from word 18.
    program->statics = {1, 2, 3, 4, 5, 6};
    program->readsLongest = 1;
    program->longestStrands = {0, 2};
    engine.prepareRun(lengthPlan(program, 3), false);
    const MappedParamRecord& m = engine.mappedParams()[0];
    EXPECT_EQ(m.hasProgram, 1);
    EXPECT_EQ(m.codeOffset, 0);
    EXPECT_EQ(m.instructionCount, 3);
    EXPECT_EQ(m.dataOffset, 12);
    EXPECT_EQ(m.valuesPerStrand, 2);
    EXPECT_EQ(m.tableOffset, 18);
    EXPECT_EQ(m.tableCount, 2);
    EXPECT_EQ(m.settings[0], 1);
    EXPECT_EQ(m.settings[1], 1);
    EXPECT_EQ(m.settings[2], 0);
    EXPECT_EQ(m.usesOpcode14, 0);
    // The range travels as raw float bits in integer fields, so it is the bits that are compared.
    EXPECT_EQ(static_cast<uint32_t>(m.trailing[0]), bits(0.5f));
    EXPECT_EQ(static_cast<uint32_t>(m.trailing[1]), bits(1.5f));
    EXPECT_EQ(engine.mappedParams()[1].hasProgram, 0);
    // Held: three mapped values, and 12 code words, 6 statics and 2 table entries.
    EXPECT_EQ(engine.fieldBytes(), 3u * 4 + 20u * 4);

    // Statics for another strand count are refused.
    program->statics.pop_back();
    try {
        // Five statics no longer equal 2 values times 3 strands. The new plan shares the same
        // program object, so it sees the shortened list.
        engine.prepareRun(lengthPlan(program, 3), false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: a mapped param's program read from other strands than the base");
    }
}

TEST(FieldProgramPack, TheCpuFieldKernelGivesTheCpuEvaluation) {
    auto engine = makeCpuLookEngine();
    const std::shared_ptr<StrandSet> strands = rampedStrands(5);
    engine->uploadStrands(strands, nullptr);
    const StagePlan plan = lengthPlan(lengthTwice(), 5);
    engine->runPlan(plan, false, LookOutputs{});
    const std::vector<uint8_t> bytes = engine->readBack(kMappedBuffer, 4 * 5);
    ASSERT_EQ(bytes.size(), 20u);
    std::vector<float> device(5);
    std::memcpy(device.data(), bytes.data() + 4 * engine->mappedSlots()[1], 20);

    const Expression expression("$length * 2");
    const ExpressionBinding binding = expression.bind(*strands);
    for (std::size_t s = 0; s < 5; ++s) {
        // The range scales the number and does not cap it: min + (max - min) * number turns 2 into
        // 2.5, beyond max.
        const float cpu = 0.5f + 1.0f * expression.numberAtStrand(*strands, s, nullptr, &binding);
        // The tolerance grows with the value, as float rounding does.
        EXPECT_NEAR(device[s], cpu, 1e-5f * (1.0f + cpu)) << s;
    }
}

}  // namespace
}  // namespace quorvane::gpu
