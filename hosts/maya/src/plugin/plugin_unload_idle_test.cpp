// Unload with a groom's commit still waiting for idle: the plug-in takes the
// shapes' idle callbacks away before anything else, so none is left calling
// into a library Maya is about to drop.

#include "background_fixture.h"
#include "crash_reporter.h"
#include "plugin_entry.h"
#include "plugin_state.h"

#include <maya/MGlobal.h>
#include <maya/MMessage.h>

namespace quorvane::maya::testing {
namespace {

class PluginUnloadIdleWork : public BackgroundTest {
protected:
    // The background fixture's scene on the shape type the plug-in registers.
    MStatus registerTypes() override {
        mayastandin::setMayaState(MGlobal::kBatch);
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/shot/");
        plugin = mayastandin::pluginObject("Quorvane");
        return initializePlugin(plugin);
    }
    void TearDown() override {
        MMessage::removeCallbacks(sceneCallbackIds());
        sceneCallbackIds().clear();
        removeCrashReporter();
        BackgroundTest::TearDown();
    }
    MObject plugin;
};

TEST_F(PluginUnloadIdleWork, UnloadRemovesTheCommitsIdleCallback) {
    const size_t loaded = mayastandin::callbackCount();
    lightGraphEdit(0.02);
    ASSERT_TRUE(waitForJob(shape->commitWorker()));
    ASSERT_TRUE(shape->backgroundCommitPending());
    EXPECT_EQ(mayastandin::callbackCount(), loaded + 1) << "the commit waits for idle";
    // Maya keeps a type whose nodes exist; the commit's idle callback stays
    // registered after the node goes, until the next idle moment.
    ASSERT_TRUE(MGlobal::deleteNode(patch.nodes.shape));
    ASSERT_TRUE(uninitializePlugin(plugin));
    EXPECT_EQ(mayastandin::callbackCount(), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
