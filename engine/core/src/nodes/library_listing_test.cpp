/*
 * Checks the whole listing against real files: it writes node files into a fixture folder, parses
 * the text libraryNodes() returns, and compares members, ordering, categories and errors with
 * literal values. The expected positions depend on the built-in menu and categories, so a change
 * to those moves the numbers here.
 */
#include <quorvane/nodes/library_listing.h>
#include <quorvane/nodes/node_folders.h>

#include "node_folder_fixture.h"

#include <gtest/gtest.h>
#include <quorvane/platform/json.h>

#include <fstream>
#include <string>

namespace quorvane {
namespace {

using nlohmann::ordered_json;
using testing::compoundNodeFile;
using testing::ShippedNodeFolder;

// A compound node file with header members put first.
std::string withHeader(const std::string& members, const std::string& id, const std::string& label) {
    // substr(1) drops the opening brace of the generated file, so the extra members can go between
    // a new brace and the rest.
    return "{" + members + ", " + compoundNodeFile(id, 1, label).substr(1);
}

TEST(LibraryListing, EntriesCategoriesOrdersAndErrors) {
    const ShippedNodeFolder folder;
    // The exact counts below hold only if no other searched folder contributes nodes.
    if (ShippedNodeFolder::othersHoldNodeFiles()) GTEST_SKIP() << "the account's node folders hold node files";
    // With no files written yet, comparing the text itself also fixes the order of the top-level
    // members.
    EXPECT_EQ(libraryNodes(), R"({"nodes":[],"errors":[],"dirs":)" + ordered_json(nodeSearchDirs()).dump() +
                                  R"(,"userDir":)" + ordered_json(nodeUserDir()).dump() + "}");

    // Version 0 makes this file fail, so it must appear among the errors and not among the nodes.
    folder.write("0.qvnode", R"({"qvnode": 1, "id": "t.broken", "version": 0, "label": "n0"})");
    folder.write("1.qvnode", withHeader(R"("category": "Shape")", "a.b", "n1"));
    // The capitals and spaces must still lead to the built-in category.
    folder.write("2.qvnode", withHeader(R"("category": " SHAPE ", "author": "Me")", "t.two", "n2"));
    folder.write("3.qvnode", withHeader(R"("category": "Fields & Curves")", "t.three", "n3"));
    folder.write("4.qvnode", withHeader(R"("category": "Hair Tools")", "t.four", "n4"));
    // This file and the next spell one custom category two ways: they must share an id and a
    // position but keep their own titles.
    folder.write("5.qvnode", withHeader(R"("category": "Braids")", "t.five", "n5"));
    folder.write("6.qvnode", withHeader(R"("category": "braids")", "t.six", "n6"));
    // Written without marking the library stale: every listing reads the folders.
    std::ofstream(folder.path() / "7.qvnode", std::ios::binary) << compoundNodeFile("t.seven", 1, "n7");

    const ordered_json listing = ordered_json::parse(libraryNodes());
    const ordered_json& nodes = listing["nodes"];
    // Eight files were written and one of them fails.
    ASSERT_EQ(nodes.size(), 7u);
    std::vector<std::string> keys;
    // ordered_json keeps insertion order, so this checks the sequence of the members as well as
    // their names.
    for (const auto& member : nodes[0].items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "id", "version", "label", "category", "categoryTitle",
                                              "categoryOrder", "order", "description", "keywords", "kind", "author",
                                              "license", "icon", "path", "inputs", "output"}));
    EXPECT_EQ(nodes[0]["type"], "node:a.b");
    // The 69 entries of the built-in menu plus 1000; the failed file before this one took no
    // number.
    EXPECT_EQ(nodes[0]["order"], 1069);
    EXPECT_EQ(nodes[1]["order"], 1070);
    EXPECT_EQ(nodes[0]["keywords"], "library compound  a.b");
    EXPECT_EQ(nodes[1]["keywords"], "library compound Me t.two");
    EXPECT_EQ(nodes[0]["inputs"].dump(), R"([{"name":"strands","type":"Strands","optional":false}])");
    EXPECT_EQ(nodes[0]["output"].dump(), R"({"name":"out","type":"Strands"})");
    EXPECT_EQ(nodes[0]["path"], (folder.path() / "1.qvnode").string());
    // Built-in categories fill positions 0 to 12, then the custom ones follow alphabetically,
    // braids at 13 and hair tools at 14, and nodes without a category come last at 15.
    const struct {
        std::size_t index;
        const char* id;
        const char* title;
        int order;
    } categories[] = {
        {0, "shape", "Shape", 2},          {1, "shape", "Shape", 2},         {2, "field", "Fields & Curves", 10},
        {3, "hair tools", "Hair Tools", 14}, {4, "braids", "Braids", 13},    {5, "braids", "braids", 13},
        {6, "mynodes", "My Nodes", 15},
    };
    for (const auto& c : categories) {
        EXPECT_EQ(nodes[c.index]["category"], c.id) << c.index;
        EXPECT_EQ(nodes[c.index]["categoryTitle"], c.title) << c.index;
        EXPECT_EQ(nodes[c.index]["categoryOrder"], c.order) << c.index;
    }
    EXPECT_EQ(listing["errors"].dump(), R"([{"path":")" + (folder.path() / "0.qvnode").string() +
                                            R"(","id":"t.broken","error":"\"version\" must be a whole number from 1"}])");
    EXPECT_EQ(listing["dirs"], ordered_json(nodeSearchDirs()));
    // Surrounding tabs and line breaks are trimmed like spaces.
    EXPECT_EQ(builtinCategoryIndex(" \tfield\n"), std::optional<std::size_t>(10));
    EXPECT_EQ(builtinCategoryIndex("Nope"), std::nullopt);
}

}  // namespace
}  // namespace quorvane
