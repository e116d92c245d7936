// Every reader that parses JSON, walked under locales whose decimal point is
// not '.' (a comma, and ps_AF's point of two bytes): one set before the
// process reads anything (so what it keeps for the process, the catalog of
// node types, is made under it), one set after a first read, one set and then
// set back, and one that a host's thread switches to and back while the
// reads go on. Each reads what a process that never left the C locale reads.
#include <quorvane/nodes/node_library.h>
#include "foundation/text/test_files.h"
#include <quorvane/presets/preset_apply.h>
#include <quorvane/presets/preset_fit.h>
#include <quorvane/presets/preset_insert.h>

#include "foundation/text/comma_locale.h"
#include "nodes/node_folder_fixture.h"
#include "presets/preset_json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace quorvane {
namespace {

// Scalp, guides and scattered strands grown by Interpolate, cut and widened
// by fractions.
const char* kPreset = R"({"version": 1, "size": 10, "about": "short hair",
  "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "guides", "type": "Guides"},
    {"name": "scatter", "type": "Scatter"}, {"name": "interpolate", "type": "Interpolate",
      "params": {"smoothness": 0.5}},
    {"name": "length", "type": "Length", "params": {"length": 1.25}},
    {"name": "width", "type": "Width", "params": {"width": 0.0125}},
    {"name": "out", "type": "Output"}],
  "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
    {"from": "scatter", "to": "interpolate", "input": "strands"},
    {"from": "guides", "to": "interpolate", "input": "guides"},
    {"from": "interpolate", "to": "length", "input": "strands"},
    {"from": "length", "to": "width", "input": "strands"},
    {"from": "width", "to": "out", "input": "strands"}],
  "output": "out", "exposed": [{"node": "width", "param": "width"}]})";

const char* kGraph = R"({"version": 1,
  "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "guides", "type": "Guides"},
    {"name": "scatter", "type": "Scatter"}, {"name": "interpolate", "type": "Interpolate"},
    {"name": "output", "type": "Output"}],
  "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
    {"from": "scatter", "to": "interpolate", "input": "strands"},
    {"from": "guides", "to": "interpolate", "input": "guides"},
    {"from": "interpolate", "to": "output", "input": "strands"}],
  "output": "output"})";

// A library node of a size, whose inner Width is a fraction.
const char* kNodeFile = R"({"qvnode": 1, "id": "t.widths", "version": 1, "label": "Widths", "size": 10,
  "inputs": [{"name": "strands"}],
  "graph": {"nodes": [{"name": "in", "type": "Input", "params": {"name": "strands"}},
    {"name": "width", "type": "Width", "params": {"width": 0.0125, "randomness": 0.25}}],
    "connections": [{"from": "in", "to": "width", "input": "strands"}], "output": "width"}})";

struct JsonReader {
    const char* name;
    std::function<std::string()> read;
};

std::string outcome(const std::function<std::string()>& read) {
    try {
        return read();
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

std::vector<JsonReader> everyJsonReader() {
    return {
        {"fitted preset", [] { return fitPresetJson(kPreset, 20.0); }},
        {"preset graph", [] { return presetGraphJson(kPreset, 20.0); }},
        {"inserted preset",
         [] {
             std::string compound;
             return insertPresetJson(kGraph, kPreset, 20.0, "", "", compound) + " " + compound;
         }},
        {"default graph", [] { return defaultGraphJsonFor(std::nullopt); }},
        {"default graph fitted", [] { return defaultGraphJsonFor(20.0); }},
        {"node params fitted", [] { return fitNodeParamsJson("Width", "{}", 20.0); }},
        {"library node by id",
         [] {
             const std::optional<LibraryNodeInfo> entry = findLibraryEntry("t.widths");
             return entry ? libraryNodeParamsJson(*entry, 20.0) : std::string("no library node t.widths");
         }},
        {"node type catalog",
         [] {
             std::string types;
             for (const char* type : {"Interpolate", "Width", "Length", "Noise"}) {
                 const PresetJson* described = typeSpec(type);
                 types += described ? described->dump() : std::string("no catalog entry of ") + type;
             }
             return types;
         }},
    };
}

// Every reader's outcome, a line each ("name\tanswer"; the answers are one
// line of JSON or a message).
std::string readAll() {
    std::string lines;
    for (const JsonReader& reader : everyJsonReader()) lines += std::string(reader.name) + "\t" + outcome(reader.read) + "\n";
    return lines;
}

// The first reader whose outcome differs from the C locale's, or "".
std::string differenceFrom(const std::string& plain, const std::string& other, const std::string& when) {
    std::istringstream a(plain), b(other);
    std::string lineA, lineB;
    while (std::getline(a, lineA)) {
        if (!std::getline(b, lineB)) return when + ": readers missing";
        if (lineA == lineB) continue;
        std::size_t at = 0;
        while (at < lineA.size() && at < lineB.size() && lineA[at] == lineB[at]) ++at;
        at = at > 60 ? at - 60 : 0;
        return when + ": \"" + lineB.substr(at, 200) + "\", in the C locale \"" + lineA.substr(at, 200) + "\"";
    }
    return "";
}

std::string readText(const std::filesystem::path& path) { return quorvane::testing::readTestFile(path); }

class JsonReadersLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // Set once by the test's own process: its children (each the test
        // program run again) find the C locale's answers where it wrote them.
        if (!std::getenv("QV_JSON_READERS_PLAIN")) {
            const std::filesystem::path folder =
                std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR) / ("json_readers." + std::to_string(::getpid()));
            std::filesystem::create_directories(folder);
            ::setenv("QV_JSON_READERS_PLAIN", (folder / "plain.txt").c_str(), 1);
        }
        plainFile_ = std::getenv("QV_JSON_READERS_PLAIN");
        nodes_.write("widths.qvnode", kNodeFile);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(plainFile_.parent_path(), ignored);
    }

    testing::ShippedNodeFolder nodes_;
    std::filesystem::path plainFile_;
};

TEST_F(JsonReadersLocale, EveryReaderReadsWhatTheCLocaleReadsWhenEverTheLocaleIsSet) {
    // A process that never leaves the C locale; nothing here reads before.
    QV_EXPECT_IN_CHILD([&]() -> std::string {
        const std::string plain = readAll();
        if (plain.find("\trefused") != std::string::npos) return "a reader refused in the C locale:\n" + plain;
        quorvane::testing::writeTestFile(plainFile_, plain);
        return "";
    });
    for (const testing::TestLocale& locale : {testing::kComma, testing::kTwoBytePoint}) {
        SCOPED_TRACE(locale.name);
        QV_EXPECT_IN_CHILD([&]() -> std::string {
            const std::string entered = testing::enterTestLocale(locale);
            if (!entered.empty()) return entered;
            return differenceFrom(readText(plainFile_), readAll(), "set before the first read");
        });
        QV_EXPECT_IN_CHILD([&]() -> std::string {
            readAll();
            const std::string entered = testing::enterTestLocale(locale);
            if (!entered.empty()) return entered;
            return differenceFrom(readText(plainFile_), readAll(), "set after a first read");
        });
        QV_EXPECT_IN_CHILD([&]() -> std::string {
            const std::string entered = testing::enterTestLocale(locale);
            if (!entered.empty()) return entered;
            readAll();
            std::locale::global(std::locale::classic());
            return differenceFrom(readText(plainFile_), readAll(), "set and set back");
        });
        QV_EXPECT_IN_CHILD([&]() -> std::string {
            const std::string entered = testing::enterTestLocale(locale);
            if (!entered.empty()) return entered;
            std::locale::global(std::locale::classic());
            const std::locale other(locale.name);
            std::atomic<bool> done{false};
            std::thread host([&] {
                for (int i = 0; i < 1000000 && !done.load(); ++i)
                    std::locale::global(i % 2 == 0 ? other : std::locale::classic());
            });
            const std::string plain = readText(plainFile_);
            std::string problem;
            for (int round = 0; round < 20 && problem.empty(); ++round)
                problem = differenceFrom(plain, readAll(), "switched by another thread");
            done = true;
            host.join();
            return problem;
        });
    }
}

}  // namespace
}  // namespace quorvane
