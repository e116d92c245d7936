/*
 * Checks how a missing strands input is reported and when an old output can be used again. Strand
 * sets are built in memory with all points at the origin, since only counts and object identity
 * matter here. Errors are compared by their whole text, so a change of wording in requireStrands
 * has to be matched here.
 */
#include <quorvane/graph_error.h>
#include <quorvane/guide.h>
#include <quorvane/stage_inputs.h>
#include <quorvane/strand_set.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so a missing error fails the text comparison.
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
    // An empty value in slot 0 gives the same message as an empty input list.
    EXPECT_EQ(errorOf([&] { requireStrands({NodeValue{}}, "Length"); }), "Length: strands input not connected");
    // Guides on a strands input read as nothing connected.
    EXPECT_EQ(errorOf([&] { requireStrands(inputs, 1, "Blend"); }), "Blend: input 1 is not connected");
    EXPECT_EQ(errorOf([&] { requireStrands(inputs, 12, "Blend"); }), "Blend: input 12 is not connected");
}

TEST(StageInputs, ReusableOutputNeedsTheSameCounts) {
    auto previous = strands(2, 3);
    const NodeValue value{previous};
    EXPECT_EQ(reusableOutput(value, *strands(2, 3)).get(), previous.get());
    // 3 x 2 and 2 x 3 both make 6 points, so the strand count has to be compared as well.
    EXPECT_EQ(reusableOutput(value, *strands(3, 2)), nullptr);  // same points, other strands
    EXPECT_EQ(reusableOutput(value, *strands(2, 4)), nullptr);
    EXPECT_EQ(reusableOutput(NodeValue{}, *strands(2, 3)), nullptr);
}

}  // namespace
}  // namespace quorvane
