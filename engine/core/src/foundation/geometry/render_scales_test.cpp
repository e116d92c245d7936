/*
 * Checks that applyRenderScales returns a new strand set when a scale changes the strands and the
 * very same pointer when nothing changes, with its input left as it was. The tests start from the
 * same small set and compare positions, widths or pointers.
 */
#include <quorvane/foundation/render_scales.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace quorvane {
namespace {

// Four points in all; the second strand is nothing but its root, so no length scale can move it.
std::shared_ptr<const StrandSet> twoStrands() {
    auto strands = std::make_shared<StrandSet>();
    strands->addStrand(1, {Vec3f(1, 0, 0), Vec3f(1, 2, 0), Vec3f(1, 4, 2)}, {0.2f, 0.1f, 0.05f});
    strands->addStrand(2, {Vec3f(5, 5, 5)}, {0.4f});
    return strands;
}

TEST(ExportFrame, LengthScaleScalesAboutTheRoot) {
    const auto given = twoStrands();
    const std::vector<Vec3f> before = given->positions();
    ExportRenderSettings render;
    render.lengthScale = 0.5f;
    const auto scaled = applyRenderScales(given, render);
    ASSERT_NE(scaled, given);
    // A point becomes root + (point - root) * 0.5: (1, 4, 2) on the root (1, 0, 0) gives (1, 2,
    // 1). These values are exact in a float, hence the exact comparisons.
    const std::vector<Vec3f> expected = {Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(1, 2, 1), Vec3f(5, 5, 5)};
    ASSERT_EQ(scaled->positions().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scaled->positions()[i].x, expected[i].x) << i;
        EXPECT_EQ(scaled->positions()[i].y, expected[i].y) << i;
        EXPECT_EQ(scaled->positions()[i].z, expected[i].z) << i;
    }
    EXPECT_EQ(scaled->widths(), given->widths());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(given->positions()[i].y, before[i].y);
}

TEST(ExportFrame, WidthScales) {
    const auto given = twoStrands();
    ExportRenderSettings render;
    // A negative scale counts as 0.
    render.widthScale = -2.0f;
    const auto zero = applyRenderScales(given, render);
    EXPECT_EQ(zero->widths(), std::vector<float>(4, 0.0f));
    EXPECT_EQ(given->widths(), (std::vector<float>{0.2f, 0.1f, 0.05f, 0.4f}));

    render.widthScale = 2.0f;
    EXPECT_EQ(applyRenderScales(given, render)->widths(), (std::vector<float>{0.4f, 0.2f, 0.1f, 0.8f}));
}

TEST(ExportFrame, UnitOrNonFiniteScalesReturnTheSameSet) {
    const auto given = twoStrands();
    ExportRenderSettings render;
    EXPECT_EQ(applyRenderScales(given, render), given);
    render.widthScale = std::numeric_limits<float>::infinity();
    render.lengthScale = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(applyRenderScales(given, render), given);
    // Finite again, so that the empty set comes back because it is empty and not because both
    // scales are ignored.
    render.widthScale = 0.5f;
    const auto empty = std::make_shared<const StrandSet>();
    EXPECT_EQ(applyRenderScales(empty, render), empty);
    EXPECT_EQ(applyRenderScales(nullptr, render), nullptr);
}

}  // namespace
}  // namespace quorvane
