/*
 * Checks that infinite, NaN and out-of-range numbers are refused with an exact message, both when
 * library nodes are fitted to a groom size and when a node is added to a graph. The first test
 * runs a table of calls on the small JSON definitions kept as constants above it. The second also
 * compares the graph's JSON before and after each refused edit.
 */
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_from_compound.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/presets/preset_library.h>

#include "edit_test_support.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <functional>
#include <limits>
#include <string>

namespace quorvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills in only the id and the definition. The id is the one written in the definitions below, and
// the expected messages quote it.
LibraryNodeInfo entryOf(const char* text) {
    LibraryNodeInfo entry;
    entry.id = "t.node";
    entry.definition = text;
    return entry;
}

// The max of 1e300 is finite by itself, but a groom size of 1e10 over size 20 is a ratio of 5e8,
// and 1e300 times that passes double's limit of about 1.8e308.
const char* kScriptFile = R"({"qvnode": 1, "id": "t.node", "size": 20, "script": "P = P;", "params": [
    {"name": "reach", "unit": "length", "default": 1.5, "max": 1e300},
    {"name": "density", "unit": "density", "default": 1000}]})";
// The size below 1 makes the ratio itself overflow: 1e308 / 1e-3 would be 1e311.
const char* kTinyScriptFile = R"({"qvnode": 1, "id": "t.node", "size": 1e-3, "script": "P = P;", "params": [
    {"name": "reach", "unit": "length", "default": 1.5}]})";
// At groom size 1e200 the ratio, 5e198, is still finite. The density factor shrinks as the size
// grows and reaches 0, which is the number the message shows.
const char* kDensityFile = R"({"qvnode": 1, "id": "t.node", "size": 20, "script": "P = P;", "params": [
    {"name": "density", "unit": "density", "default": 1000}]})";
// Has the same tiny size as the script above, so the same 1e308 overflows on the compound path
// too.
const char* kCompoundFile = R"({"qvnode": 1, "id": "t.node", "size": 1e-3, "graph": {
    "nodes": [{"name": "clump1", "type": "Clump", "params": {"lockRadius": 0.5}}], "output": "clump1"},
    "params": [{"name": "radius", "target": "clump1.lockRadius", "default": 0.5}]})";

const std::string kCompoundGraph = R"({"nodes": [{"name": "compound1", "type": "Compound", "params": {"definition":
    {"inputs": [{"name": "strands"}], "graph": {"nodes": [{"name": "in", "type": "Input", "params": {"name":
    "strands"}}], "output": "in"}}}}], "output": "compound1"})";

// what labels a failing row in the test output; message is compared as a whole, so a change of
// wording fails the row.
struct Row {
    const char* what;
    std::function<void()> call;
    const char* message;
};

// A size, ratio, product or position past double's range would be written
// as JSON null: every entry point refuses it, naming the value.
TEST(NonFiniteNumbers, AreRefusedWhereAUserGivesThem) {
    testing::registerEditTestTypes();
    const Row rows[] = {
        {"script fit, inf", [] { libraryNodeParamsJson(entryOf(kScriptFile), kInf); },
         "library node 't.node': the groom size must be a finite number, not inf"},
        {"script fit, -inf", [] { libraryNodeParamsJson(entryOf(kScriptFile), -kInf); },
         "library node 't.node': the groom size must be a finite number, not -inf"},
        {"script fit, nan", [] { libraryNodeParamsJson(entryOf(kScriptFile), kNaN); },
         "library node 't.node': the groom size must be a finite number, not nan"},
        {"script fit, ratio overflows", [] { libraryNodeParamsJson(entryOf(kTinyScriptFile), 1e308); },
         "library node 't.node': the fitting ratio is beyond range (inf)"},
        {"script fit, density factor underflows", [] { libraryNodeParamsJson(entryOf(kDensityFile), 1e200); },
         "library node 't.node': the fitting ratio is beyond range (0)"},
        {"script fit, bound overflows", [] { libraryNodeParamsJson(entryOf(kScriptFile), 1e10); },
         "library node 't.node': the fitted max of param reach is beyond range (inf)"},
        {"compound fit, inf", [] { libraryNodeParamsJson(entryOf(kCompoundFile), kInf); },
         "library node 't.node': the groom size must be a finite number, not inf"},
        {"compound fit, ratio overflows", [] { libraryNodeParamsJson(entryOf(kCompoundFile), 1e308); },
         "library node 't.node': the fitting ratio is beyond range (inf)"},
        {"node file from a Compound", [] { nodeFileFromCompound(kCompoundGraph, "compound1", "", kInf); },
         "the groom size must be a finite number, not inf"},
        {"preset from a graph", [] { presetJsonFromGraph(kCompoundGraph, kNaN, "", "", "", ""); },
         "the groom size must be a finite number, not nan"},
    };
    for (const Row& row : rows) {
        // Neither ADD_FAILURE nor EXPECT_EQ ends the test, so one broken row does not hide the
        // rows after it.
        try {
            row.call();
            ADD_FAILURE() << row.what << ": no error";
        } catch (const std::exception& error) {
            // Only the text is checked here, as the catch takes any std::exception; the addNode
            // test below insists on GraphError.
            EXPECT_EQ(std::string(error.what()), row.message) << row.what;
        }
    }
}

// Both type names must give the same message about the number, whatever addNode would have said
// about the type itself.
TEST(NonFiniteNumbers, AddNodeRefusesThemBeforeTheGraphChanges) {
    testing::registerEditTestTypes();
    struct EditRow {
        std::optional<double> x, y, size;
        const char* message;
    };
    // The last row has two bad values and expects x to be named, so x must be checked ahead of
    // size.
    const EditRow rows[] = {
        {kNaN, std::nullopt, std::nullopt, "a node's x must be a finite number, not nan"},
        {std::nullopt, kInf, std::nullopt, "a node's y must be a finite number, not inf"},
        {-kInf, 0.0, std::nullopt, "a node's x must be a finite number, not -inf"},
        {kNaN, 0.0, kInf, "a node's x must be a finite number, not nan"},
    };
    for (const char* type : {"SeedTest", "node:t.missing"}) {
        for (const EditRow& row : rows) {
            // Each row starts from a new empty graph, so a node wrongly added by one row cannot
            // upset the next.
            GraphEdit edit(R"({"nodes": [], "output": ""})");
            const std::string before = edit.toJson();
            try {
                edit.addNode(type, "", "", row.x, row.y, row.size);
                ADD_FAILURE() << type << ": no error for " << row.message;
            } catch (const GraphError& error) {
                EXPECT_EQ(std::string(error.what()), row.message) << type;
            }
            EXPECT_EQ(edit.toJson(), before) << type;
        }
    }
}

}  // namespace
}  // namespace quorvane
