// The brush context command's edits and queries on a context made by it.

#include "brush_context_cmd_fixture.h"
#include "texture_modes.h"

#include <maya/MGlobal.h>

#include <quorvane/tools/guide_placing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// Every queryable flag in the order a query looks for them, with the answer
// of a new context.
const std::vector<std::pair<std::string, std::string>>& freshAnswers() {
    // The order matters as much as the values: the query test walks this table and expects each
    // row to win over all rows after it. A new queryable flag belongs at the same place here as in
    // the query rows.
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"-mode", "comb"},
        {"-radius", "60"},
        {"-strength", "1"},
        {"-level", "0"},
        {"-group", ""},
        {"-propagate", "0"},
        {"-length", "0.5"},
        {"-segments", "12"},
        {"-tubeRadius", "0.1"},
        {"-spacing", "0.1"},
        {"-matchNeighbors", "1"},
        {"-soloNewGuides", "0"},
        {"-placeTube", placementTubeText(PlaceSettings())},
        {"-collide", "1"},
        {"-maskByScalp", "1"},
        {"-stretch", "0"},
        {"-tubeChannel", "width"},
        {"-pressure", "1"},
        {"-partName", "part"},
        {"-flowSink", ""},
        {"-selectedOnly", "0"},
        {"-eraseGuides", "1"},
        {"-eraseParts", "1"},
        {"-eraseFlow", "1"},
        {"-targets", "guides"},
        {"-symmetry", "none"},
        {"-symmetryCenter", "0"},
        {"-attribute", "clump"},
        {"-value", "1"},
        {"-paintKind", "guides"},
        {"-paintTexture", ""},
        {"-paintResolution", "1024"},
        {"-hardness", "0"},
        {"-falloffProfile", ""},
        {"-strengthProfile", ""},
        {"-smoothStrength", "1"},
        {"-paintColor", "1 1 1 1"},
        {"-paintChannels", "rgba"},
        {"-paintMode", "replace"},
        {"-alpha", ""},
        {"-alphaRotation", "fixed"},
        {"-alphaAngle", "0"},
        {"-alphaSpacing", "0.25"},
        {"-alphaInvert", "0"},
        {"-dragSlider", "none"},
        {"-heldUndoBytes", "0"},
        {"-previewUpload", "unknown"},
        {"-fileImage", "unknown"},
        {"-debugStrokeTimes", ""},
        {"-debugStrokeDraws", "[]"},
    };
    return rows;
}

// Numbers compare as the doubles they print; other answers as texts.
::testing::AssertionResult sameAnswer(const std::string& got, const std::string& want) {
    // strtod leaves its end pointer at the first character it can't use, so a text counts as a
    // number only when that is the terminator. "1 1 1 1" stops at the first space and is compared
    // as text, while "0.10" and "0.1" compare equal as numbers.
    char* gotEnd = nullptr;
    char* wantEnd = nullptr;
    const double a = std::strtod(got.c_str(), &gotEnd), b = std::strtod(want.c_str(), &wantEnd);
    // Empty texts are ruled out first: strtod reads nothing from them, yet the end pointer is
    // already at the terminator, so an empty answer would otherwise pass for 0.
    const bool numbers = !got.empty() && !want.empty() && *gotEnd == '\0' && *wantEnd == '\0';
    if (numbers ? a == b : got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << got << "' is not '" << want << "'";
}

// Asks for each flag alone and then together with all later ones, which checks both the fresh
// value and the precedence of the rows.
TEST_F(BrushContextCmdTest, QueriesAnswerTheFirstFlagOfTheList) {
    const auto& rows = freshAnswers();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].first);
        EXPECT_TRUE(sameAnswer(query(rows[i].first), rows[i].second));
        // Every later flag written before it on the line loses to it.
        std::string flags;
        // Counts down from the last row to i + 1. With three rows and i = 0 it adds rows 2 and 1;
        // for the last row it adds nothing.
        for (size_t k = rows.size(); k-- > i + 1;) flags += rows[k].first + " ";
        EXPECT_TRUE(sameAnswer(query(flags + rows[i].first), rows[i].second));
    }
    // No known flag: success and no result.
    EXPECT_TRUE(mayastandin::runCommand("quorvaneBrushCtx -q -debugPick brush1"));
    // -debugPick is a registered flag without a query row, so firstSetRow finds none and the
    // result stays empty.
    EXPECT_EQ(mayastandin::lastResult(), "");
}

// The viewport settles its upload and image modes once it has uploaded a
// scalp map; the queries answer its texts from then on.
TEST_F(BrushContextCmdTest, UploadAndImageQueriesAnswerTheViewportsModes) {
    // The modes are shared by the whole process, so they are reset before the test and again at
    // its end, where the reset also has to bring back "unknown".
    resetScalpMapModesForTest();
    const std::pair<int, const char*> uploads[] = {{1, "region"}, {2, "regionInImage"}, {-1, "whole"}};
    for (const auto& [mode, text] : uploads) {
        // The accessor returns a reference, so the mode can be set directly without a viewport
        // that uploads.
        scalpMapRegionMode() = mode;
        EXPECT_EQ(query("-previewUpload"), text);
    }
    const std::pair<int, const char*> images[] = {{1, "cache"}, {-1, "file"}};
    for (const auto& [mode, text] : images) {
        scalpMapImageMode() = mode;
        EXPECT_EQ(query("-fileImage"), text);
    }
    resetScalpMapModesForTest();
    EXPECT_EQ(query("-previewUpload"), "unknown");
    EXPECT_EQ(query("-fileImage"), "unknown");
}

TEST_F(BrushContextCmdTest, EditsStoreWhatQueriesAnswer) {
    // Below the floor of one pixel, so the stored radius is 1.
    ASSERT_TRUE(edit("-radius 0.5"));
    EXPECT_TRUE(sameAnswer(query("-radius"), "1"));
    ASSERT_TRUE(edit("-radius 35"));
    EXPECT_TRUE(sameAnswer(query("-radius"), "35"));
    // -radius writes screen_radius only; brush.radius is a separate field and must keep its value.
    EXPECT_EQ(context->settings().brush.radius, 0.25f) << "the world radius stays";

    // Both spellings must clear a slider that was really set, which is why "strength" is stored
    // again on each pass. The field holds an empty string while the query answers "none".
    for (const char* off : {"\"\"", "none"}) {
        ASSERT_TRUE(edit("-dragSlider strength"));
        EXPECT_EQ(query("-dragSlider"), "strength");
        ASSERT_TRUE(edit(std::string("-dragSlider ") + off)) << off;
        EXPECT_EQ(context->dragSlider, "");
        EXPECT_EQ(query("-dragSlider"), "none");
    }
    ASSERT_TRUE(edit("-pressure false -eraseGuides false -eraseParts false -eraseFlow false"));
    for (const char* flag : {"-pressure", "-eraseGuides", "-eraseParts", "-eraseFlow"}) EXPECT_EQ(query(flag), "0");
    // Turns only one of the three erase switches back on, to show that they are stored apart. The
    // colour part 2 is expected back as 1, and the order of the words on the line plays no role.
    ASSERT_TRUE(edit("-eraseParts true -mode length -symmetry x -paintColor 0.25 0.5 2 0 -paintChannels gb"));
    EXPECT_EQ(query("-eraseParts"), "1");
    EXPECT_EQ(query("-eraseGuides"), "0");
    EXPECT_EQ(query("-mode"), "length");
    EXPECT_EQ(query("-symmetry"), "x");
    EXPECT_EQ(query("-paintColor"), "0.25 0.5 1 0");
    EXPECT_EQ(query("-paintChannels"), "gb");
    EXPECT_TRUE(MToolsInfo::isDirty(*context));
}

// Pins the order in which an edit applies its flags, because a refusal keeps everything stored
// before it.
TEST_F(BrushContextCmdTest, ARefusalKeepsWhatCameBefore) {
    // The refused slider is read last, so the strength, radius and pressure given with it are
    // already stored.
    EXPECT_FALSE(edit("-strength 0.3 -radius 30 -pressure false -dragSlider wide"));
    EXPECT_EQ(mayastandin::messagesOf("error"),
              std::vector<std::string>{"quorvaneBrushCtx: -dragSlider takes radius, strength or none"});
    EXPECT_TRUE(sameAnswer(query("-strength"), "0.3"));
    EXPECT_TRUE(sameAnswer(query("-radius"), "30"));
    EXPECT_EQ(query("-pressure"), "0");
    EXPECT_EQ(query("-dragSlider"), "none");

    mayastandin::clearLogs();
    // The order on the line misleads on purpose: -strength is written first but applied after the
    // refused -paintKind, and so is -radius. Only -alphaAngle is applied before it. The values 0.3
    // and 30 are left from the first edit.
    EXPECT_FALSE(edit("-strength 0.7 -alphaAngle 15 -paintKind maps -radius 90"));
    EXPECT_EQ(mayastandin::messagesOf("error"),
              std::vector<std::string>{"quorvaneBrushCtx: -paintKind takes guides, vertices or texture"});
    EXPECT_TRUE(sameAnswer(query("-alphaAngle"), "15"));
    EXPECT_TRUE(sameAnswer(query("-strength"), "0.3")) << "the strength comes after the paint kind";
    EXPECT_TRUE(sameAnswer(query("-radius"), "30")) << "the screen radius comes after the settings flags";
}

// The valid values stored first must survive all four refusals. A NaN needs its own check because
// it compares false with every bound.
TEST_F(BrushContextCmdTest, NumbersThatAreNotFiniteAreRefused) {
    ASSERT_TRUE(edit("-radius 30 -strength 0.3"));
    for (const auto& [flags, message] : {std::pair{"-radius inf", "-radius is a finite number"},
                                         std::pair{"-radius nan", "-radius is a finite number"},
                                         std::pair{"-strength nan", "-strength is a finite number"},
                                         std::pair{"-hardness nan", "-hardness is a finite number"}}) {
        mayastandin::clearLogs();
        EXPECT_FALSE(edit(flags)) << flags;
        EXPECT_EQ(mayastandin::messagesOf("error"),
                  std::vector<std::string>{std::string("quorvaneBrushCtx: ") + message});
    }
    EXPECT_TRUE(sameAnswer(query("-radius"), "30"));
    EXPECT_TRUE(sameAnswer(query("-strength"), "0.3"));
}

TEST_F(BrushContextCmdTest, EditsAndQueriesNeedTheContext) {
    // Built directly, without makeObj, so its context pointer is still null. The handlers must
    // refuse before they reach the parser, which this command does not have either.
    BrushContextCmd command;
    EXPECT_FALSE(command.doEditFlags());
    EXPECT_FALSE(command.doQueryFlags());
    EXPECT_EQ(mayastandin::messagesOf("error"),
              (std::vector<std::string>{"quorvaneBrushCtx: the brush context is not made yet",
                                        "quorvaneBrushCtx: the brush context is not made yet"}));
}

// Flags given at creation take the same path as edits, so the new context starts with them and
// needs no second command.
TEST_F(BrushContextCmdTest, FlagsApplyWhenTheContextIsMade) {
    ASSERT_TRUE(mayastandin::runCommand("quorvaneBrushCtx -mode smooth -radius 12 -dragSlider radius made"));
    auto* made = static_cast<BrushContext*>(mayastandin::contextNamed("made"));
    ASSERT_NE(made, nullptr);
    // Reads the context's fields rather than queries, so the values are shown to be in the object
    // that was made under this name.
    EXPECT_EQ(made->settings().brushModeName(), "smooth");
    EXPECT_EQ(made->settings().screen_radius, 12.0f);
    EXPECT_EQ(made->dragSlider, "radius");
    MString className;
    made->getClassName(className);
    EXPECT_STREQ(className.asChar(), "quorvaneBrush");
}

}  // namespace
}  // namespace quorvane::maya::testing
