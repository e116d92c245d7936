/*
 * Tests how GraphEdit adds library nodes and updates them, against node files each test writes
 * into its own shipped folder. A test writes a file, adds a node by "node:" and the file's id, and
 * reads the result back as JSON; the update tests then overwrite the same file with a higher
 * version and call updateLibraryNode.
 */
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_error.h>

#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <limits>
#include <optional>

namespace quorvane {
namespace {

using json = nlohmann::json;

// The result refers into the graph passed in, so callers keep the parsed graph in a local of its
// own; a temporary would leave it dangling.
const json& nodeOf(const json& graph, const std::string& name) {
    for (const json& node : graph.at("nodes"))
        if (node.at("name") == name) return node;
    throw std::runtime_error("no node " + name);
}

// Library nodes come from the test's own shipped folder, the real types
// read them.
class LibraryNodeEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testing::ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "node files in the user's folders";
    }
    testing::ShippedNodeFolder folder;
};

TEST_F(LibraryNodeEditTest, AddedLibraryNodesAreNamedFromTheirLabel) {
    folder.write("frizz.qvnode", testing::compoundNodeFile("t.frizz", 1, "Soft Frizz"));
    GraphEdit edit(R"({"nodes": []})");
    EXPECT_EQ(edit.addNode("node:t.frizz"), "softFrizz");
    // By now softFrizz is taken, so the same label gives the next free name.
    EXPECT_EQ(edit.addNode("node:t.frizz"), "softFrizz1");
    const json graph = json::parse(edit.toJson());
    const json& node = nodeOf(graph, "softFrizz1");
    EXPECT_EQ(node.at("type"), "Compound");
    EXPECT_EQ(node.at("params").at("definition").at("id"), "t.frizz");
    // Caught by hand since the message itself is compared; FAIL() covers an add that goes through.
    try {
        edit.addNode("node:t.missing");
        FAIL() << "no error";
    } catch (const GraphError& error) {
        EXPECT_STREQ(error.what(), "no library node 't.missing' in the node folders");
    }
}

// A groom size that is no positive number fits nothing: the node comes as
// one added without a size, and no NaN or infinity reaches its params.
TEST_F(LibraryNodeEditTest, AGroomSizeThatIsNoPositiveNumberFitsNothing) {
    std::string file = testing::compoundNodeFile("t.sized", 1, "Sized");
    // Index 1 is just behind the opening brace, so the file now begins {"size": 20, and has a size
    // for the groom's to be set against.
    file.insert(1, R"("size": 20, )");
    folder.write("sized.qvnode", file);
    // Each call starts from an empty graph and uses the same name "n", so two results can differ
    // through the size alone.
    const auto added = [](const std::string& type, std::optional<double> size) {
        GraphEdit edit(R"({"nodes": []})");
        edit.addNode(type, "n", "", std::nullopt, std::nullopt, size);
        return edit.toJson();
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double notNumbers[] = {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf};
    const double notPositive[] = {0.0, -40.0};
    for (const char* type : {"Clump", "Curl", "Scatter", "node:t.sized"}) {
        SCOPED_TRACE(type);
        const std::string unsized = added(type, std::nullopt);
        // Without this check the equalities below would hold even if the size were ignored
        // altogether.
        EXPECT_NE(added(type, 40.0), unsized);  // a size the node fits to
        for (double size : notNumbers) EXPECT_EQ(added(type, size), unsized) << size;
        // A library Compound records any finite size it was added at; the
        // built-in types keep their defaults.
        if (std::string(type).rfind("node:", 0) != 0)
            for (double size : notPositive) EXPECT_EQ(added(type, size), unsized) << size;
    }
}

TEST_F(LibraryNodeEditTest, UpdatingTakesTheLibrarysNewerVersion) {
    folder.write("frizz.qvnode", testing::compoundNodeFile("t.frizz", 1, "Soft Frizz"));
    GraphEdit edit(R"({"nodes": []})");
    const std::string name = edit.addNode("node:t.frizz");
    folder.write("frizz.qvnode", testing::compoundNodeFile("t.frizz", 2, "Soft Frizz"));
    // The node still carries the version 1 definition it was added with while the file now says 2,
    // so the spec offers an update.
    const json before = json::parse(edit.nodeSpecJson(name));
    EXPECT_EQ(before.at("library").at("version"), 1);
    EXPECT_EQ(before.at("library").at("latest"), 2);
    EXPECT_EQ(before.at("library").at("updateAvailable"), true);

    EXPECT_TRUE(edit.updateLibraryNode(name));
    const json after = json::parse(edit.nodeSpecJson(name));
    EXPECT_EQ(after.at("library").at("version"), 2);
    EXPECT_EQ(after.at("library").at("latest"), 2);
    EXPECT_EQ(after.at("library").at("updateAvailable"), false);
    // The definition held now equals the library's, so nothing is changed and the call says so.
    EXPECT_FALSE(edit.updateLibraryNode(name));  // already the library's
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A compound node file whose inner Width exposes its width and, in its first
// version, its randomness too.
std::string widthNodeFile(long long version, bool exposeRandomness) {
    std::string params = R"([{"name": "thick", "target": "w.width", "default": 0.01})";
    if (exposeRandomness) params += R"(, {"name": "vary", "target": "w.randomness", "default": 0.0})";
    params += "]";
    return R"({"qvnode": 1, "id": "t.width", "version": )" + std::to_string(version) +
           R"(, "label": "Thick", "inputs": [{"name": "strands"}], "params": )" + params +
           R"(, "graph": {"nodes": [{"name": "in", "type": "Input", "params": {"name": "strands"}},
           {"name": "w", "type": "Width"}, {"name": "out", "type": "Output"}],
           "connections": [{"from": "in", "to": "w", "input": "strands"}, {"from": "w", "to": "out", "input": "strands"}],
           "output": "out"}})";
}

TEST_F(LibraryNodeEditTest, AnUpdateDropsTheValuesAndInputsOfParamsThatVanished) {
    folder.write("width.qvnode", widthNodeFile(1, true));
    GraphEdit edit(R"({"nodes": [{"name": "value", "type": "Value"}]})");
    // 0.02 is not the file's default of 0.01, so a kept value can be told from a fresh default
    // after the update.
    const std::string name = edit.addNode("node:t.width", "", R"({"thick": 0.02, "vary": 0.5})");
    json graph = json::parse(edit.toJson());
    for (json& node : graph["nodes"])
        if (node["name"] == name) node["paramInputs"] = {"thick", "vary"};
    graph["connections"] = json::parse(R"([{"from": "value", "to": "thick", "input": "vary"}])");
    // addNode chose the name, so the "to" in the text above is overwritten with it.
    graph["connections"][0]["to"] = name;
    GraphEdit held(graph.dump());
    // Makes sure the link into "vary" survived the loading; otherwise its absence at the end would
    // prove nothing about the update.
    ASSERT_EQ(json::parse(held.toJson()).at("connections").size(), 1u);

    folder.write("width.qvnode", widthNodeFile(2, false));
    EXPECT_TRUE(held.updateLibraryNode(name));
    const json updated = json::parse(held.toJson());
    const json& node = nodeOf(updated, name);
    EXPECT_EQ(node.at("params").at("thick"), 0.02);
    EXPECT_FALSE(node.at("params").contains("vary"));
    EXPECT_EQ(node.at("paramInputs"), json::array({"thick"}));
    // An empty or a missing list passes too: what counts is that no link into the vanished input
    // is left.
    for (const json& link : updated.value("connections", json::array())) EXPECT_NE(link.value("input", ""), "vary");
}

}  // namespace
}  // namespace quorvane
