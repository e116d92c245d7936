/*
 * Tests card map presets from text to disk: the parser's refusals, the JSON written back, file
 * naming and padding, the built-in set, and the library that lists, finds, saves and deletes
 * presets in folders. Library tests run their calls through inChild, which forks, so one test's
 * environment variables and limits never reach the next, and failures come back as the child's
 * exit code. parseError and saveError turn a thrown runtime_error into its text, so a refusal is
 * compared as a string and an empty string means success.
 */
#include <quorvane/cardmaps/card_map_preset.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;
using testing::textBytes;
using testing::writeBytes;

// Only runtime_error is caught. An exception of another type leaves the helper and fails the
// calling test, so these cases also pin the type the parser throws.
std::string parseError(const std::string& text) {
    try {
        parseCardMapPreset(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// One valid entry for a files list. A case that splices it in can only be refused for the field
// beside it.
const std::string kFile = R"({"map": "Depth", "channels": ["depth"]})";

// Some texts break more than one rule, and the message then shows which check runs first: {} has
// neither a name nor files, and the missing files are what it is refused for.
TEST(PresetJson, RefusalsInOrder) {
    // Each pair is the preset text and the whole message expected, compared word for word, so
    // rewording a message in the library means changing it here.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "no \"files\" list"},
        {"[]", "a card map preset is a JSON object"},
        {R"({"name": "A", "files": {}})", "no \"files\" list"},
        {R"({"name": "A", "files": []})", "the preset writes no files"},
        {R"({"name": "A", "format": "jpg", "files": [)" + kFile + "]}", "unknown format jpg"},
        {R"({"name": "A", "format": "png", "bitDepth": 32, "files": [)" + kFile + "]}", "png has no 32-bit form"},
        {R"({"name": "   ", "files": [)" + kFile + "]}", "the preset has no name"},
        {R"({"name": "A", "files": [{"map": "Color", "channels": "ao"}, {"map": "color", "channels": "ao"}]})",
         "two files named color"},
        {R"({"name": "A", "files": [{"map": "a/b", "channels": "ao"}]})", "'a/b' can't be in a file name"},
        {R"({"name": "A", "files": [{"map": "M"}]})", "M: 1 to 4 channels, not 0"},
        {R"({"name": "A", "files": [{"map": "M", "channels": "ao", "colorSpace": "rec709"}]})",
         "M: the color space is auto, srgb or linear, not 'rec709'"},
        {R"({"name": "A", "files": [{"map": "M", "channels": ["normal"]}]})",
         "M: 'normal': normal has 3 channels: name one (normal.x)"},
        {R"({"name": "A", "files": [{"map": "M", "channels": ["color.r", "iridescence?", "ao"]}]})",
         "M: a channel only there when the groom has it ('?') comes last"},
        {R"({"name": "A", "normal": "flat", "files": [)" + kFile + "]}", "the normal is opengl or directx, not 'flat'"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.first), c.second) << c.first;
    // These messages continue with details that aren't pinned, so only their start is compared.
    // rfind with position 0 can match nowhere but at the start, and a result of 0 means the text
    // begins with the prefix.
    EXPECT_EQ(parseError("{").rfind("not JSON: ", 0), 0u);
    // Valid JSON with a value of the wrong type has its own prefix, apart from text that can't be
    // read as JSON at all.
    EXPECT_EQ(parseError(R"({"name": 3, "files": []})").rfind("not a card map preset: ", 0), 0u);
    EXPECT_EQ(parseError(R"({"name": "A", "files": [3]})").rfind("not a card map preset: ", 0), 0u);
    // A depth no 32-bit integer holds is refused, not cast.
    EXPECT_EQ(
        parseError(R"({"name": "A", "bitDepth": 1e30, "files": [)" + kFile + "]}").rfind("not a card map preset: ", 0),
        0u);
    // The brackets balance, so the syntax is fine and the nesting alone is refused. It has to
    // happen while reading: a finished array would get the message that a preset is a JSON object.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    EXPECT_EQ(parseError(deep).rfind("not JSON: ", 0), 0u);
}

TEST(PresetJson, ReadsForgivingFormsAndRoundTrips) {
    const CardMapPreset p = parseCardMapPreset(
        R"({"name": "Mine", "format": " .TIF ", "bitDepth": 16.7, "normal": "DirectX", "extra": 1,
            "files": [{"map": "Dépth", "channels": "depth"},
                      {"map": "my map.final", "channels": [0, "ao"], "colorSpace": "LINEAR"},
                      {"map": "Obj", "channels": {"a": "color.r", "b": "iridescence?"}}]})");
    EXPECT_EQ(p.format, "tiff");
    EXPECT_EQ(p.bitDepth, 16);
    EXPECT_EQ(p.normal, "directx");
    ASSERT_EQ(p.files.size(), 3u);
    EXPECT_EQ(p.files[0].channels, std::vector<std::string>{"depth"});
    EXPECT_EQ(p.files[1].channels, (std::vector<std::string>{"0", "ao"}));
    EXPECT_EQ(p.files[1].colorSpace, "linear");
    // From an object the values are kept as the channels and the keys a and b are dropped.
    EXPECT_EQ(p.files[2].channels, (std::vector<std::string>{"color.r", "iridescence?"}));
    EXPECT_FALSE(p.builtin);
    const std::string text = cardMapPresetToJson(p);
    // The whole text is pinned: keys in alphabetical order, two spaces of indent, and colorSpace
    // only on the file that set one. The other two files stay at the default and have no such key.
    EXPECT_EQ(text,
              "{\n  \"bitDepth\": 16,\n  \"files\": [\n    {\n      \"channels\": [\n        \"depth\"\n      ],\n"
              "      \"map\": \"Dépth\"\n    },\n    {\n      \"channels\": [\n        \"0\",\n        \"ao\"\n"
              "      ],\n      \"colorSpace\": \"linear\",\n      \"map\": \"my map.final\"\n    },\n    {\n"
              "      \"channels\": [\n        \"color.r\",\n        \"iridescence?\"\n      ],\n"
              "      \"map\": \"Obj\"\n    }\n  ],\n  \"format\": \"tiff\",\n  \"name\": \"Mine\",\n"
              "  \"normal\": \"directx\"\n}");
    // Writing what was read back must change nothing, so a preset loaded and saved again keeps its
    // text.
    const CardMapPreset again = parseCardMapPreset(text);
    EXPECT_EQ(cardMapPresetToJson(again), text);
    // A record changed in code skips the parser's normalizing, and the check is stricter: DirectX
    // was accepted in the text above but is refused here, where only the lower-case form passes.
    // Spaces before a name do pass.
    CardMapPreset record = p;
    record.normal = "DirectX";
    EXPECT_EQ(checkCardMapPreset(record), "the normal is opengl or directx, not 'DirectX'");
    record = p;
    record.format = "jpg";
    EXPECT_EQ(checkCardMapPreset(record), "unknown format 'jpg'");
    record = p;
    record.name = "  Lead";
    EXPECT_EQ(checkCardMapPreset(record), "");
}

TEST(PresetRules, FileNamesAndPadding) {
    // An empty template falls back to the name, an underscore and the map; the resolution is then
    // not part of the file name.
    EXPECT_EQ(cardMapFileName("", "hero", "Depth", 2048), "hero_Depth");
    EXPECT_EQ(cardMapFileName("{map}-{res}-{map}", "x", "N", 512), "N-512-N");
    // Traced: {name} is replaced first, giving {map}{x}; the {map} step then finds the text the
    // name brought in and gives M{x}. The unknown {x} stays as written.
    EXPECT_EQ(cardMapFileName("{name}{x}", "{map}", "M", 1), "M{x}");  // a later step sees earlier text
    EXPECT_EQ(cardMapFileName("{map}", "n", "{map}", 1), "{map}");     // not rescanned by its own step
    // These pairs fit one texel per 256 of resolution, rounded up and never under 8: 2176 / 256 is
    // 8.5 and gives 9, 3000 / 256 is about 11.7 and gives 12, while 1024 would give 4 and is
    // raised to 8.
    for (const auto& c : std::vector<std::pair<int, int>>{
             {0, 8}, {1024, 8}, {2048, 8}, {2176, 9}, {2560, 10}, {3000, 12}, {4096, 16}, {8192, 32}})
        EXPECT_EQ(cardMapAutoPadding(c.first), c.second) << c.first;
    EXPECT_FALSE(isFileNamePart(""));
    EXPECT_FALSE(isFileNamePart("a\tb"));
    EXPECT_FALSE(isFileNamePart("a?"));
    EXPECT_TRUE(isFileNamePart("Dépth .x"));
    // The ends are trimmed, the colon and the inner dot each become an underscore, and the inner
    // space stays, so the one dot left is that of the extension.
    EXPECT_EQ(cardMapPresetFileName("  Hero: best.1 "), "Hero_ best_1.json");
}

TEST(BuiltinPresets, PassTheCheckAndWriteDefaults) {
    const auto presets = builtinCardMapPresets();
    ASSERT_EQ(presets->size(), 4u);
    EXPECT_EQ((*presets)[0].name, "Unreal Hair Cards");
    EXPECT_EQ((*presets)[0].files.size(), 7u);
    EXPECT_EQ((*presets)[3].files.size(), 14u);
    for (const CardMapPreset& p : *presets) {
        // Built-in presets must pass the same check as a user's, so a mistyped channel or map name
        // in their table fails here.
        EXPECT_EQ(checkCardMapPreset(p), "") << p.name;
        EXPECT_TRUE(p.builtin);
        EXPECT_EQ(p.bitDepth, 8);
    }
    const std::string text = cardMapPresetToJson((*presets)[0]);
    EXPECT_EQ(text.find("colorSpace"), std::string::npos);
    EXPECT_NE(text.find("\"bitDepth\": 8"), std::string::npos);
    const std::string sources = cardMapSourcesJson();
    EXPECT_EQ(sources.rfind("{\"channels\":[\"depth\",\"coverage\"", 0), 0u);
    EXPECT_NE(sources.find("{\"bitDepths\":[8,16,32],\"name\":\"tiff\"}"), std::string::npos);
    EXPECT_NE(sources.find("{\"channelNames\":\"uv\",\"channels\":2,\"color\":false,"), std::string::npos);
    // The first and the last match being at one position means that no second source is marked as
    // color.
    EXPECT_EQ(sources.find("\"color\":true"), sources.rfind("\"color\":true"));
}

// Library calls read the environment, so each case runs in a child process
// with its own variables; a failed expectation there fails the exit code.
void inChild(const std::function<void()>& body) {
    // The child works on a copy of the parent's memory: the body can use captured paths, but
    // nothing it changes in memory comes back.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Cleared first, so presets and folders of whoever runs the tests can't enter a listing. A
        // body then sets just the variables it is about.
        unsetenv("QUORVANE_CARD_PRESET_PATH");
        unsetenv("QUORVANE_USER_CARD_PRESETS");
        unsetenv("USERPROFILE");
        unsetenv("HOME");
        body();
        // An ASSERT that fails in the body returns from the body only, so this line still turns it
        // into exit code 1. _exit, unlike a return, keeps the child from running the destructors
        // of the parent's frames, such as that of ScratchDir, and from going on to the remaining
        // tests.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal, as by a crash or the alarm set in the pipe test, has no exit code
    // to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The name is pasted in unescaped, so it must hold no quote or backslash. Format and depth are
// left out and take the parser's defaults.
std::string presetText(const std::string& name) {
    return R"({"name": ")" + name + R"(", "files": [{"map": "AO", "channels": "ao"}]})";
}

// Keeps the order of the listing, which the tests compare too.
std::vector<std::string> userNames() {
    std::vector<std::string> names;
    for (const CardMapPreset& p : cardMapPresets())
        if (!p.builtin) names.push_back(p.name);
    return names;
}

std::string saveError(const CardMapPreset& preset) {
    try {
        saveCardMapPreset(preset);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(PresetLibrary, FoldersFromTheEnvironment) {
    inChild([] {
        EXPECT_EQ(cardMapPresetUserDir(), "");
        EXPECT_EQ(cardMapPresets().size(), 4u);
        // Without a home folder listing still works and gives the built-in presets; saving is
        // refused with a reason, and deleting just answers false.
        EXPECT_EQ(saveError(parseCardMapPreset(presetText("Hero"))),
                  "no user folder to save card presets in (no home folder)");
        EXPECT_FALSE(deleteCardMapPreset("Hero"));
        setenv("HOME", "/home/u", 1);
        EXPECT_EQ(cardMapPresetUserDir(), "/home/u/Documents/Quorvane/card_presets");
        // This variable replaces the folder derived from HOME, which is still set but no longer
        // appears in the list below.
        setenv("QUORVANE_USER_CARD_PRESETS", "/x/presets", 1);
        // Entries are split at semicolons and trimmed, and blank ones are dropped. The user's
        // folder comes last.
        setenv("QUORVANE_CARD_PRESET_PATH", " A ; ;B;", 1);
        EXPECT_EQ(cardMapPresetFolders(), (std::vector<std::string>{"A", "B", "/x/presets"}));
    });
}

TEST(PresetLibrary, ListingOrderAndSkips) {
    ScratchDir dir;
    const std::filesystem::path user = dir.path() / "user", extra = dir.path() / "extra";
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(extra);
    writeBytes((user / "b.json").string(), textBytes(presetText("beta")));
    // The extension is matched in either case, and the names are sorted without regard to case:
    // Alpha, alpha2, beta, Mine.
    writeBytes((user / "a.JSON").string(), textBytes(presetText("Alpha")));
    writeBytes((user / "c.json").string(), textBytes(presetText("alpha2")));
    // Neither this name nor the bare .json after it counts as a preset file, though both hold
    // valid presets.
    writeBytes((user / "d.json.bak").string(), textBytes(presetText("bak")));
    writeBytes((user / ".json").string(), textBytes(presetText("hidden")));
    // Differs from a built-in preset's name only in case, so the built-in one keeps the name and
    // this file is left out.
    writeBytes((user / "e.json").string(), textBytes(presetText("unreal hair cards")));
    writeBytes((user / "f.json").string(), textBytes("{broken"));
    // The same name as the extra folder's Mine but for case. The extra folder comes before the
    // user's, so its file wins, as the path checked further down shows.
    writeBytes((user / "g.json").string(), textBytes(presetText("mine")));
    writeBytes((extra / "m.json").string(), textBytes(presetText("Mine")));
    inChild([&] {
        setenv("QUORVANE_USER_CARD_PRESETS", user.c_str(), 1);
        setenv("QUORVANE_CARD_PRESET_PATH", extra.c_str(), 1);
        EXPECT_EQ(userNames(), (std::vector<std::string>{"Alpha", "alpha2", "beta", "Mine"}));
        const std::optional<CardMapPreset> found = findCardMapPreset("  unity hdrp hair ");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, "Unity HDRP Hair");
        const std::optional<CardMapPreset> mine = findCardMapPreset("MINE");
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->path, (extra / "m.json").string());
        EXPECT_FALSE(findCardMapPreset("nothing"));
        const std::string listed = cardMapPresetsJson();
        EXPECT_NE(listed.find("\"builtin\":true"), std::string::npos);
        // The listing spells out the default color space, which the saved form leaves out.
        EXPECT_NE(listed.find("\"colorSpace\":\"auto\""), std::string::npos);
        // The extra folder's preset is never deleted.
        EXPECT_FALSE(deleteCardMapPreset("mine"));
        EXPECT_TRUE(std::filesystem::exists(extra / "m.json"));
    });
}

// A pipe named like a preset would block the listing for good; it is never
// opened, and it is listed with why, as any file that holds no preset. The
// alarm turns a hang into a failure.
TEST(PresetLibrary, APipeInTheFolderIsListedWithItsReasonAtOnce) {
    ScratchDir dir;
    const std::filesystem::path user = dir.path() / "user";
    std::filesystem::create_directories(user);
    writeBytes((user / "a.json").string(), textBytes(presetText("Alpha")));
    ASSERT_EQ(::mkfifo((user / "b.json").c_str(), 0600), 0);
    writeBytes((user / "c.json").string(), textBytes("{broken"));
    // This one is valid JSON but breaks a rule of presets, so its reason is the parser's own
    // refusal.
    writeBytes((user / "d.json").string(), textBytes(R"({"name": "Empty", "files": []})"));
    const std::string pipe = (user / "b.json").string();
    inChild([&] {
        ::alarm(20);
        setenv("QUORVANE_USER_CARD_PRESETS", user.c_str(), 1);
        EXPECT_EQ(userNames(), (std::vector<std::string>{"Alpha"}));
        EXPECT_FALSE(findCardMapPreset("b"));
        const std::vector<UnreadableCardMapPreset> unreadable = unreadableCardMapPresets();
        ASSERT_EQ(unreadable.size(), 3u);
        // No name could be read from this file, so the entry is named after the file without its
        // extension.
        EXPECT_EQ(unreadable[0].name, "b");
        EXPECT_EQ(unreadable[0].path, pipe);
        EXPECT_EQ(unreadable[0].reason, "Cannot be read: cannot read '" + pipe + "': not a regular file");
        EXPECT_EQ(unreadable[1].name, "c");
        EXPECT_EQ(unreadable[1].reason.rfind("Cannot be read: ", 0), 0u) << unreadable[1].reason;
        EXPECT_EQ(unreadable[2].reason, "Cannot be read: the preset writes no files");
        // The listing every client reads names them last, with no files.
        const nlohmann::json listed = nlohmann::json::parse(cardMapPresetsJson());
        // The indexes below subtract up to 4 from an unsigned size, which would wrap around on a
        // shorter list.
        ASSERT_GE(listed.size(), 4u);
        // Three unreadable files close the list, so the third from the end is the first of them
        // and the one before it is the last readable preset.
        const nlohmann::json& last = listed[listed.size() - 3];
        EXPECT_EQ(last["name"], "b");
        EXPECT_EQ(last["path"], pipe);
        EXPECT_EQ(last["description"], unreadable[0].reason);
        EXPECT_EQ(last["builtin"], false);
        EXPECT_TRUE(last["files"].empty());
        EXPECT_EQ(listed[listed.size() - 4]["name"], "Alpha");
    });
}

// Listed while one process saves a preset over and over and another saves
// and deletes one: each listing names every preset once, whole or as
// unreadable, never both (two scans of the folders listed a preset saved
// between them twice).
TEST(PresetLibrary, AListingWhileOthersSaveAndDeleteNamesEachPresetOnce) {
    ScratchDir dir;
    const std::filesystem::path user = dir.path() / "user";
    std::filesystem::create_directories(user);
    writeBytes((user / "keep.json").string(), textBytes(presetText("Keep")));
    // Forks a child that repeats the step until it is killed; it never leaves the loop, so it
    // can't run on into the test. The parent gets its process id.
    const auto busy = [&](const std::function<void()>& step) {
        const pid_t child = fork();
        if (child == 0) {
            setenv("QUORVANE_USER_CARD_PRESETS", user.c_str(), 1);
            for (;;) step();
        }
        return child;
    };
    const pid_t saver = busy([] { saveCardMapPreset(parseCardMapPreset(presetText("Churn"))); });
    const std::string gone = (user / "gone.json").string();
    // Writes and unlinks the file without going through the library, so a listing can find it in
    // the folder and have it vanish before it is read.
    const pid_t deleter = busy([&] {
        writeBytes(gone, textBytes(presetText("Gone")));
        ::unlink(gone.c_str());
    });
    // A failed fork gives -1 and must stop the test here: kill with -1 would signal every process
    // the user is allowed to signal.
    ASSERT_GT(saver, 0);
    ASSERT_GT(deleter, 0);
    inChild([&] {
        setenv("QUORVANE_USER_CARD_PRESETS", user.c_str(), 1);
        int twice = 0, missing = 0;
        // Whether a save falls in the middle of a listing is a matter of timing, so many listings
        // are needed to meet one.
        for (int listing = 0; listing < 3000; ++listing) {
            // Counted by file stem rather than preset name: a whole entry is called Gone and an
            // unreadable one gone, and both must land on one key to show up as a double.
            std::map<std::string, int> seen;
            for (const nlohmann::json& p : nlohmann::json::parse(cardMapPresetsJson()))
                if (!p["builtin"].get<bool>()) ++seen[std::filesystem::path(p["path"].get<std::string>()).stem()];
            for (const auto& [name, count] : seen) twice += count > 1;
            // Neither child touches keep.json, so each listing must hold it exactly once; when it
            // is absent, the map's operator gives 0.
            missing += seen["keep"] != 1;
        }
        EXPECT_EQ(twice, 0) << "listings naming one preset twice";
        EXPECT_EQ(missing, 0);
    });
    // Reached even when the listing fails, as an ASSERT in inChild returns only from there.
    // Waiting after the kill makes sure both writers are gone before dir goes out of scope.
    for (pid_t child : {saver, deleter}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

TEST(PresetLibrary, SaveReplacesAndDeletes) {
    ScratchDir dir;
    // Two levels that don't exist yet, so the test can tell whether a refused save made the
    // folder.
    const std::filesystem::path user = dir.path() / "new" / "user";
    inChild([&] {
        setenv("QUORVANE_USER_CARD_PRESETS", user.c_str(), 1);
        EXPECT_EQ(saveError(parseCardMapPreset(presetText("Custom"))),
                  "'Custom' is the panel's own: save the preset under another name");
        EXPECT_EQ(saveError(parseCardMapPreset(presetText("UNREAL (PACKED)"))),
                  "'UNREAL (PACKED)' is a built-in preset: save it under another name");
        CardMapPreset bad = parseCardMapPreset(presetText("Bad"));
        // Changed after parsing, so that the save's own check has to catch it. The text names no
        // format, hence the default, tga, in the message.
        bad.bitDepth = 12;
        EXPECT_EQ(saveError(bad), "tga has no 12-bit form");
        EXPECT_FALSE(std::filesystem::exists(user));

        std::filesystem::create_directories(user);
        // The old file differs from the new one's name only in case. Saving must remove it, or the
        // folder would hold two files for one preset.
        writeBytes((user / "hero.json").string(), textBytes(presetText("Hero")));
        const std::string path = saveCardMapPreset(parseCardMapPreset(presetText("  Hero ")));
        EXPECT_EQ(path, (user / "Hero.json").string());
        EXPECT_FALSE(std::filesystem::exists(user / "hero.json"));
        EXPECT_FALSE(std::filesystem::exists(user / "Hero.json.tmp"));
        const std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_FALSE(bytes.empty());
        // The saved file ends in a newline, which cardMapPresetToJson doesn't write itself.
        EXPECT_EQ(bytes.back(), '\n');
        EXPECT_EQ(parseCardMapPreset(std::string(bytes.begin(), bytes.end())).name, "Hero");
        EXPECT_EQ(userNames(), std::vector<std::string>{"Hero"});
        EXPECT_FALSE(deleteCardMapPreset("unreal hair cards"));
        EXPECT_TRUE(deleteCardMapPreset(" hero"));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(deleteCardMapPreset("hero"));
    });
}

TEST(PresetLibrary, FailedSaveKeepsTheOldFile) {
    ScratchDir dir;
    const std::filesystem::path user = dir.path() / "user";
    std::filesystem::create_directories(user);
    const std::string oldText = presetText("Hero");
    writeBytes((user / "Hero.json").string(), textBytes(oldText));
    inChild([&] {
        setenv("QUORVANE_USER_CARD_PRESETS", user.c_str(), 1);
        CardMapPreset big = parseCardMapPreset(presetText("Hero"));
        // Makes the JSON far longer than the 1024 bytes allowed below, so the write fails partway.
        big.description = std::string(8192, 'd');
        // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with the error the message names.
        std::signal(SIGXFSZ, SIG_IGN);
        // Both the soft and the hard limit are lowered, and an ordinary process can't raise the
        // hard one again, so this has to happen in the child.
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_EQ(saveError(big), "can't write " + (user / "Hero.json").string() + ": File too large");
    });
    EXPECT_EQ(readBytes((user / "Hero.json").string()), textBytes(oldText));
    // The old file must be the only entry left, so the failed save must also have removed its
    // temporary file.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(user)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{(user / "Hero.json").string()});
}

}  // namespace
}  // namespace quorvane
