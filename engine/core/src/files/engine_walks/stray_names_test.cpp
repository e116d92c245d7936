// Every listing of a folder, with one file among its good ones named in
// bytes that are not UTF-8 (a name copied from another system). The listing
// keeps every entry: the stray one is shown with its bytes escaped, as
// messages show a NUL, its JSON and Python readers take the whole answer,
// and what is listed under a name is found by that name.

#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/image/brush_alpha.h>
#include <quorvane/image/png.h>
#include <quorvane/nodes/library_listing.h>
#include <quorvane/presets/preset_library.h>
#include <quorvane/platform/json_parse.h>

#include "foundation/text/test_files.h"
#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::writeTestFile;

// A byte no UTF-8 text holds, in a file name.
const std::string kStray = "bad\xff";
const std::string kStrayShown = "bad\\xff";

// Sets a variable for one test and puts it back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A fresh folder of the test's own under the tests' output folder.
fs::path freshFolder(const std::string& name) {
    const fs::path folder =
        fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("stray_names_" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

TEST(StrayNames, AShownNameEscapesEachByteNoUtf8ReaderTakes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name.png", "plain name.png"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                           // é, whole
        {"\xe2\x82\xac 1", "\xe2\x82\xac 1"},                     // €, whole
        {"\xf0\x9f\x8c\xb3", "\xf0\x9f\x8c\xb3"},                 // a four-byte sequence
        {kStray, kStrayShown},                                   // a byte no sequence begins with
        {"cut\xc3", "cut\\xc3"},                                 // a sequence cut at the end
        {"cut\xe2\x82 x", "cut\\xe2\\x82 x"},                    // one cut in the middle
        {"\xc0\xaf", "\\xc0\\xaf"},                              // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                     // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},            // past U+10FFFF
        {std::string("a\0b", 3), "a\\0b"},                       // a NUL, as messages show it
        {"Latin-1 \xe9t\xe9", "Latin-1 \\xe9t\\xe9"},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(shownName(name), shown) << shown;
        EXPECT_TRUE(wellFormedUtf8(shownName(name))) << shown;
        EXPECT_EQ(wellFormedUtf8(name), name == shown || holdsNul(name)) << shown;
    }
}

// One listing: its folder filled with a good entry and a stray one, and the
// entries it answers as the JSON its readers take (a parse that fails, a
// name that is no UTF-8, fails the case).
struct Listing {
    const char* name;
    // Writes one entry named `stem` into the folder.
    std::function<void(const fs::path& folder, const std::string& stem)> write;
    // The listing's answer for the folder, as JSON text.
    std::function<std::string(const fs::path& folder)> list;
    // The file the listing's name or path for the stray entry finds; "" when
    // it finds none.
    std::function<std::string(const fs::path& folder, const json& answer)> found;
};

std::string entryNamed(const json& entries, const char* key, const std::string& wanted, const char* give) {
    for (const json& entry : entries)
        if (entry.is_object() && entry.value(key, std::string()) == wanted) return entry.value(give, std::string());
    return std::string();
}

TEST(StrayNames, EveryListingKeepsItsEntriesAndFindsTheStrayOneByItsShownName) {
    ASSERT_FALSE(testing::ShippedNodeFolder::othersHoldNodeFiles());
    const std::vector<Listing> listings = {
        {"the node library",
         [](const fs::path& folder, const std::string& stem) {
             writeTestFile(folder / (stem + ".qvnode"),
                           testing::compoundNodeFile(stem == kStray ? "t.stray" : "t." + stem));
         },
         [](const fs::path& folder) {
             setShippedNodeDir(folder.string());
             const std::string listing = libraryNodes();
             setShippedNodeDir(std::string());
             return json{{"entries", quorvane::platform::parseJsonC<json>(listing)["nodes"]}}.dump();
         },
         [](const fs::path&, const json& answer) {
             const std::string path = entryNamed(answer["entries"], "id", "t.stray", "path");
             return path.size() > kStrayShown.size() + 7 &&
                            path.substr(path.size() - kStrayShown.size() - 7) == kStrayShown + ".qvnode"
                        ? path
                        : std::string();
         }},
        {"presets",
         [](const fs::path& folder, const std::string& stem) {
             writeTestFile(folder / (stem + ".json"), R"({"nodes": [], "about": {"title": "T"}})");
             // One it cannot read, whose reason quotes its path.
             if (stem == kStray) ASSERT_EQ(::mkfifo((folder / (stem + "2.json")).c_str(), 0600), 0);
         },
         [](const fs::path& folder) {
             json entries = json::array();
             for (const PresetInfo& info : listPresets({folder.string()}))
                 entries.push_back({{"name", info.name}, {"title", info.title}, {"description", info.description}});
             return json{{"entries", entries}}.dump();
         },
         [](const fs::path& folder, const json& answer) {
             const std::string name = entryNamed(answer["entries"], "name", kStrayShown, "name");
             return name.empty() ? std::string() : findPresetFile(name, {folder.string()});
         }},
        {"card map presets",
         [](const fs::path& folder, const std::string& stem) {
             // The good one a preset, the stray one unreadable: both listed.
             writeTestFile(folder / (stem + ".json"),
                           stem == kStray ? "not a preset"
                                          : R"({"name": "Good", "files": [{"map": "AO", "channels": "ao"}]})");
         },
         [](const fs::path& folder) {
             const ScopedVariable path("QUORVANE_CARD_PRESET_PATH", folder.string());
             return json{{"entries", quorvane::platform::parseJsonC<json>(cardMapPresetsJson())}}.dump();
         },
         [](const fs::path& folder, const json& answer) {
             const std::string path = entryNamed(answer["entries"], "name", kStrayShown, "path");
             return path == (folder / (kStrayShown + ".json")).string() ? (folder / (kStray + ".json")).string()
                                                                        : std::string();
         }},
        {"brush alphas",
         [](const fs::path& folder, const std::string& stem) {
             writePngFile((folder / (stem + ".png")).string(), 1, 1, 1, {255});
         },
         [](const fs::path& folder) {
             const ScopedVariable path("QUORVANE_ALPHA_PATH", folder.string());
             json entries = json::array();
             for (const BrushAlphaEntry& entry : listBrushAlphas())
                 entries.push_back({{"name", entry.name}, {"path", entry.path}});
             return json{{"entries", entries}}.dump();
         },
         [](const fs::path&, const json& answer) {
             const std::string path = entryNamed(answer["entries"], "name", kStrayShown, "path");
             // A brush takes the alpha by the path listed.
             return !path.empty() && loadBrushAlpha(path) ? path : std::string();
         }},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.name);
        const fs::path folder = freshFolder(std::string(listing.name).substr(0, 4) + "_" +
                                            std::to_string(&listing - listings.data()));
        listing.write(folder, "good");
        listing.write(folder, kStray);
        std::string text;
        try {
            text = listing.list(folder);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the listing failed: " << error.what();
            continue;
        }
        ASSERT_TRUE(wellFormedUtf8(text));
        const json answer = quorvane::platform::parseJsonC<json>(text, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << text;
        EXPECT_NE(text.find("good"), std::string::npos) << text;
        EXPECT_EQ(text.find("\\ufffd"), std::string::npos) << text;
        EXPECT_FALSE(listing.found(folder, answer).empty()) << text;
    }
    fs::remove_all(fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("stray_names_" + std::to_string(::getpid())));
}

// A lookup by a shown name finds the folder's own entry of that name when
// there is one, and never a file outside the folder.
TEST(StrayNames, AShownNameFindsOnlyAnEntryOfItsFolder) {
    const fs::path folder = freshFolder("own");
    writeTestFile(folder / (kStray + ".json"), R"({"nodes": []})");
    EXPECT_EQ(nameShownAs(folder.string(), kStrayShown + ".json"), kStray + ".json");
    EXPECT_EQ(findPresetFile(kStrayShown, {folder.string()}), (folder / (kStray + ".json")).string());
    EXPECT_EQ(findPresetFile("../own/" + kStrayShown, {folder.string()}), "");
    EXPECT_EQ(nameShownAs(folder.string(), "none"), "");
    EXPECT_EQ(nameShownAs(folder.string(), kStray + ".json"), "");

    fs::remove_all(folder.parent_path());
}

// Names a listing could show alike or that would lead elsewhere: a real
// "\\xff" in one name beside the byte in another, escapes and real
// backslashes mixed, a "..\\" in a name, an entry at the shown name that is a
// folder or a pipe, a subfolder the escape reads as, a folder shown escaped.
// Each entry a listing gives opens the file it lists, no two entries open one
// file, and no shown name finds a file outside its folder.
TEST(StrayNames, NamesShownAlikeOpenTheFileTheirEntryListsInItsFolder) {
    // Each stem's preset titled "T<index>", its alpha <index> + 1 wide.
    const std::vector<std::string> stems = {"a\\xff",     "a\xff", "b\\xff\xfe", "b\xff\\xfe",
                                            "c\xff",       "d\xff", "..\\e\xff", "f\xff"};
    const fs::path top = freshFolder("alike");
    const fs::path presets = top / "presets";
    // The alphas' folder is shown escaped too.
    const fs::path alphas = top / ("in " + kStray);
    fs::create_directories(presets);
    fs::create_directories(alphas);
    // Written by a plain name, then renamed: the writers take a backslash
    // for a separator.
    const auto png = [](const fs::path& path, int width) {
        const fs::path plain = path.parent_path() / "plain.png";
        writePngFile(plain.string(), width, 1, 1, std::vector<uint8_t>(static_cast<std::size_t>(width), 255));
        fs::rename(plain, path);
    };
    const auto preset = [](const fs::path& path, const std::string& title) {
        const fs::path plain = path.parent_path() / "plain.txt";
        writeTestFile(plain, R"({"nodes": [], "about": {"title": ")" + title + R"("}})");
        fs::rename(plain, path);
    };
    for (std::size_t i = 0; i < stems.size(); ++i) {
        preset(presets / (stems[i] + ".json"), "T" + std::to_string(i));
        png(alphas / (stems[i] + ".png"), static_cast<int>(i) + 1);
    }
    // What "..\\e\xff" leads to as a path text, outside the folders.
    preset(top / "e\xff.json", "outside");
    png(top / "e\xff.png", 20);
    // What "c\xff" and "d\xff" also are, as they are: a folder and a pipe.
    fs::create_directories(presets / "c\\xff.json");
    fs::create_directories(alphas / "c\\xff.png");
    ASSERT_EQ(::mkfifo((alphas / "d\\xff.png").c_str(), 0600), 0);
    // Where "f\xff" leads as a path text in a folder shown as it is: a
    // subfolder's file.
    const fs::path plainAlphas = top / "plain";
    fs::create_directories(plainAlphas / "f");
    png(plainAlphas / "f" / "xff.png", 30);
    png(plainAlphas / "f\xff.png", 8);
    // Where "g\xff" leads: through a file. A name whose escapes are too long
    // for a name: it leads nowhere. Both are the listing's own.
    writeTestFile(plainAlphas / "g", "a file");
    png(plainAlphas / "g\xff.png", 40);
    png(plainAlphas / (std::string(100, '\xff') + ".png"), 41);

    std::set<std::string> opened;
    std::set<std::string> names;
    for (const PresetInfo& info : listPresets({presets.string()})) {
        SCOPED_TRACE(info.name);
        ASSERT_TRUE(wellFormedUtf8(info.name));
        names.insert(info.name);
        const std::string found = findPresetFile(info.name, {presets.string()});
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found, info.path);
        EXPECT_EQ(readPresetInfo(info.name, found).title, info.title);
        EXPECT_NE(info.title, "outside");
        EXPECT_TRUE(opened.insert(found).second);
    }
    EXPECT_EQ(names, (std::set<std::string>{"a\\xff", "c\\xff", "d\\xff", "f\\xff"}));
    for (const std::string& stem : {"a\\xff", "c\\xff", "d\\xff", "f\\xff"})
        EXPECT_EQ(readPresetInfo(stem, findPresetFile(stem, {presets.string()})).title,
                  "T" + std::to_string(std::find(stems.begin(), stems.end(), stem.substr(0, 1) + "\xff") -
                                       stems.begin()));
    EXPECT_EQ(findPresetFile("..\\e\\xff", {presets.string()}), "");
    EXPECT_EQ(findPresetFile("b\\xff\\xfe", {presets.string()}), "");

    const auto listedWidths = [](const fs::path& folder) {
        const ScopedVariable path("QUORVANE_ALPHA_PATH", folder.string());
        std::set<int> widths;
        for (const BrushAlphaEntry& entry : listBrushAlphas()) {
            SCOPED_TRACE(entry.path);
            EXPECT_TRUE(wellFormedUtf8(entry.path));
            std::shared_ptr<const BrushAlpha> alpha;
            EXPECT_NO_THROW(alpha = loadBrushAlpha(entry.path));
            if (alpha) EXPECT_TRUE(widths.insert(alpha->levels().front().width).second);
        }
        return widths;
    };
    // The byte's "a", "c", "d" and "f" alphas, each its own file.
    EXPECT_EQ(listedWidths(alphas), (std::set<int>{2, 5, 6, 8}));
    // "f\xff" there would load the subfolder's: it is not listed by that path.
    EXPECT_EQ(listedWidths(plainAlphas), (std::set<int>{40, 41}));
    const std::string shownFolder = shownName(alphas.string());
    EXPECT_THROW(loadBrushAlpha(shownFolder + "/..\\e\\xff.png"), std::exception);
    EXPECT_THROW(loadBrushAlpha(shownFolder + "/b\\xff\\xfe.png"), std::exception);
    fs::remove_all(fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("stray_names_" + std::to_string(::getpid())));
}

// A brush given the listed path of an escaped alpha again and again (a
// stroke after another) lists its folder once, not once a stroke: strokes
// times the folder's entries would grow with both. Renamed away, the alpha
// is looked for again.
TEST(StrayNames, AnEscapedAlphaTakenAgainAndAgainListsItsFolderOnce) {
    const fs::path folder = freshFolder("again");
    for (int i = 0; i < 50; ++i) writePngFile((folder / ("n" + std::to_string(i) + ".png")).string(), 1, 1, 1, {255});
    writePngFile((folder / "s.png").string(), 3, 1, 1, {255, 255, 255});
    fs::rename(folder / "s.png", folder / (kStray + ".png"));
    const std::string shown = (folder / (kStrayShown + ".png")).string();
    int listings = 0;
    setFolderListHook([&](const std::string&) { ++listings; });
    for (int stroke = 0; stroke < 100; ++stroke) ASSERT_EQ(loadBrushAlpha(shown)->levels().front().width, 3);
    EXPECT_EQ(listings, 1);
    fs::rename(folder / (kStray + ".png"), folder / "gone.png");
    writePngFile((folder / "t.png").string(), 5, 1, 1, std::vector<uint8_t>(5, 255));
    fs::rename(folder / "t.png", folder / (kStray + ".png"));
    // Put back under the name, as another file: the path finds that one.
    EXPECT_EQ(loadBrushAlpha(shown)->levels().front().width, 3 + 2);
    setFolderListHook(nullptr);
    fs::remove_all(fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("stray_names_" + std::to_string(::getpid())));
}

}  // namespace
}  // namespace quorvane
