#include "look_test_support.h"

#include "foundation/threads/machine_memory.h"

#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace quorvane::gpu {
namespace {

class StageRunTest : public ::testing::Test {
protected:
    test::KernelInstall kernels{
        {kLength, &test::offsetKernel}, {kWidth, &test::widthKernel}, {kSmooth, &test::throwingKernel}};
};

TEST_F(StageRunTest, AnEmptySetComesBackUnplanned) {
    std::shared_ptr<const StrandSet> empty = std::make_shared<StrandSet>();
    ParamSet p;
    // Merge would be refused by the planner: an empty input never gets there.
    EXPECT_EQ(runStageOnCopy(StageKind::Merge, p, empty, nullptr, StageInputs{}), empty);
    EXPECT_EQ(runStageOnCopy(StageKind::Length, p, nullptr, nullptr, StageInputs{}), nullptr);
    StrandSet out;
    // The return for an empty input comes before the output's layout is checked and before
    // planning.
    runStageOnCpu(StageKind::Merge, StageParamReader(p), empty, nullptr, out, StageInputs{});
    const std::vector<uint32_t> none;
    std::shared_ptr<const StrandSet> set = test::lineStrands(2, 2);
    StrandSet copy(*set);
    // Here the strands are there and the list is empty; that alone ends the run before Merge is
    // planned.
    runStageOnSelection(StageKind::Merge, p, set, none, nullptr, copy, StageInputs{});
}

TEST_F(StageRunTest, RunsWriteStraightIntoTheOutput) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(3, 4);
    ParamSet p;
    p.set("keep", 2.0);
    std::shared_ptr<const StrandSet> out = runStageOnCopy(StageKind::Length, p, set, nullptr, StageInputs{});
    ASSERT_NE(out, set);
    for (std::size_t i = 0; i < set->pointCount(); ++i) {
        EXPECT_EQ(out->positions()[i].y, set->positions()[i].y + 2.0f);
        EXPECT_EQ(out->positions()[i].z, set->positions()[i].z);
    }
    // The copy starts out sharing its arrays with the input, and a Length run asks for the
    // positions alone to overwrite.
    EXPECT_EQ(out->ids().data(), set->ids().data());  // only the written array detached
    EXPECT_EQ(set->positions()[0], Vec3f(0.0f, 0.0f, 0.0f));
}

// The array a run writes is measured against what the process can still
// take before the run takes it, as every size is: refused, the run has
// taken nothing.
TEST_F(StageRunTest, TheResultIsMeasuredBeforeItIsTaken) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(3, 4);
    ParamSet p;
    p.set("keep", 2.0);
    p.set("width", 0.5);
    // The ask adds the 2 MiB of run tables to arrays of 12 points, which are far too small to
    // show, so all three messages round to 2.0 MB.
    const struct {
        StageKind kind;
        bool listed;
        const char* words;
    } cases[] = {
        // Beside the result, the run's records and small tables.
        {StageKind::Length, false, "length: a result of 12 points (3 strands) needs 2.0 MB"},
        {StageKind::Length, true, "length: a result of 12 points (3 strands) needs 2.0 MB"},
        {StageKind::Width, false, "width: a result's widths of 12 points (3 strands) needs 2.0 MB"},
    };
    for (const auto& c : cases) {
        // A new copy for each case shares the input's positions again, so the ask counts the array
        // as one still to be made.
        StrandSet output(*set);
        {
            // The 40-byte limit ends with this block, so that the same run can then go through
            // under the larger one.
            const quorvane::detail::MachineMemoryForTesting machine(40);
            try {
                if (c.listed)
                    runStageOnSelection(c.kind, p, set, {0, 2}, nullptr, output, StageInputs{});
                else
                    runStageInPlace(c.kind, p, set, nullptr, output, StageInputs{});
                ADD_FAILURE() << c.words;
            } catch (const GraphError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string(c.words) + " of memory, more than the 40 bytes this process can take");
            }
            // An equal pointer means the refusal came before the output's positions were asked
            // for, since that would have detached them from the input's.
            EXPECT_EQ(output.positions().data(), set->positions().data()) << c.words;
            EXPECT_TRUE(output.widths().empty()) << c.words;
        }
        // With 1 GiB to take, the same output is accepted: the refusal left neither the set nor
        // the thread's engine unusable.
        const quorvane::detail::MachineMemoryForTesting machine(uint64_t(1) << 30);
        if (c.listed)
            runStageOnSelection(c.kind, p, set, {0, 2}, nullptr, output, StageInputs{});
        else
            runStageInPlace(c.kind, p, set, nullptr, output, StageInputs{});
        EXPECT_EQ(output.pointCount(), 12u);
    }
}

TEST_F(StageRunTest, WidthRunsFillEveryPoint) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(2, 3);
    ParamSet p;
    p.set("width", 0.5);
    std::shared_ptr<const StrandSet> out = runStageOnCopy(StageKind::Width, p, set, nullptr, StageInputs{});
    EXPECT_EQ(out->widths(), std::vector<float>(6, 0.5f));
    StrandSet listed(*set);
    runStageOnSelection(StageKind::Width, p, set, {1}, nullptr, listed, StageInputs{});
    // The input has no widths, so a listed run first fills all 6 points with 1.0; strand 1 then
    // gets 0.5 at points 3 to 5.
    EXPECT_EQ(listed.widths(), (std::vector<float>{1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f}));
}

TEST_F(StageRunTest, AListedRunLeavesOtherStrandsAlone) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(4, 2);
    ParamSet p;
    p.set("keep", 1.0);
    StrandSet out(*set);
    // The list is out of order on purpose: results must land by strand index, not by place in the
    // list.
    runStageOnSelection(StageKind::Length, p, set, {3, 1}, nullptr, out, StageInputs{});
    for (std::size_t s = 0; s < 4; ++s) {
        const float shift = (s == 1 || s == 3) ? 1.0f : 0.0f;
        EXPECT_EQ(out.strandPoints(s)[0].y, set->strandPoints(s)[0].y + shift) << s;
    }
}

TEST_F(StageRunTest, FailuresBecomeGraphErrorsNamedByTheKind) {
    std::shared_ptr<const StrandSet> set = test::lineStrands(2, 2);
    ParamSet p;
    try {
        runStageOnCopy(StageKind::Smooth, p, set, nullptr, StageInputs{});
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "smooth: the kernel failed");
    }
    // The engine was reset: the next run starts clean.
    p.set("keep", 1.0);
    EXPECT_NO_THROW(runStageOnCopy(StageKind::Length, p, set, nullptr, StageInputs{}));
    // The engine lives as long as its thread, so it must let go of the strands once a run ends.
    EXPECT_EQ(threadCpuLookEngine()->strands(), nullptr);
    try {
        // The inputs carry no partners for Tangle, and this refusal too comes out as a GraphError
        // that starts with the kind's name.
        runStageOnCopy(StageKind::Tangle, p, set, nullptr, StageInputs{});
        FAIL();
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "tangle: GPU preview: Tangle's partners are for other strands");
    }
}

TEST_F(StageRunTest, TheOutputMayNotBeTheInput) {
    auto set = test::lineStrands(2, 2);
    const std::vector<Vec3f> before = set->positions();
    ParamSet p;
    p.set("keep", 1.0);
    // Input and output are one object here, which is refused before anything is planned or
    // written.
    EXPECT_THROW(runStageInPlace(StageKind::Length, p, set, nullptr, *set, StageInputs{}), std::invalid_argument);
    EXPECT_EQ(set->positions(), before);
    // One strand against two: an output of another layout is refused, because results are written
    // by point index.
    StrandSet small = *test::lineStrands(1, 2);
    EXPECT_THROW(runStageInPlace(StageKind::Length, p, set, nullptr, small, StageInputs{}), std::invalid_argument);
}

TEST_F(StageRunTest, FreedInputsAndOutputsLeaveNothingBehind) {
    // Under the sanitizers: nothing the engine keeps may reach freed arrays.
    ParamSet p;
    p.set("keep", 1.0);
    p.set("width", 0.25);
    for (int round = 0; round < 3; ++round) {
        auto set = test::lineStrands(5, 3, true);
        std::shared_ptr<const StrandSet> in = set;
        auto out = std::make_shared<StrandSet>(*in);
        runStageInPlace(StageKind::Width, p, in, nullptr, *out, StageInputs{});
        auto part = std::make_shared<PartInputs>();
        part->sides = std::make_shared<const std::vector<float>>(20, 0.0f);
        StageInputs inputs;
        inputs.part = part;
        // Part has no kernel in the fixture, so one is installed for the rest of this round.
        test::KernelInstall partKernel({{kPart, &test::offsetKernel}});
        std::shared_ptr<const StrandSet> moved = runStageOnCopy(StageKind::Part, p, in, nullptr, inputs);
        EXPECT_EQ(moved->pointCount(), 15u);
        // The sets are freed while the thread's engine lives on, so a pointer it kept into them
        // would be followed in the next round.
        out.reset();
        in.reset();
        set.reset();
        moved.reset();
    }
}

TEST_F(StageRunTest, BitIdenticalAtOneThreadAndAll) {
    auto strands = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < 5000; ++i)
        strands->addStrand(i * 7 + 1, {Vec3f(0, static_cast<float>(i), 0), Vec3f(1, 0.5f, 0), Vec3f(2, 0.25f, 1)});
    std::shared_ptr<const StrandSet> set = strands;
    ParamSet p;
    p.set("keep", 1.5);
    p.set("seed", int64_t(3));
    // The thread count is global to the process; the 0 set below gives back the use of all threads
    // and stays in force for later tests.
    setThreadCount(1);
    const std::shared_ptr<const StrandSet> one = runStageOnCopy(StageKind::Length, p, set, nullptr, StageInputs{});
    setThreadCount(0);
    const std::shared_ptr<const StrandSet> all = runStageOnCopy(StageKind::Length, p, set, nullptr, StageInputs{});
    ASSERT_EQ(one->pointCount(), all->pointCount());
    // Comparing bytes is stricter than comparing floats, which would take 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(one->positions().data(), all->positions().data(), one->pointCount() * sizeof(Vec3f)), 0);
    // Guards the check above: two runs that wrote nothing would match as well.
    EXPECT_NE(std::memcmp(one->positions().data(), set->positions().data(), one->pointCount() * sizeof(Vec3f)), 0);
}

TEST_F(StageRunTest, EachThreadHasItsOwnEngine) {
    LookEngine* here = threadCpuLookEngine();
    LookEngine* there = nullptr;
    std::thread t([&] { there = threadCpuLookEngine(); });
    t.join();
    // Only the addresses are compared. The other thread has ended, so its engine must not be
    // reached through this pointer.
    EXPECT_NE(here, there);
    EXPECT_EQ(here, threadCpuLookEngine());
}

TEST(WriteStrandsAt, PatchesPointsAndChangedChannelsOnly) {
    auto target = test::lineStrands(4, 2, true);
    std::vector<float>& mark = target->addStrandChannel("mark", 0.0f);
    mark = {1.0f, 2.0f, 0.0f, 4.0f};
    target->addStrandChannel("only", 5.0f);
    // Keeps the old arrays alive, so a channel that writeStrandsAt detaches gets another address
    // than the one held here.
    StrandSet other(*target);  // shares every channel with target
    StrandSet changed = *test::lineStrands(2, 2, true);
    changed.mutablePositions()[0] = Vec3f(9, 9, 9);
    std::vector<float>& newMark = changed.addStrandChannel("mark", 0.0f);
    newMark = {2.0f, 4.0f};  // equal to target's values at strands 1 and 3
    changed.addStrandChannel("extra", 1.0f);
    // Row 0 of the changed set goes to strand 1 and row 1 to strand 3.
    writeStrandsAt(*target, changed, {1, 3});
    EXPECT_EQ(target->strandPoints(1)[0], Vec3f(9, 9, 9));
    EXPECT_EQ(target->strandChannel("mark")->data(), other.strandChannel("mark")->data());  // still shared
    // A channel that only the source has is not added to the target.
    EXPECT_EQ(target->strandChannel("extra"), nullptr);

    // 0.0 to -0.0 is a change.
    StrandSet zero = *test::lineStrands(1, 2, true);
    // Strand 2 holds 0.0, which compares equal to -0.0, so a test by value would skip this write
    // and lose the sign.
    zero.addStrandChannel("mark", 0.0f)[0] = -0.0f;
    writeStrandsAt(*target, zero, {2});
    EXPECT_NE(target->strandChannel("mark")->data(), other.strandChannel("mark")->data());
    EXPECT_TRUE(std::signbit((*target->strandChannel("mark"))[2]));
}

TEST(WriteStrandsAt, RefusesUnequalPointCountsWritingNothing) {
    auto target = test::lineStrands(3, 2);
    const std::vector<Vec3f> before = target->positions();
    StrandSet changed = *test::lineStrands(2, 2);
    changed.mutableStrandPoints(0)[0] = Vec3f(5, 5, 5);
    StrandSet longer = *test::lineStrands(1, 3);
    StrandSet both = changed;
    // The rows now have 2, 2 and 3 points against 2 in each target strand. The misfit comes last
    // and row 0 differs from the target, so a write made before all rows were checked would show.
    both.append(longer);
    EXPECT_THROW(writeStrandsAt(*target, both, {0, 1, 2}), std::invalid_argument);
    EXPECT_EQ(target->positions(), before);
    // Index 0 is valid and 7 is past the 3 strands: the whole list must be checked before the
    // first row is written.
    EXPECT_THROW(writeStrandsAt(*target, changed, {0, 7}), std::invalid_argument);
    EXPECT_EQ(target->positions(), before);
    // An empty list writes nothing and does not throw, though the changed set has two strands.
    writeStrandsAt(*target, changed, {});
    EXPECT_EQ(target->positions(), before);
}

TEST(WriteStrandsAt, PointChannelsCopyOnlyWhenTheyDiffer) {
    auto target = test::lineStrands(3, 2);
    target->addPointChannel("curl", 0.5f);
    StrandSet other(*target);
    StrandSet changed = *test::lineStrands(1, 2);
    changed.addPointChannel("curl", 0.5f);
    writeStrandsAt(*target, changed, {1});
    EXPECT_EQ(target->pointChannel("curl")->data(), other.pointChannel("curl")->data());
    (*changed.mutablePointChannel("curl"))[1] = 2.0f;
    writeStrandsAt(*target, changed, {1});
    // Strand 1 owns points 2 and 3 of the target, so the source's point 1 lands at point 3.
    EXPECT_EQ((*target->pointChannel("curl"))[3], 2.0f);
    // The write went to a detached array; the set that shared the channel keeps its old value.
    EXPECT_EQ((*other.pointChannel("curl"))[3], 0.5f);
}

}  // namespace
}  // namespace quorvane::gpu
