/*
 * Checks compiled programs first word by word and then by running them. Most tests build a map,
 * compile it against a few made strands and compare the code, flags and statics with literal
 * values, so a changed op number or word order shows up here. Others pin the refusals with their
 * exact wording. The last test runs whole programs on the CPU look engine and compares the results
 * with the field's own evaluation.
 */
#include "quorvane/look/field_program_compile.h"

#include <gtest/gtest.h>

#include "graph/core_test_operators.h"
#include "quorvane/look/field_reads.h"
#include "quorvane/graph/scalar_field.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using gpu::FieldProgram;

// A null program means the compile was refused, and why then holds the reason.
struct Compiled {
    std::shared_ptr<const FieldProgram> program;
    std::string why;
};

MapRef mapOf(MapRef::Source source, const std::string& text) {
    MapRef map;
    map.source = source;
    map.name = text;
    return map;
}

Compiled compile(const MapRef& map, const StrandSet& strands, bool influence = false) {
    ParamSet params;
    params.set("strength", map);
    // The reads point at this local field, so the compile has to finish before the function
    // returns.
    ScalarField field(params, "strength", nullptr, nullptr);
    FieldReads reads;
    reads.field = &field;
    reads.map = map;
    reads.hasMap = true;
    if (influence) {
        reads.readsInfluence = true;
        reads.influenceChannel = "influence";
    }
    Compiled out;
    out.program = compileFieldProgram(reads, strands, nullptr, out.why);
    return out;
}

Compiled compileText(const std::string& text) {
    return compile(mapOf(MapRef::Source::Expression, text), *coretest::makeStrands(4, 3));
}

std::vector<uint32_t> ops(const FieldProgram& p) {
    std::vector<uint32_t> out;
    // The op is the first of each instruction's four words.
    for (std::size_t i = 0; i < p.code.size(); i += 4) out.push_back(p.code[i]);
    return out;
}

TEST(FieldProgramCompile, LengthOverLongest) {
    const Compiled c = compileText("$length / $longest");
    ASSERT_TRUE(c.program) << c.why;
    const FieldProgram& p = *c.program;
    // Three instructions: quantity 0 ($length), quantity 1 ($longest), then binary operator 3, the
    // division.
    EXPECT_EQ(p.code, (std::vector<uint32_t>{1, 0, 0, 0, 1, 1, 0, 0, 5, 3, 0, 0}));
    EXPECT_EQ(p.readsShape, 1);
    EXPECT_EQ(p.readsLongest, 1);
    EXPECT_EQ(p.readsInput, 0);
    // Both operands are strand quantities, so no host slot is taken and the statics stay empty.
    EXPECT_EQ(p.slotCount, 0u);
    EXPECT_TRUE(p.statics.empty());
    EXPECT_EQ(p.longestStrands, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.stackDepth, 2);
    EXPECT_EQ(p.min, 0.0f);
    EXPECT_EQ(p.max, 1.0f);
}

TEST(FieldProgramCompile, LongestOverPreviewStrandsOnly) {
    auto strands = coretest::makeStrands(3, 3);
    // 0.7 passes the threshold of 0.5, so strands 0 and 2 are kept and strand 1 is dropped.
    strands->addStrandChannel("_preview", 0.0f) = {1.0f, 0.0f, 0.7f};
    const Compiled c = compile(mapOf(MapRef::Source::Expression, "$longest"), *strands);
    ASSERT_TRUE(c.program) << c.why;
    EXPECT_EQ(c.program->longestStrands, (std::vector<int32_t>{0, 2}));
}

TEST(FieldProgramCompile, Refusals) {
    struct Case {
        const char* text;
        const char* why;
    };
    // Each text reaches a different refusal in the translation loop. The last one ends in a plain
    // number through .x, so it passes the early check for a vector result and fails only at a
    // vector instruction inside.
    for (const Case& c : {Case{"rand($u)", "a function the GPU does not run"},
                          Case{"$u % 2", "an operator the GPU does not run"},
                          Case{"($P + $N).x", "vectors (the GPU runs numbers alone)"}}) {
        SCOPED_TRACE(c.text);
        const Compiled out = compileText(c.text);
        EXPECT_FALSE(out.program);
        EXPECT_EQ(out.why, c.why);
    }
    // A texture map is sampled by the CPU alone.
    ParamSet params;
    // The field holds a constant and the map is neither an attribute nor a guide, so the refusal
    // comes from the check of the field, before any instruction is read.
    params.set("strength", 0.5);
    ScalarField constant(params, "strength", nullptr, nullptr);
    FieldReads reads;
    reads.field = &constant;
    reads.map = mapOf(MapRef::Source::Texture, "a.png");
    std::string why;
    EXPECT_FALSE(compileFieldProgram(reads, *coretest::makeStrands(1), nullptr, why));
    EXPECT_EQ(why, "a map the GPU does not evaluate");
}

// nested(3) gives $u + ($u + ($u)). Each left operand waits on the stack while the right one is
// worked out, so the stack depth needed equals the argument.
std::string nested(int depth) { return depth == 1 ? "$u" : "$u + (" + nested(depth - 1) + ")"; }

TEST(FieldProgramCompile, StackLimit) {
    // Depth 16 is the last accepted and 17 the first refused, which pins both sides of the limit.
    const Compiled ok = compileText(nested(16));
    ASSERT_TRUE(ok.program) << ok.why;
    EXPECT_EQ(ok.program->stackDepth, 16);
    const Compiled deep = compileText(nested(17));
    EXPECT_FALSE(deep.program);
    EXPECT_EQ(deep.why, "an expression too long for the GPU");
}

TEST(FieldProgramCompile, FunctionsAndHostInputs) {
    const Compiled c = compileText("clamp($u, 0, 1)");
    ASSERT_TRUE(c.program) << c.why;
    const FieldProgram& p = *c.program;
    ASSERT_EQ(p.code.size(), 16u);
    // A host input for $u, the constants 0 and 1, then the call.
    EXPECT_EQ(ops(p), (std::vector<uint32_t>{2, 0, 0, 7}));
    // In the fourth instruction, which starts at word 12, word 1 is the function's number and word
    // 3 its argument count.
    EXPECT_EQ(p.code[12 + 1], 20u);
    EXPECT_EQ(p.code[12 + 3], 3u);
    EXPECT_EQ(p.slotCount, 1u);
    ASSERT_EQ(p.statics.size(), 4u);
    EXPECT_EQ(p.code[3], 0u);  // the slot of $u

    // Every strand's host input is the CPU's own variable.
    const Compiled index = compileText("$index * 2 + $index");
    ASSERT_TRUE(index.program) << index.why;
    // Both reads of $index share one slot, so the statics hold one value for each strand: 0, 1/3,
    // 2/3 and 1.
    EXPECT_EQ(index.program->slotCount, 1u);
    ASSERT_EQ(index.program->statics.size(), 4u);
    for (std::size_t s = 0; s < 4; ++s) EXPECT_FLOAT_EQ(index.program->statics[s], float(s) / 3.0f);
}

TEST(FieldProgramCompile, LiftReadsTheNormalFirst) {
    const Compiled c = compileText("$lift");
    ASSERT_TRUE(c.program) << c.why;
    const FieldProgram& p = *c.program;
    // The code has no host input instruction, yet three slots are reserved for the normal, which
    // gives 4 * 3 = 12 statics.
    EXPECT_EQ(p.slotCount, 3u);
    EXPECT_EQ(p.code, (std::vector<uint32_t>{1, 4, 0, 0}));
    EXPECT_TRUE(p.readsLift());
    EXPECT_EQ(p.statics.size(), 12u);
}

TEST(FieldProgramCompile, AttributeMapsAndInfluenceReadTheFieldInput) {
    MapRef attribute = mapOf(MapRef::Source::Attribute, "density");
    attribute.min = 0.5f;
    attribute.max = 2.0f;
    const Compiled a = compile(attribute, *coretest::makeStrands(2));
    ASSERT_TRUE(a.program) << a.why;
    EXPECT_EQ(a.program->code, (std::vector<uint32_t>{3, 0, 0, 0}));
    EXPECT_EQ(a.program->readsInput, 1);
    EXPECT_EQ(a.program->stackDepth, 1);
    EXPECT_EQ(a.program->slotCount, 0u);
    EXPECT_EQ(a.program->min, 0.5f);
    EXPECT_EQ(a.program->max, 2.0f);

    auto strands = coretest::makeStrands(2);
    strands->addStrandChannel("influence", 0.0f) = {0.25f, 0.75f};
    strands->addStrandChannel("other", 0.0f) = {3.0f, 4.0f};
    const MapRef reading = mapOf(MapRef::Source::Expression, "$influence + $other");
    const Compiled i = compile(reading, *strands, true);
    ASSERT_TRUE(i.program) << i.why;
    // $influence became the field input (op 3), so only $other takes a slot and the statics hold
    // its two values alone.
    EXPECT_EQ(ops(*i.program), (std::vector<uint32_t>{3, 2, 5}));
    EXPECT_EQ(i.program->readsInput, 1);
    EXPECT_EQ(i.program->statics, (std::vector<float>{3.0f, 4.0f}));
    // Without the report's influence both channels are host inputs.
    const Compiled h = compile(reading, *strands, false);
    ASSERT_TRUE(h.program) << h.why;
    // Rows go by strand, with influence in slot 0 and other in slot 1, so strand 0 gives 0.25 and
    // 3.
    EXPECT_EQ(h.program->statics, (std::vector<float>{0.25f, 3.0f, 0.75f, 4.0f}));
}

}  // namespace
}  // namespace quorvane

#include "quorvane/look/look_engine.h"
#include "quorvane/look/look_stage.h"

#include <cstring>

namespace quorvane {
namespace {

// Strands of different shapes, so that every quantity differs per strand.
std::shared_ptr<StrandSet> bentStrands(std::size_t n) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < n; ++i) {
        // Strand i has 2 + i % 4 points and bends by i % 3. Strand 5 gets 3 points with x at 0,
        // 0.6 and 2.4, while strands 0, 3 and 6 keep x at 0.
        std::vector<Vec3f> points;
        for (std::size_t j = 0; j < 2 + i % 4; ++j)
            points.push_back(Vec3f(0.3f * float(j * j) * float(i % 3), float(j), 0.1f * float(i)));
        set->addStrand(50 + i, points, {}, StrandRoot{int32_t(i), 0.25f, 0.25f});
    }
    return set;
}

// The CPU look engine runs a compiled program as the device would: its
// values are the CPU evaluation's of the same map.
TEST(FieldProgramCompile, ACompiledProgramRunByTheCpuEngineGivesTheCpuValues) {
    const std::shared_ptr<StrandSet> strands = bentStrands(9);
    const std::size_t n = strands->strandCount();
    // Between them the texts use host inputs, strand quantities, a function call, a comparison, a
    // choice and a negation.
    for (const char* text : {"$straightness * 3 + $index", "clamp($reach - $tipx, 0.5, 2) / ($u + 1)",
                             "$length > 2 ? $tipz : -$y"}) {
        SCOPED_TRACE(text);
        MapRef map = mapOf(MapRef::Source::Expression, text);
        // A range other than the default 0 to 1 brings the program's own min and max into the
        // comparison.
        map.min = -1.0f;
        map.max = 3.0f;
        ParamSet params;
        params.set("strength", map);
        ScalarField field(params, "strength", nullptr, nullptr);
        FieldReads reads;
        reads.field = &field;
        reads.map = map;
        reads.hasMap = true;
        std::string why;
        const auto program = compileFieldProgram(reads, *strands, nullptr, why);
        ASSERT_TRUE(program) << why;

        gpu::StagePlan plan;
        gpu::Stage stage;
        stage.kind = gpu::StageKind::Length;
        plan.stages = {stage};
        plan.mappedValues.resize(1);
        gpu::MappedValues& slot = plan.mappedValues[0].slots[0];
        slot.mode = 1;
        // The values are left at zero, so matching results have to come from the program and not
        // from numbers supplied here.
        slot.values.assign(n, 0.0f);
        slot.program = program;
        auto engine = gpu::makeCpuLookEngine();
        engine->uploadStrands(strands, nullptr);
        engine->runPlan(plan, false, gpu::LookOutputs{});
        const std::vector<uint8_t> bytes = engine->readBack(gpu::kMappedBuffer, 4 * n);
        std::vector<float> device(n);
        std::memcpy(device.data(), bytes.data() + 4 * engine->mappedSlots()[1], 4 * n);

        field.prepare(*strands);
        for (std::size_t s = 0; s < n; ++s) {
            const float cpu = field.at(*strands, s);
            // Float rounding of the two evaluation orders: a few ulps of the range.
            EXPECT_NEAR(device[s], cpu, 1e-5f * (1.0f + std::fabs(cpu))) << s;
        }
    }
}

}  // namespace
}  // namespace quorvane
