#include <quorvane/graph_edit.h>
#include <quorvane/graph_error.h>

#include "nodes/node_folder_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

using json = nlohmann::json;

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
    EXPECT_EQ(edit.addNode("node:t.frizz"), "softFrizz1");
    const json graph = json::parse(edit.toJson());
    const json& node = nodeOf(graph, "softFrizz1");
    EXPECT_EQ(node.at("type"), "Compound");
    EXPECT_EQ(node.at("params").at("definition").at("id"), "t.frizz");
    try {
        edit.addNode("node:t.missing");
        FAIL() << "no error";
    } catch (const GraphError& error) {
        EXPECT_STREQ(error.what(), "no library node 't.missing' in the node folders");
    }
}

TEST_F(LibraryNodeEditTest, UpdatingTakesTheLibrarysNewerVersion) {
    folder.write("frizz.qvnode", testing::compoundNodeFile("t.frizz", 1, "Soft Frizz"));
    GraphEdit edit(R"({"nodes": []})");
    const std::string name = edit.addNode("node:t.frizz");
    folder.write("frizz.qvnode", testing::compoundNodeFile("t.frizz", 2, "Soft Frizz"));
    const json before = json::parse(edit.nodeSpecJson(name));
    EXPECT_EQ(before.at("library").at("version"), 1);
    EXPECT_EQ(before.at("library").at("latest"), 2);
    EXPECT_EQ(before.at("library").at("updateAvailable"), true);

    EXPECT_TRUE(edit.updateLibraryNode(name));
    const json after = json::parse(edit.nodeSpecJson(name));
    EXPECT_EQ(after.at("library").at("version"), 2);
    EXPECT_EQ(after.at("library").at("latest"), 2);
    EXPECT_EQ(after.at("library").at("updateAvailable"), false);
    EXPECT_FALSE(edit.updateLibraryNode(name));  // already the library's
}

}  // namespace
}  // namespace quorvane
