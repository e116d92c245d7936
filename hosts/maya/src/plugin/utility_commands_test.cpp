/*
 * Runs the utility commands as scripts would and compares their answers, and checks how the scene
 * data folder and a groom's owner name are derived. setScene supplies the scene file and workspace
 * that the folder code asks for through MEL, so it has to run before the calls that depend on
 * them. The PluginCommandsTest fixture gives answer() for a command's result and errors() for what
 * was reported.
 */
#include "plugin_commands_fixture.h"
#include "scene_data_folders.h"

#include <maya/MSelectionList.h>

#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/node_spec_json.h>

#include <quorvane/platform/json.h>

#include <filesystem>
#include <fstream>

namespace quorvane::maya {
namespace {

using testing::PluginCommandsTest;

// A missing node is recorded as a test failure but a path is still returned, since the ASSERT
// macros cannot be used in a function that returns a value.
MDagPath pathOf(const std::string& name) {
    MSelectionList list;
    EXPECT_TRUE(list.add(MString(name.c_str()))) << name;
    MDagPath path;
    EXPECT_TRUE(list.getDagPath(0, path)) << name;
    return path;
}

// An empty file means an untitled scene, which makes the workspace the base folder.
void setScene(const std::string& file, const std::string& workspace) {
    mayastandin::setMelAnswer("file -q -sceneName", file);
    mayastandin::setMelAnswer("workspace -q -rootDirectory", workspace);
}

using SceneDataFolders = PluginCommandsTest;

TEST_F(SceneDataFolders, FromTheSceneFileOrTheWorkspace) {
    struct Case {
        std::string scene, workspace, subFolder, expected;
    };
    // The result is the scene's folder, then quorvane, then the file name without its last
    // extension, then the sub folder: take.final.ma in /shows/a with no sub folder gives
    // /shows/a/quorvane/take.final, with no slash at the end. Trailing separators of the workspace
    // are dropped before joining, while a backslash inside it stays.
    const std::vector<Case> cases = {
        {"C:\\shots\\sq01\\hair.ma", "C:/proj/", "masks", "C:/shots/sq01/quorvane/hair/masks"},
        {"", "D:/proj/", "masks", "D:/proj/quorvane/untitled/masks"},
        {"", "D:\\proj\\\\", "cards", "D:\\proj/quorvane/untitled/cards"},
        {"/shows/a/take.final.ma", "/w", "", "/shows/a/quorvane/take.final"},
        {"/shows/a/notes", "/w", "masks", "/shows/a/quorvane/notes/masks"},
        // The file system's root is a folder; nothing is the working folder.
        {"/hair.ma", "/w", "masks", "/quorvane/hair/masks"},
        {"", "/", "masks", "/quorvane/untitled/masks"},
        {"hair.ma", "/w", "masks", "quorvane/hair/masks"},
        {"", "", "masks", "quorvane/untitled/masks"},
    };
    for (const Case& c : cases) {
        setScene(c.scene, c.workspace);
        EXPECT_EQ(paintedMapsFolder(c.subFolder), c.expected) << c.scene;
    }
    // A scene query that fails counts as untitled.
    mayastandin::reset();
    // Only the workspace is answered again after the reset, so the query for the scene name has no
    // answer to find.
    mayastandin::setMelAnswer("workspace -q -rootDirectory", "/w/");
    EXPECT_EQ(paintedMapsFolder("masks"), "/w/quorvane/untitled/masks");
}

// A shape gives the same name as its transform. The leading bar is dropped and the others become
// underscores, so |rig|groom2 gives rig_groom2.
TEST_F(SceneDataFolders, OwnerNameIsTheTransformsFileSafePath) {
    EXPECT_EQ(mapOwnerName(pathOf("|groom1|groom1Shape")), "groom1");
    EXPECT_EQ(mapOwnerName(pathOf("|groom1")), "groom1");
    const MObject rig = mayastandin::createNode("transform", "rig");
    mayastandin::createNode("transform", "groom2", rig);
    EXPECT_EQ(mapOwnerName(pathOf("|rig|groom2")), "rig_groom2");
}

using UtilityCommands = PluginCommandsTest;

TEST_F(UtilityCommands, VersionDefaultGraphAndOperators) {
    EXPECT_EQ(answer("quorvaneVersion"), "0.35.2");
    EXPECT_EQ(answer("quorvaneDefaultGraph"), defaultGraphJson());
    const std::string operators = answer("quorvaneOperators");
    EXPECT_EQ(operators, nodeSpecJson());
    // Equality alone would also hold if both texts were an empty catalogue, so one known node type
    // is looked up too.
    EXPECT_NE(operators.find("\"ImportCurves\""), std::string::npos);
    EXPECT_TRUE(errors().empty());
}

TEST_F(UtilityCommands, ExpressionChecksAnswerTheErrorWithSuccess) {
    struct Case {
        std::string command, expected;
    };
    const std::vector<Case> cases = {
        {R"(quorvaneExpression -check "x + 1" -variables "{\"x\": 2}")", ""},
        {R"(quorvaneExpression -check "x" -variables "[1]")", "variables are a JSON object of numbers and vectors"},
        {R"(quorvaneExpression -check "1 + 2")", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.command), c.expected) << c.command;
    // A syntax error, and no text at all, are answers too.
    EXPECT_FALSE(answer(R"(quorvaneExpression -check "1 +")").empty());
    // Without -check the text defaults to empty, which does not compile.
    EXPECT_FALSE(answer("quorvaneExpression").empty());
    // An empty variables text declares none, so x is unknown there as well.
    EXPECT_EQ(answer(R"(quorvaneExpression -check "2" -variables "")"), "");
    EXPECT_EQ(answer(R"(quorvaneExpression -check "x" -variables "")"), answer(R"(quorvaneExpression -check "x")"));
    EXPECT_TRUE(errors().empty());
    // Malformed flags are the command's own failure, unlike a malformed expression.
    EXPECT_FALSE(mayastandin::runCommand("quorvaneExpression -check"));
    EXPECT_FALSE(mayastandin::runCommand("quorvaneExpression -nope 1"));
}

TEST_F(UtilityCommands, PathsAnswersByTheFirstFlagThatIsSet) {
    const std::filesystem::path scene = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / "paths_scene";
    std::filesystem::create_directories(scene / "maps");
    // The temporary stream closes at the end of this statement, so the file is on disk before any
    // query looks for it.
    std::ofstream(scene / "maps" / "density.png") << "png";
    setScene((scene / "shot.ma").string(), "/workspace/");

    const std::vector<std::string> folders = {scene.string(), "/workspace/"};
    EXPECT_EQ(answer("quorvanePaths"), folders[0] + " " + folders[1]);
    EXPECT_EQ(answer("quorvanePaths -resolve maps/density.png"), (scene / "maps" / "density.png").string());
    EXPECT_EQ(answer("quorvanePaths -node groom1Shape -resolve maps/density.png"),
              (scene / "maps" / "density.png").string());
    // Flags rank -assetName, then -assetFolder, then -resolve. Here -resolve is ignored and
    // shot.ma gives quorvane/shot/masks under the scene's folder; in the next line -assetFolder is
    // ignored in turn.
    EXPECT_EQ(answer("quorvanePaths -assetFolder masks -resolve a"), scene.string() + "/quorvane/shot/masks");
    EXPECT_EQ(answer("quorvanePaths -assetName groom1Shape -assetFolder masks"), "groom1");
    EXPECT_EQ(answer("quorvanePaths -assetName groom1"), "groom1");
    EXPECT_TRUE(errors().empty());
}

TEST_F(UtilityCommands, PathsRefusesMissingAndNonDagNodes) {
    struct Case {
        std::string command, error;
    };
    const std::vector<Case> cases = {
        {"quorvanePaths -node nope -resolve a", "quorvanePaths: no node nope"},
        {"quorvanePaths -node nope -assetFolder masks", "quorvanePaths: no node nope"},
        {"quorvanePaths -assetName nope", "quorvanePaths: no node nope"},
        {"quorvanePaths -assetName time1", "quorvanePaths: -assetName takes a DAG node"},
    };
    setScene("/shots/shot.ma", "/w");
    for (const Case& c : cases) {
        // Cleared for each case, so the comparison below sees that case's single error and none
        // from an earlier one.
        mayastandin::clearLogs();
        EXPECT_FALSE(mayastandin::runCommand(c.command)) << c.command;
        EXPECT_EQ(errors(), std::vector<std::string>{c.error}) << c.command;
    }
    // A DG node is fine where no DAG path is needed.
    EXPECT_EQ(answer("quorvanePaths -node time1 -resolve /abs/a.png"), "/abs/a.png");
    // A flag without its value fails while the arguments are parsed.
    EXPECT_FALSE(mayastandin::runCommand("quorvanePaths -resolve"));
}

}  // namespace
}  // namespace quorvane::maya
