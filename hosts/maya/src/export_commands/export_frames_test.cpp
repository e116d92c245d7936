// The export frame through the Alembic command and directly: the range
// checks, frame counts, the current-frame reuse, render overrides, Esc,
// evaluation errors and the report.

#include "export_fixture.h"
#include "export_frames.h"
#include "node_evaluator.h"
#include "node_scene.h"

#include <maya/MSelectionList.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>

namespace quorvane::maya::testing {
namespace {

MDagPath shapePath(const std::string& name) {
    MSelectionList list;
    list.add(name.c_str());
    MDagPath path;
    list.getDagPath(0, path);
    path.extendToShape();
    return path;
}

struct RangeCase {
    const char* flags;
    const char* error;  // empty: the export succeeds
    int frames;
};

TEST_F(ExportTest, RangeChecksAndFrameCounts) {
    const RangeCase cases[] = {
        {"-step 0", "quorvaneExportAlembic: -step must be positive", 0},
        {"-step -1", "quorvaneExportAlembic: -step must be positive", 0},
        {"-sf 10 -ef 5", "quorvaneExportAlembic: -endFrame is before -startFrame", 0},
        {"-density 1.5", "quorvaneExportAlembic: -density must be between 0 and 1", 0},
        {"-density -0.1", "quorvaneExportAlembic: -density must be between 0 and 1", 0},
        {"-step 0 -sf 10 -ef 5 -density 2", "quorvaneExportAlembic: -step must be positive", 0},
        {"-sf 10 -ef 5 -density 2", "quorvaneExportAlembic: -endFrame is before -startFrame", 0},
        {"-sf 0 -ef 2000000",
         "Quorvane ExportAlembicCmd::doIt: the frame range makes more than 1000000 frames: use a larger step", 0},
        // Each number that is not finite is refused by its own flag, first.
        {"-sf -inf", "quorvaneExportAlembic: -startFrame is a finite number", 0},
        {"-sf nan", "quorvaneExportAlembic: -startFrame is a finite number", 0},
        {"-sf 1 -ef inf", "quorvaneExportAlembic: -endFrame is a finite number", 0},
        {"-ef nan", "quorvaneExportAlembic: -endFrame is a finite number", 0},
        {"-step inf", "quorvaneExportAlembic: -step is a finite number", 0},
        {"-step nan", "quorvaneExportAlembic: -step is a finite number", 0},
        {"-density inf", "quorvaneExportAlembic: -density is a finite number", 0},
        {"-density nan", "quorvaneExportAlembic: -density is a finite number", 0},
        {"-sf 10 -ef 5 -step inf", "quorvaneExportAlembic: -step is a finite number", 0},
        {"-sf 3 -ef 3", "", 1},
        {"-sf 1 -ef 2 -s 0.1", "", 11},
        {"-sf 1 -ef 2 -s 0.3", "", 4},
        {"", "", 1},
    };
    const std::string file = outputPath("range.abc");
    for (const RangeCase& c : cases) {
        mayastandin::clearLogs();
        const MStatus status = run(std::string("quorvaneExportAlembic -f \"") + file + "\" " + c.flags + " groom1");
        if (*c.error) {
            EXPECT_FALSE(status) << c.flags;
            EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.flags;
        } else {
            ASSERT_TRUE(status) << c.flags << ": " << lastError();
            EXPECT_EQ(mayastandin::lastResult(), std::to_string(c.frames)) << c.flags;
            EXPECT_EQ(readAlembicCurves(file, "groom1").size(), static_cast<size_t>(c.frames)) << c.flags;
        }
    }
}

TEST_F(ExportTest, FramesAreStartPlusStepsAndTheTotalCountsEveryStrand) {
    ExportFrameRange range;
    range.startFrame = 1.0;
    range.endFrame = 2.0;
    range.step = 0.3;
    std::vector<double> frames;
    uint64_t handed = 0, total = 0;
    const ExportFrameCallback collect = [&](double frame, const StrandSet& strands,
                                            const std::shared_ptr<const ScalpMesh>& scalp, NodeEvaluator&) {
        frames.push_back(frame);
        handed += strands.strandCount();
        EXPECT_NE(scalp, nullptr);
    };
    ASSERT_TRUE(exportFrames("probe", shapePath("groom1"), range, collect, total, true));
    ASSERT_EQ(frames.size(), 4u);
    const double expected[] = {1.0, 1.3, 1.6, 1.9};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(frames[i], expected[i], 1e-12);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(total, handed);
    EXPECT_TRUE(mayastandin::progressStatuses().size() >= 4u);
    EXPECT_EQ(mayastandin::progressStatuses().back(), "Quorvane: writing frame 4 of 4 (Esc cancels)");
    EXPECT_EQ(mayastandin::openComputations(), 0);
}

TEST_F(ExportTest, TheCurrentFrameShownAtThatDensityIsWrittenWithoutEvaluatingAgain) {
    ASSERT_GT(MPlug(groom.shape, GroomShape::outStrandCount).asInt(), 0) << "the shape shows its groom";
    const uint64_t runs = shape->session().evaluationCount();
    ExportFrameRange range;
    range.startFrame = range.endFrame = 1.0;
    bool evaluated = true;
    size_t count = 0;
    const ExportFrameCallback check = [&](double, const StrandSet& strands, const std::shared_ptr<const ScalpMesh>&,
                                          NodeEvaluator& evaluator) {
        evaluated = evaluator.hasSession();
        count = strands.strandCount();
    };
    uint64_t total = 0;
    ASSERT_TRUE(exportFrames("probe", shapePath("groom1"), range, check, total, true));
    EXPECT_FALSE(evaluated) << "the node was evaluated again";
    EXPECT_EQ(shape->session().evaluationCount(), runs);
    EXPECT_EQ(count, static_cast<size_t>(MPlug(groom.shape, GroomShape::outStrandCount).asInt()));
    EXPECT_TRUE(mayastandin::progressStatuses().empty()) << "one frame shows no progress";

    // Another density, or the reuse not allowed, evaluates.
    range.density = 0.5;
    ASSERT_TRUE(exportFrames("probe", shapePath("groom1"), range, check, total, true));
    EXPECT_TRUE(evaluated);
    range.density = 1.0;
    ASSERT_TRUE(exportFrames("probe", shapePath("groom1"), range, check, total, false));
    EXPECT_TRUE(evaluated);
}

TEST_F(ExportTest, RenderOverridesMultiplyTheDensityAndScaleTheStrands) {
    setNumber(groom.shape, "renderDensity", 0.5);
    setNumber(groom.shape, "renderWidthScale", -1.0);
    setNumber(groom.shape, "renderLengthScale", 0.5);
    std::string error;
    const auto quarter = strandsOnce(groom.shape, 0.25f, &error, nullptr, false, nullptr);
    const auto full = strandsOnce(groom.shape, 1.0f, &error, nullptr, false, nullptr);
    ASSERT_TRUE(quarter && full) << error;
    ASSERT_LT(quarter->strandCount(), full->strandCount());

    const std::string file = outputPath("overrides.abc");
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -ro true -d 0.5 groom1")) << lastError();
    EXPECT_EQ(lastInfo(), "quorvaneExportAlembic: wrote 1 frame(s), " + std::to_string(quarter->strandCount()) +
                              " strands per frame on average, to " + file);
    const StrandSet written = readAlembicCurvesAt(file, 1.0 / 24.0, "groom1");
    ASSERT_EQ(written.strandCount(), quarter->strandCount());
    for (const float width : written.widths()) EXPECT_EQ(width, 0.0f) << "a negative width scale gives zero widths";
    // Half the length about the root: the tip moves halfway to the root.
    const Vec3f* before = quarter->strandPoints(0);
    const Vec3f* after = written.strandPoints(0);
    const size_t last = quarter->strandPointCount(0) - 1;
    EXPECT_NEAR(after[last].y - after[0].y, 0.5f * (before[last].y - before[0].y), 1e-5);

    // Without -ro the node's render settings play no part.
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -d 0.25 groom1"));
    EXPECT_EQ(readAlembicCurvesAt(file, 1.0 / 24.0, "groom1").strandCount(), quarter->strandCount());
    setNumber(groom.shape, "renderDensity", 3.0);
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + file + "\" -ro true groom1"));
    EXPECT_EQ(readAlembicCurvesAt(file, 1.0 / 24.0, "groom1").strandCount(), full->strandCount())
        << "a render density above 1 counts as 1";
}

TEST_F(ExportTest, EscBeforeTheFourthOfTenFramesCancelsAfterThree) {
    mayastandin::setInterruptAt(4);
    const std::string file = outputPath("esc.abc");
    EXPECT_FALSE(run("quorvaneExportAlembic -f \"" + file + "\" -sf 1 -ef 10 groom1"));
    EXPECT_EQ(errors(), std::vector<std::string>{"quorvaneExportAlembic: cancelled (Esc) after 3 of 10 frames"});
    EXPECT_EQ(mayastandin::progressStatuses().back(), "Quorvane: writing frame 4 of 10 (Esc cancels)");
    EXPECT_EQ(mayastandin::openComputations(), 0);
    EXPECT_EQ(readAlembicCurves(file, "groom1").size(), 3u) << "the frames written stay";
}

TEST_F(ExportTest, AnEvaluationErrorNamesTheFrame) {
    setText(groom.shape, "graph", "{\"nodes\": [{\"type\": \"NoSuchOperator\", \"name\": \"a\"}], \"output\": \"a\"}");
    EXPECT_FALSE(run("quorvaneExportAlembic -f \"" + outputPath("bad.abc") + "\" -sf 2 -ef 3 groom1"));
    // The shape shows the same failure as its own.
    EXPECT_EQ(lastError(), "quorvaneExportAlembic: frame 2: unknown operator type 'NoSuchOperator'");
}

TEST(ExportReport, TheAverageIsAWholeNumber) {
    mayastandin::reset();
    reportExport("quorvaneExportUsd", 10, 12345, "/tmp/a.usda");
    EXPECT_EQ(mayastandin::messagesOf("info"),
              std::vector<std::string>{
                  "quorvaneExportUsd: wrote 10 frame(s), 1234 strands per frame on average, to /tmp/a.usda"});
    mayastandin::reset();
}

TEST(ExportContext, TheCurrentFrameIsTheNormalContext) {
    mayastandin::reset();
    MAnimControl::setCurrentTime(MTime(5.0, MTime::uiUnit()));
    EXPECT_TRUE(contextAtFrame(5.0, MTime::uiUnit()).isNormal());
    const MDGContext other = contextAtFrame(6.5, MTime::uiUnit());
    EXPECT_FALSE(other.isNormal());
    EXPECT_DOUBLE_EQ(other.getTime().as(MTime::uiUnit()), 6.5);
    mayastandin::reset();
}

}  // namespace
}  // namespace quorvane::maya::testing
