/*
 * Drives the look engine with small hand-made plans and checks what it records, refuses or
 * computes. A test uploads a strand set, fills a StagePlan with stages and their inputs, then
 * calls prepareRun or runPlan; the strands come first, since a plan run without them is refused.
 * Tests on RecordingEngine look at dispatch records, parameter blocks, buffer ids and writes,
 * while those on makeCpuLookEngine's engine read buffers, points and timings. Inputs travel in
 * shared pointers whose addresses serve as keys, so it matters whether a test reuses a vector or
 * copies it. Refusals are runtime errors compared by their exact text.
 */
#include "look_test_support.h"

#include <quorvane/collision/hair_grid.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace quorvane::gpu {
namespace {

using test::RecordingEngine;

// An input of -1 reads the uploaded strands; 0 or more is the index of an earlier stage in the
// same plan whose result is read.
Stage stageOf(StageKind kind, int64_t input = -1, uint32_t node = 0) {
    Stage s;
    s.kind = kind;
    s.input = input;
    s.node = node;
    return s;
}

// Turns a refusal into a string that can be compared: the message of the runtime_error, or "" when
// the plan ran. Other exception types pass through and fail the test.
std::string refusal(LookEngine& engine, const StagePlan& plan, const LookOutputs& outputs = {}) {
    try {
        engine.runPlan(plan, false, outputs);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(LookRun, PlansOfMoreThan24StagesAreRefused) {
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(2, 2), nullptr);
    StagePlan plan;
    // 25 is one past the limit and 24, below, is the last count that runs, so the two calls pin
    // the boundary from both sides.
    plan.stages.assign(25, stageOf(StageKind::Length));
    EXPECT_EQ(refusal(engine, plan), "GPU preview: more nodes than it runs");
    // The count is checked before anything is uploaded for the plan, so the refusal leaves no
    // stage rows behind.
    EXPECT_FALSE(engine.hasBuffer(kStageRowsBuffer));
    plan.stages.resize(24);
    EXPECT_EQ(refusal(engine, plan), "");
    StagePlan unuploaded;
    RecordingEngine fresh;
    // Even a plan with no stages is refused while the engine has no strands.
    EXPECT_EQ(refusal(fresh, unuploaded), "GPU preview: no strands uploaded");
}

TEST(LookRun, ChainedStagesRotateResultBuffers) {
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(3, 4), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Length), stageOf(StageKind::Length, 0), stageOf(StageKind::Length, 1)};
    engine.runPlan(plan, false, LookOutputs{});
    // Each stage needs a buffer other than the one it reads: stage 0 writes 5, stage 1 reads 5 and
    // writes 6, and the last stage writes 9, the id the final result has in the longer plan too.
    EXPECT_EQ(engine.resultOf(), (std::vector<uint32_t>{5, 6, 9}));
    // A result read again later keeps its buffer until then.
    plan.stages = {stageOf(StageKind::Length), stageOf(StageKind::Length, 0), stageOf(StageKind::Length, 1),
                   stageOf(StageKind::Blend, 2)};
    // The second input makes stage 3 read stage 0's result, so buffer 5 is still in use when stage
    // 2 runs. Stage 2 reads 6 and can't write there either, so it gets a third buffer, 23.
    plan.stages[3].input2 = 0;
    engine.runPlan(plan, false, LookOutputs{});
    EXPECT_EQ(engine.resultOf(), (std::vector<uint32_t>{5, 6, 23, 9}));
    // Stage 0 asks for the result of stage 1, which has not run yet; an input index must be lower
    // than the stage's own.
    plan.stages = {stageOf(StageKind::Length, 1), stageOf(StageKind::Length)};
    EXPECT_EQ(refusal(engine, plan), "GPU preview: a node takes the result of one after it");
}

TEST(LookRun, AWidthOnlyPlanCopiesTheInputPoints) {
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(2, 3), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Width)};
    engine.runPlan(plan, false, LookOutputs{});
    // A width stage makes no new points, so its result is buffer 2 itself, the uploaded points.
    EXPECT_EQ(engine.resultOf(), (std::vector<uint32_t>{2}));
    ASSERT_FALSE(engine.dispatchList().empty());
    const DispatchRecord& last = engine.dispatchList().back();
    // The closing copy from 2 to 9 puts the points where other plans leave them, so a reader of
    // resultId() needs no special case for plans that move no point.
    EXPECT_TRUE(last.copy);
    EXPECT_EQ(last.copySource, 2);
    EXPECT_EQ(last.copyDestination, 9);
    EXPECT_EQ(engine.resultId(), 9);
}

TEST(LookRun, HiddenStrandsAreGathered) {
    RecordingEngine engine;
    auto set = test::lineStrands(3, 2);
    // One value per strand: the nonzero 2 hides strand 1, and the zeros leave strands 0 and 2
    // shown.
    set->addStrandChannel("_preview", 0.0f) = {0.0f, 2.0f, 0.0f};
    engine.uploadStrands(set, nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Length)};
    engine.runPlan(plan, false, LookOutputs{});
    // With a strand hidden, the last stage writes to kAllPointsResult instead of the final buffer,
    // and a closing kGather dispatch fills kPointsResult from it.
    EXPECT_EQ(engine.resultOf(), (std::vector<uint32_t>{kAllPointsResult}));
    EXPECT_TRUE(engine.hasBuffer(kAllPointsResult));
    EXPECT_EQ(engine.dispatchList().back().kernel, kGather);
    EXPECT_EQ(engine.dispatchList().back().bindings.out1, kPointsResult);
    LookOutputs texture;
    int fake = 0;
    // It is enough that the pointer is set for the plan to be refused, so the address of a plain
    // int will do.
    texture.pointTexture = &fake;
    EXPECT_EQ(refusal(engine, plan, texture), "GPU preview: a point texture of strands with hidden ones");
}

TEST(LookRun, LargeDispatchesSplitIntoRows) {
    RecordingEngine engine;
    engine.setPointThreads(false);
    auto set = std::make_shared<StrandSet>();
    // 70,000 * 64 strands of one point, at 64 strands a group, make 70,000 groups, more than the
    // 65,535 that fit in one row of a dispatch.
    set->resizeUniform(70000 * 64, 1);
    engine.uploadStrands(set, nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Length)};
    engine.runPlan(plan, false, LookOutputs{});
    ASSERT_FALSE(engine.dispatches.empty());
    const auto& d = engine.dispatches.front();
    EXPECT_EQ(d.kernel, kLength);
    // The groups are laid out as 65,535 by 2, since 70,000 / 65,535 rounds up to 2. The second row
    // has spare groups past the last strand, which a kernel must skip.
    EXPECT_EQ(d.x, 65535u);
    EXPECT_EQ(d.y, 2u);
    // Block word 44 carries the row width, which a kernel needs to turn a group's x and y back
    // into one running index.
    EXPECT_EQ(engine.blocks().front()[44], 65535u);
}

TEST(LookRun, StageRowsLayout) {
    RecordingEngine engine;
    std::shared_ptr<const StrandSet> set = test::lineStrands(4, 2);
    engine.uploadStrands(set, nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Noise), stageOf(StageKind::Direction, 0), stageOf(StageKind::Flyaway, 1)};
    // Two input entries for three stages: Flyaway has none and is still accepted.
    plan.inputs.resize(2);
    // One direction per strand, 4 for the 4 strands. The vector of 3 further down breaks this rule
    // and is refused.
    plan.inputs[1].directions = std::make_shared<const std::vector<Vec3f>>(4, Vec3f(0.0f, 1.0f, 0.0f));
    engine.uploadStageRows(plan, false);
    // Slot 0 belongs to the strand and not to a stage, so the stages start at 1. Noise takes slot
    // 1, Direction slot 2 plus slot 3 for its directions, and Flyaway slots 4 and 5, which makes
    // the row 6 wide.
    EXPECT_EQ(engine.stageRowSlots(), (std::vector<uint64_t>{1, 2, 4}));
    // A direction slot of 0 means that the stage has none; it can't be mistaken for a real one
    // because slot 0 is already taken.
    EXPECT_EQ(engine.stageDirectionSlots(), (std::vector<uint64_t>{0, 3, 0}));
    EXPECT_EQ(engine.rowWidth(), 6u);
    EXPECT_EQ(engine.uploadStageRows(plan, false), 0.0);  // same key: nothing rebuilt
    plan.inputs[1].directions = std::make_shared<const std::vector<Vec3f>>(3, Vec3f(0.0f, 1.0f, 0.0f));
    try {
        engine.uploadStageRows(plan, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: a stage's directions are for other strands");
    }
}

TEST(LookRun, StageRowValuesDependOnIdAndSeedOnly) {
    // Uploads the rows for a set on a fresh engine and collects one strand's slots in order, so
    // float k of the result is component k % 4 of slot k / 4.
    auto rowsOf = [](std::shared_ptr<const StrandSet> set, std::size_t strand) {
        RecordingEngine engine;
        engine.uploadStrands(set, nullptr);
        StagePlan plan;
        plan.stages = {stageOf(StageKind::Length), stageOf(StageKind::Static), stageOf(StageKind::Transform)};
        plan.stages[0].seed = 7;
        engine.uploadStageRows(plan, false);
        const std::vector<uint8_t>& rows = engine.buffers.at(kStageRowsBuffer);
        const std::size_t n = set->strandCount();
        std::vector<float> out;
        for (std::size_t slot = 0; slot < engine.rowWidth(); ++slot) {
            float v[4];
            // The buffer holds slot 0 of all strands, then slot 1 of all strands, and so on, at 16
            // bytes each. Strand 1 of 3 has its slot 2 at (1 + 2 * 3) * 16 = 112 bytes.
            std::memcpy(v, rows.data() + (strand + slot * n) * 16, 16);
            out.insert(out.end(), v, v + 4);
        }
        return out;
    };
    auto a = test::lineStrands(3, 2);
    auto b = std::make_shared<StrandSet>();
    // The extra strand in front changes both the index of strand 101 and the strand count, so a
    // row value that depended on either would differ in the comparison below.
    b->addStrand(999, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)});
    b->append(*a);  // strand id 101 moves from index 1 to index 2
    const std::vector<float> first = rowsOf(a, 1);
    const std::vector<float> moved = rowsOf(b, 2);
    EXPECT_EQ(first, moved);
    // Slot 0 of a strand without a root; length leaves y and z at 0.
    EXPECT_EQ(std::vector<float>(first.begin(), first.begin() + 4), (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(first[5], 0.0f);
    EXPECT_EQ(first[6], 0.0f);
    const uint64_t id = 101;
    // Slot 1 starts at float 4. Its x and w are drawn from the same id and seed, with a different
    // constant mixed into the seed for each so that the two numbers are not the same.
    EXPECT_EQ(first[4], unitFromHash(hashCombine(id, 7 ^ 0x7a11)));
    EXPECT_EQ(first[7], unitFromHash(hashCombine(id, 7 ^ 0x1e46)));
    // Static: a point on the unit sphere.
    const float r2 = first[8] * first[8] + first[9] * first[9] + first[10] * first[10];
    EXPECT_NEAR(r2, 1.0f, 1e-5f);
    // Transform: seven values over two slots, the eighth 0.
    EXPECT_EQ(first[19], 0.0f);
    // Transform fills floats 12 to 18, which are slot 3 and the first three components of slot 4.
    // Its values lie from -1 up to but not including 1.
    for (int k = 12; k < 19; ++k) EXPECT_TRUE(first[k] >= -1.0f && first[k] < 1.0f);
}

TEST(LookRun, MappedValuesMustMatchTheStrands) {
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(3, 2), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Length)};
    plan.mappedValues.resize(1);
    plan.mappedValues[0].slots[0].mode = 1;
    // Four values for three strands. Mapped values are read one per strand, so the counts must
    // agree.
    plan.mappedValues[0].slots[0].values = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(refusal(engine, plan), "GPU preview: mapped values read from other strands than the base");
    plan.mappedValues[0].slots[0].values.pop_back();
    EXPECT_EQ(engine.fieldBytes(), 0u);  // a refused plan leaves no field behind
    EXPECT_EQ(refusal(engine, plan), "");
    EXPECT_EQ(engine.mappedSlots()[0], 1);
    EXPECT_FALSE(engine.mappedValuesEmpty());
    // The three values left are 4-byte floats: 12 bytes.
    EXPECT_EQ(engine.fieldBytes(), 12u);
    // An emptied slot must also drop the field of the run before, or the stage would go on reading
    // stale values.
    plan.mappedValues[0].slots[0] = MappedValues{};
    engine.runPlan(plan, false, LookOutputs{});
    EXPECT_TRUE(engine.mappedValuesEmpty());
    EXPECT_EQ(engine.fieldBytes(), 0u);  // the placeholder word is no field
    // mappedValues, when given, has one entry per stage; two entries for a plan of one stage
    // belong to another chain.
    plan.mappedValues.resize(2);
    EXPECT_EQ(refusal(engine, plan), "GPU preview: mapped values read for another chain");
}

TEST(LookRun, RampTableAndRecords) {
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(2, 5), nullptr);
    Ramp empty;
    const RampRecord a = engine.appendRamp(empty, false);
    EXPECT_EQ(a.keyCount, 0);
    EXPECT_EQ(a.sampleCount, -1);  // not sampled
    EXPECT_EQ(a.sampleOffset, 0);
    Ramp linear = Ramp::linear(0.0f, 1.0f);
    // Samples are taken at the points of a strand, so the count follows the uploaded set: 5 points
    // give 5 samples, evenly spaced from 0 to 1.
    const RampRecord b = engine.appendRamp(linear, true);
    EXPECT_EQ(b.keyCount, 2);
    EXPECT_EQ(b.sampleCount, 5);
    // Six floats stand in the table before the samples, and the 5 samples take indices 6 to 10,
    // which makes 11 in all.
    EXPECT_EQ(b.sampleOffset, 6);
    ASSERT_EQ(engine.rampTable().size(), 11u);
    // Sample 2 of 5 stands at 2 / 4 = 0.5 along the strand.
    EXPECT_EQ(engine.rampTable()[6 + 2], linear.evaluate(0.5f));
    RecordingEngine ragged;
    auto set = test::lineStrands(1, 3);
    // A strand of one point next to one of three leaves the set without a common point count, so
    // the ramp can't be sampled ahead.
    set->addStrand(9, {Vec3f(0, 0, 0)});
    ragged.uploadStrands(set, nullptr);
    EXPECT_EQ(ragged.appendRamp(linear, true).sampleCount, -1);  // no shared point count: not sampled
}

TEST(LookRun, StageBlockWords) {
    RecordingEngine engine;
    engine.setPointThreads(false);
    engine.uploadStrands(test::lineStrands(3, 4), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Noise), stageOf(StageKind::Flyaway, 0), stageOf(StageKind::Clump, 1),
                   stageOf(StageKind::Transform, 2)};
    // Noise and Flyaway get the same seed, so that their seed words can be compared below.
    for (Stage& s : plan.stages) s.seed = 11;
    plan.stages[0].strandLimit = 7;
    // A value that must not show up: for Clump this constant's place in the block is block word
    // 11, which the engine fills with the clump count.
    plan.stages[2].constants[7] = 12345;
    plan.stages[3].constants[16] = 0xabc;
    plan.inputs.resize(4);
    auto clump = std::make_shared<ClumpInputs>();
    // One clump index per strand, and clumpCount says how many clumps those indices may name;
    // chosenCentres has one entry for the single clump.
    clump->clumpOfStrand = std::make_shared<const std::vector<int32_t>>(3, 0);
    clump->clumpCount = 1;
    clump->normals = std::make_shared<const std::vector<float>>(3, 0.0f);
    clump->variation = std::make_shared<const std::vector<float>>(4, 0.0f);
    clump->chosenCentres = std::make_shared<const std::vector<uint32_t>>(1, 0);
    plan.inputs[2].clump = clump;
    auto roots = std::make_shared<RootInputs>();
    roots->rows = std::make_shared<const std::vector<float>>(24, 0.0f);
    plan.inputs[3].roots = roots;
    engine.runPlan(plan, false, LookOutputs{});
    const std::vector<Block>& blocks = engine.blocks();
    // Find each stage's own block by its kernel.
    auto blockOf = [&](int32_t kernel) {
        // Walks the records and the blocks side by side, because their indices drift apart: a copy
        // has no block and a repeated dispatch has two. The first record with the kernel decides;
        // if there is none, an empty block comes back.
        std::size_t b = 0;
        for (const DispatchRecord& r : engine.dispatchList()) {
            if (r.copy) continue;
            if (r.kernel == kernel) return blocks[b];
            b += r.repeat ? 2 : 1;
        }
        return Block{};
    };
    const Block noise = blockOf(kNoise);
    EXPECT_EQ(noise[0], 3u);  // a limit not below the strand count: all strands
    // Word 2 is the point count, 3 strands of 4 points.
    EXPECT_EQ(noise[2], 12u);
    const Block fly = blockOf(kFlyaway);
    for (int i = 0; i < 8; ++i) {
        // Eight 64-bit seeds, each hashed from the stage's seed and its number, fill words 12 to
        // 27 with the low half first. Seed 7 is in words 26 and 27.
        const uint64_t seed = hashCombine(11, static_cast<uint64_t>(i));
        EXPECT_EQ(noise[12 + 2 * i], static_cast<uint32_t>(seed));
        EXPECT_EQ(noise[13 + 2 * i], static_cast<uint32_t>(seed >> 32));
        EXPECT_EQ(fly[12 + 2 * i], noise[12 + 2 * i]);
    }
    EXPECT_EQ(noise[34], 0u);
    EXPECT_EQ(noise[56], 0u);  // no second ramp: the empty record {0, 0, 0, -1, 0}
    EXPECT_EQ(noise[59], 0xFFFFFFFFu);
    EXPECT_EQ(noise[60], 0u);
    EXPECT_EQ(blockOf(kClump)[11], 1u);  // the clump count, not constant word 7
    // For Transform, constant 16 lands in word 12, the place where Noise and Flyaway have the low
    // half of their first seed.
    EXPECT_EQ(blockOf(kTransform)[12], 0xabcu);
}

TEST(LookRun, AStageIndexSwitchingKindsGetsItsBuffersBack) {
    auto engine = makeCpuLookEngine();
    std::shared_ptr<const StrandSet> set = test::lineStrands(2, 2);
    auto tangle = std::make_shared<TangleInputs>();
    // 8 partners for the 4 points of the set; the 4 given further down are too few and are
    // refused.
    tangle->partners = std::make_shared<const std::vector<uint32_t>>(8, 0);
    StagePlan a;
    a.stages = {stageOf(StageKind::Tangle)};
    a.inputs.resize(1);
    a.inputs[0].tangle = tangle;
    StagePlan b;
    b.stages = {stageOf(StageKind::Length)};
    engine->uploadStrands(set, nullptr);
    engine->prepareRun(a, false);
    EXPECT_TRUE(engine->hasBuffer(scratchId(0, 0)));
    engine->prepareRun(b, false);
    // Stage 0 is now a Length stage, so Tangle's scratch buffer must not be visible under the same
    // id. Its state is parked, not dropped, which the count below shows.
    EXPECT_FALSE(engine->hasBuffer(scratchId(0, 0)));
    EXPECT_EQ(engine->parkedStateCount(), 1u);
    engine->prepareRun(a, false);
    EXPECT_TRUE(engine->hasBuffer(scratchId(0, 0)));
    // The key is the address of the partners vector. Finding it unchanged tells that the parked
    // state came back and that the same input need not be uploaded again.
    EXPECT_EQ(engine->stageStates()[0].keys[0], tangle->partners.get());
    // The wrong size of input is refused.
    auto bad = std::make_shared<TangleInputs>();
    bad->partners = std::make_shared<const std::vector<uint32_t>>(4, 0);
    a.inputs[0].tangle = bad;
    try {
        engine->prepareRun(a, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: Tangle's partners are for other strands");
    }
}

TEST(LookRun, SameInputsAreNotUploadedAgain) {
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(2, 2), nullptr);
    auto part = std::make_shared<PartInputs>();
    part->sides = std::make_shared<const std::vector<float>>(8, 0.0f);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Part)};
    plan.inputs.resize(1);
    plan.inputs[0].part = part;
    engine.runPlan(plan, false, LookOutputs{});
    engine.runPlan(plan, false, LookOutputs{});
    // Two runs with the same inputs, one upload.
    EXPECT_EQ(engine.uploadsOf[scratchId(0, 0)], 1);
    auto copy = std::make_shared<PartInputs>(*part);
    // Copying PartInputs alone would still share the sides vector. A new vector with equal values
    // counts as changed, since inputs are compared by address and not by content.
    copy->sides = std::make_shared<const std::vector<float>>(*part->sides);
    plan.inputs[0].part = copy;
    engine.runPlan(plan, false, LookOutputs{});
    EXPECT_EQ(engine.uploadsOf[scratchId(0, 0)], 2);
}

// The hair grid recipe.
std::shared_ptr<HairGridInputs> gridInputs(int64_t bricks, uint32_t dilation, uint64_t active = 10) {
    auto layout = std::make_shared<HairGridLayout>();
    // Pairs of a segment's first point and its strand: the segment from point 0 to 1 on strand 0,
    // and the one from 2 to 3 on strand 1. This fits a set of 2 strands with 2 points each, so
    // tests that run the recipe must upload that shape.
    layout->segments = {0, 0, 2, 1};
    layout->requestedCell = 0.5;
    layout->cell = 0.5;
    layout->dilation = dilation;
    layout->bricks[0] = layout->bricks[1] = layout->bricks[2] = bricks;
    layout->activeBricks = active;
    auto inputs = std::make_shared<HairGridInputs>();
    inputs->layout = layout;
    return inputs;
}

// Counts the parameter blocks a list of records takes up: none for a copy, two for a repeated
// dispatch and one for any other.
std::size_t blocksUsed(const std::vector<DispatchRecord>& records) {
    std::size_t n = 0;
    for (const DispatchRecord& r : records)
        if (!r.copy) n += r.repeat ? 2 : 1;
    return n;
}

TEST(LookHairGrid, StaticAndSelfCollideRecipes) {
    RecordingEngine engine;
    engine.setPointThreads(false);
    engine.uploadStrands(test::lineStrands(2, 2), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Static)};
    plan.inputs.resize(1);
    // 4 bricks along each axis and a dilation of 1; SelfCollide below runs with a dilation of 0.
    plan.inputs[0].hairGrid = gridInputs(4, 1);
    engine.runPlan(plan, false, LookOutputs{});
    EXPECT_EQ(engine.dispatchList().size(), 18u);
    EXPECT_EQ(blocksUsed(engine.dispatchList()), 19u);
    EXPECT_EQ(engine.dispatchList().back().kernel, kGridWalk);
    EXPECT_EQ(engine.dispatchList().back().label, static_cast<int32_t>(StageKind::Static));
    const StageState& state = engine.stageStates()[0];
    EXPECT_EQ(state.gridX, 4u + 4 + 2);

    plan.stages = {stageOf(StageKind::SelfCollide)};
    plan.inputs[0].hairGrid = gridInputs(4, 0);
    engine.runPlan(plan, false, LookOutputs{});
    const std::vector<DispatchRecord>& records = engine.dispatchList();
    // Three passes of 13 records and 14 blocks each: 3 * 13 = 39 and 3 * 14 = 42. The passes start
    // at records 0, 13 and 26 and end with the walks at 12, 25 and 38.
    ASSERT_EQ(records.size(), 39u);
    EXPECT_EQ(blocksUsed(records), 42u);
    // The second and third passes start with a counter and a minimum, 1 and then 2, while the
    // first pass has no counter, which is written as -1.
    EXPECT_EQ(records[13].counterId, scratchId(0, 7));
    EXPECT_EQ(records[13].counterMinimum, 1);
    EXPECT_EQ(records[26].counterMinimum, 2);
    EXPECT_EQ(records[0].counterId, -1);
    EXPECT_EQ(records[12].label, -3);  // the first pass's walk: no timing label
    EXPECT_EQ(records[38].label, static_cast<int32_t>(StageKind::SelfCollide));
    EXPECT_EQ(records[6].kernel, kGridSplat);
    EXPECT_EQ(records[6].bindings.in6, kInputWidths);  // no width stage before: the uploaded widths
}

TEST(LookHairGrid, RefusalsOfTheGrid) {
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(2, 2), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Static)};
    plan.inputs.resize(1);
    // Only the bricks per axis differ from the accepted Static recipe, 400 instead of 4, with 10
    // active bricks in both. The refusal therefore comes from the extent of the grid, 64,000,000
    // bricks, and not from how many are in use.
    plan.inputs[0].hairGrid = gridInputs(400, 1);
    EXPECT_EQ(refusal(engine, plan), "GPU preview: the hair grid is too large for the GPU");
    // The default inputs have no layout; this must end in a message and not in a null read.
    plan.inputs[0].hairGrid = std::make_shared<HairGridInputs>();
    EXPECT_EQ(refusal(engine, plan), "GPU preview: the hair grid's layout missing");
    auto outside = gridInputs(4, 1);
    auto layout = std::make_shared<HairGridLayout>(*outside->layout);
    layout->segments = {3, 0};  // point 3 + 1 is past the 4 points
    outside->layout = layout;
    plan.inputs[0].hairGrid = outside;
    EXPECT_EQ(refusal(engine, plan), "GPU preview: the hair grid's strands are other strands");
}

// Interpolate's binding.
std::shared_ptr<Binding> bindingOf(const std::vector<uint32_t>& rowsPerStrand, std::size_t guides) {
    // Builds a binding with the given number of rows for each strand, cut into chunks of
    // bindingChunkSize() strands. The values are easy to predict: row r of a strand has weight
    // 1000 + r and names guide r, or guide guides - 1 - r when the indices are wide, so that wide
    // ones start at the top of the range.
    auto binding = std::make_shared<Binding>();
    binding->strandCount = rowsPerStrand.size();
    binding->guidePositions.assign(guides, Vec3f(0, 0, 0));
    for (std::size_t first = 0; first < rowsPerStrand.size(); first += bindingChunkSize()) {
        auto chunk = std::make_shared<BindingChunk>();
        // 65,535 guides still use 16-bit indices; 65,536 are the first to switch to 32-bit ones.
        chunk->wideGuides = guides > 65535;
        // rowStart has one entry more than the chunk has strands. It starts at 0, and strand i
        // owns the rows from rowStart[i] up to rowStart[i + 1].
        chunk->rowStart.push_back(0);
        const std::size_t n = std::min(bindingChunkSize(), rowsPerStrand.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t rows = rowsPerStrand[first + i];
            for (uint32_t r = 0; r < rows; ++r) {
                if (chunk->wideGuides)
                    chunk->guides32.push_back(static_cast<uint32_t>(guides - 1 - r));
                else
                    chunk->guides16.push_back(static_cast<uint16_t>(r));
                chunk->weights.push_back(static_cast<uint16_t>(1000 + r));
            }
            chunk->rowStart.push_back(chunk->rowStart.back() + rows);
            chunk->nearestSq.push_back(0.25f);
            chunk->bound.push_back(rows ? 1 : 0);
        }
        binding->chunks.push_back(chunk);
    }
    return binding;
}

TEST(LookBinding, HeadersCountWordsAndPacking) {
    auto engine = makeCpuLookEngine();
    auto binding = bindingOf({0, 30, 31}, 10);
    const std::vector<FlatChunk> flat = engine->flattenBindingChunks(*binding, {0}, 1);
    ASSERT_EQ(flat.size(), 1u);
    const FlatChunk& c = flat[0];
    // A strand has two header words. The first packs the row count in bits 0 to 4, a turns flag in
    // bit 5 and the data offset from bit 6 up; the second is the nearest squared distance as float
    // bits.
    EXPECT_EQ(c.headers[0], 0u);               // no rows: offset 0, count 0
    EXPECT_EQ(c.headers[2], 30u | (0u << 6));  // 30 rows fit the header
    // A count of 31 in the header means that the real count is the first data word at the strand's
    // offset. So 30 is the largest count that fits directly, and a strand with exactly 31 rows
    // needs the extra word too.
    EXPECT_EQ(c.headers[4] & 31u, 31u);        // 31 rows: the count word
    EXPECT_EQ(c.headers[4] >> 6, 30u);
    EXPECT_EQ(c.data[30], 31u);
    // Packing 1 puts a row in one word, the weight in the upper 16 bits and the guide in the lower
    // 16.
    EXPECT_EQ(c.data[0], (1000u << 16) | 0u);
    float nearest;
    std::memcpy(&nearest, &c.headers[1], 4);
    EXPECT_EQ(nearest, 0.25f);

    auto wide = bindingOf({2}, 65536);
    const std::vector<FlatChunk> two = engine->flattenBindingChunks(*wide, {0}, 2);
    // Packing 2 spends two words a row, guide and then weight, because an index such as 65,536
    // would not fit in 16 bits.
    EXPECT_EQ(two[0].data, (std::vector<uint32_t>{65535, 1000, 65534, 1001}));
}

// A plan of one Interpolate stage over the binding, with no guide rows.
StagePlan interpolatePlanOf(std::shared_ptr<const Binding> binding) {
    // The guide rows are present but empty, which is enough for prepareRun, where the callers
    // stop.
    auto state = std::make_shared<InterpolateState>();
    state->binding = std::move(binding);
    auto inputs = std::make_shared<InterpolateInputs>();
    inputs->state = state;
    inputs->guideRows = std::make_shared<InterpolateGuideRows>();
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Interpolate)};
    plan.inputs.resize(1);
    plan.inputs[0].interpolate = inputs;
    return plan;
}

TEST(LookBinding, TurnsAreWrittenWhenAnyIsNotZero) {
    auto engine = makeCpuLookEngine();
    auto binding = bindingOf({2, 2}, 4);
    auto chunk = std::make_shared<BindingChunk>(*binding->chunks[0]);
    // Row numbers count through the whole chunk: strand 0 owns rows 0 and 1, strand 1 owns 2 and
    // 3, so the turn belongs to strand 1.
    chunk->turnRows = {3};
    // NaN compares unequal to zero, so it counts as a turn that has to be written.
    chunk->turns = {std::nanf("")};
    binding->chunks[0] = chunk;
    const FlatChunk c = engine->flattenBindingChunks(*binding, {0}, 1)[0];
    EXPECT_EQ(c.headers[0] & 32u, 0u);
    EXPECT_EQ(c.headers[2] & 32u, 32u);
    // Two rows for each strand, then two turns for strand 1: a strand with any turn gets one for
    // each of its rows, also for row 2, which is not listed.
    EXPECT_EQ(c.data.size(), 2u + 2u + 2u);
}

// A whole upload writes each chunk in place: its headers at 512 words a
// chunk, offset to its records, which follow the previous chunk's.
TEST(LookBinding, AWholeUploadPlacesEachChunkAtItsBase) {
    std::vector<uint32_t> rows(600);
    // Counts from 0 to 13, with 40 now and then, so that empty strands, plain headers and headers
    // with a count word all occur. 600 strands make chunks of 256, 256 and 88.
    for (std::size_t s = 0; s < rows.size(); ++s) rows[s] = s % 97 == 5 ? 40 : static_cast<uint32_t>(s % 14);
    for (uint32_t packing : {1u, 2u}) {
        auto binding = bindingOf(rows, packing == 1 ? 20 : 65536);
        // Turns on a few rows of chunk 1, one of them a listed 0 (not written alone).
        auto chunk = std::make_shared<BindingChunk>(*binding->chunks[1]);
        // Rows 7 and 8 belong to strand 257 and row 10 to strand 258. Rows 30 and 31 belong to
        // strand 261, where the -2 causes the listed 0 to be written as well.
        chunk->turnRows = {7, 8, 10, 30, 31};
        chunk->turns = {0.5f, -0.0f, -0.0f, 0.0f, -2.0f};
        binding->chunks[1] = chunk;
        auto engine = makeCpuLookEngine();
        std::shared_ptr<const StrandSet> set = test::lineStrands(rows.size(), 2);
        engine->uploadStrands(set, nullptr);
        engine->prepareRun(interpolatePlanOf(binding), false);

        std::vector<FlatChunk> flat = engine->flattenBindingChunks(*binding, {0, 1, 2}, packing);
        // The headers of all chunks come first, 1,200 words for 600 strands, and the records
        // follow, so chunk 0's base is 1,200.
        std::vector<uint32_t> expected(2 * rows.size());
        for (std::size_t k = 0; k < flat.size(); ++k) {
            // Must be taken before the chunk's data is appended: flattened offsets count from the
            // chunk's own start, and adding the base shifted by 6 moves them without touching the
            // count and flag bits. Odd words are floats and stay as they are.
            const uint32_t base = static_cast<uint32_t>(expected.size());
            for (std::size_t j = 0; j < flat[k].headers.size(); ++j)
                expected[512 * k + j] = flat[k].headers[j] + (j % 2 == 0 ? base << 6 : 0u);
            expected.insert(expected.end(), flat[k].data.begin(), flat[k].data.end());
        }
        const std::vector<uint8_t> bytes = engine->readBack(scratchId(0, 0), 4 * expected.size());
        std::vector<uint32_t> words(expected.size());
        std::memcpy(words.data(), bytes.data(), bytes.size());
        EXPECT_EQ(words, expected) << "packing " << packing;
        // Strand 257 holds rows 4 .. 8 (0.5 and -0 listed), 258 rows 9 .. 14 (a -0 alone).
        const uint32_t* h = &flat[1].headers[2];
        // h points at strand 257, the second of chunk 1, and h[2] is the first header word of
        // strand 258.
        ASSERT_EQ(h[0] & 31u, 5u);
        EXPECT_EQ(h[0] & 32u, 32u);
        EXPECT_EQ(h[2] & 32u, 0u);
        const float written[5] = {0.0f, 0.0f, 0.0f, 0.5f, -0.0f};
        for (uint32_t i = 0; i < 5; ++i) {
            uint32_t bits;
            // Compared as bits, because 0 and -0 are equal as floats and a lost sign would go
            // unnoticed.
            std::memcpy(&bits, &written[i], 4);
            EXPECT_EQ(flat[1].data[(h[0] >> 6) + 5 * packing + i], bits);
        }
        // Strand 257 takes its 5 rows and then 5 turns: 10 words with packing 1, 15 with packing
        // 2. Strand 258 starts right after them.
        EXPECT_EQ((h[2] >> 6) - (h[0] >> 6), 5 * packing + 5);
    }
}

TEST(LookBinding, EnginesThatShareTheGpuTakeSixteenGuidesAStrand) {
    RecordingEngine engine;
    // 16 rows is the most RecordingEngine takes for a strand and 17 the first count it refuses;
    // the CPU engine accepts the same binding.
    auto binding = bindingOf({16, 17}, 20);
    try {
        engine.flattenBindingChunks(*binding, {0}, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: a strand blends more guides than the GPU takes");
    }
    auto fits = bindingOf({16, 16}, 20);
    EXPECT_NO_THROW(engine.flattenBindingChunks(*fits, {0}, 1));
    auto cpu = makeCpuLookEngine();
    EXPECT_NO_THROW(cpu->flattenBindingChunks(*binding, {0}, 1));
}

TEST(LookBinding, SizeLimit) {
    // The reserve is the headers, the data, a sixteenth of the data as room to grow, and 1,024
    // words.
    EXPECT_EQ(bindingReserveWords(10, 1600), 10u + 1600 + 100 + 1024);
    // 67,108,864 words is refused, one less passes (the refusal test is R >= 0x4000000).
    const uint64_t limit = 0x4000000ull;
    EXPECT_EQ(limit, 67108864u);
    const uint64_t D = 16 * 3000000;
    // Solves the sum for the header size that lands exactly on the limit. D is a multiple of 16,
    // so D / 16 is exact: 48,000,000 + 3,000,000 + 1,024 leaves 16,107,840 header words.
    const uint64_t header = limit - (D + D / 16 + 1024);
    EXPECT_EQ(bindingReserveWords(header, D), limit);
    EXPECT_EQ(bindingReserveWords(header - 1, D), limit - 1);
}

TEST(LookBinding, OnlyChangedChunksAreWrittenAgain) {
    RecordingEngine engine;
    std::shared_ptr<const StrandSet> set = test::lineStrands(300, 2);
    engine.uploadStrands(set, nullptr);
    auto binding = bindingOf(std::vector<uint32_t>(300, 2), 8);
    StagePlan plan = interpolatePlanOf(binding);
    const std::shared_ptr<const InterpolateInputs> inputs = plan.inputs[0].interpolate;
    const std::shared_ptr<const InterpolateState> state = inputs->state;
    engine.prepareRun(plan, false);
    EXPECT_EQ(engine.stageStates()[0].chunkKeys.size(), 2u);
    // Forgets the writes of the first, whole upload, so that the next count covers the change
    // alone.
    engine.writes.clear();
    // A new binding sharing chunk 0 and with a smaller chunk 1.
    auto next = std::make_shared<Binding>(*binding);
    auto smaller = bindingOf(std::vector<uint32_t>(300, 1), 8);
    // Chunk 0 remains the same object and so keeps its key. The new chunk 1 has one row a strand
    // instead of two, so it fits into the place of the old one.
    next->chunks[1] = smaller->chunks[1];
    auto state2 = std::make_shared<InterpolateState>(*state);
    state2->binding = next;
    auto inputs2 = std::make_shared<InterpolateInputs>(*inputs);
    inputs2->state = state2;
    plan.inputs[0].interpolate = inputs2;
    engine.prepareRun(plan, false);
    ASSERT_EQ(engine.writes.size(), 2u);  // chunk 1's headers and data
    // Chunk 1's headers start after 256 strands of two 4-byte words, at byte 2,048.
    EXPECT_EQ(engine.writes[0].offset, 256u * 8);
    // 65,536 guides take two words a row: the packing changes, all is rebuilt.
    auto wide = bindingOf(std::vector<uint32_t>(300, 1), 65536);
    auto stateWide = std::make_shared<InterpolateState>();
    stateWide->binding = wide;
    auto inputsWide = std::make_shared<InterpolateInputs>(*inputs);
    inputsWide->state = stateWide;
    plan.inputs[0].interpolate = inputsWide;
    engine.prepareRun(plan, false);
    EXPECT_EQ(engine.stageStates()[0].wordOffsets[0], 2);
    // Another binding, another strand count.
    auto other = bindingOf(std::vector<uint32_t>(299, 1), 8);
    auto state3 = std::make_shared<InterpolateState>();
    state3->binding = other;
    auto inputs3 = std::make_shared<InterpolateInputs>(*inputs);
    inputs3->state = state3;
    plan.inputs[0].interpolate = inputs3;
    try {
        engine.prepareRun(plan, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: Interpolate's binding is for other strands");
    }
}

// An Interpolate stage keeping clearance, over `strands` strands bound to
// one of three guides whose rows of two samples all point up.
StagePlan interpolationWithClearance(std::size_t strands) {
    auto state = std::make_shared<InterpolateState>();
    // One row per strand, and bindingOf names guide 0 for the first row, so each strand here hangs
    // on guide 0.
    state->binding = bindingOf(std::vector<uint32_t>(strands, 1), 3);
    auto rows = std::make_shared<InterpolateGuideRows>();
    rows->n = 2;
    rows->restRoots.assign(3, Vec3f(0, 0, 0));
    // Three guides of two samples, stored guide after guide: guide g has its offsets at 2 * g and
    // 2 * g + 1.
    rows->offsets.assign(6, Vec3f(0, 1, 0));
    auto clearance = std::make_shared<InterpolateClearance>();
    clearance->grid = std::make_shared<const std::vector<uint32_t>>(20, 0u);
    auto inputs = std::make_shared<InterpolateInputs>();
    inputs->state = state;
    inputs->guideRows = rows;
    inputs->clearance = clearance;
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Interpolate)};
    plan.inputs.resize(1);
    plan.inputs[0].interpolate = inputs;
    return plan;
}

TEST(LookBinding, TheClearanceWalkRedoesOnlyChangedGuides) {
    RecordingEngine engine;
    std::shared_ptr<const StrandSet> set = test::lineStrands(4, 2);
    engine.uploadStrands(set, nullptr);
    StagePlan plan = interpolationWithClearance(4);
    const std::shared_ptr<const InterpolateInputs> inputs = plan.inputs[0].interpolate;
    const std::shared_ptr<const InterpolateGuideRows> rows = inputs->guideRows;
    engine.runPlan(plan, false, LookOutputs{});
    // The first run has no earlier walk to build on, so it walks everything.
    EXPECT_FALSE(engine.walkPartial());
    EXPECT_TRUE(engine.stageStates()[0].walked);
    auto moved = std::make_shared<InterpolateGuideRows>(*rows);
    moved->offsets[2] = Vec3f(0, 2, 0);  // guide 1
    auto next = std::make_shared<InterpolateInputs>(*inputs);
    next->guideRows = moved;
    plan.inputs[0].interpolate = next;
    engine.runPlan(plan, false, LookOutputs{});
    EXPECT_TRUE(engine.walkPartial());
    // The rows are a new object, yet one guide counts as changed: guide rows are compared by
    // value, guide by guide. No strand is bound to guide 1, and the walk is dispatched all the
    // same.
    EXPECT_EQ(engine.walkChanged(), 1u);
    bool walked = false;
    for (const DispatchRecord& r : engine.dispatchList()) walked = walked || r.kernel == kClearance;
    EXPECT_TRUE(walked);
}

// Stand-ins for the blend and the walk: the blend lifts each point by 1 in y,
// the walk lifts it by 1 in z and counts the points it finds not yet lifted
// and the groups it walks on another thread than right behind their blend.
std::atomic<int> gUnblendedWalked{0}, gWalkedApart{0};
// Kept per thread, so the walk finds its own group here only if the same thread blended that group
// last. The starting value matches no real group.
thread_local uint64_t tLastBlendedGroup = ~uint64_t(0);

// Calls point for each point of the strands in a range of groups, 64 strands a group, as a kernel
// would. At the first strand of a group, a blend notes the group for its thread and a walk checks
// that note, so blending several groups before walking them is counted as well.
template <class Point>
void eachPointOfGroup(const KernelArgs& a, const GroupRange& r, bool walk, Point&& point) {
    forEachGroup(a, r, [&](const KernelArgs& args, uint32_t x, uint32_t y, uint32_t) {
        for (uint32_t lane = 0; lane < 64; ++lane) {
            ThreadId id;
            id.group = {x, y, 0};
            id.local = {lane, 0, 0};
            const uint64_t s = threadIndex(*args.look, id, 64);
            // The last group is seldom full. Strand indices rise with the lane, so the first one
            // past the end finishes the group.
            if (s >= args.look->gStrandCount) return;
            if (lane == 0 && !walk) tLastBlendedGroup = s / 64;
            if (lane == 0 && walk && tLastBlendedGroup != s / 64) gWalkedApart.fetch_add(1);
            float* out = reinterpret_cast<float*>(args.gOut.words);
            for (uint32_t p = args.gOffsets.words[s]; p < args.gOffsets.words[s + 1]; ++p) point(args, out + 3 * p, p);
        }
    });
}

// Reads the input and writes the output, so points not yet blended still lack the lift that
// checkingWalk looks for.
void liftingBlend(const KernelArgs& a, const GroupRange& r) {
    eachPointOfGroup(a, r, false, [](const KernelArgs& args, float* out, uint32_t p) {
        const float* in = reinterpret_cast<const float*>(args.gIn.words) + 3 * p;
        out[0] = in[0], out[1] = in[1] + 1.0f, out[2] = in[2];
    });
}

void checkingWalk(const KernelArgs& a, const GroupRange& r) {
    eachPointOfGroup(a, r, true, [](const KernelArgs&, float* out, uint32_t p) {
        // Tied to the test's set, which has 4 points a strand and strand s lying at y = s: p / 4
        // is the strand, and a blended point has y = s + 1. The numbers are small integers, so
        // comparing floats exactly works.
        if (out[1] != static_cast<float>(p / 4) + 1.0f) gUnblendedWalked.fetch_add(1);
        out[2] += 1.0f;
    });
}

TEST(LookTimings, TheWalkRunsBehindEachGroupsBlendAndKeepsItsOwnTime) {
    test::KernelInstall install({{kInterpolate, &liftingBlend}, {kClearance, &checkingWalk}});
    // The counters are globals and outlive a test, so they are cleared before each use.
    gUnblendedWalked = 0;
    gWalkedApart = 0;
    auto engine = makeCpuLookEngine();
    // 1,000 strands of 4 points: 16 groups, run on all cores.
    std::shared_ptr<const StrandSet> set = test::lineStrands(1000, 4);
    engine->uploadStrands(set, nullptr);
    const StagePlan plan = interpolationWithClearance(1000);
    // With inPlace set, the results go straight into this copy's positions, so it has to live
    // until the run is over.
    StrandSet out(*set);
    LookOutputs outputs;
    outputs.inPlace = true;
    outputs.points = reinterpret_cast<float*>(out.positionsForOverwrite().data());
    engine->runPlan(plan, false, outputs);
    EXPECT_EQ(gUnblendedWalked.load(), 0);
    EXPECT_EQ(gWalkedApart.load(), 0);
    for (std::size_t p = 0; p < out.pointCount(); ++p)
        ASSERT_EQ(out.positions()[p], Vec3f(static_cast<float>(p % 4), static_cast<float>(p / 4) + 1.0f, 1.0f)) << p;
    const LookTimings t = engine->timings(false);
    ASSERT_TRUE(t.valid);
    EXPECT_GT(t.kinds[static_cast<int>(StageKind::Interpolate)], 0.0);
    EXPECT_GT(t.walk, 0.0);
    // The walk's time is kept out of Interpolate's, so the two can be added without counting
    // anything twice.
    EXPECT_LE(t.kinds[static_cast<int>(StageKind::Interpolate)] + t.walk, t.total);
}

TEST(LookTimings, AskingTwiceReturnsTheSameSummary) {
    test::KernelInstall install({{kLength, &test::offsetKernel}});
    auto engine = makeCpuLookEngine();
    std::shared_ptr<const StrandSet> set = test::lineStrands(3, 2);
    engine->uploadStrands(set, nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Length)};
    engine->runPlan(plan, false, LookOutputs{});
    const LookTimings a = engine->timings(false);
    EXPECT_TRUE(a.valid);
    const LookTimings b = engine->timings(false);
    EXPECT_TRUE(b.valid);
    // Reading the timings must not use them up or measure again, so the doubles are expected to be
    // exactly equal.
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(a.kinds[1], b.kinds[1]);
}

TEST(LookKernelsReady, ReasonNamesTheKernelsStillBuilding) {
    class Building : public RecordingEngine {
    public:
        // Holds back two kernels and reports the rest as ready, whatever the second argument says.
        bool kernelReady(int32_t kernel, bool) override { return kernel != kClump && kernel != kShare; }
    } engine;
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Clump)};
    std::string reason;
    EXPECT_FALSE(planKernelsReady(engine, plan, &reason));
    // A Clump stage needs both kernels, so both are named in the reason. No strands are uploaded
    // here: readiness depends on the plan's kernels alone.
    EXPECT_EQ(reason, "the GPU's kernels are compiling (Clump, Share)");
    plan.stages = {stageOf(StageKind::Length)};
    // Length uses neither of the two, so its plan may run while they are still compiling.
    EXPECT_TRUE(planKernelsReady(engine, plan, &reason));
}

}  // namespace
}  // namespace quorvane::gpu
