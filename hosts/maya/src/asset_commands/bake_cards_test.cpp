// The card bake command: its checks, the sides it hands each bake, the
// modes it picks, and where the bake is recorded.

#include "asset_fixture.h"
#include "bake_sizes.h"
#include "node_plugs.h"
#include "scene_folders.h"
#include "foundation/text/test_files.h"

#include <quorvane/cardmaps/card_map_preset.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

// A request not above 0 stays 0 for cards and maps, meaning no size was given, while the hair cap
// has its own default of 2048. Other requests are raised to at least 16 and capped at 16384 for
// cards and cap but 8192 for maps: 10000 passes unchanged in two modes and becomes 8192 in the
// third.
TEST(BakeSizes, ClampPerModeAndNoneGiven) {
    struct Case {
        int32_t requested, cards, maps, cap;
    };
    const Case cases[] = {{0, 0, 0, 2048},
                          {-5, 0, 0, 2048},
                          {1, 16, 16, 16},
                          {5, 16, 16, 16},
                          {16, 16, 16, 16},
                          {1000, 1000, 1000, 1000},
                          {10000, 10000, 8192, 10000},
                          {20000, 16384, 8192, 16384}};
    for (const Case& c : cases) {
        EXPECT_EQ(cardTextureSize(c.requested), c.cards) << c.requested;
        EXPECT_EQ(cardMapSize(c.requested), c.maps) << c.requested;
        EXPECT_EQ(hairCapSize(c.requested), c.cap) << c.requested;
    }
}

// The TGA's width from its header.
int tgaWidth(const std::string& path) {
    const std::string bytes = fileText(path);
    // A TGA header is 18 bytes long. A shorter file, or a missing one that reads as empty, gives
    // -1, which no expected width equals.
    if (bytes.size() < 18) return -1;
    // The width is stored low byte first: bytes 0 and 1 give 256. The casts keep a byte of 128 or
    // more from turning negative and spoiling the result.
    return static_cast<unsigned char>(bytes[12]) | (static_cast<unsigned char>(bytes[13]) << 8);
}

// Adds a Cards node with an atlas size of 64 to the example groom. That differs from the sizes the
// tests ask for, so a bake at the node's own size can be told from one at a requested size.
class BakeCardsTest : public AssetCommandTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since it makes the groom whose graph is edited next.
        AssetCommandTest::SetUp();
        insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 64}}}});
    }
    std::string cardMaps() const { return plugText(MFnDependencyNode(groom.shape), "cardMaps"); }
};

TEST_F(BakeCardsTest, RefusesWithoutFolderOrGroomOrWithAnotherLayout) {
    EXPECT_FALSE(run("quorvaneBakeCards groom1"));
    EXPECT_EQ(lastError(), "quorvaneBakeCards: -directory is required");
    // The scalp is a mesh, so the cast to GroomShape fails before the folder is looked at.
    EXPECT_FALSE(run("quorvaneBakeCards -d x groom1Scalp"));
    EXPECT_EQ(lastError(), "quorvaneBakeCards: select or name a quorvaneShape");
    const std::string folder = scratchFolder("layout");
    // Cards and hair cap both take the layout, so each has to refuse it. Matching is by exact
    // case: "Unreal" is not "unreal".
    for (const char* mode : {"", "-sc true "}) {
        EXPECT_FALSE(run("quorvaneBakeCards -d \"" + folder + "\" " + mode + "-lo Unreal groom1"));
        EXPECT_EQ(lastError(), "quorvaneBakeCards: the layout is unreal or unity, not Unreal") << mode;
    }
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(cardMaps(), "");
}

// Numbers are refused by their own flags before any bake starts.
TEST_F(BakeCardsTest, NumbersThatAreNotFiniteOrADensityOutsideZeroToOneAreRefused) {
    const std::string folder = scratchFolder("numbers");
    const struct {
        const char* flags;
        const char* error;
    } cases[] = {
        {"-sc true -den -1", "quorvaneBakeCards: -density must be between 0 and 1"},
        {"-sc true -den 1.5", "quorvaneBakeCards: -density must be between 0 and 1"},
        {"-sc true -den nan", "quorvaneBakeCards: -density is a finite number"},
        {"-sc true -den inf", "quorvaneBakeCards: -density is a finite number"},
        {"-ao nan", "quorvaneBakeCards: -occlusion is a finite number"},
        {"-pre default -ao -inf", "quorvaneBakeCards: -occlusion is a finite number"},
    };
    for (const auto& c : cases) {
        // Some neighbouring cases expect the same text, so a message left from the case before
        // could hide a missing one.
        mayastandin::clearLogs();
        EXPECT_FALSE(run("quorvaneBakeCards -d \"" + folder + "\" -r 16 " + c.flags + " groom1")) << c.flags;
        EXPECT_EQ(lastError(), c.error) << c.flags;
    }
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(cardMaps(), "");
    // The same folder and groom with a density in range succeed, which shows that the values alone
    // caused the refusals.
    ASSERT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -sc true -den 0.5 -r 16 groom1")) << lastError();
    EXPECT_EQ(resultList().size(), 2u);
}

// The hair cap's reach takes any number: one not above 0 (NaN too) bakes as
// the default reach, and an infinite one (or one past a float's range) keeps
// every sample of every strand.
TEST_F(BakeCardsTest, TheHairCapReachTakesAnyNumber) {
    const auto bake = [&](const std::string& reach) {
        // The hash gives each reach text a folder name of its own without putting the raw text in
        // a path.
        const std::string folder = scratchFolder("reach" + std::to_string(std::hash<std::string>()(reach)));
        EXPECT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -sc true -nst -r 16 -rc " + reach + " groom1"))
            << reach << ": " << lastError();
        std::string bytes;
        // The files are joined in result order, so one comparison covers the whole bake.
        for (const std::string& file : resultList()) bytes += quorvane::testing::readTestFile(file);
        EXPECT_FALSE(bytes.empty()) << reach;
        return bytes;
    };
    // The command also takes 0 when -reach is absent, so this is the default bake the other values
    // are held against.
    const std::string standard = bake("0");
    for (const char* reach : {"nan", "-inf", "-1"}) EXPECT_EQ(bake(reach), standard) << reach;
    // The largest float is about 3.4e38, so 1e39 becomes infinite when narrowed and has to bake
    // the same bytes as inf.
    EXPECT_EQ(bake("1e39"), bake("inf"));
}

TEST_F(BakeCardsTest, UnrealCardsAreRecordedUnlessToldNot) {
    const std::string folder = scratchFolder("unreal");
    // The bake that must not be recorded comes first, while the plug is still empty; after a
    // recorded one, an old entry would be mistaken for a new one.
    ASSERT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -r 5 -nst groom1")) << lastError();
    EXPECT_EQ(cardMaps(), "");
    ASSERT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -n hair -r 5 groom1")) << lastError();
    const std::vector<std::string> files = resultList();
    ASSERT_FALSE(files.empty());
    // The requested 5 is raised to the smallest side, 16.
    EXPECT_EQ(tgaWidth(folder + "/hair_Color.tga"), 16);
    // The scratch folder lies outside the scene's project root, so the entry holds the full path.
    EXPECT_NE(cardMaps().find("Color=" + folder + "/hair_Color.tga"), std::string::npos) << cardMaps();
    for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;
}

// The text of one map's entry in the node's card maps ("Color=<path>").
std::string mapEntry(const std::string& cardMaps, const std::string& map) {
    // Entries are parted by semicolons. In "Color=a.tga;Normal=b.tga" Color starts at 0 and ends
    // at 11, so 11 - 0 - 5 - 1 = 5 characters are taken, "a.tga". The last entry has no semicolon
    // and runs to the end of the text; a map that is not listed gives an empty string.
    const std::size_t at = cardMaps.find(map + "=");
    if (at == std::string::npos) return "";
    const std::size_t end = cardMaps.find(';', at);
    return cardMaps.substr(at + map.size() + 1, end == std::string::npos ? std::string::npos : end - at - map.size() - 1);
}

// A folder given relative (or not at all) is the working folder's: the maps
// land there and the node names them so that a reader resolving through the
// scene's folders finds the files the bake wrote.
TEST_F(BakeCardsTest, ARelativeFolderIsTheWorkingFoldersAndTheNodeNamesItsFiles) {
    const fs::path project = scratchFolder("relative");
    fs::create_directories(project / "scenes");
    fs::create_directories(project / "elsewhere");
    mayastandin::setMelAnswer("file -q -sceneName", (project / "scenes/shot.ma").generic_string());
    mayastandin::setMelAnswer("workspace -q -rootDirectory", project.generic_string() + "/");
    // Takes up the new scene and project answers before any path is recorded or resolved against
    // them.
    refreshSceneFolders();
    // elsewhere/link is scenes: "link/.." is the project folder, as the file system takes it.
    fs::create_directory_symlink(project / "scenes", project / "elsewhere/link");
    // Its destructor restores the earlier working folder even when an ASSERT leaves the test
    // early.
    const WorkingFolder here(project / "elsewhere");
    // Dropping "link/.." as plain text would put the third case in elsewhere/up; the expected up/
    // shows that the link is followed before stepping up. The last case does the same with an
    // absolute path, which is therefore not kept as given.
    const struct {
        std::string flag;
        std::string written;  // the colour map's file, from the project folder
    } cases[] = {{"bake", "elsewhere/bake/hair_Color.tga"},
                 {"\"\"", "elsewhere/hair_Color.tga"},
                 {"link/../up", "up/hair_Color.tga"},
                 {(project / "elsewhere/link/../high").generic_string(), "high/hair_Color.tga"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(run(std::string("quorvaneBakeCards -d ") + c.flag + " -n hair -r 16 groom1")) << lastError();
        const std::string file = (project / c.written).generic_string();
        EXPECT_TRUE(fs::is_regular_file(file)) << c.flag;
        // The node holds the path relative to the project, and resolving that text has to lead
        // back to the very file written, which the command's result lists too.
        EXPECT_EQ(mapEntry(cardMaps(), "Color"), c.written) << cardMaps();
        EXPECT_EQ(resolveDefaultPath(mapEntry(cardMaps(), "Color")), file) << c.flag;
        const std::vector<std::string> files = resultList();
        EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << c.flag;
    }
}

TEST_F(BakeCardsTest, ARelativeFolderWithoutAWorkingFolderIsRefusedByName) {
    const fs::path gone = fs::path(scratchFolder("gone")) / "here";
    fs::create_directories(gone);
    const WorkingFolder here(gone);
    // Removing the folder the process stands in makes the query for the working folder fail. A
    // relative -directory then has nothing to start from, and the command refuses before baking.
    fs::remove(gone);
    EXPECT_FALSE(run("quorvaneBakeCards -d bake -n hair -r 16 groom1"));
    EXPECT_EQ(lastError(), "quorvaneBakeCards: -directory 'bake' is relative and the working folder cannot be found");
    EXPECT_EQ(cardMaps(), "");
}

// A bake the node cannot record is no success: the command fails naming
// the plug and Maya's reason; the files it wrote stay on disk.
TEST_F(BakeCardsTest, ABakeTheNodeCannotRecordFailsNamingThePlug) {
    const std::string folder = scratchFolder("locked");
    MPlug record = MFnDependencyNode(groom.shape).findPlug("cardMaps", true);
    // The lock lets the bake run and write its files, then makes the last step, setting the plug,
    // fail.
    ASSERT_TRUE(record.setLocked(true));
    EXPECT_FALSE(run("quorvaneBakeCards -d \"" + folder + "\" -n hair -r 16 groom1"));
    EXPECT_EQ(lastError(), "quorvaneBakeCards: could not set groom1Shape.cardMaps: the attribute "
                           "'groom1Shape.cardMaps' is locked");
    EXPECT_TRUE(fs::exists(folder + "/hair_Color.tga"));
    ASSERT_TRUE(record.setLocked(false));
    EXPECT_EQ(cardMaps(), "");
}

TEST_F(BakeCardsTest, TheCardLayoutsOwnSizeWhenNoneIsGiven) {
    const std::string folder = scratchFolder("own");
    // Without -resolution the command passes 0 on, and the Cards node's atlas size of 64 decides.
    ASSERT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -n own groom1")) << lastError();
    EXPECT_EQ(tgaWidth(folder + "/own_Color.tga"), 64);
}

TEST_F(BakeCardsTest, UnityIsNeverRecorded) {
    const std::string folder = scratchFolder("unity");
    // Recording needs the unreal layout as well as no -noStore, so unity leaves the plug empty
    // with the flag and without it.
    for (const char* flags : {"", "-nst "}) {
        ASSERT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -r 16 -lo unity " + flags + "groom1")) << lastError();
        EXPECT_EQ(cardMaps(), "");
        ASSERT_FALSE(resultList().empty());
        EXPECT_EQ(fs::path(resultList().front()).extension(), ".png");
    }
}

TEST_F(BakeCardsTest, TheHairCapInItsLayout) {
    const std::string folder = scratchFolder("cap");
    ASSERT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -n cap -sc true -r 16 groom1")) << lastError();
    const std::vector<std::string> files = resultList();
    // The cap writes two files, the scalp colour first, and "Scalp" in that name is what tells cap
    // files from card maps.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], folder + "/cap_ScalpColor.tga");
    EXPECT_EQ(tgaWidth(files[0]), 16);
}

TEST_F(BakeCardsTest, APresetWinsOverTheHairCapAndUnknownNamesAreRefused) {
    const std::string folder = scratchFolder("preset");
    // The name comes from the library's own list, so the test does not depend on what the presets
    // are called.
    const std::string preset = builtinCardMapPresets()->front().name;
    // Both modes are asked for at once; the command looks at -preset first, so -scalp has no
    // effect.
    ASSERT_TRUE(run("quorvaneBakeCards -d \"" + folder + "\" -n p -pre \"" + preset + "\" -sc true -r 16 groom1"))
        << lastError();
    const std::vector<std::string> files = resultList();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix that the default template "{name}_{map}" makes from the name p.
        EXPECT_EQ(fs::path(file).filename().string().rfind("p_", 0), 0u) << file;
        EXPECT_EQ(file.find("Scalp"), std::string::npos) << file;
    }

    EXPECT_FALSE(run("quorvaneBakeCards -d \"" + folder + "\" -pre nothingLikeThis groom1"));
    EXPECT_EQ(lastError(), "quorvaneBakeCards: no card map preset named 'nothingLikeThis'");
    // Inline text is read as a preset, never looked up by name.
    EXPECT_FALSE(run("quorvaneBakeCards -d \"" + folder + "\" -pre \"{oops\" groom1"));
    // Only the lookup's message is ruled out; the parser's wording is left open.
    EXPECT_EQ(lastError().find("no card map preset named"), std::string::npos) << lastError();
}

}  // namespace
}  // namespace quorvane::maya::testing
