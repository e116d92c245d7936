/*
 * Checks the input and reuse helpers on small strand sets built in memory. Errors are compared by
 * their full text, through a helper that turns a thrown GraphError into a string. Reuse is
 * compared by pointer, since the point is to get the old object or buffer back and not an equal
 * one. The builders number strands from 1 and the second one gives each strand its own x, so that
 * a test can tell whose points it reads.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Only GraphError is caught, so another exception type fails the test instead of being read as a
// message. A call that does not throw yields a text that matches no expected error.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

std::shared_ptr<const StrandSet> strands(std::size_t count, std::size_t points) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) set->addStrand(i + 1, std::vector<Vec3f>(points, Vec3f{0, 0, 0}));
    return set;
}

TEST(StageInputs, RequireStrandsNamesTheMissingInput) {
    auto set = strands(2, 3);
    const std::vector<NodeValue> inputs{NodeValue{set},
                                        NodeValue{std::shared_ptr<const GuideSet>(std::make_shared<GuideSet>())}};
    EXPECT_EQ(requireStrands(inputs, "Length").get(), set.get());
    EXPECT_EQ(requireStrands(inputs, 0, "Length").get(), set.get());
    EXPECT_EQ(errorOf([&] { requireStrands({}, "Length"); }), "Length: strands input not connected");
    EXPECT_EQ(errorOf([&] { requireStrands({NodeValue{}}, "Length"); }), "Length: strands input not connected");
    // Guides on a strands input read as nothing connected.
    EXPECT_EQ(errorOf([&] { requireStrands(inputs, 1, "Blend"); }), "Blend: input 1 is not connected");
    EXPECT_EQ(errorOf([&] { requireStrands(inputs, 12, "Blend"); }), "Blend: input 12 is not connected");
}

TEST(StageInputs, ReusableOutputNeedsTheSameCounts) {
    auto previous = strands(2, 3);
    const NodeValue value{previous};
    EXPECT_EQ(reusableOutput(value, *strands(2, 3)).get(), previous.get());
    // Both sets hold 6 points, 2 x 3 against 3 x 2, so only the strand count tells them apart.
    EXPECT_EQ(reusableOutput(value, *strands(3, 2)), nullptr);  // same points, other strands
    EXPECT_EQ(reusableOutput(value, *strands(2, 4)), nullptr);
    EXPECT_EQ(reusableOutput(NodeValue{}, *strands(2, 3)), nullptr);
}

// Point counts are given per strand, and the x of each point is its strand's index: {3, 2} gives x
// values 0, 0, 0, 1, 1.
std::shared_ptr<StrandSet> strandsOf(const std::vector<std::size_t>& counts) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < counts.size(); ++i)
        set->addStrand(i + 1, std::vector<Vec3f>(counts[i], Vec3f{float(i), 0, 0}));
    return set;
}

TEST(StageInputs, ReusableOutputNeedsEveryOffset) {
    std::vector<std::size_t> counts(10, 4);
    auto previous = strandsOf(counts);
    // Both sets have 10 strands and 40 points. Only strands 6 to 8 start one point later, at 25,
    // 29 and 33 instead of 24, 28 and 32, so a check of the counts or of the last offset alone
    // would miss the edit.
    counts[5] = 5;  // grown
    counts[8] = 3;  // shrunk: the totals still match
    auto edited = strandsOf(counts);
    ASSERT_EQ(edited->pointCount(), previous->pointCount());
    EXPECT_EQ(reusableOutput(NodeValue{std::shared_ptr<const StrandSet>(previous)}, *edited), nullptr);
    // A copy shares the offsets and is reusable at once.
    const StrandSet copy(*previous);
    EXPECT_EQ(reusableOutput(NodeValue{std::shared_ptr<const StrandSet>(previous)}, copy).get(), previous.get());
}

TEST(StageInputs, AdoptPreviousPositionsMovesOnlyWhatNobodyElseHolds) {
    const struct {
        const char* what;
        bool handedOver;
        bool thirdHolder;
        bool moved;
    } cases[] = {
        {"handed over, alone", true, false, true},
        {"not handed over", false, false, false},
        {"handed over, held elsewhere too", true, true, false},
    };
    for (const auto& c : cases) {
        std::shared_ptr<const StrandSet> previous = strandsOf({3, 2});
        IncrementalInputs incremental;
        // The node value is the second owner of the set, next to the local pointer. That makes the
        // count of 2 at which a move is allowed; the third case raises it to 3.
        incremental.previous = NodeValue{previous};
        incremental.hasPrevious = c.handedOver;
        std::shared_ptr<const StrandSet> third = c.thirdHolder ? previous : nullptr;
        const Vec3f* buffer = previous->positions().data();
        StrandSet target(*strandsOf({3, 2}));
        // Moving the pointer keeps the count as it is, where a copy would add an owner and turn
        // the first case into a copy of the positions.
        std::shared_ptr<const StrandSet> holder = std::move(previous);
        adoptPreviousPositions(target, holder, incremental);
        EXPECT_EQ(target.positions().data() == buffer, c.moved) << c.what;
        // Point 4 is the last point of strand 1, so x is 1 whether the buffer was moved or copied.
        EXPECT_EQ(target.positions()[4].x, 1.0f) << c.what;
    }
}

TEST(StageInputs, StrandsWithPositionsOfSharesEverything) {
    auto a = strandsOf({2, 2});
    auto b = strandsOf({2, 2});
    // Writing to b gives it positions that differ from a's, and the address checks below then show
    // that ids come from a and positions from b without a copy of either.
    b->mutablePositions()[0] = Vec3f{9, 9, 9};
    auto mixed = strandsWithPositionsOf(*a, *b);
    EXPECT_EQ(mixed->ids().data(), a->ids().data());
    EXPECT_EQ(mixed->positions().data(), b->positions().data());
}

}  // namespace
}  // namespace quorvane
