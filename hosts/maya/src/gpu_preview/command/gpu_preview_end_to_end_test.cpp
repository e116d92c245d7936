// The patch groom on a shape drawn on OpenGL: a drag of the width node's
// width through quorvaneGpuPreview, run into the viewport's buffers, holds
// the evaluation's points and the console's widths for that width; the check
// against the CPU agrees, also with Interpolate keeping clearance from its
// scalp input.

#include "console_evaluation.h"
#include "gpu_preview_cmd.h"
#include "gpu_preview_fixture.h"

#include <maya/MFnPlugin.h>

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvane::maya::testing {
namespace {

// Like the command tests, but with helpers to change the patch's graph, so that a width stored in
// the graph can be compared with the same width dragged.
class GpuPreviewEndToEnd : public GpuPreviewTest {
protected:
    void SetUp() override {
        GpuPreviewTest::SetUp();
        registerCommand<GpuPreviewCmd>();
    }
    static std::string answer(const std::string& command) {
        const MStatus status = mayastandin::runCommand(command);
        EXPECT_TRUE(status) << command;
        return mayastandin::lastResult();
    }
    // Edits a copy, so the patch's own document stays as it was for later calls. Only the node
    // called "width" is changed.
    nlohmann::json graphWith(double width, bool scalpToInterpolate) const {
        nlohmann::json graph = patch.document.at("graph");
        for (auto& node : graph["nodes"])
            if (node["name"] == "width") node["params"]["width"] = width;
        // The extra connection is the whole difference between the plain check and the clearance
        // check.
        if (scalpToInterpolate)
            graph["connections"].push_back({{"from", "scalp"}, {"input", "scalp"}, {"to", "interpolate"}});
        return graph;
    }
};

// Length of the bounding box's diagonal, the scale for the tolerances: a box of 3 by 4 by 0 gives
// 5. Needs at least one point, as at(0) throws on an empty set.
double diagonalOf(const StrandSet& strands) {
    Vec3f lo = strands.positions().at(0), hi = lo;
    for (const Vec3f& p : strands.positions()) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    return (hi - lo).length();
}

// The check's answer, printed for the record and held to the diagonal.
void expectCheckAgrees(const std::string& text, double diagonal, const char* label) {
    const nlohmann::json check = nlohmann::json::parse(text);
    // An answer with "why" means that no comparison took place. The assertion leaves only this
    // helper; the calling test goes on.
    ASSERT_FALSE(check.contains("why")) << text;
    // Pins the stages as well: a plan that ran fewer of them could agree with the CPU without
    // testing much.
    EXPECT_EQ(check.at("stages"), "interpolate length width");
    const double positions = check.at("positions").at("max").get<double>();
    const double widths = check.at("widths").at("max").get<double>();
    std::printf(
        "[ %s ] positions max %.3g mean %.3g, widths max %.3g, normals max %.3g mean %.3g, tangents max %.3g "
        "mean %.3g (diagonal %.4g)\n",
        label, positions, check.at("positions").at("mean").get<double>(), widths,
        check.at("normals").at("max").get<double>(), check.at("normals").at("mean").get<double>(),
        check.at("tangents").at("max").get<double>(), check.at("tangents").at("mean").get<double>(), diagonal);
    // Positions and widths are held to a hundred-thousandth of the diagonal, 0.0002 for a diagonal
    // of 20. For normals and tangents the gaps are only printed, and the test asks just that some
    // were compared.
    EXPECT_LE(positions, 1e-5 * diagonal) << label;
    EXPECT_LE(widths, 1e-5 * diagonal) << label;
    EXPECT_GT(check.at("normals").at("count").get<uint64_t>(), 0u);
    EXPECT_GT(check.at("tangents").at("count").get<uint64_t>(), 0u);
}

#ifdef QUORVANE_CLI_PATH
// Uses two references: positions come from the shape's own evaluation, as a width drag does not
// move points, and widths from a console evaluation of a graph that has the dragged width stored.
TEST_F(GpuPreviewEndToEnd, AWidthDragLandsInTheViewportsBuffers) {
    QV_NEED_GL();
    makePreview();
    const uint32_t points = shownPoints();
    ASSERT_GT(points, 0u);
    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.014 groom1"), "1");
    const DragEntry* entry = dragEntryFor(shape, false);
    ASSERT_NE(entry, nullptr);
    ViewportLines l = lines(points);
    PreviewBuffers out;
    ASSERT_TRUE(preview->evaluateLinesLive(*shape, entry->dragged, l, out)) << preview->whyLines;

    // A copy, taken before the graph text changes below, so it belongs to the same state as the
    // buffers just filled.
    const StrandSet evaluated = *shape->frameStrands();
    // The drag never wrote to the graph, so the same 0.014 is stored now for the console to
    // evaluate.
    setText(patch.nodes.shape, "graph", graphWith(0.014, false).dump());
    const StrandSet console = consoleEvaluationOfNode(patch.nodes.shape, "gpu_preview_width");
    ASSERT_EQ(console.pointCount(), points);
    const std::vector<float> positions = mayastandin::vertexBufferFloats(*l.positions);
    const std::vector<float> uvWidths = mayastandin::vertexBufferFloats(*l.widths);
    ASSERT_EQ(positions.size(), points * 3u);
    // Two floats per point; the width is the second of each pair, hence the index i * 2 + 1 below.
    ASSERT_EQ(uvWidths.size(), points * 2u);
    double pointGap = 0.0, widthGap = 0.0;
    for (uint32_t i = 0; i < points; ++i) {
        const Vec3f& p = evaluated.positions()[i];
        // The gap is absolute for coordinates below 1 and relative above. An error of 1e-6 counts
        // as 1e-6 at 0.02 but as 2e-8 at 50, so points near zero do not blow it up.
        for (int k = 0; k < 3; ++k)
            pointGap = std::max(pointGap, std::fabs(double(positions[i * 3 + k]) - (&p.x)[k]) /
                                              std::max(1.0, std::fabs(double((&p.x)[k]))));
        const double w = console.widths()[i];
        // Purely relative; the tiny floor only keeps a width of zero from dividing by zero.
        widthGap = std::max(widthGap, std::fabs(double(uvWidths[i * 2 + 1]) - w) / std::max(w, 1e-12));
    }
    std::printf("[ drag ] %u points: positions relative gap %.3g, widths relative gap %.3g\n", points, pointGap,
                widthGap);
    EXPECT_LE(pointGap, 1e-5);
    EXPECT_LE(widthGap, 1e-5);
}
#endif

TEST_F(GpuPreviewEndToEnd, TheCheckAgreesWithTheCpu) {
    QV_NEED_GL();
    makePreview();
    shownPoints();
    const double diagonal = diagonalOf(*shape->frameStrands());
    expectCheckAgrees(answer("quorvaneGpuPreview -check -from \"*\" groom1"), diagonal, "check");
    // The frames compared are real ones: unit normals read back from the GPU.
    std::vector<Vec3f> normals, tangents;
    // Two sets of zero vectors would agree with each other as well, so one normal and one tangent
    // from the middle are tested for unit length.
    preview->engine->readFrames(&normals, &tangents, nullptr);
    ASSERT_FALSE(normals.empty());
    EXPECT_NEAR(normals[normals.size() / 2].length(), 1.0, 1e-4);
    EXPECT_NEAR(tangents[tangents.size() / 2].length(), 1.0, 1e-4);
    // Kept for the printed line at the end; no expectation rests on it.
    const uint64_t walkedBefore = preview->engine->walkGuides();
    // Interpolate's scalp input connected: it keeps clearance, on GL too.
    setText(patch.nodes.shape, "graph", graphWith(0.007, true).dump());
    // Called again after the graph change and before the second check, so that the check does not
    // work on the strands of the old graph.
    shownPoints();
    expectCheckAgrees(answer("quorvaneGpuPreview -check -from \"*\" groom1"), diagonal, "clearance");
    std::printf("[ clearance ] guides walked %llu (before %llu)\n",
                static_cast<unsigned long long>(preview->engine->walkGuides()),
                static_cast<unsigned long long>(walkedBefore));
}

}  // namespace
}  // namespace quorvane::maya::testing
