/*
 * Checks how preset files are listed, found and read, which folders the environment yields, and
 * how preset texts, names and requirements are handled. The folder tests work on real files below
 * a temporary root that is made and removed around each test. The environment tests run their
 * statements in child processes and judge them by exit code. The remaining tests need neither
 * files nor variables.
 */
#include <quorvane/presets/preset_library.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// The root's name holds the test's name and the process id, so tests running at the same time in
// several processes do not share files.
class PresetFolders : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::path(::testing::TempDir()) /
                ("qv_presets_" + std::string(test->name()) + "_" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind if it ended before
        // TearDown.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string folder(const std::string& name) {
        fs::create_directories(root_ / name);
        // Forward slashes match the paths that the listing and the lookup are expected to return.
        return (root_ / name).generic_string();
    }
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        // Binary mode keeps line ends and zero bytes as given. The unnamed stream closes at the
        // end of the statement, so the file is complete before anything reads it.
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }
    // Unlike folder, this creates nothing, so it can also name a path that must not exist.
    std::string path(const std::string& relative) const { return (root_ / relative).generic_string(); }

    fs::path root_;
};

std::vector<std::string> namesOf(const std::vector<PresetInfo>& presets) {
    std::vector<std::string> names;
    for (const PresetInfo& preset : presets) names.push_back(preset.name);
    return names;
}

TEST_F(PresetFolders, TheEarlierFolderWinsInListingAndLookup) {
    const std::string first = folder("first");
    const std::string second = folder("second");
    write("first/long.json", R"({"about": {"title": "Long one", "description": "first"}})");
    write("second/long.json", R"({"about": {"title": "Long two", "description": "second"}})");
    write("second/short.json", "{}");

    // A missing folder and a path that is really a file add nothing to the list and raise no
    // error.
    const std::vector<PresetInfo> presets = listPresets({first, second, path("missing"), path("second/short.json")});
    ASSERT_EQ(namesOf(presets), (std::vector<std::string>{"long", "short"}));
    EXPECT_EQ(presets[0].path, path("first/long.json"));
    EXPECT_EQ(presets[0].title, "Long one");
    EXPECT_EQ(presets[0].description, "first");
    // The file holds no "about", so the title is made from the file's name.
    EXPECT_EQ(presets[1].title, "Short");
    EXPECT_EQ(findPresetFile("long", {first, second}), path("first/long.json"));
    EXPECT_EQ(findPresetFile("short", {first, second}), path("second/short.json"));
    EXPECT_EQ(findPresetFile("none", {first, second}), "");
}

TEST_F(PresetFolders, OnlyRegularLowerCaseJsonFilesArePresets) {
    const std::string dir = folder("presets");
    write("presets/Wet.JSON", "{}");
    write("presets/a.b.json", "{}");
    write("presets/.json", "{}");
    write("presets/notes.txt", "{}");
    fs::create_directories(root_ / "presets" / "x.json");
    write("presets/x.json/inner.json", "{}");

    // The ending is matched by case, so "Wet.JSON" is out. ".json" leaves no name, and "x.json" is
    // a folder whose inner file is not looked for. Only the last ending is cut off, which leaves
    // "a.b".
    EXPECT_EQ(namesOf(listPresets({dir})), (std::vector<std::string>{"a.b"}));
    EXPECT_EQ(findPresetFile("x", {dir}), "");
    EXPECT_EQ(findPresetFile("Wet", {dir}), "");
    EXPECT_EQ(findPresetFile("a.b", {dir}), path("presets/a.b.json"));
}

// A pipe named as a preset is listed and found, so that its reader says why
// it is refused; it is never opened.
TEST_F(PresetFolders, APipeIsListedWithTheReasonAndFound) {
    const std::string first = folder("first");
    const std::string second = folder("second");
    // Opening a pipe for reading normally waits until someone writes to it, so code that opened
    // this one would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root_ / "first" / "pipe.json").c_str(), 0600), 0);
    write("second/pipe.json", "{}");
    const std::vector<PresetInfo> presets = listPresets({first, second});
    // The pipe in the earlier folder hides the readable file of the same name in the second, just
    // as a regular file would.
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].path, path("first/pipe.json"));
    EXPECT_EQ(presets[0].description,
              "Cannot be read: cannot read '" + path("first/pipe.json") + "': not a regular file");
    EXPECT_EQ(findPresetFile("pipe", {first, second}), path("first/pipe.json"));
}

TEST_F(PresetFolders, NamesSortByteWise) {
    const std::string dir = folder("presets");
    for (const char* name : {"cards_mid", "apple", "Zebra", "cards"})
        write(std::string("presets/") + name + ".json", "{}");
    const std::vector<PresetInfo> presets = listPresets({dir});
    // Upper case letters come before lower case ones in byte order, so "Zebra" leads, and "cards"
    // precedes the longer name that begins with it.
    EXPECT_EQ(namesOf(presets), (std::vector<std::string>{"Zebra", "apple", "cards", "cards_mid"}));
    EXPECT_EQ(presets[3].title, "Cards mid");
}

TEST_F(PresetFolders, BadFilesStayListedWithTheReason) {
    const std::string dir = folder("presets");
    write("presets/array.json", "[1, 2]");
    write("presets/broken.json", "{");
    write("presets/deep.json", std::string(100000, '[') + std::string(100000, ']'));
    // A blank title falls back to the file's name, a description that is not text becomes empty,
    // and the category loses the spaces around it.
    write("presets/about.json", R"({"about": {"title": "  ", "description": 7, "category": " Hair "}})");

    const std::vector<PresetInfo> presets = listPresets({dir});
    ASSERT_EQ(presets.size(), 4u);
    // The list is sorted by name: about, array, broken, deep. The indexes below rely on that
    // order.
    const PresetInfo& about = presets[0];
    EXPECT_EQ(about.title, "About");
    EXPECT_EQ(about.description, "");
    EXPECT_EQ(about.category, "Hair");
    for (const PresetInfo* bad : {&presets[1], &presets[2]}) {
        EXPECT_EQ(bad->description, "Cannot be read: the preset is not a JSON object") << bad->name;
        EXPECT_EQ(bad->category, "");
    }
    EXPECT_EQ(presets[1].title, "Array");
    EXPECT_EQ(presets[3].description, "Cannot be read: the preset nests deeper than 512 levels");

    // Reading the info of a missing file does not throw: the reason goes into the description and
    // the title still comes from the given name.
    const PresetInfo missing = readPresetInfo("gone", path("presets/gone.json"));
    EXPECT_EQ(missing.description, "Cannot be read: cannot read " + path("presets/gone.json"));
    EXPECT_EQ(missing.title, "Gone");
}

// Each name would reach a file outside the folder, or one the folder should
// not hand out, if it were joined unchecked.
TEST_F(PresetFolders, LookupNeverLeavesItsFolders) {
    const std::string dir = folder("presets");
    write("secret.json", "{}");
    write("presets/sub/x.json", "{}");
    write("presets/.json", "{}");
    write("presets/..json", "{}");
    write("presets/...json", "{}");
    write("presets/C:x.json", "{}");
    // This file is what the name "a\0b" would reach if the joined path were cut at its zero byte.
    write("presets/a", "{}");
    // The length is given because a string built from the bare literal would end at the zero byte.
    const std::string withNul("a\0b", 3);
    for (const std::string& name :
         {std::string(), std::string("."), std::string(".."), std::string("../secret"), std::string("sub/x"),
          std::string("sub\\x"), std::string("C:x"), withNul, path("secret")})
        EXPECT_EQ(findPresetFile(name, {dir}), "") << name;
    // The listing shows the names as the folder holds them: "..json" yields "." and "...json"
    // yields "..". The lookup above refuses those same names. Subfolders are not entered, so "x"
    // is absent.
    EXPECT_EQ(namesOf(listPresets({dir})), (std::vector<std::string>{".", "..", "C:x"}));
}

TEST_F(PresetFolders, ReadTextFileKeepsTheBytes) {
    // The explicit 15 keeps the zero byte and the "x" behind it, which shows that reading does not
    // stop at a zero or change the line end.
    write("raw.json", std::string("{\r\n\"a\": \"\xc3\xa9\"}\0x", 15));
    EXPECT_EQ(readTextFile(path("raw.json")), std::string("{\r\n\"a\": \"\xc3\xa9\"}\0x", 15));
    try {
        readTextFile(path("none.json"));
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read " + path("none.json"));
    }
}

// The environment is read anew at every call; each case sets it in a child
// process of its own so no test sees another's variables.
void setVariable(const char* name, const char* value) {
    // Null removes the variable while "" sets it to an empty text, so the tests can tell the two
    // states apart.
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

// The brackets make the borders visible, so an empty piece or a kept space shows up in the
// compared text.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += "[" + part + "]";
    return text;
}

// EXPECT_EXIT needs a process that ends, so this never returns: code 0 means the texts were equal,
// 1 that they differed. The printed text helps when a case fails.
[[noreturn]] void expectInChild(const std::string& actual, const std::string& expected) {
    std::fprintf(stderr, "got %s\n", actual.c_str());
    std::exit(actual == expected ? 0 : 1);
}

class PresetEnvironment : public ::testing::Test {
protected:
    // In this style each death test starts the test program anew for its child instead of only
    // forking, which also works when other threads are running.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PresetEnvironment, SearchPathPiecesComeFirstUntrimmed) {
    // The lambda is called inside EXPECT_EXIT's statement, which runs in the child only, so the
    // variable never changes in the parent process.
    const auto dirs = [](const char* path) {
        setVariable("QUORVANE_PRESET_PATH", path);
        return joined(presetSearchDirs("U", "S"));
    };
    // Empty pieces between semicolons are dropped, while the spaces of " A " stay part of the
    // folder's name. The user folder and the shipped one follow.
    EXPECT_EXIT(expectInChild(dirs("A;;B;"), "[A][B][U][S]"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectInChild(dirs(" A ; B"), "[ A ][ B][U][S]"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectInChild(dirs(nullptr), "[U][S]"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectInChild(dirs(";"), "[U][S]"), ::testing::ExitedWithCode(0), "");
    // The comma operator sets the variable before the folders are read, and the extra parentheses
    // keep the macro from taking the comma as an argument break. Empty folder arguments are left
    // out of the result.
    EXPECT_EXIT(expectInChild((setVariable("QUORVANE_PRESET_PATH", "A"), joined(presetSearchDirs("", ""))), "[A]"),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(PresetEnvironment, UserFolderFromItsVariableElseTheProfile) {
    const auto userDir = [](const char* user, const char* home) {
        setVariable("QUORVANE_USER_PRESETS", user);
        setVariable("HOME", home);
        return presetUserDir();
    };
    // The variable's own value is returned as it stands, backslashes included. A path built from
    // HOME is turned to forward slashes, and a slash at its end is not doubled.
    EXPECT_EXIT(expectInChild(userDir("C:\\mine", "/home/me"), "C:\\mine"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectInChild(userDir("", "D:\\Users\\me"), "D:/Users/me/Documents/maya/quorvane/presets"),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectInChild(userDir(nullptr, "/home/me/"), "/home/me/Documents/maya/quorvane/presets"),
                ::testing::ExitedWithCode(0), "");
    // Without a variable and a home there is no user folder, and the result is empty rather than a
    // path starting at the root.
    EXPECT_EXIT(expectInChild(userDir(nullptr, nullptr), ""), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectInChild(userDir(nullptr, ""), ""), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(expectInChild((setVariable("QUORVANE_PRESET_PATH", nullptr),
                               joined(presetSearchDirs(userDir(nullptr, nullptr), "S"))),
                              "[S]"),
                ::testing::ExitedWithCode(0), "");
}

TEST(PresetRequirements, GroupsAndMapsByTheirRules) {
    const std::string preset = R"({"requires": {
        "groups": [{"name": "top"}, {"name": "top", "draw": true}, {"name": ""}, 5, {"name": "side", "draw": 1},
                   {"name": "back", "draw": true}],
        "maps": [{"name": "clump", "value": "1", "color": [1, "x", 0.5]}, {"name": "clump", "kind": "scalp", "value": 2},
                 {"kind": "guides"}, {"name": " w ", "value": -3, "color": "red"}]}})";
    const std::vector<RequiredGroup> groups = presetRequiredGroups(preset);
    // Of the two groups named "top" the first wins, so the later draw flag has no effect. The
    // empty name and the 5 are skipped. "side" stays but is not drawn, because the number 1 does
    // not count as true.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "top");
    EXPECT_FALSE(groups[0].draw);
    EXPECT_FALSE(groups[1].draw);
    EXPECT_EQ(groups[2].name, "back");
    EXPECT_TRUE(groups[2].draw);

    const std::vector<RequiredMap> maps = presetRequiredMaps(preset);
    // The two maps named "clump" differ in kind and are both kept; the entry without a name is
    // dropped.
    ASSERT_EQ(maps.size(), 3u);
    // The first map names no kind and gets "guides". Its value is text and so becomes 0, and the
    // "x" among its colors is left out.
    EXPECT_EQ(maps[0].kind, "guides");
    EXPECT_EQ(maps[0].value, 0.0);
    EXPECT_EQ(maps[0].color, (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(maps[1].kind, "scalp");
    EXPECT_EQ(maps[1].value, 2.0);
    // Names are not trimmed here, unlike titles and categories.
    EXPECT_EQ(maps[2].name, " w ");
    EXPECT_EQ(maps[2].value, -3.0);
    EXPECT_TRUE(maps[2].color.empty());

    // A preset whose requirements have the wrong shape just has none; only a text that is no JSON
    // object throws.
    for (const char* none : {"{}", R"({"requires": []})", R"({"requires": {"groups": {}, "maps": 1}})"}) {
        EXPECT_TRUE(presetRequiredGroups(none).empty()) << none;
        EXPECT_TRUE(presetRequiredMaps(none).empty()) << none;
    }
    EXPECT_THROW(presetRequiredGroups("[]"), std::runtime_error);
    EXPECT_THROW(presetRequiredMaps("{"), std::runtime_error);
}

// With no size, no titles and no controls given, none of those members is written, and "version"
// moves ahead of "nodes" whatever the graph's order was.
TEST(PresetText, EmptyFieldsAndTheGraphsOwnPresetFieldsAreDropped) {
    EXPECT_EQ(
        presetJsonFromGraph(R"({"nodes":[],"version":3,"backdrops":[],"exposed":[]})", std::nullopt, "", "", "", ""),
        "{\n  \"version\": 3,\n  \"nodes\": []\n}");
}

TEST(PresetText, FieldsComeInTheirOrder) {
    const std::string graph = R"({"nodes": [{"name": "h\u00e9"}], "size": 99, "about": {"title": "old"},
        "backdrops": [{"x": 1}], "version": 1, "requires": {}, "controls": {"ctl_a": 9}, "output": "out"})";
    // The arguments replace the graph's own size 99, title and controls. The title is trimmed, the
    // description is blank and so left out, and the empty "requires" disappears, while the filled
    // "backdrops" list stays.
    const std::string text = presetJsonFromGraph(graph, 10.0, "  Wet look ", "\t", "Hair", R"({"ctl_wet": 0.5})");
    EXPECT_EQ(text,
              "{\n"
              "  \"version\": 1,\n"
              "  \"size\": 10.0,\n"
              "  \"about\": {\n"
              "    \"title\": \"Wet look\",\n"
              "    \"category\": \"Hair\"\n"
              "  },\n"
              "  \"nodes\": [\n"
              "    {\n"
              "      \"name\": \"h\xc3\xa9\"\n"
              "    }\n"
              "  ],\n"
              "  \"output\": \"out\",\n"
              "  \"backdrops\": [\n"
              "    {\n"
              "      \"x\": 1\n"
              "    }\n"
              "  ],\n"
              "  \"controls\": {\n"
              "    \"ctl_wet\": 0.5\n"
              "  }\n"
              "}");
    // A size of 0 and controls that are empty, unreadable or no object are left out without an
    // error.
    for (const char* controls : {"{}", "[1]", "{", "7"})
        EXPECT_EQ(presetJsonFromGraph("{}", 0.0, "", "", "", controls), "{}") << controls;
    EXPECT_THROW(presetJsonFromGraph("[]", std::nullopt, "", "", "", ""), std::runtime_error);
    // The byte 0xff is not valid UTF-8, so the JSON writer throws. Its exception type is not a
    // std::runtime_error, hence the looser check.
    EXPECT_ANY_THROW(presetJsonFromGraph(R"({"name": "\u00e9"})", std::nullopt, "\xff", "", "", ""));
}

TEST(PresetNames, ChecksTitlesAndNodeNames) {
    EXPECT_EQ(presetNameError("  "), "a preset needs a name");
    EXPECT_EQ(presetNameError(""), "a preset needs a name");
    EXPECT_EQ(presetNameError("a|b"), "a preset's name cannot hold |");
    EXPECT_EQ(presetNameError("a/b\\c"), "a preset's name cannot hold /");
    EXPECT_EQ(presetNameError("x\"y"), "a preset's name cannot hold \"");
    EXPECT_EQ(presetNameError(" ok "), "");

    const std::vector<std::pair<std::string, std::string>> titles = {{"cards_mid", "Cards mid"},
                                                                     {"long-hair", "Long-hair"},
                                                                     {"__", ""},
                                                                     {" _x_ ", "X"},
                                                                     {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}};
    // Underscores become spaces, the ends are trimmed and the first letter is raised. A hyphen
    // stays, and a first letter outside ASCII is left as it is.
    for (const auto& [name, title] : titles) EXPECT_EQ(presetTitle(name), title) << name;

    const std::vector<std::pair<std::string, std::string>> nodes = {{"cards_mid", "cardsMid"},
                                                                    {"_wet look", "wetLook"},
                                                                    {"Long-Hair", "LongHair"},
                                                                    {"a--b", "aB"},
                                                                    {"", "look"},
                                                                    {"__", "look"}};
    // Separators vanish and the letter after them is raised, a run such as "--" counting once. At
    // the start nothing is raised, so "_wet look" gives "wetLook", and a name with nothing left
    // becomes "look".
    for (const auto& [name, node] : nodes) EXPECT_EQ(presetNodeName(name), node) << name;

    EXPECT_EQ(trimText(" \t\r\nab c\n"), "ab c");
    EXPECT_EQ(trimText(" \t "), "");
}

TEST(PresetNames, FixedLists) {
    // presetGraphJson erases each of these fields from the graph it returns, so a name added to
    // this list also disappears from there.
    EXPECT_EQ(presetFields(),
              (std::vector<std::string>{"size", "about", "requires", "backdrops", "controls", "exposed"}));
    EXPECT_EQ(presetCategories(), (std::vector<std::string>{"Hair", "Fur", "Feathers", "Scales", "Motion", "Techniques",
                                                            "Games", "Add-ons"}));
}

}  // namespace
}  // namespace quorvane
