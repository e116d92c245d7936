// Each text the engine writes for a groom (its graph, its guide hierarchy,
// the groom file, a preset, a node file), read and written again, is the text
// it was: nothing written is refused when read, and nothing drifts.

#include "cli_test_support.h"
#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/graph/graph_json.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/nodes/node_file_from_compound.h>
#include <quorvane/presets/preset_apply.h>
#include <quorvane/presets/preset_library.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::cli {
namespace {

using nlohmann::json;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The definition of a Compound "widthGroup" holding the graph's "width"
// node, with a member nesting so that the whole definition nests `depth`
// levels (0: no such member).
json widthDefinition(const json& widthNode, std::size_t depth) {
    json inner{{"nodes", json::array({json{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}},
                                      widthNode})},
               {"connections", json::array({json{{"from", "in"}, {"to", "width"}, {"input", "strands"}}})},
               {"output", "width"}};
    json definition{{"inputs", json::array({json{{"name", "strands"}}})}, {"graph", std::move(inner)}};
    if (depth > 1) {
        json notes = json::array();
        for (std::size_t level = 2; level < depth; ++level) notes = json::array({std::move(notes)});
        definition["notes"] = std::move(notes);
    }
    return definition;
}

// The graph with its "width" node inside a Compound "widthGroup" whose
// definition comes in the given form.
json widthInForm(const json& graph, const std::string& form, std::size_t depth = 0) {
    json grouped = graph;
    grouped["nodes"] = json::array();
    json width;
    for (const json& node : graph["nodes"]) {
        if (node["name"] == "width")
            width = node;
        else
            grouped["nodes"].push_back(node);
    }
    json definition = widthDefinition(width, depth);
    json compound{{"name", "widthGroup"}, {"type", form == "library node" ? "node:test.widths" : "Compound"}};
    if (form == "text" || form == "deep text") definition = definition.dump();
    if (form == "nested") {
        const json inner{{"name", "width"}, {"type", "Compound"}, {"params", {{"definition", definition.dump()}}}};
        definition = widthDefinition(inner, 0);
    }
    compound["params"]["definition"] = std::move(definition);
    grouped["nodes"].push_back(std::move(compound));
    for (json& link : grouped["connections"]) {
        if (link["to"] == "width") link["to"] = "widthGroup";
        if (link["from"] == "width") link["from"] = "widthGroup";
    }
    return grouped;
}

class WrittenTexts : public testing::ToolScratch {
protected:
    // Every graph of the test grooms, and of their Compounds in every form.
    std::vector<std::pair<std::string, std::string>> graphs() {
        const std::string patch = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom").data.graphJson;
        std::vector<std::pair<std::string, std::string>> all{{"patch", patch},
                                                              {"default", defaultGraphJson()},
                                                              {"source", testing::sourceGraph(6, 3.0)},
                                                              {"noted", testing::notedGraph(5, "kept")}};
        for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{all[0], all[1]}) {
            for (const std::string form : {"object", "text", "library node", "nested"})
                all.emplace_back(name + " " + form, widthInForm(json::parse(text), form).dump());
            // Around the depth where a written definition stops fitting as
            // an object, up to the deepest a reader takes.
            for (const std::size_t depth : {506, 507, 508, 509, 511, 512})
                all.emplace_back(name + " deep " + std::to_string(depth),
                                 widthInForm(json::parse(text), "deep text", depth).dump());
            // A library node's own definition, as deep as a groom file holds it.
            all.emplace_back(name + " deep library node",
                             widthInForm(json::parse(text), "library node", 507).dump());
        }
        return all;
    }
    GroomFile groomWith(const std::string& graph) {
        GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
        file.data.graphJson = graph;
        return file;
    }
};

TEST_F(WrittenTexts, EachTextReadAndWrittenAgainIsTheSame) {
    for (const auto& [name, graph] : graphs()) {
        SCOPED_TRACE(name);
        // The graph.
        std::string written;
        ASSERT_NO_THROW(written = writeGraphJson(loadGraphJson(graph)));
        std::string again;
        ASSERT_NO_THROW(again = writeGraphJson(loadGraphJson(written)));
        EXPECT_EQ(again, written);

        // The groom file, holding the graph as stored and as written.
        for (const std::string& held : {graph, written}) {
            std::string file;
            ASSERT_NO_THROW(file = groomFileToJson(groomWith(held)));
            std::string fileAgain;
            ASSERT_NO_THROW(fileAgain = groomFileToJson(groomFileFromJson(file, path(""))));
            EXPECT_EQ(fileAgain, file);
        }

        // The preset made of the written graph.
        const std::string preset = presetJsonFromGraph(written, 2.5, "Kept", "a look", "tests", "{}");
        EXPECT_EQ(presetJsonFromGraph(presetGraphJson(preset, 2.5), 2.5, "Kept", "a look", "tests",
                                      presetControlsJson(preset, 2.5)),
                  preset);

        // The node file of its Compound, read back as that Compound's definition.
        const json document = json::parse(written);
        bool grouped = false;
        for (const json& node : document["nodes"]) grouped = grouped || node["name"] == "widthGroup";
        if (!grouped) continue;
        std::string nodeFile;
        ASSERT_NO_THROW(nodeFile = nodeFileFromCompound(written, "widthGroup"));
        json reread = document;
        for (json& node : reread["nodes"])
            if (node["name"] == "widthGroup") node["params"]["definition"] = nodeFile;
        EXPECT_EQ(nodeFileFromCompound(reread.dump(), "widthGroup"), nodeFile);
    }
}

// The test grooms' own files.
TEST_F(WrittenTexts, EachTestGroomFileReadAndWrittenAgainIsTheSame) {
    for (const std::string& groom :
         {std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom",
          std::string(QUORVANE_CLI_TESTDATA_DIR) + "/../../../testdata/groom/members.groom",
          std::string(QUORVANE_CLI_TESTDATA_DIR) + "/../../../testdata/groom/minimal.groom"}) {
        SCOPED_TRACE(groom);
        std::string written;
        ASSERT_NO_THROW(written = groomFileToJson(groomFileFromJson(fileText(groom), path(""))));
        EXPECT_EQ(groomFileToJson(groomFileFromJson(written, path(""))), written);
    }
}

// The guide hierarchy the tools make on each test groom's scalp, with a
// tube of its own, and the groom file holding it.
TEST_F(WrittenTexts, EachHierarchyReadAndWrittenAgainIsTheSame) {
    std::filesystem::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom", path("patch.groom"));
    newGroom("cap");
    ASSERT_FALSE(call("open_groom", {{"path", "patch.groom"}}).contains("error"));
    for (const std::string name : {"cap", "patch"}) {
        SCOPED_TRACE(name);
        const json roots = call("sample_scalp", {{"groom", name}, {"count", 5}});
        json guides = json::array();
        for (const json& point : roots["points"])
            guides.push_back({{"root", point["p"]}, {"length", 3}, {"droop", 0.4}});
        ASSERT_FALSE(call("add_guides", {{"groom", name}, {"guides", guides}}).contains("error"));
        ASSERT_FALSE(call("set_tube", {{"groom", name}, {"width", 0.5}}).contains("error"));

        const std::string hierarchy = groom(name).scene->session->data().hierarchyJson;
        ASSERT_FALSE(hierarchy.empty());
        std::string written;
        ASSERT_NO_THROW(written = GuideHierarchy::fromJson(hierarchy).toJson());
        EXPECT_EQ(GuideHierarchy::fromJson(written).toJson(), written);

        ASSERT_FALSE(call("save_groom", {{"groom", name}, {"path", name + "_saved.groom"}}).contains("error"));
        const std::string file = groomFileToJson(readGroomFile(path(name + "_saved.groom")));
        EXPECT_EQ(groomFileToJson(groomFileFromJson(file, path(""))), file);
    }
}

}  // namespace
}  // namespace quorvane::cli
