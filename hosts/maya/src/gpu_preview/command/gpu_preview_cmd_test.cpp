// quorvaneGpuPreview: the shape lookup, the fixed order of its actions, the
// drag protocol with its generations, and the reports it hands on.

#include "gpu_preview_cmd.h"
#include "gpu_preview_fixture.h"
#include "line_frames_holder.h"

#include <maya/MFnPlugin.h>

#include <quorvane/session/groom_session.h>

#include <variant>

namespace quorvane::maya::testing {
namespace {

// Registers the command on top of the shared fixture and clears the logs, so that messages from
// the set-up do not count. The tests run commands as text and compare the results as text, where a
// boolean reads "0" or "1".
class GpuPreviewCommand : public GpuPreviewTest {
protected:
    void SetUp() override {
        GpuPreviewTest::SetUp();
        registerCommand<GpuPreviewCmd>();
        mayastandin::clearLogs();
    }
    // Expects success even where the answer is "0": a refused drag is a result, not an error.
    static std::string answer(const std::string& command) {
        const MStatus status = mayastandin::runCommand(command);
        EXPECT_TRUE(status) << command << ": " << status.errorString().asChar();
        return mayastandin::lastResult();
    }
    // Clears the logs after reading them, so that each refusal sees only its own message.
    static std::string refusal(const std::string& command) {
        EXPECT_FALSE(mayastandin::runCommand(command)) << command;
        const auto errors = mayastandin::messagesOf("error");
        mayastandin::clearLogs();
        return errors.empty() ? "" : errors.back();
    }
    // A running total, so tests compare it with a value taken before the command.
    static int refreshes() { return mayastandin::refreshCounts().scheduledAll; }
};

// No name and an unknown name share one message, while a name that exists but is no groom is named
// in its own.
TEST_F(GpuPreviewCommand, TheShapeMustBeNamedAndBeAGroom) {
    EXPECT_EQ(refusal("quorvaneGpuPreview -stats"), "quorvaneGpuPreview: name a quorvaneShape");
    EXPECT_EQ(refusal("quorvaneGpuPreview -stats nothingHere"), "quorvaneGpuPreview: name a quorvaneShape");
    const std::string mesh = MFnDependencyNode(patch.nodes.scalpTransform).name().asChar();
    EXPECT_EQ(refusal("quorvaneGpuPreview -stats " + mesh), "quorvaneGpuPreview: " + mesh + " is not a quorvaneShape");
    // The shape is found here; it is the missing -param that leads to the usage message.
    EXPECT_EQ(refusal("quorvaneGpuPreview -node width groom1"),
              "quorvaneGpuPreview: -node, -param and -value (or -ramp, -vector), or -end, -stats, -check, -sync");
    // The transform stands for its shape.
    EXPECT_EQ(answer("quorvaneGpuPreview -stats groom1"), "{}");
    EXPECT_EQ(answer("quorvaneGpuPreview -check groom1Shape"), "{\"why\": \"not drawn\"}");
    // The line-frames check is the viewport's, handed on.
    EXPECT_EQ(answer("quorvaneGpuPreview -checkFrames -check groom1"), "{\"why\":\"not drawn\"}");
}

// Each call with two action flags shows which one wins. The global ones come before the shape
// lookup, so most calls here name no shape.
TEST_F(GpuPreviewCommand, TheFirstFlagInOrderDecides) {
    EXPECT_EQ(answer("quorvaneGpuPreview -enable false -isEnabled"), "0");
    EXPECT_FALSE(gpuPreviewEnabled());
    // Still "0" from the switch-off above; had -drawApi won, the answer would be a name.
    EXPECT_EQ(answer("quorvaneGpuPreview -isEnabled -drawApi"), "0");
    EXPECT_EQ(answer("quorvaneGpuPreview -enable true groom1"), "1");
    EXPECT_EQ(answer("quorvaneGpuPreview -drawApi -sync"), "OpenGLCoreProfile");
    // No context is current: nothing to wait for or finish.
    EXPECT_EQ(answer("quorvaneGpuPreview -kernels -wait"), "0");
    EXPECT_EQ(answer("quorvaneGpuPreview -sync"), "0");
    // Off OpenGL there are no kernels to build, so -kernels answers true at once, with or without
    // -wait. -sync has no device to wait for and stays false.
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    EXPECT_EQ(answer("quorvaneGpuPreview -kernels"), "1");
    EXPECT_EQ(answer("quorvaneGpuPreview -kernels -wait"), "1");
    EXPECT_EQ(answer("quorvaneGpuPreview -drawApi"), "DirectX11");
    EXPECT_EQ(answer("quorvaneGpuPreview -sync"), "0");
}

TEST_F(GpuPreviewCommand, FramesAsTheyAreRefreshNothing) {
    // Sets a known start, so that "-frames true" below is no change. The switch is put back at the
    // end because it outlives the test.
    setGpuFramesEnabled(true);
    const int before = refreshes();
    EXPECT_EQ(answer("quorvaneGpuPreview -frames true"), "1");
    EXPECT_EQ(refreshes(), before);
    EXPECT_EQ(answer("quorvaneGpuPreview -frames false"), "0");
    EXPECT_FALSE(gpuFramesEnabled());
    EXPECT_EQ(refreshes(), before + 1);
    setGpuFramesEnabled(true);
}

TEST_F(GpuPreviewCommand, DisablingDropsEveryDragRaisingItsGenerationOnce) {
    GroomShape* a = shape;
    // Made-up addresses are enough, because disabling uses the shapes as map keys only. They are
    // cleared from the registry at the end, before anything could take them for real shapes.
    auto* b = reinterpret_cast<GroomShape*>(uintptr_t(1));
    auto* idle = reinterpret_cast<GroomShape*>(uintptr_t(2));
    dragEntryFor(a, true)->dragged["width"]["width"] = 0.01;
    dragEntryFor(a, false)->generation = 4;
    dragEntryFor(b, true)->dragged["length"]["fraction"] = 0.5;
    dragEntryFor(idle, true)->generation = 9;
    EXPECT_EQ(answer("quorvaneGpuPreview -enable false"), "0");
    // Entries with values go up by one, 4 to 5 and 0 to 1. The idle entry had nothing to drop and
    // stays at 9.
    EXPECT_EQ(dragEntryFor(a, false)->generation, 5u);
    EXPECT_EQ(dragEntryFor(b, false)->generation, 1u);
    EXPECT_EQ(dragEntryFor(idle, false)->generation, 9u);
    EXPECT_TRUE(dragEntryFor(a, false)->dragged.empty());
    EXPECT_TRUE(dragEntryFor(b, false)->dragged.empty());
    dragRegistry().clear();
}

TEST_F(GpuPreviewCommand, ADragWithoutAPreviewOrSwitchAnswersFalse) {
    // Run once without a preview and once with a preview but the switch off. Both return before an
    // entry is created, hence the null checks.
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.01 groom1"), "0");
    EXPECT_EQ(dragEntryFor(shape, false), nullptr);
    makePreview();
    setGpuPreviewEnabled(false);
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.01 groom1"), "0");
    EXPECT_EQ(dragEntryFor(shape, false), nullptr);
    // Ending a drag that never started refreshes nothing.
    const int before = refreshes();
    EXPECT_EQ(answer("quorvaneGpuPreview -endDrag groom1"), "");
    EXPECT_EQ(refreshes(), before);
}

// Follows one entry through the generations: 1 and 2 for accepted values, 3 for a refusal, 4
// accepted, 5 for a bad ramp, 6 accepted, 7 for the end of the drag.
TEST_F(GpuPreviewCommand, TheDragProtocol) {
    QV_NEED_GL();
    makePreview();
    shownPoints();
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.01 groom1"), "1");
    // The pointer stays good for the whole test: refusals and the end of the drag empty the entry
    // but do not erase it.
    DragEntry* entry = dragEntryFor(shape, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->generation, 1u);
    EXPECT_EQ(std::get<double>(entry->dragged.at("width").at("width")), 0.01);
    // A ramp beats the value.
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param profile -ramp \"[[0,1],[1,0.5]]\" -value 3 groom1"), "1");
    EXPECT_EQ(entry->generation, 2u);
    EXPECT_TRUE(std::holds_alternative<Ramp>(entry->dragged.at("width").at("profile")));
    // The ramp joined the width stored by the call before; a step adds to the drag and does not
    // replace it.
    EXPECT_EQ(entry->dragged.at("width").size(), 2u);
    // A vector beats the value: a vector for a number the GPU cannot take.
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -vector 1 2 3 -value 0.01 groom1"), "0");
    EXPECT_EQ(entry->generation, 3u);
    // The refused width takes the accepted profile ramp with it.
    EXPECT_TRUE(entry->dragged.empty());
    // A text that is no ramp: false, nothing stored, no live drag.
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.02 groom1"), "1");
    EXPECT_EQ(entry->generation, 4u);
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param profile -ramp \"not a ramp\" groom1"), "0");
    EXPECT_EQ(entry->generation, 5u);
    EXPECT_TRUE(entry->dragged.empty());
    EXPECT_FALSE(shape->session().liveDrag());
    // The end of a drag no viewport drew leaves the shape unmarked.
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.02 groom1"), "1");
    const int before = refreshes();
    EXPECT_EQ(answer("quorvaneGpuPreview -endDrag groom1"), "");
    EXPECT_FALSE(shape->dragShown());
    // The last accepted value made it 6, the end of the drag makes it 7.
    EXPECT_EQ(entry->generation, 7u);
    EXPECT_EQ(refreshes(), before + 1);
}

// A value that is not a finite number is refused by name: nothing of it is
// stored, the drag shown so far is dropped, and no live drag starts.
TEST_F(GpuPreviewCommand, NonFiniteDragValuesAreRefusedNamingTheFlag) {
    QV_NEED_GL();
    makePreview();
    shownPoints();
    struct Case {
        const char* value;
        const char* flag;
    };
    // The largest float is about 3.40e38, so 3.5e38 lies just past it and shows that the check is
    // made on the narrowed value. In the vector cases a single bad component is enough.
    for (const Case& c : {Case{"-value nan", "-value"}, Case{"-value 1e400", "-value"}, Case{"-value inf", "-value"},
                          // Finite as doubles, infinite once narrowed to the float the stages read.
                          Case{"-value 1e39", "-value"}, Case{"-value 3.5e38", "-value"},
                          Case{"-value -1e39", "-value"}, Case{"-vector 0 nan 1", "-vector"}, Case{"-vector 1e300 0 0", "-vector"}}) {
        // Each round starts a drag anew. Without stored values the refusal would have nothing to
        // drop, and the generation would not rise.
        EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.01 groom1"), "1") << c.value;
        DragEntry* entry = dragEntryFor(shape, false);
        ASSERT_NE(entry, nullptr);
        const uint64_t generation = entry->generation;
        // Leaves the warning of the next command as the only one, since the whole list is
        // compared.
        mayastandin::clearLogs();
        EXPECT_EQ(answer(std::string("quorvaneGpuPreview -node width -param width ") + c.value + " groom1"), "0")
            << c.value;
        EXPECT_EQ(mayastandin::messagesOf("warning"),
                  std::vector<std::string>{std::string("quorvaneGpuPreview: ") + c.flag + " is not a finite number"})
            << c.value;
        EXPECT_TRUE(entry->dragged.empty()) << c.value;
        EXPECT_EQ(entry->generation, generation + 1) << c.value;
        EXPECT_FALSE(shape->session().liveDrag()) << c.value;
    }
}

// The candidate can be planned, but the preview has been told that its strands are not drawn, and
// that alone refuses the drag.
TEST_F(GpuPreviewCommand, ADragTheViewportCannotShowIsRefused) {
    QV_NEED_GL();
    makePreview();
    preview->setDrawn(false, "");
    shownPoints();
    EXPECT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.01 groom1"), "0");
    EXPECT_EQ(preview->whyLines, "the strands are not drawn");
    // The entry exists because the command creates it before asking the preview. It never held a
    // value, so its generation is still 0.
    EXPECT_EQ(dragEntryFor(shape, false)->generation, 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
