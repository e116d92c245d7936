// quorvaneDisplayTheme on the shared theme: reset, point size, colour texts,
// the version and the redraw.

#include "display_theme_command.h"

#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <array>

namespace quorvane::maya {
namespace {

// The theme is one object shared by the tests, so SetUp starts each of them from a default theme
// and TearDown puts a default one back. Without this a colour set by one test would show in the
// next.
class DisplayThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        sharedDisplayTheme() = DisplayTheme{};
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "1.0");
        ASSERT_TRUE(fn.registerCommand(DisplayThemeCmd::commandName, DisplayThemeCmd::creator, displayThemeSyntax));
    }
    void TearDown() override {
        sharedDisplayTheme() = DisplayTheme{};
        mayastandin::reset();
    }
    static DisplayTheme& theme() { return sharedDisplayTheme(); }
    static MStatus run(const std::string& flags) {
        return mayastandin::runCommand("quorvaneDisplayTheme " + flags, false);
    }
};

using Rgba = std::array<float, 4>;

// The old colour is replaced by the reset before -selected is read, so the 0.5 lands on the
// default white and gives 0.5 1 1 1, with nothing left of 0.1 to 0.4. The version is not part of
// the reset: it goes from 41 to 42.
TEST_F(DisplayThemeTest, ResetComesFirstThenTheFlagsAndTheVersionMovesByOne) {
    theme().selected = {0.1f, 0.2f, 0.3f, 0.4f};
    theme().point_size = 11.0f;
    theme().version = 41;
    ASSERT_TRUE(run("-reset -selected 0.5"));
    DisplayTheme expected;
    expected.selected = {0.5f, 1.0f, 1.0f, 1.0f};
    expected.version = 42;
    EXPECT_EQ(theme(), expected);
}

TEST_F(DisplayThemeTest, ColourTextsChangeOnlyTheComponentsTheyHold) {
    // Numbers fill the components from the first on, and those without a number keep their
    // default. A fourth number does not reach the alpha, and values outside 0 to 1 are kept as
    // given, as -2 and 3.5 show.
    struct Case {
        std::string flags;
        Rgba selected;
        Vec3f frozen;
    };
    const DisplayTheme defaults;
    const Case cases[] = {
        {"-selected \"0.5 x 1\"", {0.5f, 1, 1, 1}, defaults.frozen},
        {"-selected \"0.25 0.5 0.75 0.1\"", {0.25f, 0.5f, 0.75f, 1}, defaults.frozen},
        {"-sl \"\"", {1, 1, 1, 1}, defaults.frozen},
        {"-sl \"-2 3.5\"", {-2, 3.5f, 1, 1}, defaults.frozen},
        {"-frozen \"0.1 0.2 0.3 0.4\"", {1, 1, 1, 1}, {0.1f, 0.2f, 0.3f}},
        {"-fz 0.7", {1, 1, 1, 1}, {0.7f, 0.6f, 0.85f}},
    };
    for (const Case& c : cases) {
        // A default theme for each row, so that one run takes the version from 1 to 2 whatever the
        // rows before it did.
        theme() = DisplayTheme{};
        ASSERT_TRUE(run(c.flags)) << c.flags;
        EXPECT_EQ(theme().selected, c.selected) << c.flags;
        EXPECT_EQ(theme().frozen, c.frozen) << c.flags;
        EXPECT_EQ(theme().version, 2) << c.flags;
    }
}

// The numbers differ from flag to flag, so a flag that wrote to another's field would show. A
// single number sets just the first component; the others in each expected colour are that field's
// defaults.
TEST_F(DisplayThemeTest, EveryColourFlagReachesItsField) {
    ASSERT_TRUE(run("-ss 0.1 -pa 0.2 -fl 0.3 -ff 0.4 -tb 0.5 -in 0.6 -cd 0.7 -cc \"0.8 0.9 0.95\" -ps 3.5"));
    EXPECT_EQ(theme().soft_selected, (Rgba{0.1f, 0.55f, 0.15f, 1}));
    EXPECT_EQ(theme().parts, (Rgba{0.2f, 0.2f, 0.15f, 1}));
    EXPECT_EQ(theme().flow, (Rgba{0.3f, 0.55f, 0.1f, 1}));
    EXPECT_EQ(theme().flow_field, (Rgba{0.4f, 0.7f, 0.8f, 1}));
    EXPECT_EQ(theme().tubes, (Rgba{0.5f, 0.55f, 0.6f, 1}));
    EXPECT_EQ(theme().instances, (Rgba{0.6f, 0.9f, 1, 1}));
    EXPECT_EQ(theme().cards, (Rgba{0.7f, 0.5f, 0.42f, 1}));
    EXPECT_EQ(theme().clump_centers, (Vec3f{0.8f, 0.9f, 0.95f}));
    EXPECT_EQ(theme().point_size, 3.5f);
}

TEST_F(DisplayThemeTest, ANegativePointSizeIsZero) {
    ASSERT_TRUE(run("-pointSize -2"));
    EXPECT_EQ(theme().point_size, 0.0f);
}

// Refused before anything changes, also a reset given with it.
TEST_F(DisplayThemeTest, APointSizeThatIsNotFiniteIsRefused) {
    // The size is moved off its default first, so that a reset carried out before the refusal
    // would show as a change.
    ASSERT_TRUE(run("-pointSize 3"));
    const DisplayTheme before = theme();
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38, so it is refused like
    // inf.
    for (const char* size : {"inf", "-inf", "nan", "1e39"}) {
        mayastandin::clearLogs();
        EXPECT_FALSE(run(std::string("-reset -pointSize ") + size)) << size;
        EXPECT_EQ(mayastandin::messagesOf("error"),
                  std::vector<std::string>{"quorvaneDisplayTheme: -pointSize is a finite number"})
            << size;
        EXPECT_EQ(theme(), before) << size;
    }
}

// A run without flags still counts as a change: the version goes from 1 to 2, and to 3 in batch
// mode, while the count of scheduled redraws stays at 1.
TEST_F(DisplayThemeTest, NoFlagsRaiseTheVersionAndRedrawOnlyInteractively) {
    ASSERT_TRUE(run(""));
    DisplayTheme expected;
    expected.version = 2;
    EXPECT_EQ(theme(), expected);
    EXPECT_EQ(mayastandin::refreshCounts().scheduledAll, 1);
    mayastandin::setMayaState(MGlobal::kBatch);
    ASSERT_TRUE(run(""));
    EXPECT_EQ(theme().version, 3);
    EXPECT_EQ(mayastandin::refreshCounts().scheduledAll, 1) << "batch Maya has no views";
}

// The comparison with a default theme covers the version too, so it must still be 1 after both
// refusals.
TEST_F(DisplayThemeTest, AParseFailureChangesNothing) {
    EXPECT_FALSE(run("-pointSize big"));
    EXPECT_FALSE(run("-colour 1"));
    EXPECT_EQ(theme(), DisplayTheme{});
    EXPECT_EQ(mayastandin::refreshCounts().scheduledAll, 0);
}

}  // namespace
}  // namespace quorvane::maya
