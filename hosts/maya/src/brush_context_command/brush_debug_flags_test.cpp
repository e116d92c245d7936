// The brush context command's debug flags on the patch groom: picks, hovers,
// selection painting and strokes from port pixels, with their step reports.

#include "brush_context_cmd_fixture.h"
#include "node_scene.h"
#include "step_report.h"

#include <maya/MGlobal.h>
#include <maya/MRenderer.h>
#include <maya/MSelectionList.h>

#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#if QUORVANE_MAYA_GL
#include "gl_platform.h"
#endif

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// Gives each test a clock that moves only when read, which makes the reported times exact, and
// starts with the GPU sync switch off. Both are process-wide, so TearDown clears them again.
class BrushDebugTest : public BrushContextCmdTest {
protected:
    void SetUp() override {
        // The base fixture makes the context first; the clock is replaced only after that.
        BrushContextCmdTest::SetUp();
        // A value inherited from the shell would add GPU waits and change the reported times.
        unsetenv("QUORVANE_DEBUG_STROKE_SYNC");
        // Every clock read moves 1 ms on, so each span is a whole count of reads.
        setStepClock([this] { return now += 1.0; });
    }
    void TearDown() override {
        // The clock lambda captures this fixture, so it has to go before the fixture is destroyed.
        setStepClock({});
        unsetenv("QUORVANE_DEBUG_STROKE_SYNC");
        BrushContextCmdTest::TearDown();
    }
    // "x y" pairs from guide tip `first` along +x, `count` pairs 8 pixels apart.
    std::string pairsAcross(size_t guide, int count) const {
        // Each pair begins with a space, so the result can follow a word such as "draw" directly.
        // For a tip at 100 50 and a count of 3 it is " 100 50 108 50 116 50".
        const auto [x, y] = tipAt(guide);
        std::string words;
        for (int i = 0; i < count; ++i) words += " " + std::to_string(x + 8 * i) + " " + std::to_string(y);
        return words;
    }
    // The MEL texts the stand-in ran that begin with `word`.
    static std::vector<std::string> ranOnIdle(const std::string& word) {
        std::vector<std::string> out;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        for (const std::string& text : mayastandin::melLog())
            if (text.rfind(word, 0) == 0) out.push_back(text);
        return out;
    }
    // The query answers text; a parse error here throws and fails the test.
    static nlohmann::json draws() { return nlohmann::json::parse(query("-debugStrokeDraws")); }

    double now = 0.0;
};

// Covers one number, three numbers and words that are no numbers. Both flags share parsePixel, but
// each message has to name its own flag.
TEST_F(BrushDebugTest, PicksAndHoversTakeTwoNumbers) {
    for (const auto& [flag, text] : {std::pair{"-debugPick", "5"}, std::pair{"-debugHover", "5"},
                                     std::pair{"-debugPick", "5 5 5"}, std::pair{"-debugHover", "a b"}}) {
        mayastandin::clearLogs();
        EXPECT_FALSE(edit(std::string(flag) + " \"" + text + "\"")) << flag << " " << text;
        EXPECT_EQ(lastError(), std::string("quorvaneBrushCtx: ") + flag + " takes \"x y\"");
    }
    mayastandin::clearLogs();
    // The bad word comes after a valid pair, and the whole text is refused.
    EXPECT_FALSE(edit("-debugStroke \"draw 1 2 3 x\""));
    EXPECT_EQ(lastError(), "quorvaneBrushCtx: -debugStroke takes numbers, not 'x'");
}

// Pixels far past the range of a short land on the port's edge: nothing
// under them.
TEST_F(BrushDebugTest, PixelsFarOffThePortFindNothing) {
    ASSERT_TRUE(edit("-debugPick \"1e9 -1e9\""));
    EXPECT_EQ(mayastandin::lastResult(), "-2");
    ASSERT_TRUE(edit("-debugHover \"-1e9 1e9\""));
    EXPECT_EQ(mayastandin::lastResult(), "0");
}

TEST_F(BrushDebugTest, APickOnAGuideSolosItsGroupInTheView) {
    const auto [x, y] = tipAt(0);
    // Empties the idle queue first, so that what is found in it later was put there by the pick.
    mayastandin::runIdle();
    ASSERT_TRUE(edit("-debugPick \"" + std::to_string(x) + " " + std::to_string(y) + "\""));
    // The answer is the picked level, and 0 is a valid one. Only -2 means that nothing was hit.
    EXPECT_EQ(mayastandin::lastResult(), "0");
    EXPECT_EQ(context->settings().brush.group, "primary");
    EXPECT_TRUE(MToolsInfo::isDirty(*context));
    ASSERT_TRUE(mayastandin::idleQueueLength() > 0u);
    mayastandin::runIdle();
    EXPECT_EQ(ranOnIdle("inViewMessage"),
              std::vector<std::string>{"inViewMessage -fade -pos topCenter -amg \"Quorvane: solo, group primary\""});

    mayastandin::clearLogs();
    // A pick that hits nothing must queue no message either.
    ASSERT_TRUE(edit("-debugPick \"3 3\""));
    EXPECT_EQ(mayastandin::lastResult(), "-2");
    mayastandin::runIdle();
    EXPECT_TRUE(ranOnIdle("inViewMessage").empty());
}

TEST_F(BrushDebugTest, TheSoloMessageEscapesTheGroupName) {
    // Renames the group inside the JSON to one with a quote and a backslash. The replaced piece is
    // 9 characters long, its quotes included, and the new text does not contain it, so the search
    // moves on and ends.
    std::string data = guideData();
    for (size_t at = data.find("\"primary\""); at != std::string::npos; at = data.find("\"primary\"", at + 1))
        data.replace(at, 9, "\"pri\\\"m\\\\ary\"");
    setGuideData(data);
    // Still one group: the new name is valid JSON and was replaced everywhere it is used.
    ASSERT_EQ(GuideHierarchy::fromJson(guideData()).groups.size(), 1u);
    const auto [x, y] = tipAt(0);
    ASSERT_TRUE(edit("-debugPick \"" + std::to_string(x) + " " + std::to_string(y) + "\""));
    // The setting holds the plain name with one quote and one backslash. The message below needs
    // both escaped again, because it is a string inside a MEL command.
    EXPECT_EQ(context->settings().brush.group, "pri\"m\\ary");
    mayastandin::runIdle();
    EXPECT_EQ(
        ranOnIdle("inViewMessage"),
        std::vector<std::string>{"inViewMessage -fade -pos topCenter -amg \"Quorvane: solo, group pri\\\"m\\\\ary\""});
}

// The exact number of outlines depends on the brush and the guides, so the test asks only for some
// on a tip and none in the empty corner.
TEST_F(BrushDebugTest, AHoverCountsTheOutlines) {
    const auto [x, y] = tipAt(4);
    ASSERT_TRUE(edit("-debugHover \"" + std::to_string(x) + " " + std::to_string(y) + "\""));
    EXPECT_GT(std::stoi(mayastandin::lastResult()), 0);
    ASSERT_TRUE(edit("-debugHover \"2 2\""));
    EXPECT_EQ(mayastandin::lastResult(), "0");
}

TEST_F(BrushDebugTest, ASelectionStrokeAnswersTheNewSelectionsSize) {
    // A selection stroke over empty space is no failure: the command succeeds and answers the size
    // of the selection, here 0.
    ASSERT_TRUE(edit("-debugStroke \"select 5 5 40 40\""));
    EXPECT_EQ(mayastandin::lastResult(), "0");
    const size_t before = mayastandin::undoDepth();
    ASSERT_TRUE(edit("-debugStroke \"select" + pairsAcross(0, 4) + "\""));
    const std::string count = mayastandin::lastResult();
    EXPECT_GT(std::stoi(count), 0);
    const std::string listed = selection();
    // The names are separated by single spaces, so their number is the spaces plus one: two spaces
    // mean three names. An empty list is handled apart, since it would count as one.
    EXPECT_EQ(std::to_string(listed.empty() ? 0 : std::count(listed.begin(), listed.end(), ' ') + 1), count);
    EXPECT_EQ(mayastandin::undoDepth(), before + 1) << "the painted selection is one undo step";
    EXPECT_TRUE(query("-debugStrokeTimes").empty()) << "selection painting reports no steps";
}

TEST_F(BrushDebugTest, ADrawnCtrlStrokeReportsEveryStep) {
    // The depth is compared afterwards because the whole stroke, however many pairs it has, must
    // be one undo step.
    const size_t before = mayastandin::undoDepth();
    ASSERT_TRUE(edit("-debugStroke \"draw ctrl" + pairsAcross(4, 5) + "\"")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), "1");
    EXPECT_EQ(mayastandin::undoDepth(), before + 1);
    EXPECT_NE(dynamic_cast<BrushStrokeCmd*>(mayastandin::lastUndoCommand()), nullptr);
    // The tool must not be left in a stroke, or the next pointer event would find it busy.
    EXPECT_FALSE(context->brushTool().stroking());

    const nlohmann::json reports = draws();
    ASSERT_EQ(reports.size(), 6u) << "one per pair and one at the end";
    for (const nlohmann::json& report : reports) {
        for (const char* key : {"computeMs", "changedStrands", "cpuMs", "gpuWaitMs", "draw", "stats", "pending"})
            EXPECT_TRUE(report.contains(key)) << key;
        EXPECT_TRUE(report["draw"].is_object());
        EXPECT_TRUE(report["stats"].is_object());
        // Without the sync switch the GPU wait is only the clock read between.
        EXPECT_DOUBLE_EQ(report["gpuWaitMs"].get<double>(), 1.0);
    }
    const std::string times = query("-debugStrokeTimes");
    // Six times are joined by five single spaces; a double space would mean an empty entry.
    EXPECT_EQ(std::count(times.begin(), times.end(), ' '), 5);
    EXPECT_EQ(times.find("  "), std::string::npos);
}

TEST_F(BrushDebugTest, UndrawnAndEmptyStrokes) {
    // Three pairs give four reports. They are there so that the undrawn stroke after them has
    // something to clear.
    ASSERT_TRUE(edit("-debugStroke \"draw" + pairsAcross(4, 3) + "\""));
    ASSERT_EQ(draws().size(), 4u);
    ASSERT_TRUE(edit("-debugStroke \"" + pairsAcross(4, 3) + "\""));
    EXPECT_EQ(mayastandin::lastResult(), "1");
    EXPECT_EQ(draws().size(), 0u) << "only drawn strokes report";
    ASSERT_TRUE(edit("-debugStroke \"draw\""));
    // No pair means no start, so the answer is 0 and the times stay empty.
    EXPECT_EQ(mayastandin::lastResult(), "0");
    EXPECT_EQ(query("-debugStrokeTimes"), "");
    ASSERT_TRUE(edit("-debugStroke \"draw 3 3 6 3\""));
    EXPECT_EQ(mayastandin::lastResult(), "0") << "nothing under the brush";
}

TEST_F(BrushDebugTest, NoGroomOrALockedOneChangesNothing) {
    // On a locked groom the stroke does not start, so the command succeeds with 0 and the reason
    // appears as a warning, not as an error.
    plugOf(groom.shape, "locked").setBool(true);
    ASSERT_TRUE(edit("-debugStroke \"draw" + pairsAcross(4, 3) + "\""));
    EXPECT_EQ(mayastandin::lastResult(), "0");
    EXPECT_FALSE(mayastandin::messagesOf("warning").empty()) << "the host says why";
    EXPECT_FALSE(context->brushTool().stroking());
    plugOf(groom.shape, "locked").setBool(false);

    // With nothing selected the host has no groom. The selection and the stroke paths each have
    // their own early return for this, so both are tried.
    MGlobal::setActiveSelectionList(MSelectionList());
    for (const char* words : {"select 5 5 40 40", "draw 5 5 40 40"}) {
        ASSERT_TRUE(edit(std::string("-debugStroke \"") + words + "\""));
        EXPECT_EQ(mayastandin::lastResult(), "0") << words;
    }
    ASSERT_TRUE(edit("-debugPick \"5 5\""));
    EXPECT_EQ(mayastandin::lastResult(), "-2");
}

TEST_F(BrushDebugTest, ShiftSmoothsForTheStrokeOnly) {
    // A shape brush keeps its mode under shift and only turns on smooth_sections, so both the mode
    // and the switch are checked afterwards.
    ASSERT_TRUE(edit("-mode shape"));
    ASSERT_TRUE(edit("-debugStroke \"shift" + pairsAcross(4, 3) + "\""));
    EXPECT_EQ(context->settings().brushModeName(), "shape");
    EXPECT_FALSE(context->settings().brush.smooth_sections);
    // Any other brush has its mode replaced by Smooth during the stroke, so here the mode itself
    // must come back.
    ASSERT_TRUE(edit("-mode paint -paintKind vertices -attribute density"));
    ASSERT_TRUE(edit("-debugStroke \"shift" + pairsAcross(4, 3) + "\""));
    EXPECT_EQ(context->settings().brushModeName(), "paint");
}

#if QUORVANE_MAYA_GL
// The viewport's GPU wait on a stand-in context whose glFinish takes 7 ms
// of the test's clock.
double* finishClock = nullptr;
int finishes = 0;
// Moves the test's clock by hand, so that the wait has a known length without any real GPU work.
void timedFinish() {
    ++finishes;
    *finishClock += 7.0;
}
// Only glFinish resolves; every other name gives null.
gl::GlProc stagedLookup(const char* name) {
    return std::string(name) == "glFinish" ? reinterpret_cast<gl::GlProc>(&timedFinish) : nullptr;
}
// Only the address is used: it makes the context query answer a non-null current context.
int stagedContext = 0;
void* stagedCurrent() { return &stagedContext; }

TEST_F(BrushDebugTest, TheSyncSwitchWaitsForTheGpuInEveryReport) {
    finishClock = &now;
    finishes = 0;
    gl::setProcLookup(&stagedLookup);
    gl::setContextQuery(&stagedCurrent);
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    // Set after SetUp, which clears the variable; debugStroke reads the switch anew for each
    // stroke.
    setenv("QUORVANE_DEBUG_STROKE_SYNC", "1", 1);
    ASSERT_TRUE(edit("-debugStroke \"draw" + pairsAcross(4, 3) + "\""));
    // The hooks are removed before the checks, because a failing ASSERT leaves the test at once
    // and would keep them installed for later tests.
    gl::setProcLookup(nullptr);
    gl::setContextQuery(nullptr);
    // Three pairs make four reports, and each report waits exactly once.
    EXPECT_EQ(finishes, 4);
    const nlohmann::json reports = draws();
    ASSERT_EQ(reports.size(), 4u);
    // 7 ms for glFinish and 1 ms for the clock read that closes the span make 8.
    for (const nlohmann::json& report : reports) EXPECT_DOUBLE_EQ(report["gpuWaitMs"].get<double>(), 8.0);
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
