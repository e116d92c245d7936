// The Reference node evaluates another groom file's whole graph in that
// file's own session and hands on its result: what it holds at its peak is
// that session's kept node results beside the nested steps' own, so it is
// walked against its ask like every other node type, with a groom file that
// grows as many strands as the walk's sizes.

#include "foundation/address_sanitizer.h"
#include "foundation/threads/address_space_held.h"
#include "foundation/threads/system_memory_room.h"
#include "groom/groom_test_support.h"
#include "groom/step_peak_take.h"
#include "growth_ops/growth_benchmark_scenes.h"

#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace quorvane {
namespace {

using testing::measuredTake;
using testing::say;
using testing::Take;
using testing::withinItsAsk;

// The Reference node's own ask: what the referenced evaluation left held
// and the copy it hands on.
uint64_t ownAsk(const Take& take) {
    uint64_t most = 0;
    for (const auto& ask : take.asks)
        if (ask.first.rfind("Reference '", 0) == 0) most = std::max(most, ask.second);
    return most;
}

// The example's own growth: Scatter over `scalp` (the walk's patch unless
// told) at a density of `strands` over its area, Interpolate from `guides`.
std::string writeGrownGroom(const std::string& path, double strands, std::shared_ptr<const ScalpMesh> scalp = {},
                            std::shared_ptr<const GuideSet> guides = {}) {
    if (!scalp) scalp = testing::stepPeakScalp();
    GroomFile groom;
    groom.data.scalp = scalp;
    groom.data.guides = guides ? std::move(guides) : testing::stepPeakGuides();
    groom.data.graphJson = R"({"version": 1, "nodes": [{"name": "scalp", "type": "Scalp"},
        {"name": "guides", "type": "Guides"},
        {"name": "scatter", "type": "Scatter", "params": {"density": )" +
                           std::to_string(strands / scalp->totalArea) + R"(}},
        {"name": "interpolate", "type": "Interpolate"}],
        "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
                        {"from": "scatter", "to": "interpolate", "input": "strands"},
                        {"from": "guides", "to": "interpolate", "input": "guides"},
                        {"from": "scalp", "to": "interpolate", "input": "scalp"}], "output": "interpolate"})";
    writeGroomFile(path, groom);
    return path;
}

// A groom whose one node references `target`.
std::string writeReferencingGroom(const std::string& path, const std::string& target) {
    GroomFile groom;
    groom.data.scalp = testing::stepPeakScalp();
    groom.data.graphJson = R"({"version": 1, "nodes": [{"name": "ref", "type": "Reference", "params": {"path": ")" +
                           target + R"("}}], "output": "ref"})";
    writeGroomFile(path, groom);
    return path;
}

EvalContext context() {
    EvalContext c;
    c.strandSegments = 8;
    return c;
}

// A Reference node of its own (no record kept from an earlier use) pointed
// at `file`, evaluated; the strands it handed on.
std::size_t referenced(const std::string& file) {
    std::unique_ptr<Operator> op = OperatorRegistry::builtin().create("Reference");
    op->applyDefaults();
    op->params().set("path", ParamValue{file});
    NodeValue out = op->evaluate(context(), {NodeValue{}});
    const std::shared_ptr<const StrandSet> strands = strandsFromValue(&out);
    return strands ? strands->strandCount() : 0;
}

using ReferenceLargeBlocks = testing::ScratchFolder;

TEST_F(ReferenceLargeBlocks, AReferencedGroomTakesNoMoreLargeBlocksThanItAsksAtEachSize) {
    for (const double strands : {20000.0, 60000.0, 120000.0}) {
        SCOPED_TRACE(strands);
        const std::string file = writeGrownGroom(path("grown_" + std::to_string(int(strands)) + ".groom"), strands);
        std::size_t handed = 0;
        const Take take = measuredTake([&] { handed = referenced(file); });
        EXPECT_GT(handed, static_cast<std::size_t>(strands * 0.7));
        say("Reference", strands, take);
        if (std::getenv("QV_SAY_TAKES"))
            std::fprintf(stderr, "  its own ask %.1f, left held %.1f\n", ownAsk(take) / 1048576.0, take.left / 1048576.0);
        EXPECT_TRUE(withinItsAsk(take)) << "Reference at " << strands << ": took " << take.took
                                        << " bytes of large blocks, asked " << take.asked;
        // What the node returns holding (the referenced session's results,
        // the look engine's buffers, its copy) is what it asked for itself.
        EXPECT_TRUE(withinItsAsk(Take{ownAsk(take), take.left}))
            << "Reference at " << strands << ": left " << take.left << " bytes of large blocks held, asked "
            << ownAsk(take) << " by its name";
    }
    releaseProcessCaches();
}

// The file's own scalp, read with it, and what its growth builds on it
// (lookups over its triangles) are the node's too: on a fine scalp they
// are most of what a few strands leave held.
TEST_F(ReferenceLargeBlocks, AReferencedGroomOnAFineScalpTakesNoMoreThanItAsks) {
#ifdef QV_UNDER_ASAN
    // The node weighs what its evaluation left held by the heap's own count,
    // which the sanitizer's allocator does not keep.
    GTEST_SKIP() << "the sanitizer's allocator keeps no count of the heap in use";
#endif
    const growth_scenes::Scene& head = growth_scenes::sceneOf(0);
    ASSERT_GT(head.scalp->triangles.size(), 100000u);
    const std::string file = writeGrownGroom(path("fine.groom"), 20000.0, head.scalp, growth_scenes::guides(0));
    std::size_t handed = 0;
    const Take take = measuredTake([&] { handed = referenced(file); });
    EXPECT_GT(handed, 14000u);
    say("Reference on a fine scalp", 20000.0, take);
    EXPECT_TRUE(withinItsAsk(take)) << "took " << take.took << " bytes of large blocks, asked " << take.asked;
    EXPECT_TRUE(withinItsAsk(Take{ownAsk(take), take.left}))
        << "left " << take.left << " bytes of large blocks held, asked " << ownAsk(take) << " by its name";
    releaseProcessCaches();
}

// A file whose result is a few strands beside many guides: the node hands
// on its own copy of those guides too, world or bound, and what the copy
// takes is the node's ask as much as the strands' copy.
TEST_F(ReferenceLargeBlocks, AReferencedGroomOfManyGuidesTakesNoMoreThanItAsks) {
#ifdef QV_UNDER_ASAN
    // The node weighs what its evaluation left held by the heap's own count,
    // which the sanitizer's allocator does not keep.
    GTEST_SKIP() << "the sanitizer's allocator keeps no count of the heap in use";
#endif
    auto many = std::make_shared<GuideSet>();
    for (uint64_t i = 0; i < 150000; ++i) {
        const float x = 0.001f * static_cast<float>(i % 400), z = 0.001f * static_cast<float>(i / 400);
        many->addGuide(i + 1, {Vec3f(x, 0.0f, z), Vec3f(x, 1.0f, z)});
    }
    GroomFile groom;
    groom.data.scalp = testing::stepPeakScalp();
    groom.data.guides = many;
    groom.data.graphJson = R"({"version": 1, "nodes": [{"name": "scalp", "type": "Scalp"},
        {"name": "scatter", "type": "Scatter", "params": {"density": )" +
                           std::to_string(2000.0 / groom.data.scalp->totalArea) + R"(}}],
        "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"}], "output": "scatter"})";
    const std::string file = path("guides.groom");
    writeGroomFile(file, groom);
    for (const char* bind : {"world", "closestPoint"}) {
        SCOPED_TRACE(bind);
        std::unique_ptr<Operator> op = OperatorRegistry::builtin().create("Reference");
        op->applyDefaults();
        op->params().set("path", ParamValue{file});
        op->params().set("bind", ParamValue{std::string(bind)});
        const NodeValue scalp{std::shared_ptr<const ScalpMesh>(testing::stepPeakScalp())};
        std::size_t guides = 0;
        const Take take = measuredTake([&] {
            const std::vector<NodeValue> out = op->evaluateOutputs(context(), {scalp});
            const std::shared_ptr<const GuideSet> handed = guidesFromValue(&out.at(1));
            guides = handed ? handed->guides.size() : 0;
        });
        EXPECT_GT(guides, 100000u);
        say(std::string("Reference of many guides, ") + bind, 2000.0, take);
        EXPECT_TRUE(withinItsAsk(take)) << "took " << take.took << " bytes of large blocks, asked " << take.asked;
        EXPECT_TRUE(withinItsAsk(Take{ownAsk(take), take.left}))
            << "left " << take.left << " bytes of large blocks held, asked " << ownAsk(take) << " by its name";
    }
    releaseProcessCaches();
}

TEST_F(ReferenceLargeBlocks, AReferenceOfAReferenceTakesNoMoreThanItAsks) {
    const std::string grown = writeGrownGroom(path("grown.groom"), 60000.0);
    const std::string outer = writeReferencingGroom(path("outer.groom"), grown);
    std::size_t handed = 0;
    const Take take = measuredTake([&] { handed = referenced(outer); });
    EXPECT_GT(handed, 40000u);
    say("Reference of a Reference", 60000.0, take);
    EXPECT_TRUE(withinItsAsk(take)) << "Reference of a Reference: took " << take.took
                                    << " bytes of large blocks, asked " << take.asked;
    releaseProcessCaches();
}

// In a group whose room is just under the largest ask the Reference node's
// evaluation makes (its own or a step of the referenced graph's) it is
// refused by its name, just over it the referenced groom is handed on.
TEST_F(ReferenceLargeBlocks, AReferenceIsRefusedJustUnderItsAskAndRunsJustOver) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    const std::string file = writeGrownGroom(path("grown.groom"), 40000.0);
    uint64_t asked = 0;
    {
        const std::string ample = testing::groupRoom(folder_, "ample", uint64_t(1) << 40);
        const detail::SystemRecordsForTesting records(ample.c_str());
        releaseProcessCaches();
        const StepAsksForMeasuring asks;
        referenced(file);
        ASSERT_GT(asks.largest("Reference '"), 0u) << "the Reference node asked nothing by its name";
        for (const auto& ask : asks.asks()) asked = std::max(asked, ask.second);
    }
    {
        const std::string under = testing::groupRoom(folder_, "under", asked - 1);
        const detail::SystemRecordsForTesting records(under.c_str());
        releaseProcessCaches();
        std::string error;
        try {
            referenced(file);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Reference '", 0), 0u) << error;
        EXPECT_NE(error.find("of memory, more than the"), std::string::npos) << error;
    }
    {
        const std::string over = testing::groupRoom(folder_, "over", asked);
        const detail::SystemRecordsForTesting records(over.c_str());
        releaseProcessCaches();
        EXPECT_GT(referenced(file), 30000u);
    }
    // The file's result stored, another use takes only its copy: at that it
    // is made, just under it the node is refused by its own words (and the
    // stored result goes with the caches the refusal lets go of).
    uint64_t copy = 0;
    {
        const std::string ample = testing::groupRoom(folder_, "ample", uint64_t(1) << 40);
        const detail::SystemRecordsForTesting records(ample.c_str());
        const StepAsksForMeasuring asks;
        referenced(file);
        copy = asks.largest("Reference '");
        EXPECT_EQ(asks.asks().size(), 1u) << "the stored result was evaluated again";
    }
    ASSERT_GT(copy, 0u);
    EXPECT_LT(copy, asked);
    {
        const std::string at = testing::groupRoom(folder_, "at", copy);
        const detail::SystemRecordsForTesting records(at.c_str());
        const StepAsksForMeasuring asks;
        EXPECT_GT(referenced(file), 30000u);
        EXPECT_EQ(asks.asks().size(), 1u) << "the stored result was evaluated again";
    }
    {
        const std::string under = testing::groupRoom(folder_, "under", copy - 1);
        const detail::SystemRecordsForTesting records(under.c_str());
        std::string error;
        try {
            referenced(file);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error.rfind("Reference '", 0), 0u) << error;
        EXPECT_NE(error.find("': a result of "), std::string::npos) << error;
        EXPECT_NE(error.find("of memory, more than the"), std::string::npos) << error;
    }
    releaseProcessCaches();
}

}  // namespace
}  // namespace quorvane
