#include "cli_test_support.h"
#include "mcp_tools.h"
#include "open_grooms.h"

#include <quorvane/groom/groom_scene.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class GroomTools : public testing::CliScratch {
protected:
    void SetUp() override {
        CliScratch::SetUp();
        tools_ = std::make_unique<McpTools>(folder_.u8string(), "");
    }
    Groom& open(const std::string& name) {
        return tools_->impl().putGroom(
            name, std::make_unique<GroomScene>(writeGroom(name + ".groom", testing::sourceGraph(4))));
    }
    void edits(Groom& groom, int count) {
        for (int k = 1; k <= count; ++k)
            tools_->impl().edit(groom, "step " + std::to_string(k), [k](std::string& graph, std::string&) {
                json g = json::parse(graph);
                g["nodes"].push_back({{"name", "s" + std::to_string(k)}, {"type", "TestShape"}});
                graph = g.dump();
            });
    }
    // The result's value, or {"error": ...} for an error result.
    json call(const std::string& tool, const json& arguments) {
        const ToolResult result = tools_->call(tool, arguments);
        json value = json::parse(json::parse(result.contentJson).at(0).at("text").get<std::string>());
        EXPECT_EQ(result.isError, value.contains("error")) << value.dump();
        return value;
    }
    std::unique_ptr<McpTools> tools_;
};

TEST_F(GroomTools, ListGroomsInNameOrder) {
    EXPECT_EQ(call("list_grooms", json::object()), json::parse(R"({"grooms":[]})"));
    Groom& b = open("b");
    edits(b, 2);
    b.path = tools_->impl().resolvePath("saved/b.groom");
    Groom& a = open("a");
    a.mesh = "oruna (sample)";
    EXPECT_EQ(call("list_grooms", json::object()),
              json::parse(R"j({"grooms":[{"frame":1.0,"mesh":"oruna (sample)","name":"a","undoSteps":0},
                              {"frame":1.0,"name":"b","path":"saved/b.groom","undoSteps":2}]})j"));
}

TEST_F(GroomTools, SampleMeshesAreTheObjFilesOfTheMeshesFolder) {
    EXPECT_EQ(call("list_sample_meshes", json::object()),
              json::parse(R"({"hint":"new_groom takes a sample by name as its mesh.","meshes":[]})"));
    fs::create_directories(folder_ / "bin" / "meshes" / "deeper");
    for (const char* file : {"wolf.OBJ", "oruna_head.obj", "Belto.obj", "notes.txt", "deeper/pimsy.obj"})
        writeText((folder_ / "bin" / "meshes" / file).string(), "v 0 0 0\n");
    fs::create_directories(folder_ / "bin" / "meshes" / "dir.obj");
    McpTools beside(folder_.u8string(), (folder_ / "bin").u8string());
    const ToolResult result = beside.call("list_sample_meshes", json::object());
    EXPECT_FALSE(result.isError);
    const json meshes = json::parse(json::parse(result.contentJson)[0]["text"].get<std::string>())["meshes"];
    EXPECT_EQ(meshes, json::parse(R"j([{"file":"Belto.obj","name":"Belto"},
        {"description":"Oruna, a human head (CC BY 4.0), about 25 units tall, Y-up, facing +Z: for hair.","file":"oruna_head.obj","name":"oruna"},
        {"description":"A wolf's body, Y-up: for fur.","file":"wolf.OBJ","name":"wolf"}])j"));
}

TEST_F(GroomTools, UndoCountsAndItsSummary) {
    Groom& groom = open("g");
    EXPECT_EQ(call("undo", json::object())["error"], "nothing to undo");
    edits(groom, 65);
    ASSERT_EQ(groom.undo.size(), 64u);
    // Every bad count is refused before anything is undone, huge ones included.
    for (const json& steps : {json(0), json(65), json(-1), json(4294967297.0), json(1e300), json(-1e300)})
        EXPECT_EQ(call("undo", json{{"steps", steps}})["error"], "steps must be 1 to 64") << steps;
    EXPECT_EQ(call("undo", json{{"steps", 2.9}})["error"], "'steps' must be a integer, not 2.9");
    EXPECT_EQ(groom.undo.size(), 64u);

    const json one = call("undo", json::object());
    EXPECT_EQ(one["undone"], json::array({"step 65"}));
    EXPECT_EQ(one["undoStepsLeft"], 63);
    EXPECT_EQ(one["groom"], "g");
    EXPECT_TRUE(one["summary"].is_object());
    const json rest = call("undo", json{{"groom", "g"}, {"steps", 64.0}});
    EXPECT_EQ(rest["undone"].size(), 63u);
    EXPECT_EQ(rest["undone"].front(), "step 64");
    EXPECT_EQ(rest["undone"].back(), "step 2");
    EXPECT_EQ(rest["undoStepsLeft"], 0);
    EXPECT_EQ(call("undo", json::object())["error"], "nothing to undo");

    Groom& other = open("h");
    edits(other, 2);
    EXPECT_EQ(call("undo", json{{"groom", "h"}, {"steps", 3}})["undone"], json::array({"step 2", "step 1"}));
    EXPECT_EQ(call("undo", json::object())["error"], "several grooms are open (g, h): say which with \"groom\"");
}

}  // namespace
}  // namespace quorvane::cli
