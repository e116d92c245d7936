// Scene folders, referenced folders, stored paths and Maya times.

#include "scene_folders.h"

#include "node_scene.h"

#include <maya/MFnReference.h>
#include <maya/MTime.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

class SceneFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }

    // Both answers must be set before the refresh, which reads them once. References and groom
    // shapes a test needs must exist by then too, since the same refresh collects them.
    static void scene(const std::string& file, const std::string& workspace) {
        mayastandin::setMelAnswer("file -q -sceneName", file);
        mayastandin::setMelAnswer("workspace -q -rootDirectory", workspace);
        refreshSceneFolders();
    }
};

TEST_F(SceneFoldersTest, AnUntitledSceneWithAWorkspaceHasOnlyTheWorkspaceRoot) {
    scene("", "/projects/show/");
    EXPECT_EQ(sceneFolders(), std::vector<std::string>{"/projects/show/"});
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    EXPECT_EQ(resolveNodePath(groom.shape, "maps/density.png"), "/projects/show/maps/density.png");
    // Compares pointers, not contents: no second resolver may be built for such a node.
    EXPECT_EQ(nodeResolver(groom.shape), defaultResolver()) << "a node not from a reference shares the default";
}

TEST_F(SceneFoldersTest, SceneFoldersComeFromEitherSeparator) {
    // An empty workspace answer adds no folder, so only the scene's folder is expected.
    scene("C:\\shots\\sq1\\shot.ma", "");
    EXPECT_EQ(sceneFolders(), std::vector<std::string>{"C:\\shots\\sq1"});
    scene("/shots/sq1/shot.ma", "/shots/");
    // The workspace root keeps its trailing slash as Maya gave it, while the scene's folder is cut
    // before its last separator.
    EXPECT_EQ(sceneFolders(), (std::vector<std::string>{"/shots/sq1", "/shots/"}));
    EXPECT_EQ(folderOf("noFolder.ma"), "");
}

TEST_F(SceneFoldersTest, ANestedReferencesGroomTakesTheReferenceContainingItExactly) {
    const MObject outer = mayastandin::createReference("outerRN", "/assets/outer/outer.ma");
    const MObject inner = mayastandin::createReference("innerRN", "/assets/inner/inner.ma");
    // Makes the inner reference itself come from the outer file, which is what nests them.
    mayastandin::markFromReference(inner, "/assets/outer/outer.ma");
    const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
    mayastandin::markFromReference(groom.shape, "/assets/inner/inner.ma");
    ASSERT_TRUE(MFnReference(outer).containsNode(groom.shape)) << "the outer one holds it through the inner one";
    ASSERT_FALSE(MFnReference(outer).containsNodeExactly(groom.shape));

    // Called only now because the refresh matches shapes to references as they stand at that
    // moment.
    scene("/shots/shot.ma", "");
    EXPECT_EQ(referencedFolder(groom.shape), "/assets/inner");
    EXPECT_EQ(nodeSearchFolders(groom.shape), (std::vector<std::string>{"/assets/inner", "/shots"}));
    EXPECT_NE(nodeResolver(groom.shape), defaultResolver());
}

// Each case is dropped by a check of its own: the first for not being loaded, the other two by
// name, which is why those are marked loaded.
TEST_F(SceneFoldersTest, UnloadedAndSpecialReferencesGiveNoFolder) {
    struct Case {
        const char* name;
        bool loaded;
    };
    for (const Case& c : {Case{"unloadedRN", false}, Case{"sharedReferenceNode", true}, Case{"_UNKNOWN_REF_NODE_", true}}) {
        SCOPED_TRACE(c.name);
        // The cases share one test, so the scene is emptied here as well; otherwise the reference
        // and groom1 of the previous case would still be there.
        mayastandin::reset();
        const MObject reference = mayastandin::createReference(c.name, "/assets/char/char.ma");
        mayastandin::setReferenceLoaded(reference, c.loaded);
        const mayastandin::GroomNodes groom = mayastandin::createGroom("groom1");
        // Marks the shape as referenced, so the empty folder expected below comes from the skipped
        // reference and not from the early return for ordinary nodes.
        mayastandin::markFromReference(groom.shape, "/assets/char/char.ma");
        scene("/shots/shot.ma", "");
        EXPECT_EQ(referencedFolder(groom.shape), "");
        EXPECT_EQ(nodeResolver(groom.shape), defaultResolver());
    }
}

// The first path lies in both folders and is stored relative to the scene's, not as
// "sq1/maps/density.png". The second lies only under the workspace root. The last two keep even
// their backslashes because of the variable in them.
TEST_F(SceneFoldersTest, StoredPathsAreRelativeToTheFirstFolderHoldingThem) {
    scene("/shots/sq1/shot.ma", "/shots/");
    const struct {
        const char* path;
        const char* stored;
    } cases[] = {
        {"/shots/sq1/maps/density.png", "maps/density.png"},
        {"/shots/cache/guides.abc", "cache/guides.abc"},
        {"/elsewhere/guides.abc", "/elsewhere/guides.abc"},
        {"\\\\server\\share\\guides.abc", "//server/share/guides.abc"},
        {"maps\\density.png", "maps/density.png"},
        {"$ASSETS\\guides.abc", "$ASSETS\\guides.abc"},
        {"%ASSETS%\\guides.abc", "%ASSETS%\\guides.abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(storedScenePath(c.path), c.stored) << c.path;
}

// The rate called 23.976 is exactly 24000/1001, so 24 frames last 1.001 seconds; 30 frames at
// 30000/1001 last the same. A rounded rate would miss these values.
TEST_F(SceneFoldersTest, MayaTimesBecomeSecondsAtTheExactRate) {
    ASSERT_TRUE(MTime::setUIUnit(MTime::k23_976FPS));
    EXPECT_DOUBLE_EQ(mayaTimeToSeconds(MTime(24.0, MTime::uiUnit())), 24.0 * 1001.0 / 24000.0);
    ASSERT_TRUE(MTime::setUIUnit(MTime::k29_97FPS));
    EXPECT_DOUBLE_EQ(mayaTimeToSeconds(MTime(30.0, MTime::uiUnit())), 1.001);
    EXPECT_DOUBLE_EQ(secondsToMayaTime(1.001).as(MTime::uiUnit()), 30.0);
    ASSERT_TRUE(MTime::setUIUnit(MTime::kFilm));
    EXPECT_DOUBLE_EQ(mayaTimeToSeconds(MTime(48.0, MTime::kFilm)), 2.0);
}

}  // namespace
}  // namespace quorvane::maya
