// Every JSON text the engine, the console, the hosts and their stand-ins
// read is parsed through the one entry that parses in the C locale
// (platform::parseJsonC, saxParseJsonC): the JSON library reads numbers by
// the thread's locale, so a parse of its own anywhere cuts every fraction
// under a locale whose decimal point is not '.'. The sources are walked for
// the library's own parses: Json::parse, sax_parse and accept on a JSON type
// or an alias of one, the "_json" literal, and >> into a JSON value.
#include <gtest/gtest.h>
#include "foundation/text/test_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const char* const kEntry = "platform/shim/include/quorvane/platform/json_parse.h";

bool isSource(const fs::path& path) {
    static const std::set<std::string> extensions = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".inl"};
    const std::string name = path.filename().string();
    // Tests parse what they check in the runner's C locale; their helpers
    // (the support headers) are sources like any other.
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "_test.cpp") == 0) return false;
    return extensions.count(path.extension().string()) > 0;
}

std::string textOf(const fs::path& path) { return quorvane::testing::readTestFile(path); }

// The text without its comments, so that one that names a parse is none.
std::string withoutComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::size_t lineAt(const std::string& text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// "path:line: what" for each of the JSON library's own parses in the file.
std::vector<std::string> ownParsesIn(const fs::path& path, const std::string& shown) {
    const std::string text = withoutComments(textOf(path));
    // The JSON types the file names: the library's, any name holding "json",
    // and the file's aliases of them (a template's Value for its Json).
    std::set<std::string> types = {"json", "ordered_json", "basic_json"};
    static const std::regex alias(R"(\busing\s+(\w+)\s*=\s*([^;]*)[;])");
    for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it) {
        std::string target = (*it)[2];
        std::transform(target.begin(), target.end(), target.begin(), ::tolower);
        if (target.find("json") != std::string::npos) types.insert((*it)[1]);
    }
    const auto isJsonType = [&](std::string name) {
        if (types.count(name)) return true;
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        return name.find("json") != std::string::npos;
    };
    std::vector<std::string> found;
    const auto report = [&](std::size_t offset, const std::string& what) {
        found.push_back(shown + ":" + std::to_string(lineAt(text, offset)) + ": " + what);
    };
    static const std::regex call(R"(\b(\w+)\s*(?:<[^<>;()]*>)?\s*::\s*(parse|sax_parse|accept)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
        if (isJsonType((*it)[1])) report(static_cast<std::size_t>(it->position()), it->str());
    static const std::regex literal(R"("\s*_json\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
        report(static_cast<std::size_t>(it->position()), "the _json literal");
    // A value of a JSON type read from a stream (a template's closing ">>"
    // is no read: the left is a stream the file names).
    std::set<std::string> values;
    std::set<std::string> streams = {"cin"};
    static const std::regex declared(R"(\b(\w+)\s*&?\s+(\w+)\s*[;={(])");
    for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
        const std::string type = (*it)[1];
        if (isJsonType(type)) values.insert((*it)[2]);
        if (type.size() >= 6 && type.compare(type.size() - 6, 6, "stream") == 0) streams.insert((*it)[2]);
    }
    static const std::regex streamed(R"(\b(\w+)\s*>>\s*(\w+)\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), streamed), end; it != end; ++it)
        if (streams.count((*it)[1]) && values.count((*it)[2]))
            report(static_cast<std::size_t>(it->position()), it->str());
    return found;
}

TEST(JsonParseEntry, EveryJsonParseOfTheSourcesGoesThroughTheCLocaleEntry) {
    const fs::path root = QUORVANE_SOURCE_TREE;
    std::vector<std::string> elsewhere;
    std::vector<std::string> atTheEntry;
    std::size_t walked = 0;
    for (const char* top : {"engine", "hosts", "platform"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            ++walked;
            const std::string shown = entry.path().lexically_relative(root).generic_string();
            for (std::string& place : ownParsesIn(entry.path(), shown))
                (shown == kEntry ? atTheEntry : elsewhere).push_back(std::move(place));
        }
    }
    EXPECT_GT(walked, 100u) << "the sources are not at " << root;
    // The walk finds the entry's own parses: it would find any other.
    EXPECT_FALSE(atTheEntry.empty()) << "the walk found no parse in " << kEntry;
    EXPECT_TRUE(elsewhere.empty()) << "parsed outside " << kEntry << ":\n" << ::testing::PrintToString(elsewhere);
}

// A source that includes the JSON library directly is built with its own
// teardown, which allocates; in a program that mixes the two, either may be
// the one linked. Tests included: they are built into programs too.
TEST(JsonParseEntry, EverySourceIncludesTheJsonLibraryThroughTheProjectsHeader) {
    const fs::path root = QUORVANE_SOURCE_TREE;
    const std::string header = "platform/shim/include/quorvane/platform/json.h";
    static const std::set<std::string> extensions = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".inl"};
    static const std::regex directly(R"(#\s*include\s*[<"]nlohmann/json\.hpp)");
    std::vector<std::string> direct;
    std::size_t throughTheHeader = 0;
    for (const char* top : {"engine", "hosts", "platform", "bench", "examples"}) {
        if (!fs::exists(root / top)) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !extensions.count(entry.path().extension().string())) continue;
            const std::string shown = entry.path().lexically_relative(root).generic_string();
            const std::string text = textOf(entry.path());
            if (text.find("quorvane/platform/json.h>") != std::string::npos) ++throughTheHeader;
            if (shown != header && std::regex_search(text, directly)) direct.push_back(shown);
        }
    }
    EXPECT_GT(throughTheHeader, 100u) << "the sources are not at " << root;
    EXPECT_TRUE(direct.empty()) << "include the JSON library directly:\n" << ::testing::PrintToString(direct);
}

}  // namespace
}  // namespace quorvane
