// The tools' groom: the selection, the pin and the selection recorded with it.

#include "groom_lookup.h"
#include "shape_fixture.h"

#include <maya/MGlobal.h>

namespace quorvane::maya {
namespace {

class ToolGroomTest : public testing::ShapeTest {
protected:
    void SetUp() override {
        ShapeTest::SetUp();
        mayastandin::createGroom("groom2");
        mayastandin::createGroom("groom3");
        mayastandin::createNode("transform", "empty");
    }
    static MSelectionList listOf(const std::vector<std::string>& names) {
        MSelectionList list;
        for (const auto& n : names) list.add(MString(n.c_str()));
        return list;
    }
    static std::string keyOf(const std::vector<std::string>& names) {
        std::string key;
        collectSelectedGrooms(listOf(names), &key);
        return key;
    }
    static MDagPath listOfPath(const std::string& name) {
        MDagPath path;
        listOf({name}).getDagPath(0, path);
        return path;
    }
    static std::string toolGroom() {
        MDagPath path;
        return toolGroomPath(path) ? path.partialPathName().asChar() : "none";
    }
};

TEST_F(ToolGroomTest, ASelectionPinAndRecordedKeyChooseTheGroom) {
    struct Case {
        std::vector<std::string> selection;
        int pin;  // -1: no variable
        std::vector<std::string> recorded;
        std::string active;
        std::string expected;
    };
    const Case cases[] = {
        {{"groom2", "groom1"}, -1, {}, "", "groom2Shape"},
        {{"groom2", "groom1"}, 1, {"groom1", "groom2"}, "groom3", "groom3Shape"},
        {{"groom2", "groom1"}, 2, {"groom1", "groom2"}, "groom3Shape", "groom3Shape"},
        {{"groom1"}, 1, {"groom1", "groom2"}, "groom3", "groom1Shape"},
        {{"groom2", "groom1"}, 3, {"groom1", "groom2"}, "groom3", "groom2Shape"},
        {{}, 1, {}, "groom3", "groom3Shape"},
        {{}, 1, {}, "", "none"},
        {{}, 1, {}, "missing", "none"},
        {{"empty"}, -1, {}, "", "none"},
    };
    for (const Case& c : cases) {
        MGlobal::setActiveSelectionList(listOf(c.selection));
        MGlobal::removeOptionVar("quorvanePinGroom");
        if (c.pin >= 0) MGlobal::setOptionVarValue("quorvanePinGroom", c.pin);
        MGlobal::setOptionVarValue("quorvaneCurrentSelection", MString(keyOf(c.recorded).c_str()));
        MGlobal::setOptionVarValue("quorvaneActiveGroom", MString(c.active.c_str()));
        EXPECT_EQ(toolGroom(), c.expected) << c.expected << " pin " << c.pin;
    }
}

TEST_F(ToolGroomTest, TheSelectionKeyIsSortedUniqueUuids) {
    const std::string one = MFnDependencyNode(mayastandin::nodeNamed("groom1Shape")).uuid().asString().asChar();
    const std::string two = MFnDependencyNode(mayastandin::nodeNamed("groom2Shape")).uuid().asString().asChar();
    const std::string expected = one < two ? one + " " + two : two + " " + one;
    std::string key;
    const auto grooms = collectSelectedGrooms(listOf({"groom2", "groom1Shape", "groom1"}), &key);
    EXPECT_EQ(grooms.size(), 3u) << "duplicates stay in the list";
    EXPECT_EQ(key, expected);
    EXPECT_EQ(keyOf({}), "");
}

TEST_F(ToolGroomTest, AListGivesItsFirstGroomSkippingWhatDoesNotExtend) {
    MDagPath path;
    EXPECT_TRUE(groomPathFromList(listOf({"time1", "empty", "groom1Scalp", "groom2"}), path));
    EXPECT_EQ(path.partialPathName(), "groom2Shape");
    EXPECT_FALSE(groomPathFromList(listOf({"empty", "groom1Scalp"}), path));
    EXPECT_TRUE(isGroomShape(listOfPath("groom1Shape")));
    EXPECT_FALSE(isGroomShape(listOfPath("groom1")));
}

}  // namespace
}  // namespace quorvane::maya
