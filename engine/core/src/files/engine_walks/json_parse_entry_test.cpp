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
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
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

// The ordered JSON type (objects that keep their members' order) finds a key
// by comparing it with every member: a text parsed by the library's builder,
// or an object filled key by key, is quadratic in its width. Its parses go
// through the C-locale entry, which builds ordered texts with a key index
// (no other builder, no SAX parse of the type elsewhere), and a member set
// by a computed key goes through platform::OrderedMembers. A key that is a
// fixed word (a literal, or a const char* of a list of them) or an array's
// index is none of these.
struct OrderedUses {
    std::vector<std::string> parses;     // "path:line" of each ordered parse at the entry
    std::vector<std::string> elsewhere;  // what bypasses the linear path
};

void findOrderedUses(const fs::path& path, const std::string& shown, OrderedUses& uses) {
    const std::string text = withoutComments(textOf(path));
    std::set<std::string> ordered = {"ordered_json"};
    static const std::regex alias(R"(\busing\s+(\w+)\s*=\s*(?:nlohmann::)?ordered_json\s*;)");
    for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it) ordered.insert((*it)[1]);
    // The project's alias of it, declared in a header the file includes.
    if (text.find("PresetJson") != std::string::npos) ordered.insert("PresetJson");
    const auto at = [&](std::size_t offset) { return shown + ":" + std::to_string(lineAt(text, offset)); };

    static const std::regex entry(R"(\b(parseJsonC|saxParseJsonC)\s*<\s*(?:nlohmann::)?(\w+)\s*>)");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        if (!ordered.count((*it)[2])) continue;
        if ((*it)[1] == "parseJsonC") {
            uses.parses.push_back(at(static_cast<std::size_t>(it->position())));
        } else {
            uses.elsewhere.push_back(at(static_cast<std::size_t>(it->position())) + ": " + it->str() +
                                     " (a SAX parse of the ordered type builds by its own handler)");
        }
    }
    static const std::regex builder(R"(\bjson_sax_dom(?:_callback)?_parser\b)");
    if (shown != kEntry)
        for (std::sregex_iterator it(text.begin(), text.end(), builder), end; it != end; ++it)
            uses.elsewhere.push_back(at(static_cast<std::size_t>(it->position())) + ": the library's builder");
    if (ordered.size() == 1 && text.find("ordered_json") == std::string::npos) return;

    // Each name's declarations in the file, in order, and whether each gives
    // it the ordered type: a use takes the nearest declaration before it (a
    // name may be a JSON value in one function and an index in the next).
    // A reference to a part of a value takes that value's.
    std::map<std::string, std::vector<std::pair<std::size_t, bool>>> declarations;
    static const std::set<std::string> notTypes = {"return", "else", "case", "delete", "throw", "new", "goto", "co_return"};
    static const std::regex declared(
        R"(\b((?:[A-Za-z_][\w]*::)*[A-Za-z_]\w*(?:\s*<[^;(){}]*>)?)\s*(?:const\s*)?[&*]*\s*(?:const\s*)?[&*]*\s+(\w+)\s*(?=[;=({\[,)]))");
    static const std::regex derived(R"(^auto\s*[&*]*\s*\w+\s*=\s*&?\s*\(?\s*\*?\s*(\w+))");
    const auto orderedAt = [&](const std::string& name, std::size_t offset) {
        const auto found = declarations.find(name);
        if (found == declarations.end()) return false;
        bool isOrdered = false;
        for (const auto& [where, typed] : found->second)
            if (where < offset) isOrdered = typed;
        return isOrdered;
    };
    for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
        std::string type = (*it)[1];
        if (notTypes.count(type)) continue;
        if (type.rfind("nlohmann::", 0) == 0) type = type.substr(10);
        const std::size_t offset = static_cast<std::size_t>(it->position());
        bool isOrdered = ordered.count(type) > 0;
        std::smatch from;
        const std::string declaration = text.substr(offset, 200);
        if (type == "auto" && std::regex_search(declaration, from, derived)) isOrdered = orderedAt(from[1], offset);
        declarations[(*it)[2]].emplace_back(offset, isOrdered);
    }
    // Keys that are fixed words or positions.
    std::set<std::string> fixed;
    static const std::regex fixedKey(
        R"(\b(?:const\s+char\s*\*|std::size_t|size_t|int|long|unsigned|uint32_t|int64_t|uint64_t)\s*(?:const\s*)?(\w+)\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), fixedKey), end; it != end; ++it) fixed.insert((*it)[1]);

    // receiver[key] = ..., where the receiver is an ordered value, maybe
    // through members of fixed keys, a pointer or a member of a struct.
    static const std::regex subscript(
        R"((\(\s*\*\s*)?\b(\w+)(?:\s*(?:\.|->)\s*(\w+))?\s*\)?((?:\s*\[\s*"[^"]*"\s*\])*)\s*\[\s*([^\]]+?)\s*\]\s*(=(?!=)|\+=))");
    for (std::sregex_iterator it(text.begin(), text.end(), subscript), end; it != end; ++it) {
        const std::size_t offset = static_cast<std::size_t>(it->position());
        const std::string receiver = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
        const std::string key = (*it)[5];
        if (!orderedAt(receiver, offset)) continue;
        if (key.front() == '"' || std::isdigit(static_cast<unsigned char>(key.front()))) continue;
        const std::string leading = std::regex_replace(key, std::regex(R"(^(\w+)[\s\S]*$)"), "$1");
        if (fixed.count(leading)) continue;
        uses.elsewhere.push_back(at(offset) + ": " + it->str());
    }
    static const std::regex call(R"(\b(\w+)((?:\s*\[\s*"[^"]*"\s*\])*)\s*(?:\.|->)\s*(emplace|insert|update|merge_patch)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const std::size_t offset = static_cast<std::size_t>(it->position());
        if (orderedAt((*it)[1], offset)) uses.elsewhere.push_back(at(offset) + ": " + it->str());
    }
}

TEST(JsonParseEntry, EveryOrderedParseAndMemberInsertionGoesThroughTheKeyIndex) {
    const fs::path root = QUORVANE_SOURCE_TREE;
    OrderedUses uses;
    for (const char* top : {"engine", "hosts", "platform"}) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            findOrderedUses(entry.path(), entry.path().lexically_relative(root).generic_string(), uses);
        }
    }
    // The walk finds the ordered parses the node library and the presets make.
    for (const char* place : {"engine/core/src/graph/documents/graph_json_library.cpp", "engine/core/src/nodes/node_file_check.cpp",
                              "engine/core/src/nodes/script_node_file.cpp", "engine/core/src/nodes/library_listing.cpp",
                              "engine/core/src/presets/preset_parse.cpp"}) {
        EXPECT_TRUE(std::any_of(uses.parses.begin(), uses.parses.end(),
                                [&](const std::string& found) { return found.rfind(place, 0) == 0; }))
            << "no ordered parse found in " << place;
    }
    EXPECT_TRUE(uses.elsewhere.empty()) << "ordered JSON built without the key index:\n"
                                        << ::testing::PrintToString(uses.elsewhere);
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
