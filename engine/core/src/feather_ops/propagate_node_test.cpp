/*
 * Grows barbs on small made-up shafts with the Propagate operator and checks the error texts,
 * memory limits, strand order, ids, channels and feather layers that come out. A typical test
 * builds an operator with makePropagate, overrides a few parameters, feeds it strands through run
 * and reads the returned StrandSet by index. Those indices rely on the output order: shaft by
 * shaft, the shaft itself first when it is kept, then its barbs. The ShaftFrames and Rachis tests
 * skip the operator and call the geometry helpers on values worked out by hand. The thread count
 * is shared by the whole process, so a test that changes it has to put it back.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/ops/rachis.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "feather_ops/shaft_frames.h"
#include "foundation/threads/address_space_room.h"
#include "foundation/threads/machine_memory.h"
#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {
namespace {

// Turns a failure into a string to compare. A call that does not throw gives "no error", so a
// missing failure shows up as a readable mismatch. Anything thrown that is not a std::exception
// passes through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The registry is local and dies here while the operator lives on with the caller. Defaults are
// applied first, so a test states only the parameters it depends on.
std::unique_ptr<Operator> makePropagate() {
    OperatorRegistry registry;
    registerPropagateOperator(registry);
    std::unique_ptr<Operator> op = registry.create("Propagate");
    op->applyDefaults();
    return op;
}

// Unrooted shafts of 5 points, bending a little toward +X, along +Z.
std::shared_ptr<StrandSet> shafts(std::size_t count, uint64_t firstId = 1) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> line;
        // Shaft i starts at x = i and ends at x = i + 0.16, z = 1: at j = 4 the bend is 0.01 * 16.
        // Neighbours stay one unit apart.
        for (int j = 0; j < 5; ++j) line.emplace_back(float(i) + 0.01f * float(j * j), 0.0f, 0.25f * float(j));
        set->addStrand(firstId + i, line, std::vector<float>(5, 0.01f));
    }
    // Propagate does not write this channel itself; it is here to show that barbs inherit the
    // channels of their shaft.
    set->addStrandChannel("tag", 7.0f);
    return set;
}

// Evaluates with a single input and unwraps the result. The default context carries no point
// budget set by the test.
std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in,
                                     const EvalContext& context = EvalContext()) {
    const NodeValue value = op.evaluate(context, {NodeValue{in}});
    return strandsFromValue(&value);
}

// Repeats the id mixing step here so that the expected barb ids are worked out apart from the
// operator. With a = 0 it reduces to b + kHashGoldenIncrement; overflow wraps, as the types are
// unsigned.
constexpr uint64_t combine(uint64_t a, uint64_t b) { return a ^ (b + kHashGoldenIncrement + (a << 6) + (a >> 2)); }

TEST(PropagateNode, RegistrationParamsAndChannels) {
    auto op = makePropagate();
    EXPECT_EQ(op->typeName(), "Propagate");
    EXPECT_EQ(op->paramSpecs().size(), 33u);
    EXPECT_EQ(op->output().name, "barbs");
    EXPECT_EQ(op->role(), "feathers");
    op->setLabel("wing");
    // The label is part of the salt, and it also reaches the output as FeatherLayer::node, so two
    // nodes that differ only in label must not share a salt.
    EXPECT_EQ(op->cacheSalt(), hashCombineString(0x5a419b7d6c54870cull, "wing"));
    std::vector<std::string> names;
    for (const ChannelWrite& w : op->channelWrites()) names.push_back(w.name);
    EXPECT_EQ(names.size(), 12u);
    // The settings below add three channels to the 12 of the defaults: isDown, rachis and groupId.
    // The comparison is ordered, so isDown and rachis must come before the vane normals and
    // groupId last.
    op->params().set("down", ParamValue{0.5});
    op->params().set("end", ParamValue{0.1});  // the report still lists isDown
    op->params().set("shaftWidth", ParamValue{0.02});
    op->params().set("groupId", ParamValue{int64_t(2)});
    names.clear();
    for (const ChannelWrite& w : op->channelWrites()) names.push_back(w.name);
    EXPECT_EQ(names, (std::vector<std::string>{"featherId", "shaftU", "side", "barbIndex", "isShaft", "clumpId",
                                               "vaneU", "vaneTipU", "vaneTipV", "isDown", "rachis", "vaneNormalX",
                                               "vaneNormalY", "vaneNormalZ", "groupId"}));
}

TEST(PropagateNode, Messages) {
    auto op = makePropagate();
    // An empty NodeValue stands for an input with nothing connected.
    EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext(), {NodeValue{}}); }), "Propagate: shafts input not connected");
    // The capital B is the point: the choice is matched by exact case.
    op->params().set("sides", ParamValue{std::string("Both")});
    EXPECT_EQ(errorOf([&] { run(*op, shafts(1)); }), "Propagate: sides must be both, left, right or around");
}

TEST(PropagateNode, TooManyPointsFailBeforeGrowing) {
    auto op = makePropagate();
    op->params().set("count", ParamValue{int64_t(100000)});
    // A barb of 126 segments has 127 points, so 16 shafts x 2 sides x 100000 barbs x 127 is 406.4M
    // points, the 406M of the message.
    op->params().set("segments", ParamValue{int64_t(126)});
    op->params().set("start", ParamValue{0.0});
    EXPECT_EQ(errorOf([&] { run(*op, shafts(16)); }),
              "Propagate: 406M points is more than memory holds: fewer barbs (count), fewer segments or fewer shafts");
}

// The limit follows what the machine holds: on a machine of 64 MB, 100
// shafts of 2 x 5000 barbs of 7 points (7M points, 112 MB for positions and
// widths) are refused before any plan is built, and fewer barbs still grow.
TEST(PropagateNode, TooManyPointsForTheMachineFailBeforePlanning) {
    // Holds for the scope of this test, so it needs a name: an unnamed temporary would be gone
    // before the first run.
    const detail::MachineMemoryForTesting machine(64u << 20);
    auto op = makePropagate();
    op->params().set("count", ParamValue{int64_t(5000)});
    EXPECT_EQ(errorOf([&] { run(*op, shafts(100)); }),
              "Propagate: 7M points needs 0.3 GB of memory, more than the 64.0 MB this process can take: fewer barbs "
              "(count), fewer segments or fewer shafts");
    // Under a point budget the count is of the barbs the budget keeps.
    EvalContext budget;
    budget.maxPoints = 100000;
    // The same 100 shafts and 5000 barbs a side that were refused above now pass. More than 100
    // strands means barbs grew too, not the shafts alone.
    EXPECT_GT(run(*op, shafts(100), budget)->strandCount(), 100u);
    // A tenth of the barbs: 100 x 2 x 500 x 7 is 0.7M points, about 11 MB at the same 16 bytes a
    // point.
    op->params().set("count", ParamValue{int64_t(500)});
    EXPECT_EQ(run(*op, shafts(100))->strandCount(), 100u * (1 + 2 * 500));
}

// The limit counts what the evaluation holds, not only positions and
// widths: 100 shafts of 2 x 2000 barbs of 7 points are 2.8M points (45 MB of
// positions and widths) but 400,000 strands, each with its id, root, offset
// and 15 channels, and 400,000 barb plans: more than 64 MB.
TEST(PropagateNode, TheLimitCountsTheStrandsAndPlansToo) {
    const detail::MachineMemoryForTesting machine(64u << 20);
    auto op = makePropagate();
    op->params().set("count", ParamValue{int64_t(2000)});
    op->params().set("start", ParamValue{0.0});
    op->params().set("lengthRandom", ParamValue{0.0});
    // The message rounds 2.8M points to 3M. Positions and widths alone would fit in the 64 MB, so
    // this fails only because strands and plans are counted as well.
    EXPECT_EQ(errorOf([&] { run(*op, shafts(100)); }),
              "Propagate: 3M points needs 0.10 GB of memory, more than the 64.00 MB this process can take: fewer barbs "
              "(count), fewer segments or fewer shafts");
    op->params().set("count", ParamValue{int64_t(500)});
    EXPECT_EQ(run(*op, shafts(100))->strandCount(), 100u * (1 + 2 * 500));
}

// Under an address-space limit what the process already holds (its
// threads' stacks and heaps, the shafts) is not free for the barbs: with 60 MB
// left, 2.8M points (over 100 MB of strands) are refused, not a bad_alloc
// part way through.
[[noreturn]] void growUnderAnAddressSpaceLimit() {
    // Every worker starts and takes its heap first, as in a long session:
    // each of the pool's threads takes one task and waits (a few seconds at
    // most) for the others. A worker the pool was asked for and started only
    // under the limit would find no room for its thread, and oneTBB ends the
    // process when it cannot start one (a busy machine once left some to
    // start late).
    const std::size_t threads = threadCount();
    // Counts the tasks that have begun. Each task waits for the count to reach the thread number,
    // which keeps one thread from running through several tasks.
    std::atomic<std::size_t> arrived{0};
    parallelRange(
        std::size_t(0), threads,
        [&](std::size_t i) {
            // Allocating on the worker itself is what makes that thread take its heap now, before
            // the limit is set.
            std::vector<char> scratch(std::size_t(1) << 16, char(i));
            // Reading the buffer keeps its allocation from being optimized away. The task with i =
            // 1 prints a space, which does no harm because the expected text is searched for
            // within stderr.
            if (scratch[i % scratch.size()] == 1) std::fprintf(stderr, " ");
            arrived.fetch_add(1);
            // The deadline ends the wait when fewer threads than expected ever run at once;
            // without it the loop could spin for good.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        },
        1);
    auto op = makePropagate();
    op->params().set("count", ParamValue{int64_t(2000)});
    // Built before the limit is set, so the shafts belong to what the process already holds and
    // the 60 MB is left for the evaluation.
    const auto in = shafts(100);
    // Code 10 tells a limit that could not be set from a wrong message, since the test expects
    // code 0.
    if (!testing::holdAddressSpaceTo(uint64_t(60) << 20)) std::_Exit(10);
    // On one thread: a worker the pool starts only now, under the limit (a
    // busy machine leaves some idle through the loop above), takes a heap
    // of its own the limit has no room for, before the check is reached.
    std::string message;
    // The exception is caught inside the body, so it never has to cross runWithThreads.
    std::function<void()> grow = [&] { message = errorOf([&] { run(*op, in); }); };
    // The callback is a plain function with a void pointer, so the lambda captures nothing and
    // casts the pointer back. The function object is a local that outlives the call.
    runWithThreads(
        1, [](void* body) { (*static_cast<std::function<void()>*>(body))(); }, &grow);
    // The death test matches its pattern against the child's stderr, so the message has to be
    // printed there.
    std::fprintf(stderr, "%s\n", message.c_str());
    // Leaves at once, without running destructors or exit handlers under the tight limit.
    std::_Exit(0);
}

TEST(PropagateNode, TheLimitCountsOnlyWhatTheProcessCanStillTake) {
    // In this style the child starts the test binary afresh instead of continuing a fork of a
    // process that already has threads. The limit is set in the child alone, so later tests keep
    // their memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The sizes are left open because what is still free depends on the process at that moment.
    EXPECT_EXIT(growUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0),
                "Propagate: 3M points needs .* of memory, more than the .* this process can take");
}

TEST(PropagateNode, MoreSplitGroupsThanCanBeNumberedFail) {
    auto op = makePropagate();
    op->params().set("count", ParamValue{int64_t(100000)});
    // One segment gives a barb two points, 8.4M in all, so the run gets as far as the group limit
    // instead of failing on points.
    op->params().set("segments", ParamValue{int64_t(1)});
    op->params().set("splits", ParamValue{1e9});
    op->params().set("lengthRandom", ParamValue{0.0});
    op->params().set("lengthProfile", ParamValue{Ramp::constant(1.0f)});
    // 21 shafts of 2 sides of 100000 barbs, each its own group: 4,200,000.
    const std::string message = errorOf([&] { run(*op, shafts(21)); });
    EXPECT_EQ(message,
              "Propagate: 4200000 split groups are more than the 4194304 it can number: fewer shafts, barbs or splits");
}

TEST(PropagateNode, FeatherChannelsAndKeys) {
    auto op = makePropagate();
    op->params().set("count", ParamValue{int64_t(5)});
    op->params().set("down", ParamValue{0.3});
    op->params().set("downCount", ParamValue{int64_t(2)});
    // Ids start at 0 here because the expected keys below are worked out for shaft id 0.
    const auto in = shafts(2, 0);
    const auto out = run(*op, in);
    // Per shaft: the shaft, 2 x (2 down + 5 vane) barbs.
    ASSERT_EQ(out->strandCount(), 2u * 15u);
    // Within one shaft, index 0 is the shaft, 1-2 the down and 3-7 the vane barbs of side -1, then
    // 8-9 the down and 10-14 the vane barbs of side 1. The second shaft starts at 15.
    const std::vector<float>& isShaft = *out->strandChannel("isShaft");
    const std::vector<float>& featherId = *out->strandChannel("featherId");
    const std::vector<float>& isDown = *out->strandChannel("isDown");
    const std::vector<float>& barbIndex = *out->strandChannel("barbIndex");
    const std::vector<float>& tag = *out->strandChannel("tag");
    EXPECT_EQ(isShaft[0], 1.0f);
    EXPECT_EQ(isShaft[15], 1.0f);
    EXPECT_EQ(out->ids()[0], 0u);
    EXPECT_NE(featherId[0], featherId[15]);
    for (std::size_t i = 1; i < 15; ++i) {
        EXPECT_EQ(featherId[i], featherId[0]);
        EXPECT_EQ(tag[i], 7.0f);
    }
    // Shaft id 0: the first combine is the kind plus the golden increment.
    const uint64_t down = hash64(combine(hash64(0x9e3779b9801b63faull), uint64_t(-1 + 2)));
    const uint64_t vane = hash64(combine(hash64(0x9e3779b9804923faull), uint64_t(-1 + 2)));
    EXPECT_EQ(out->ids()[1], hash64(combine(down, 0)));
    // Index 3 is the first vane barb of its side, so its key uses 0 although its barbIndex is 2.
    EXPECT_EQ(out->ids()[3], hash64(combine(vane, 0)));
    EXPECT_EQ(isDown[1], 1.0f);
    EXPECT_EQ(isDown[3], 0.0f);
    EXPECT_EQ(barbIndex[3], 2.0f);  // vane barbs count after the down barbs
    EXPECT_EQ((*out->strandChannel("side"))[1], -1.0f);
    EXPECT_EQ((*out->strandChannel("side"))[8], 1.0f);
    // The barbs start on the shaft and widths come from it.
    EXPECT_FLOAT_EQ(out->widths()[out->strandBegin(3)], 0.01f);
    // vaneTipV is relative to the feather's widest barb, so the largest value in one feather has
    // to be exactly 1. The shaft at index 0 is left out.
    float widest = 0.0f;
    for (std::size_t i = 1; i < 15; ++i) widest = std::max(widest, (*out->strandChannel("vaneTipV"))[i]);
    EXPECT_FLOAT_EQ(widest, 1.0f);
    // No group and no shaft width were set, so there is no layer to hand on.
    EXPECT_TRUE(out->featherLayers().empty());
}

TEST(PropagateNode, EdgeRows) {
    const std::vector<std::string> featherChannels = {"featherId", "shaftU",      "side",        "barbIndex",
                                                      "isShaft",   "clumpId",     "vaneU",       "vaneTipU",
                                                      "vaneTipV",  "vaneNormalX", "vaneNormalY", "vaneNormalZ"};
    {
        SCOPED_TRACE("guides fed to shafts grow like strands");
        const auto in = shafts(2);
        const auto fromStrands = run(*makePropagate(), in);
        // Each run gets a fresh operator, so equal results cannot come from state kept between
        // evaluations.
        const NodeValue value = makePropagate()->evaluate(
            EvalContext(), {NodeValue{std::shared_ptr<const GuideSet>(Graph::guidesFromStrands(*in))}});
        const auto fromGuides = strandsFromValue(&value);
        ASSERT_NE(fromGuides, nullptr);
        EXPECT_EQ(fromGuides->ids(), fromStrands->ids());
        EXPECT_EQ(fromGuides->positions(), fromStrands->positions());
        EXPECT_EQ(*fromGuides->strandChannel("featherId"), *fromStrands->strandChannel("featherId"));
    }
    {
        SCOPED_TRACE("keepShaft off: barbs only, grouped by shaft, no instances handed on");
        auto in = shafts(2);
        // An empty instance set is enough, because the checks below compare the pointer and not
        // the contents.
        in->setInstances(std::make_shared<const InstanceSet>());
        auto op = makePropagate();
        op->params().set("count", ParamValue{int64_t(3)});
        const auto kept = run(*op, in);
        EXPECT_EQ(kept->instances(), in->instances());
        op->params().set("keepShaft", ParamValue{false});
        const auto barbs = run(*op, in);
        EXPECT_EQ(barbs->instances(), nullptr);
        // With 3 barbs a side, the kept run has 2 x (1 + 6) = 14 strands and this one 12.
        ASSERT_EQ(barbs->strandCount(), kept->strandCount() - 2);
        for (float v : *barbs->strandChannel("isShaft")) EXPECT_EQ(v, 0.0f);
        // Barbs keep their order: the kept run's strands without the two shafts.
        const std::vector<float>& withShafts = *kept->strandChannel("featherId");
        std::vector<float> expected;
        for (std::size_t i = 0; i < kept->strandCount(); ++i)
            if ((*kept->strandChannel("isShaft"))[i] == 0.0f) expected.push_back(withShafts[i]);
        EXPECT_EQ(*barbs->strandChannel("featherId"), expected);
        // Guards the comparison above: barbs of both shafts are present and carry different
        // numbers.
        EXPECT_NE(expected.front(), expected.back());
        EXPECT_EQ(barbs->strandChannel("rachis"), nullptr);
    }
    {
        SCOPED_TRACE("an empty shaft set");
        const auto out = run(*makePropagate(), std::make_shared<StrandSet>());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->strandCount(), 0u);
        // The channels exist even without strands, so a lookup by name works for an empty result
        // too.
        for (const std::string& name : featherChannels) EXPECT_NE(out->strandChannel(name), nullptr) << name;
    }
    {
        SCOPED_TRACE("two shafts with the same id");
        auto twins = std::make_shared<StrandSet>();
        const auto one = shafts(2);
        // Both strands get id 9 but different points. The feather number therefore cannot come
        // from the id alone.
        for (std::size_t i = 0; i < 2; ++i)
            twins->addStrand(9, std::vector<Vec3f>(one->strandPoints(i), one->strandPoints(i) + 5));
        auto op = makePropagate();
        op->params().set("count", ParamValue{int64_t(2)});
        const auto out = run(*op, twins);
        const std::vector<float>& isShaft = *out->strandChannel("isShaft");
        std::vector<float> numbers;
        for (std::size_t i = 0; i < out->strandCount(); ++i)
            if (isShaft[i] == 1.0f) numbers.push_back((*out->strandChannel("featherId"))[i]);
        ASSERT_EQ(numbers.size(), 2u);
        EXPECT_NE(numbers[0], numbers[1]);
    }
}

TEST(PropagateNode, AroundDoublesTheCountsAtTheGoldenAngle) {
    auto op = makePropagate();
    op->params().set("sides", ParamValue{std::string("around")});
    op->params().set("count", ParamValue{int64_t(4)});
    // With curl, droop and random angle at 0, the first segment of a barb shows its direction
    // around the shaft undisturbed.
    op->params().set("curl", ParamValue{0.0});
    op->params().set("droop", ParamValue{0.0});
    op->params().set("angleRandom", ParamValue{0.0});
    auto straight = std::make_shared<StrandSet>();
    straight->addStrand(3, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}});
    const auto out = run(*op, straight);
    ASSERT_EQ(out->strandCount(), 1u + 8u);
    // Around the +Z shaft the frame's normal is +Y and its binormal -X.
    std::vector<float> phases;
    for (std::size_t i = 1; i < 9; ++i) {
        const Vec3f d = out->strandPoints(i)[1] - out->strandPoints(i)[0];
        // Measures the angle from the binormal toward the normal: -d.x is the part along the
        // binormal and d.y the part along the normal. The part along the shaft drops out.
        phases.push_back(std::atan2(d.y, -d.x));
    }
    for (std::size_t i = 1; i < phases.size(); ++i) {
        // atan2 stays within -pi to pi, so a step may come out a full turn low: -3.883 becomes
        // 2.400 once 2 pi is added.
        float step = phases[i] - phases[i - 1];
        while (step < 0.0f) step += 6.2831855f;
        EXPECT_NEAR(step, 2.3999631f, 1e-4f) << i;
    }
}

TEST(PropagateNode, PlanningEdgeRows) {
    {
        SCOPED_TRACE("start above end: every vane barb sits at start");
        auto op = makePropagate();
        op->params().set("start", ParamValue{0.6});
        op->params().set("end", ParamValue{0.3});
        op->params().set("count", ParamValue{int64_t(5)});
        const auto out = run(*op, shafts(1));
        // One shaft and 2 x 5 barbs: an inverted range drops none of them.
        ASSERT_EQ(out->strandCount(), 11u);
        for (std::size_t i = 1; i < out->strandCount(); ++i) EXPECT_FLOAT_EQ((*out->strandChannel("shaftU"))[i], 0.6f);
    }
    {
        SCOPED_TRACE("splitAmount 1: a split's tips meet at its middle barb's unmoved tip");
        auto op = makePropagate();
        op->params().set("count", ParamValue{int64_t(12)});
        op->params().set("splits", ParamValue{3.0});
        op->params().set("splitAmount", ParamValue{0.0});
        const auto apart = run(*op, shafts(1));
        op->params().set("splitAmount", ParamValue{1.0});
        const auto gathered = run(*op, shafts(1));
        // Equal ids in equal order let index i mean the same barb in both runs below.
        ASSERT_EQ(gathered->ids(), apart->ids());
        const auto tip = [](const StrandSet& s, std::size_t i) { return s.strandPoints(i)[s.strandPointCount(i) - 1]; };
        std::map<float, std::vector<std::size_t>> groups;
        // Starts at 1 to leave out the shaft, which is strand 0.
        for (std::size_t i = 1; i < gathered->strandCount(); ++i)
            groups[(*gathered->strandChannel("clumpId"))[i]].push_back(i);
        ASSERT_GE(groups.size(), 4u);
        std::size_t gathering = 0;
        for (const auto& [group, members] : groups) {
            // A group of one meets itself trivially, so the test also requires at least two groups
            // with two or more barbs.
            gathering += members.size() >= 2 ? 1 : 0;
            const Vec3f meet = tip(*gathered, members[0]);
            bool middleUnmoved = false;
            for (std::size_t i : members) {
                EXPECT_NEAR((tip(*gathered, i) - meet).length(), 0.0f, 1e-5f) << group;
                // Finds the member whose tip in the ungathered run is already at the meeting
                // point.
                if ((tip(*apart, i) - meet).length() < 1e-5f) middleUnmoved = true;
            }
            EXPECT_TRUE(middleUnmoved) << group;
        }
        EXPECT_GE(gathering, 2u);
    }
    {
        SCOPED_TRACE("thinned barbs still count for the feather's extent");
        auto op = makePropagate();
        op->params().set("splits", ParamValue{4.0});
        const auto in = shafts(2);
        const auto full = run(*op, in);
        EvalContext context;
        context.maxPoints = full->pointCount() / 4;
        const auto thinned = run(*op, in, context);
        ASSERT_LT(thinned->strandCount(), full->strandCount());
        // Thinning shifts the indices, so barbs of the two runs are paired by id.
        std::map<uint64_t, std::size_t> where;
        for (std::size_t i = 0; i < full->strandCount(); ++i) where[full->ids()[i]] = i;
        for (std::size_t i = 0; i < thinned->strandCount(); ++i) {
            const std::size_t f = where.at(thinned->ids()[i]);
            // Exact equality holds only if the extent is measured over the full plan. Taken from
            // the remaining barbs alone, it would shrink whenever the longest barb is dropped.
            for (const char* name : {"vaneU", "vaneTipU", "vaneTipV"})
                EXPECT_EQ((*thinned->strandChannel(name))[i], (*full->strandChannel(name))[f]) << name << " " << i;
            EXPECT_EQ(thinned->strandPoints(i)[thinned->strandPointCount(i) - 1],
                      full->strandPoints(f)[full->strandPointCount(f) - 1])
                << i;
        }
    }
}

TEST(PropagateNode, PointBudgetKeepsEveryShaft) {
    auto op = makePropagate();
    EvalContext context;
    // Less than the 5 points of a single shaft, and the four shafts need 20: the budget thins
    // barbs but does not remove shafts.
    context.maxPoints = 3;
    const auto in = shafts(4);
    const auto out = run(*op, in, context);
    std::size_t kept = 0;
    for (float v : *out->strandChannel("isShaft")) kept += v > 0.5f ? 1 : 0;
    EXPECT_EQ(kept, 4u);
    const auto full = run(*op, in);
    EXPECT_LT(out->strandCount(), full->strandCount());
    // Barb ids do not change with the budget: the kept ones are a subset.
    std::set<uint64_t> all(full->ids().begin(), full->ids().end());
    for (uint64_t id : out->ids()) EXPECT_TRUE(all.count(id));
}

TEST(PropagateNode, GroupIdWithoutARachisGivesALayerWithoutRings) {
    auto op = makePropagate();
    op->setLabel("wing");
    op->params().set("groupId", ParamValue{int64_t(3)});
    op->params().set("groupName", ParamValue{std::string("tail")});
    const auto out = run(*op, shafts(2));
    for (float g : *out->strandChannel("groupId")) EXPECT_EQ(g, 3.0f);
    ASSERT_EQ(out->featherLayers().size(), 1u);
    const FeatherLayer& layer = *out->featherLayers()[0];
    EXPECT_EQ(layer.node, "wing");
    EXPECT_EQ(layer.groupId, 3);
    EXPECT_EQ(layer.groupName, "tail");
    EXPECT_TRUE(layer.samples.empty());
    // Offsets hold one entry more than there are shafts with rings, so an empty layer still has
    // the leading 0.
    EXPECT_EQ(layer.offsets, std::vector<uint64_t>{0});

    op->params().set("shaftWidth", ParamValue{0.04});
    // No barbs, so strand 0 and 1 are the two shafts. Each of their 5 points gives a ring: shaft i
    // owns the samples from offsets[i] up to offsets[i + 1].
    op->params().set("count", ParamValue{int64_t(0)});
    const auto rachis = run(*op, shafts(2));
    const FeatherLayer& rings = *rachis->featherLayers()[0];
    EXPECT_EQ(rings.samples.size(), 10u);
    EXPECT_EQ(rings.offsets, (std::vector<uint64_t>{0, 5, 10}));
    EXPECT_EQ(rings.ids.size(), 2u);
    // A ring stores a radius, half of the 0.04 width.
    EXPECT_FLOAT_EQ(rings.samples[0].radius, 0.02f);
    // A profile of 0 still leaves the thinnest ring.
    op->params().set("shaftWidthProfile", ParamValue{Ramp::constant(0.0f)});
    const auto thin = run(*op, shafts(1));
    // The floor is a fortieth of shaftWidth, here 0.001, so a ring never shrinks to a point.
    for (const auto& ring : thin->featherLayers()[0]->samples) EXPECT_FLOAT_EQ(ring.radius, 0.025f * 0.04f);
    op->params().set("shaftWidthProfile", ParamValue{Ramp::linear(1.0f, 0.25f)});
    // The shaft strand carries the full shaftWidth in place of its input width of 0.01.
    EXPECT_FLOAT_EQ(rachis->widths()[0], 0.04f);
    EXPECT_EQ((*rachis->strandChannel("rachis"))[0], 1.0f);
    EXPECT_EQ((*rachis->strandChannel("vaneTipU"))[0], 1.0f);
}

TEST(PropagateNode, SameOutputAtOneThreadAndAll) {
    auto op = makePropagate();
    op->params().set("splits", ParamValue{4.0});
    op->params().set("down", ParamValue{0.3});
    op->params().set("shaftWidth", ParamValue{0.01});
    const auto in = shafts(40);
    const auto all = run(*op, in);
    setThreadCount(1);
    const auto one = run(*op, in);
    // 0 returns to the default count; otherwise the tests that follow would stay on one thread.
    setThreadCount(0);
    EXPECT_EQ(all->contentHash(), one->contentHash());
    // Group numbers run across all shafts, so numbering that depended on which thread finished
    // first would show here.
    EXPECT_EQ(*all->strandChannel("clumpId"), *one->strandChannel("clumpId"));
}

TEST(ShaftFrames, ReferenceAndFirstNormal) {
    const Vec3f straight[3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    const StrandRoot unrooted;
    // Straight, so there is no bend to measure and the fallback +Y comes back, although it lies
    // along the shaft. initialNormal deals with that next.
    EXPECT_EQ(shaftReference(nullptr, unrooted, straight, 3), Vec3f(0, 1, 0));
    // A vertical shaft falls back from +Y to +Z.
    EXPECT_EQ(initialNormal(Vec3f(0, 1, 0), Vec3f(0, 1, 0)), Vec3f(0, 0, 1));
    // The chord (2, -1, 0) less its part along +X leaves (0, -1, 0); the reference is the
    // opposite, +Y, away from the bend.
    const Vec3f bent[3] = {{0, 0, 0}, {1, 0, 0}, {2, -1, 0}};
    const Vec3f up = shaftReference(nullptr, unrooted, bent, 3);
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);
    // Rooted on the scalp: its normal, however the shaft bends; off it (no
    // triangle, or one past the scalp's): the bend.
    const ScalpMesh skin = scalp_testing::quadMesh();
    const struct {
        int32_t face;
        Vec3f reference;
    } rooted[] = {{0, Vec3f(0, 0, 1)}, {1, Vec3f(0, 0, 1)}, {-1, up}, {2, up}, {99, up}};
    for (const auto& r : rooted) {
        const StrandRoot root{r.face, 0.2f, 0.3f};
        const Vec3f got = shaftReference(&skin, root, bent, 3);
        EXPECT_NEAR((got - r.reference).length(), 0.0f, 1e-6f) << r.face;
    }
    const ShaftFrames frames(straight, 3, Vec3f(0, 0, 1));
    std::size_t segment;
    float fraction;
    // The end of the shaft belongs to the last segment at fraction 1, not to a segment past it.
    // Values outside 0 to 1 are clamped, as the next call shows.
    frames.locate(1.0f, segment, fraction);
    EXPECT_EQ(segment, 1u);
    EXPECT_EQ(fraction, 1.0f);
    frames.locate(-1.0f, segment, fraction);
    EXPECT_EQ(segment, 0u);
    EXPECT_EQ(fraction, 0.0f);
    // A quarter of length 2 is 0.5, halfway along the first segment.
    const ShaftSample mid = frames.at(0.25f);
    EXPECT_EQ(mid.position, Vec3f(0, 0.5f, 0));
    EXPECT_NEAR(mid.normal.z, 1.0f, 1e-6f);
}

TEST(Rachis, SurfacePointsLieOnTheTube) {
    RachisRing a;
    a.position = Vec3f(0, 0, 0);
    a.tangent = Vec3f(0, 0, 1);
    a.normal = Vec3f(0, 1, 0);
    // Tangent cross normal, the same handedness ShaftFrames::at gives.
    a.binormal = Vec3f(-1, 0, 0);
    a.radius = 1.0f;
    RachisRing b = a;
    b.position = Vec3f(0, 0, 2);
    // Corner 0 sits on the binormal, here -X, and halfway between rings at z = 0 and z = 2 is z =
    // 1.
    EXPECT_EQ(rachisSurfacePoint(a, b, 0.5f, 0.0f, 6), Vec3f(-1, 0, 1));
    // With four corners a quarter turn is corner 1, which lies on the normal. Passing the same
    // ring twice leaves only the angle to test.
    const Vec3f side = rachisSurfacePoint(a, a, 0.0f, 1.5707964f, 4);
    EXPECT_NEAR(side.y, 1.0f, 1e-6f);
    EXPECT_EQ(rachisSurfacePoint(a, a, 0.0f, 3.1415927f, 2), Vec3f(1, 0, 0));
    // A hostile angle stays on the first corner.
    EXPECT_EQ(rachisSurfacePoint(a, a, 0.0f, std::nanf(""), 6), Vec3f(-1, 0, 0));
}

TEST(PropagateNode, OutputIsGolden) {
    auto op = makePropagate();
    op->params().set("splits", ParamValue{3.0});
    op->params().set("down", ParamValue{0.3});
    const auto out = run(*op, shafts(3));
    // Covers splits and down together. A deliberate change to the output needs a new value here.
    EXPECT_EQ(out->contentHash(), 0xe7194e74bae3f187ull);
}

}  // namespace
}  // namespace quorvane
