// Every entry point where Maya hands the loaded plug-in a thread enters
// that thread for the crash log: every command (its doIt, undoIt and
// redoIt), every context command's edit, every tool's events, the groom's
// compute, the viewport override's update and the marker set's draw. Each
// runs inside an arena of its own, as Maya's evaluation and viewport run
// inside theirs; an entry point that entered its thread observes that
// arena, so its workers get the fault handler's stack too.

#include "crash_reporter.h"
#include "crash_thread_stacks.h"
#include "groom_subscene_override.h"
#include "marker_set.h"
#include "node_scene.h"
#include "plugin_entry.h"
#include "plugin_registration.h"
#include "plugin_state.h"

#include <maya/MAnimControl.h>
#include <maya/MDagPath.h>
#include <maya/MFrameContext.h>
#include <maya/MMessage.h>
#include <maya/MPlug.h>
#include <maya/MPoint.h>
#include <maya/MSubSceneContainer.h>
#include <maya/MUserData.h>
#include <mayastandin/scene.h>

#include <quorvane/graph/frame_time.h>

#include <oneapi/tbb/task_arena.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

class HostThreadEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", std::string(QUORVANE_TEST_OUTPUT_DIR) + "/");
        ASSERT_TRUE(initializePlugin(mayastandin::pluginObject("Quorvane")));
    }
    // The groom's nodes keep the shape's type, so the plug-in is not
    // unloaded; its callbacks and reporter are taken back with the scene.
    void TearDown() override {
        MMessage::removeCallbacks(sceneCallbackIds());
        sceneCallbackIds().clear();
        removeCrashReporter();
        mayastandin::reset();
    }

    // Runs `entry` inside a new arena: whether it observed that arena.
    static bool entersItsArena(const std::function<void()>& entry) {
        oneapi::tbb::task_arena arena(2);
        bool entered = false;
        arena.execute([&] {
            const bool before = currentArenaObserved();
            entry();
            entered = !before && currentArenaObserved();
        });
        return entered;
    }
};

TEST_F(HostThreadEntryTest, EveryEntryPointEntersTheThreadItIsHanded) {
    const PatchGroom patch = buildPatchGroom("groom1");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    const MObject shape = patch.nodes.shape;

    EXPECT_TRUE(entersItsArena([&] {
        MPlug tick(shape, GroomShape::brushTick);
        tick.setInt(tick.asInt() + 1);
        EXPECT_GT(MPlug(shape, GroomShape::outStrandCount).asInt(), 0);
    })) << "the groom's compute";

    EXPECT_TRUE(entersItsArena([&] {
        GroomSubSceneOverride viewport(shape);
        MHWRender::MSubSceneContainer container;
        MHWRender::MFrameContext frame;
        viewport.update(container, frame);
    })) << "the viewport override's update";

    const MObject markers =
        mayastandin::createNode(MarkerSet::typeName, "markersShape", mayastandin::createNode("transform", "markers"));
    MDagPath markersPath, cameraPath;
    ASSERT_TRUE(MDagPath::getAPathTo(markers, markersPath));
    ASSERT_TRUE(MDagPath::getAPathTo(mayastandin::createCamera("cam1"), cameraPath));
    EXPECT_TRUE(entersItsArena([&] {
        MarkerSetDrawOverride draw(markers);
        MHWRender::MFrameContext frame;
        delete draw.prepareForDraw(markersPath, cameraPath, frame, nullptr);
    })) << "the marker set's draw";

    // Every command with no arguments: most refuse, but each reaches its doIt.
    // A context command edits a context it made; that context, as the tool,
    // takes the events it handles.
    const struct {
        std::string command;
        std::vector<std::string> events;
    } tools[] = {
        {"quorvaneBrushCtx", {"press", "drag", "release", "hover"}},
        {"quorvaneSelectCtx", {"press", "drag", "release"}},
        {"quorvaneReferenceFlowCtx", {"press", "drag", "release", "hover"}},
    };
    const std::map<std::string, std::function<void()>> events = {
        {"press", [] { mayastandin::press(40, 40); }},
        {"drag", [] { mayastandin::drag(60, 50); }},
        {"release", [] { mayastandin::release(60, 50); }},
        {"hover", [] { mayastandin::hover(70, 50); }},
    };
    std::vector<std::string> commands = unload_order::commands;
    commands.insert(commands.end(), unload_order::queryCommands.begin(), unload_order::queryCommands.end());
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(mayastandin::commandExists(command));
        const auto tool =
            std::find_if(std::begin(tools), std::end(tools), [&](const auto& t) { return t.command == command; });
        if (tool != std::end(tools)) {
            const std::string context = command + "_walked";
            ASSERT_TRUE(mayastandin::runCommand(command + " " + context));
            EXPECT_TRUE(entersItsArena([&] { mayastandin::runCommand(command + " -e " + context); })) << "edit";
            ASSERT_TRUE(mayastandin::setTool(context));
            for (const std::string& event : tool->events) EXPECT_TRUE(entersItsArena(events.at(event))) << event;
            continue;
        }
        EXPECT_TRUE(entersItsArena([&] { mayastandin::runCommand(command); })) << "doIt";
    }
    // A command that succeeds, then its undo and redo.
    std::vector<MPoint> cvs;
    for (int k = 0; k < 4; ++k) cvs.emplace_back(-0.3 + 0.2 * k, 10.9, -0.3);
    ASSERT_FALSE(mayastandin::createCurve("line0", cvs).isNull());
    const std::size_t undoable = mayastandin::undoDepth();
    EXPECT_TRUE(entersItsArena([] { EXPECT_TRUE(mayastandin::runCommand("quorvaneParts -fromCurves line0 groom1")); }))
        << "doIt";
    ASSERT_EQ(mayastandin::undoDepth(), undoable + 1);
    EXPECT_TRUE(entersItsArena([] { EXPECT_TRUE(mayastandin::undo()); })) << "undoIt";
    EXPECT_TRUE(entersItsArena([] { EXPECT_TRUE(mayastandin::redo()); })) << "redoIt";

    // Unloaded, nothing is observed any more.
    removeCrashReporter();
    EXPECT_FALSE(entersItsArena([] { mayastandin::runCommand("quorvaneVersion"); }));
}

}  // namespace
}  // namespace quorvane::maya::testing
