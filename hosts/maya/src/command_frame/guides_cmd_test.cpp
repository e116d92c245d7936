// The guide command's steps: each runs guarded, and a redo or undo that
// succeeds in interactive Maya refreshes the views.

#include "guides_cmd.h"

#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

// A body that gathers one guide text edit and makes it, or throws as told.
class ScriptedGuidesCmd : public GuidesCmd {
public:
    enum class Throw { nothing, standard, other };
    Throw throws = Throw::nothing;

    MStatus body(const MArgList&) override {
        if (throws == Throw::standard) throw std::runtime_error("no guide 42");
        if (throws == Throw::other) throw 42;
        changes.setString(mayastandin::plugNamed("groom1Shape.guideData"), "{\"edited\": 1}");
        undoable = true;
        return redoIt();
    }
};

class GuidesCmdSteps : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        mayastandin::createGroom("groom1");
    }
    void TearDown() override { mayastandin::reset(); }
    static std::string guideData() { return mayastandin::plugNamed("groom1Shape.guideData").asString().asChar(); }
    static int refreshes() { return mayastandin::refreshCounts().scheduledAll; }
};

TEST_F(GuidesCmdSteps, RedoAndUndoApplyTheModifierAndRefreshInteractively) {
    mayastandin::setMayaState(MGlobal::kInteractive);
    ScriptedGuidesCmd command;
    const std::string before = guideData();
    const int start = refreshes();
    ASSERT_TRUE(command.doIt(MArgList()));
    EXPECT_EQ(guideData(), "{\"edited\": 1}");
    EXPECT_EQ(refreshes(), start + 1);
    ASSERT_TRUE(command.undoIt());
    EXPECT_EQ(guideData(), before);
    EXPECT_EQ(refreshes(), start + 2);
    ASSERT_TRUE(command.redoIt());
    EXPECT_EQ(guideData(), "{\"edited\": 1}");
    EXPECT_EQ(refreshes(), start + 3);
    EXPECT_TRUE(command.isUndoable());
}

TEST_F(GuidesCmdSteps, InBatchNoViewIsRefreshed) {
    mayastandin::setMayaState(MGlobal::kBatch);
    ScriptedGuidesCmd command;
    const int start = refreshes();
    ASSERT_TRUE(command.doIt(MArgList()));
    ASSERT_TRUE(command.undoIt());
    EXPECT_EQ(refreshes(), start);
}

TEST_F(GuidesCmdSteps, ExceptionsAreShownAndFailTheStep) {
    struct Case {
        ScriptedGuidesCmd::Throw what;
        const char* shown;
    };
    for (const Case& c : {Case{ScriptedGuidesCmd::Throw::standard, "Quorvane GuidesCmd::doIt: no guide 42"},
                          Case{ScriptedGuidesCmd::Throw::other, "Quorvane GuidesCmd::doIt: unexpected error"}}) {
        SCOPED_TRACE(c.shown);
        mayastandin::clearLogs();
        ScriptedGuidesCmd command;
        command.throws = c.what;
        EXPECT_FALSE(command.doIt(MArgList()));
        EXPECT_EQ(mayastandin::messagesOf("error"), std::vector<std::string>{c.shown});
    }
}

}  // namespace
}  // namespace quorvane::maya
