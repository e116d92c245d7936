// quorvaneParts on the tools' patch groom: names made unique, removal by
// name, all-or-nothing curves, and undo of the whole partData text.

#include "parts_command.h"
#include "tools_patch_fixture.h"

#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MPoint.h>
#include <mayastandin/scene.h>

#include <quorvane/session/parts.h>

#include <gtest/gtest.h>

namespace quorvane::maya::testing {
namespace {

// Gives each test the patch groom, the parts command and four curves named line0 to line3. The
// helpers aim each call at groom1 and read the plug directly, so the stored text can be checked
// apart from what the command reports.
class PartsCommandTest : public ToolsPatchTest {
protected:
    void SetUp() override {
        ToolsPatchTest::SetUp();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        ASSERT_TRUE(fn.registerCommand("quorvaneParts", PartsCmd::creator, PartsCmd::newSyntax));
        // Curves lying over the patch scalp.
        for (int i = 0; i < 4; ++i) {
            std::vector<MPoint> cvs;
            // Each curve runs in x from -0.3 to 0.3 in steps of 0.2, at z of -0.3, -0.1, 0.1 or
            // 0.3 by its index.
            for (int k = 0; k < 4; ++k) cvs.emplace_back(-0.3 + 0.2 * k, 10.9, -0.3 + 0.2 * i);
            ASSERT_FALSE(mayastandin::createCurve("line" + std::to_string(i), cvs).isNull());
        }
        mayastandin::clearLogs();
    }
    static MStatus parts(const std::string& flags) { return mayastandin::runCommand("quorvaneParts " + flags + " groom1"); }
    static std::string partData() { return mayastandin::plugNamed("groom1Shape.partData").asString().asChar(); }
    static std::string lastError() {
        const std::vector<std::string> all = mayastandin::messagesOf("error");
        return all.empty() ? "" : all.back();
    }
    // This runs a command of its own and so replaces the last result; a test that wants the result
    // of an edit has to read it first.
    static std::string names() { return parts("-list") ? mayastandin::lastResult() : "<failed>"; }
};

TEST_F(PartsCommandTest, CurvesBecomeUniquelyNamedPartsAndUndoRestoresTheText) {
    EXPECT_EQ(names(), "");
    ASSERT_TRUE(parts("-fromCurves line0 -fromCurves line1")) << lastError();
    // The second curve finds part already taken by the first one of the same call, so it gets
    // part1.
    EXPECT_EQ(mayastandin::lastResult(), "part part1");
    const std::string two = partData();
    const PartSet set = PartSet::fromJson(two);
    ASSERT_EQ(set.parts.size(), 2u);
    EXPECT_GE(set.parts[0].points.size(), 2u);
    ASSERT_TRUE(parts("-fromCurves line2"));
    // The names stored by the earlier call count too, which makes part2 the first free one.
    EXPECT_EQ(mayastandin::lastResult(), "part2");
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(partData(), two);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(names(), "part part1 part2");
    // The first undo takes back the redone line2 edit, the second the call that made two parts at
    // once, which leaves the empty text the groom began with.
    ASSERT_TRUE(mayastandin::undo());
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(partData(), "");
}

TEST_F(PartsCommandTest, NamesRemovalAndClear) {
    ASSERT_TRUE(parts("-fromCurves line0 -name hairline"));
    ASSERT_TRUE(parts("-fromCurves line1 -name hairline"));
    EXPECT_EQ(mayastandin::lastResult(), "hairline1");
    // Stored data may share a name; -remove takes every part of it.
    PartSet set = PartSet::fromJson(partData());
    // The command makes names unique, so a duplicate can only be set up by writing the plug
    // directly.
    set.parts[1].name = "hairline";
    mayastandin::plugNamed("groom1Shape.partData").setString(set.toJson().c_str());
    ASSERT_TRUE(parts("-fromCurves line2 -name crown"));
    // Both parts named hairline go and crown stays; had -clear been carried out as well, the list
    // below would be empty.
    ASSERT_TRUE(parts("-remove hairline -clear"));  // -remove wins over -clear
    EXPECT_EQ(names(), "crown");
    // No part has the name any more, so the set keeps its size and the call is refused rather than
    // succeeding without effect.
    EXPECT_FALSE(parts("-remove hairline"));
    EXPECT_EQ(lastError(), "quorvaneParts: no part named hairline");

    ASSERT_TRUE(parts("-list -clear"));  // -list wins and writes nothing
    EXPECT_EQ(mayastandin::lastResult(), "crown");
    ASSERT_TRUE(parts("-clear"));
    EXPECT_EQ(partData(), "");
    // Clearing no parts still writes the empty text as one undo step.
    const std::size_t depth = mayastandin::undoDepth();
    // The text is written even when it does not change, so callers can count on one undo step for
    // each successful edit.
    ASSERT_TRUE(parts("-clear"));
    EXPECT_EQ(mayastandin::undoDepth(), depth + 1);
    EXPECT_FALSE(parts(""));
    EXPECT_EQ(lastError(), "quorvaneParts: give -fromCurves, -remove, -clear or -list");
}

// Part names are stored in partData's JSON: one that is not UTF-8 is
// refused by its flag and nothing is written.
TEST_F(PartsCommandTest, NamesThatAreNotUtf8AreRefusedByTheirFlag) {
    ASSERT_TRUE(parts("-fromCurves line0 -name hairline"));
    const std::string before = partData();
    // In UTF-8 the byte e9 opens a three-byte sequence, which the closing quote cuts short, and ff
    // occurs nowhere. The check runs before curves or parts are looked up, so the last two calls
    // report the encoding and not a missing curve or part.
    for (const auto& [flags, flag] : {std::pair{"-fromCurves line1 -name \"caf\xe9\"", "-name"},
                                      std::pair{"-fromCurves \"\xff\"", "-fromCurves"},
                                      std::pair{"-remove \"caf\xe9\"", "-remove"}}) {
        EXPECT_FALSE(parts(flags)) << flags;
        EXPECT_EQ(lastError(), std::string("quorvaneParts: ") + flag + " is UTF-8 text") << flags;
        EXPECT_EQ(partData(), before) << flags;
    }
}

// The good line1 comes first, so its part is already in the set in memory when the bad name is
// reached. The unchanged text and undo depth show that this half-built set is dropped.
TEST_F(PartsCommandTest, ABadCurveMakesNoPart) {
    ASSERT_TRUE(parts("-fromCurves line0"));
    const std::string before = partData();
    const std::size_t depth = mayastandin::undoDepth();
    for (const char* bad : {"groom1Scalp", "noSuchNode"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parts(std::string("-fromCurves line1 -fromCurves ") + bad));
        EXPECT_EQ(lastError(), std::string("quorvaneParts: ") + bad + " is not a nurbsCurve");
        EXPECT_EQ(partData(), before);
        EXPECT_EQ(mayastandin::undoDepth(), depth);
    }
    // Even a listing has to parse the text first. Just the prefix is compared, because the rest is
    // the parser's own wording.
    mayastandin::plugNamed("groom1Shape.partData").setString("{ not json");
    EXPECT_FALSE(parts("-list"));
    EXPECT_EQ(lastError().rfind("quorvaneParts: ", 0), 0u) << lastError();
}

TEST_F(PartsCommandTest, UniquePartNames) {
    std::vector<Part> none;
    EXPECT_EQ(uniquePartName(none, "part"), "part");
    std::vector<Part> taken(3);
    taken[0].name = "part";
    taken[1].name = "part1";
    taken[2].name = "part3";
    // part and part1 are taken and part2 is free, so the search stops before it gets to part3.
    EXPECT_EQ(uniquePartName(taken, "part"), "part2");
    // The base part1 is itself taken, and the 1 is appended to it rather than counted up, which
    // gives part11.
    EXPECT_EQ(uniquePartName(taken, "part1"), "part11");
}

}  // namespace
}  // namespace quorvane::maya::testing
