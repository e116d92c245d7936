/*
 * Covers how a "node:<id>" type turns into a built-in operator with a definition. The first test
 * checks the small text rules for ids, types and names. The second puts node files into a folder
 * and follows them through the library lookup, libraryNodeDefinition and a whole graph read. The
 * last repeats the graph read in a child process, where nothing has called the engine before.
 */
#include <quorvane/graph/graph_json.h>
#include <quorvane/nodes/library_node.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/graph/operator.h>

#include "node_folder_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::compoundNodeFile;
using testing::ShippedNodeFolder;

// Holds a "script", so a node of this id is expected to resolve to the Script operator; the
// compound fixture stands for the other case.
const std::string kScriptFile = R"({"qvnode": 1, "id": "t.lift", "version": 2, "label": "Lift", "writes": ["P"],
    "script": "per point { P += N * t; }"})";

// params is spliced in as it is and must be JSON text. The single node is named "n" and is also
// the output.
std::string oneNodeGraph(const std::string& type, const std::string& params = "{}") {
    return R"({"nodes": [{"name": "n", "type": ")" + type + R"(", "params": )" + params + R"(}], "output": "n"})";
}

TEST(LibraryNodes, IdsTypesAndNames) {
    // The prefix is matched by case, and an empty id means "not a library type"; a bare "node:"
    // gives the same answer.
    EXPECT_EQ(libraryNodeIdFromType("node:a.b"), "a.b");
    EXPECT_EQ(libraryNodeIdFromType("Node:a.b"), "");
    EXPECT_EQ(libraryNodeIdFromType("Clump"), "");
    EXPECT_EQ(libraryNodeIdFromType("node:"), "");
    EXPECT_EQ(libraryNodeType("a.b"), "node:a.b");
    // Blanks and signs drop out and the next letter is raised, while the first letter is lowered
    // ("ABC" to "aBC"). A name that would start with a digit gets "node" in front, and a label
    // with nothing usable becomes just "node".
    const std::pair<const char*, const char*> names[] = {
        {"Soft Frizz", "softFrizz"}, {"soft-frizz 2", "softFrizz2"}, {"  lead blanks", "leadBlanks"},
        {"3D Curl", "node3DCurl"},   {"", "node"},                   {"!?", "node"},
        {"ABC", "aBC"},
    };
    for (const auto& [label, name] : names) EXPECT_EQ(libraryNodeName(label), name) << label;
}

TEST(LibraryNodes, DefinitionsFromTheLibraryOrThePlaceholder) {
    const ShippedNodeFolder folder;
    // An account that already has node files skips the test, as its library would not be the one
    // set up here.
    if (ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    folder.write("c.qvnode", compoundNodeFile("t.comp"));
    folder.write("s.qvnode", kScriptFile);
    // The expected texts come from the library entries themselves, so the checks below hold
    // whatever form the library keeps a definition in.
    const std::string compound = findLibraryEntry("t.comp")->definition;
    const std::string script = findLibraryEntry("t.lift")->definition;

    std::string type;
    // The node's own params stay in front and the definition is added last, as an object and not
    // as quoted text.
    EXPECT_EQ(libraryNodeDefinition("t.comp", R"({"length": 2})", &type), R"({"length":2,"definition":)" + compound + "}");
    EXPECT_EQ(type, "Compound");
    EXPECT_EQ(libraryNodeDefinition("t.lift", "", &type), R"({"definition":)" + script + "}");
    EXPECT_EQ(type, "Script");
    // A node holding its own definition does not ask the library.
    EXPECT_EQ(libraryNodeDefinition("t.lift", R"({"definition": {"graph": {}}})", &type), R"({"definition":{"graph":{}}})");
    EXPECT_EQ(type, "Compound");
    // A definition given as text is parsed just to choose the type; it is handed back as the same
    // text.
    EXPECT_EQ(libraryNodeDefinition("t.comp", R"({"definition": "{\"script\": 1}"})", &type),
              R"({"definition":"{\"script\": 1}"})");
    EXPECT_EQ(type, "Script");
    // Text that cannot be parsed falls back to Compound.
    libraryNodeDefinition("t.comp", R"({"definition": "not json"})", &type);
    EXPECT_EQ(type, "Compound");
    // An unknown id does not throw. It gets a placeholder with the id, one strands input and no
    // graph.
    EXPECT_EQ(libraryNodeDefinition("t.missing", "", &type),
              R"({"definition":{"qvnode":1,"id":"t.missing","inputs":[{"name":"strands","type":"Strands"}]}})");
    EXPECT_EQ(type, "Compound");
    // Params that are no object and params that are no JSON end in the same result. The type
    // pointer may be left out.
    EXPECT_EQ(libraryNodeDefinition("t.missing", "[1]"), libraryNodeDefinition("t.missing", "nope"));

    // Every graph read sees the library.
    const GraphDocument loaded = loadGraphJson(oneNodeGraph("node:t.lift", R"({"amount": 1})"));
    const Operator& op = loaded.graph.operatorOf(loaded.nodeId("n"));
    EXPECT_EQ(op.typeName(), "Script");
    // Parsed with sorted keys on both sides, so neither spacing nor key order matters.
    EXPECT_EQ(nlohmann::json::parse(op.params().getText("definition", "")), nlohmann::json::parse(script));
    const GraphDocument missing = loadGraphJson(oneNodeGraph("node:t.missing"));
    EXPECT_EQ(missing.graph.operatorOf(missing.nodeId("n")).typeName(), "Compound");
}

// The resolver is in place before the first graph is read, with no static
// initialiser: a fresh process whose first engine call loads "node:<id>".
TEST(LibraryNodesInAFreshProcess, TheFirstGraphReadSeesTheLibrary) {
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("qv-nodes-first-load-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child reads it.
    std::ofstream(folder / "first.qvnode", std::ios::binary) << compoundNodeFile("t.first", 4);
    // Both variables are set before the first engine call in the child, so that call already finds
    // the folder.
    QV_EXPECT_IN_CHILD([folder] {
        unsetenv("QUORVANE_NODE_PATH");
        setenv("QUORVANE_USER_NODES", folder.c_str(), 1);
        const GraphDocument loaded = loadGraphJson(oneNodeGraph("node:t.first"));
        const Operator& op = loaded.graph.operatorOf(loaded.nodeId("n"));
        const ordered_json definition = ordered_json::parse(op.params().getText("definition", "{}"));
        // Version 4 ties the result to the file written above, and "graph" rules out the
        // placeholder, which has none.
        if (op.typeName() != "Compound" || definition.value("version", 0) != 4 || !definition.contains("graph"))
            return "read as " + op.typeName() + " " + definition.dump();
        // An empty text means success; any other says what was read instead.
        return std::string();
    });
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvane
