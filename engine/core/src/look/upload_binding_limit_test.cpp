// The limit of an Interpolate binding (scratch 0 holds fewer than 2^26
// words): refused by a run before it takes its strands and its output, for
// exactly the bindings its upload refuses.

#include "look_test_support.h"

#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/param.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane::gpu {
namespace {

constexpr uint64_t kLimit = 0x4000000ull;
constexpr uint64_t kChunks = 256;
constexpr uint64_t kStrands = kChunks * 256;  // one chunk object stands at many indices
const char* const kTooLarge = "GPU preview: Interpolate's binding is too large for the GPU";

// 256 strands whose records take `words` words in all: 31 rows or more
// each, so that a strand takes its count word and one word a row.
std::shared_ptr<const BindingChunk> chunkOfWords(uint64_t words) {
    auto chunk = std::make_shared<BindingChunk>();
    const uint64_t each = words / 256, extra = words % 256;
    chunk->rowStart.push_back(0);
    for (uint64_t j = 0; j < 256; ++j) {
        const uint32_t rows = static_cast<uint32_t>(each + (j < extra ? 1 : 0) - 1);
        for (uint32_t r = 0; r < rows; ++r) {
            chunk->guides16.push_back(static_cast<uint16_t>(r % 4));
            chunk->weights.push_back(1000);
        }
        chunk->rowStart.push_back(chunk->rowStart.back() + rows);
        chunk->nearestSq.push_back(0.25f);
        chunk->bound.push_back(1);
    }
    return chunk;
}

// The record words of a whole binding whose reserve is `reserve` words.
uint64_t dataWordsFor(uint64_t reserve) {
    uint64_t D = (reserve - 2 * kStrands - 1024) * 16 / 17 - 32;
    while (bindingReserveWords(2 * kStrands, D) < reserve) ++D;
    return D;
}

// The record words of a chunk of chunkOfWords.
uint64_t wordsOf(const BindingChunk& chunk) { return chunk.rowStart.back() + 256; }

// A binding of kStrands strands whose record words are `words`: one chunk
// (`shared` when given one) at every index but the last, which takes the rest.
std::shared_ptr<Binding> bindingOfWords(uint64_t words, std::shared_ptr<const BindingChunk>* shared = nullptr) {
    auto binding = std::make_shared<Binding>();
    binding->strandCount = kStrands;
    binding->guidePositions.assign(4, Vec3f(0, 0, 0));
    std::shared_ptr<const BindingChunk> same = shared && *shared ? *shared : chunkOfWords(words / kChunks);
    if (shared) *shared = same;
    binding->chunks.assign(kChunks - 1, same);
    binding->chunks.push_back(chunkOfWords(words - (kChunks - 1) * wordsOf(*same)));
    return binding;
}

StageInputs inputsOf(std::shared_ptr<const Binding> binding) {
    auto state = std::make_shared<InterpolateState>();
    state->binding = std::move(binding);
    auto interpolate = std::make_shared<InterpolateInputs>();
    interpolate->state = state;
    interpolate->guideRows = std::make_shared<InterpolateGuideRows>();
    StageInputs inputs;
    inputs.interpolate = interpolate;
    return inputs;
}

StagePlan planOf(std::shared_ptr<const Binding> binding) {
    StagePlan plan;
    plan.stages.emplace_back();
    plan.stages[0].kind = StageKind::Interpolate;
    plan.inputs.push_back(inputsOf(std::move(binding)));
    return plan;
}

// What the check before a run says of the plan: "" when it lets it run.
std::string checked(const LookEngine& engine, const StagePlan& plan) {
    try {
        engine.refuseBindingsPastLimit(plan, kStrands);
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(BindingLimit, TheCheckRefusesExactlyWhatTheUploadRefuses) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(kStrands, 2);
    for (const uint64_t reserve : {kLimit - 1, kLimit, kLimit + 5000}) {
        const uint64_t D = dataWordsFor(reserve);
        ASSERT_EQ(bindingReserveWords(2 * kStrands, D), reserve);
        const StagePlan plan = planOf(bindingOfWords(D));
        auto engine = makeCpuLookEngine();
        const bool refused = reserve >= kLimit;
        EXPECT_EQ(checked(*engine, plan), refused ? kTooLarge : "") << reserve;
        // A binding the upload takes reserves 256 MB: only the refusals are
        // uploaded here (and refused before anything is reserved).
        if (!refused) continue;
        engine->uploadStrands(set, nullptr);
        try {
            engine->prepareRun(plan, false);
            ADD_FAILURE() << "the upload took a binding of " << reserve << " words";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), kTooLarge);
        }
    }
}

// A binding whose whole rebuild would pass the limit is still taken where
// its one changed chunk fits the words the last upload reserved.
TEST(BindingLimit, APartialUpdateThatFitsItsReserveStaysAccepted) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(kStrands, 2);
    const uint64_t D = dataWordsFor(kLimit - 1);
    std::shared_ptr<const BindingChunk> shared;
    const StagePlan first = planOf(bindingOfWords(D, &shared));
    const StagePlan grown = planOf(bindingOfWords(D + 100, &shared));
    ASSERT_GE(bindingReserveWords(2 * kStrands, D + 100), kLimit);
    auto engine = makeCpuLookEngine();
    engine->uploadStrands(set, nullptr);
    engine->prepareRun(first, false);
    ASSERT_EQ(engine->stageStates()[0].wordsReserved, kLimit - 1);
    EXPECT_EQ(checked(*engine, grown), "");
    EXPECT_NO_THROW(engine->prepareRun(grown, false));
    // On an engine that holds no upload it is a whole rebuild, refused.
    auto fresh = makeCpuLookEngine();
    EXPECT_EQ(checked(*fresh, grown), kTooLarge);
}

// The run over all strands refuses before it takes the output's points, in
// the words the upload would have said it with.
TEST(BindingLimit, TheRunRefusesBeforeItTakesItsOutput) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(kStrands, 2);
    ParamSet params;
    params.set("take", std::string("shape"));
    StageParamReader reader(params);
    for (const bool listed : {false, true}) {
        StrandSet output(*set);
        std::vector<uint32_t> all(kStrands);
        for (uint32_t i = 0; i < kStrands; ++i) all[i] = i;
        try {
            StageInputs inputs = inputsOf(bindingOfWords(dataWordsFor(kLimit)));
            if (listed)
                runStageOnSelectionWith(StageKind::Interpolate, reader, set, all, nullptr, output, inputs);
            else
                runStageOnCpu(StageKind::Interpolate, reader, set, nullptr, output, inputs);
            ADD_FAILURE() << "the run took the binding";
        } catch (const GraphError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("interpolate: ") + kTooLarge);
        }
        EXPECT_EQ(output.positions().data(), set->positions().data()) << "listed " << listed;
        EXPECT_EQ(threadCpuLookEngine()->strands(), nullptr);
    }
}

}  // namespace
}  // namespace quorvane::gpu
