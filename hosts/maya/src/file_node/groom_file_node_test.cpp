// The groom file node: its four attributes, the one notice a fileName set
// queues, none while a scene is read, and the notice run by Python.

#include "groom_file_node.h"

#include <maya/MFnAttribute.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MPlug.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

// Gives each test a freshly reset scene with the node type registered and one node of it, and
// resets again afterwards so that queued notices and file states do not leak into the next test.
class FileNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        // Must come before createNode, which finds the type by name; registering also runs
        // initialize, which fills the static attribute objects the tests use.
        ASSERT_TRUE(fn.registerNode(GroomFileNode::typeName, GroomFileNode::typeIdValue, GroomFileNode::creator,
                                    GroomFileNode::initialize));
        node = mayastandin::createNode("quorvaneFile", "groomFile1");
        ASSERT_FALSE(node.isNull());
    }
    void TearDown() override { mayastandin::reset(); }

    MPlug plug(const MObject& attribute) const { return MPlug(node, attribute); }
    // Spelled out apart from fileNodeChangedCommand, so a change to the notice's text shows up as
    // a failure. It does no escaping and so suits only names without quotes or backslashes.
    static std::string expected(const std::string& name) {
        return "try:\n    from quorvane import dependencies\n    dependencies.file_node_changed('" + name +
               "')\nexcept ImportError:\n    pass";
    }

    MObject node;
};

TEST_F(FileNodeTest, AttributesAreMadeAsListed) {
    struct Row {
        const MObject* attribute;
        const char *longName, *shortName;
        bool storable, fileName;
    };
    // groom is expected to be storable although initialize does not set it, because Maya
    // attributes are storable by default.
    const Row rows[] = {{&GroomFileNode::fileName, "fileName", "fn", true, true},
                        {&GroomFileNode::groom, "groom", "gr", true, false},
                        {&GroomFileNode::fileKind, "fileKind", "fk", true, false},
                        {&GroomFileNode::fileKey, "fileKey", "fy", true, false}};
    for (const Row& row : rows) {
        MFnAttribute fn(*row.attribute);
        EXPECT_EQ(std::string(fn.name().asChar()), row.longName);
        EXPECT_EQ(std::string(fn.shortName().asChar()), row.shortName);
        EXPECT_EQ(fn.isStorable(), row.storable) << row.longName;
        EXPECT_EQ(fn.isUsedAsFilename(), row.fileName) << row.longName;
        // The fileName column serves here too: only that attribute is internal, which is what
        // routes its sets through setInternalValue.
        EXPECT_EQ(fn.internal(), row.fileName) << row.longName;
    }
    EXPECT_EQ(std::string(plug(GroomFileNode::fileName).asString().asChar()), "");
    // Written as a number and not as typeIdValue, so changing the constant fails here. Maya's
    // binary scenes identify nodes by this id.
    EXPECT_EQ(MFnDependencyNode(node).typeId().id(), 0x7F103u);
}

TEST_F(FileNodeTest, SettingFileNameQueuesOneNoticeAndTheOthersNone) {
    ASSERT_TRUE(plug(GroomFileNode::fileKind).setString("scalpMap"));
    ASSERT_TRUE(plug(GroomFileNode::fileKey).setString("density"));
    EXPECT_EQ(mayastandin::idleQueueLength(), 0u);
    ASSERT_TRUE(plug(GroomFileNode::fileName).setString("maps/density.png"));
    EXPECT_EQ(mayastandin::idleQueueLength(), 1u);
    EXPECT_EQ(std::string(plug(GroomFileNode::fileName).asString().asChar()), "maps/density.png")
        << "stored the default way";
    // Renamed before the idle moment: the notice keeps the name of the set.
    MFnDependencyNode(node).setName("renamedFile");
    // The command text was built with the node's name during the set, so running it now still says
    // groomFile1.
    mayastandin::runIdle();
    EXPECT_EQ(mayastandin::pythonLog(), (std::vector<std::string>{expected("groomFile1")}));
}

TEST_F(FileNodeTest, ReadingASceneQueuesNoNotice) {
    struct Case {
        const char* what;
        mayastandin::FileStates states;
    };
    // One state is on in each case, so every term of readingScene is tested alone; dropping one
    // from the condition would queue a notice in its case.
    Case cases[4] = {{"reading", {}}, {"opening", {}}, {"importing", {}}, {"referencing", {}}};
    cases[0].states.reading = true;
    cases[1].states.opening = true;
    cases[2].states.importing = true;
    cases[3].states.referencing = true;
    for (const Case& c : cases) {
        mayastandin::setFileStates(c.states);
        ASSERT_TRUE(plug(GroomFileNode::fileName).setString(c.what));
        EXPECT_EQ(mayastandin::idleQueueLength(), 0u) << c.what;
        // Only the notice is held back while reading; the path itself must still be stored.
        EXPECT_EQ(std::string(plug(GroomFileNode::fileName).asString().asChar()), c.what);
    }
    // With the states cleared the same kind of set queues again, which shows that the silence came
    // from the states.
    mayastandin::setFileStates({});
    ASSERT_TRUE(plug(GroomFileNode::fileName).setString("after"));
    EXPECT_EQ(mayastandin::idleQueueLength(), 1u);
}

TEST(FileNodeCommand, PythonRunsItWithAndWithoutThePackage) {
    const std::string dir = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/file_node_notice";
    const std::string script = dir + "/notice.py";
    // Starts from an empty folder: a quorvane package left by an earlier run must not be there for
    // the first half. The path stands in single quotes for the shell, so it may not contain one.
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python reads it.
    std::ofstream(script) << fileNodeChangedCommand("ns:groomFile1").asChar() << "\n";
    // No package: silent.
    EXPECT_EQ(std::system(("cd '" + dir + "' && /usr/bin/python3 -I notice.py > out.txt 2>&1").c_str()), 0);
    // Error output was sent to the same file, so a traceback would show here as well as a print.
    std::ifstream silent(dir + "/out.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(silent), {}), "");
    // A package that prints what it was given.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/quorvane'").c_str()), 0);
    // An empty file is enough to make the folder a regular package.
    std::ofstream(dir + "/quorvane/__init__.py") << "";
    std::ofstream(dir + "/quorvane/dependencies.py") << "def file_node_changed(name):\n    print('changed', name)\n";
    // Runs without -I, which would ignore PYTHONPATH and keep the script's folder off the import
    // path, as the first run needed.
    EXPECT_EQ(std::system(("cd '" + dir + "' && PYTHONPATH=. /usr/bin/python3 notice.py > out.txt 2>&1").c_str()), 0);
    std::ifstream read(dir + "/out.txt");
    std::string line;
    std::getline(read, line);
    // The namespace colon must come through the quoted Python literal unchanged.
    EXPECT_EQ(line, "changed ns:groomFile1");
}

}  // namespace
}  // namespace quorvane::maya
