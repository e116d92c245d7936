/*
 * Runs the command as typed text against the fixture's groom1 and checks its answers, its refusal
 * messages, the stored plug texts and the undo queue. The fixture resets the scene around every
 * test, so no map or undo step carries over from one test to the next. Inside a test the order
 * counts: later lines list, convert or undo what earlier ones made. Refusals are compared as text,
 * so a reworded message has to be changed here too.
 */
#include "scalp_maps_fixture.h"

#include <maya/MArgList.h>

#include <quorvane/image/texture.h>

#include <tuple>

namespace quorvane::maya::testing {
namespace {

using Commands = ScalpMapsTest;

// Rows are matched by index, so a flag added to the syntax needs its row at the same position
// here.
TEST_F(Commands, SyntaxHasTheTwentyOneFlagsInOrder) {
    using A = std::vector<MSyntax::MArgType>;
    const A none, text{MSyntax::kString}, number{MSyntax::kDouble}, integer{MSyntax::kLong};
    const std::vector<std::tuple<std::string, std::string, A>> rows = {
        {"-ls", "-list", none},
        {"-ko", "-kindOf", text},
        {"-mk", "-make", text},
        {"-k", "-kind", text},
        {"-v", "-value", number},
        {"-res", "-resolution", integer},
        {"-tx", "-texture", text},
        {"-rm", "-remove", text},
        {"-rn", "-rename", {MSyntax::kString, MSyntax::kString}},
        {"-f", "-fill", text},
        {"-cv", "-convert", text},
        {"-val", "-values", text},
        {"-clr", "-color", none},
        {"-fc", "-fillColor", {MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble}},
        {"-fch", "-fillChannels", text},
        {"-pmd", "-paintMode", text},
        {"-cho", "-channelsOf", text},
        {"-sch", "-setChannels", {MSyntax::kString, MSyntax::kLong}},
        {"-rl", "-relink", text},
        {"-cf", "-copyFrom", text},
        {"-df", "-deleteFile", none}};
    const MSyntax syntax = ScalpMapsCmd::newSyntax();
    const auto& flags = syntax.standinFlags();
    // The sizes are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(flags.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(flags[i].shortName, std::get<0>(rows[i]));
        EXPECT_EQ(flags[i].longName, std::get<1>(rows[i]));
        EXPECT_EQ(flags[i].args, std::get<2>(rows[i])) << std::get<1>(rows[i]);
        EXPECT_FALSE(flags[i].multiUse);
    }
    EXPECT_FALSE(syntax.canQuery());
    EXPECT_FALSE(syntax.canEdit());
    EXPECT_EQ(syntax.standinObjectFormat(), MSyntax::kSelectionList);
    // Zero required objects lets a call without a name reach the command, which then answers with
    // its own select-or-name message.
    EXPECT_EQ(syntax.standinMinObjects(), 0u);
}

TEST_F(Commands, ExactlyOneActionBeforeAnythingIsRead) {
    // With unreadable map text on the plug, a command that read the maps before counting its
    // actions would fail with a different message.
    setText(groom.shape, "scalpMaps", "not json");
    EXPECT_EQ(failureOf("quorvaneScalpMaps groom1"), refusal("give exactly one action flag"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -list -fill a groom1"), refusal("give exactly one action flag"));
    mayastandin::runCommand("select -clear");
    EXPECT_EQ(failureOf("quorvaneScalpMaps -list"), "quorvaneScalpMaps: select or name a quorvaneShape");
}

TEST_F(Commands, ListKindAndChannels) {
    storeGuides(4);
    // The guides stored above give this map a place to live: made without -kind, it is listed as
    // guides below.
    ASSERT_NE(answerOf("quorvaneScalpMaps -make density -value 0.5 groom1"), "x");
    answerOf("quorvaneScalpMaps -make clumps -kind vertices -value 0.25 groom1");
    answerOf("quorvaneScalpMaps -make roots -kind texture -texture maps/roots.png -color -res 8 groom1");
    // Each entry reads name|kind|path|channels, with entries parted by a space; the path is empty
    // for a map that has no image, and -color turns the channel count from 1 to 4.
    EXPECT_EQ(answerOf("quorvaneScalpMaps -list groom1"),
              "density|guides||1 clumps|vertices||1 roots|texture|maps/roots.png|4");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -kindOf roots groom1"), "texture");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -kindOf density groom1"), "guides");
    // An unknown name is an answer here, an empty kind or 0 channels, while -values fails on it.
    EXPECT_EQ(answerOf("quorvaneScalpMaps -kindOf none groom1"), "");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -channelsOf roots groom1"), "4");
    EXPECT_EQ(answerOf("quorvaneScalpMaps -channelsOf none groom1"), "0");
    // Both maps exist, but -values takes vertex maps alone, so another kind is refused in the same
    // words as an unknown name.
    EXPECT_EQ(failureOf("quorvaneScalpMaps -values roots groom1"), refusal("no vertex map named roots"));
    EXPECT_EQ(failureOf("quorvaneScalpMaps -values density groom1"), refusal("no vertex map named density"));
}

TEST_F(Commands, SharedOptionsAreCheckedForEveryEdit) {
    // No map named a exists, so the option refusals for -remove and -fill also show that options
    // are checked before the name is looked up.
    for (const std::string action : {"-make a", "-remove a", "-fill a -value 1"}) {
        EXPECT_EQ(failureOf("quorvaneScalpMaps " + action + " -paintMode blend groom1"),
                  refusal("-paintMode: paint mode takes replace, add, subtract or clampMaximum"))
            << action;
        EXPECT_EQ(failureOf("quorvaneScalpMaps " + action + " -fillChannels rx groom1"),
                  refusal("-fillChannels: channels are letters of rgba, not 'rx'"))
            << action;
    }
    // The refused -make calls must not have left an entry behind.
    EXPECT_EQ(maps().maps.size(), 0u);
}

TEST_F(Commands, ValuesAndResolutionsAreClamped) {
    // Values are held to 0..1, so 3 is stored as 1 and -2 as 0 on every cage vertex; below, a
    // resolution of 2 is raised to 4.
    answerOf("quorvaneScalpMaps -make high -kind vertices -value 3 groom1");
    answerOf("quorvaneScalpMaps -make low -kind vertices -value -2 groom1");
    const ScalpMaps stored = maps();
    EXPECT_EQ(stored.maps.at("high").values, std::vector<float>(cageVertices(), 1.0f));
    EXPECT_EQ(stored.maps.at("low").values, std::vector<float>(cageVertices(), 0.0f));
    answerOf("quorvaneScalpMaps -make tiny -kind texture -texture maps/tiny.png -res 2 groom1");
    const auto tiny = loadTexture(resolved("maps/tiny.png"));
    EXPECT_EQ(tiny->width(), 4);
    EXPECT_EQ(tiny->height(), 4);
}

TEST_F(Commands, UnparsableGuideDataFailsEveryEdit) {
    setText(groom.shape, "guideData", "{broken");
    // The queries report the session's own text, the edits the parser's.
    EXPECT_EQ(failureOf("quorvaneScalpMaps -list groom1").rfind("quorvaneScalpMaps: guideData: ", 0), 0u);
    const std::string message = failureOf("quorvaneScalpMaps -make clumps -kind vertices groom1");
    EXPECT_EQ(message.rfind("quorvaneScalpMaps: guideData: ", 0), 0u) << message;
    // No clumps map was ever made, yet the message is the one about guideData, so the guides are
    // parsed before the map is looked for.
    EXPECT_EQ(failureOf("quorvaneScalpMaps -fill clumps -value 1 groom1"), message);
}

TEST_F(Commands, UndoRestoresBothPlugTexts) {
    storeGuides(3);
    const std::string guides = text("guideData");
    answerOf("quorvaneScalpMaps -make clumps -kind vertices -value 0.25 groom1");
    // Taken between the two edits, because the single undo below must take back the conversion and
    // leave the map made before it.
    const std::string oneMap = text("scalpMaps");
    answerOf("quorvaneScalpMaps -convert clumps -kind guides groom1");
    EXPECT_NE(text("guideData"), guides);
    // A conversion touches both plugs: the entry leaves scalpMaps and the values go to guideData,
    // so an undo that restored just one would lose or double the map.
    EXPECT_EQ(maps().maps.count("clumps"), 0u);
    ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(text("guideData"), guides);
    EXPECT_EQ(text("scalpMaps"), oneMap);
    ASSERT_TRUE(mayastandin::redo());
    EXPECT_EQ(maps().maps.count("clumps"), 0u);
}

TEST_F(Commands, FailedCommandsAreNotQueued) {
    // A failed edit and a failed query are both tried; the depth counts from the fixture's reset,
    // so zero means neither was queued.
    failureOf("quorvaneScalpMaps -remove nothing groom1");
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
    failureOf("quorvaneScalpMaps -values nothing groom1");
    EXPECT_EQ(mayastandin::undoDepth(), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
