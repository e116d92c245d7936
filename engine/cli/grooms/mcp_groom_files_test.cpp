#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/image/png.h>

#include <filesystem>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class GroomFiles : public testing::ToolScratch {};

TEST_F(GroomFiles, NewGroomOnASampleAndItsScalp) {
    const json made = call("new_groom", {{"name", "g"}, {"mesh", "CAP"}});
    EXPECT_EQ(made["groom"], "g");
    EXPECT_EQ(made["mesh"], "meshes/cap.obj");  // the meshes folder lies inside the root here
    EXPECT_EQ(made["scalp"]["points"], 169);
    EXPECT_EQ(made["scalp"]["triangles"], 288);
    EXPECT_EQ(made["scalp"]["upAxis"], "Y");
    EXPECT_EQ(made["scalp"]["min"][0], -5.0);
    EXPECT_GT(made["summary"]["strands"].get<int64_t>(), 0);
    EXPECT_EQ(groom().undo.size(), 0u);
    EXPECT_EQ(groom().scene->file.source, "cap.obj");

    EXPECT_EQ(error("new_groom", {{"name", "g"}, {"mesh", "cap"}}),
              "a groom named 'g' is open already: pick another name");
    EXPECT_EQ(error("new_groom", {{"name", ""}, {"mesh", "cap"}}), "a groom's name must be 1 to 64 characters");
    EXPECT_EQ(error("new_groom", {{"name", "a b"}, {"mesh", "cap"}}),
              "a groom's name 'a b' may hold only letters, digits, _, - and .");
    EXPECT_EQ(error("new_groom", {{"name", std::string(65, 'a')}, {"mesh", "cap"}}),
              "a groom's name must be 1 to 64 characters");
    EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "wolf"}}),
              "no sample mesh 'wolf' (samples: cap; or give a .obj or .abc file's path)");
    EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "cap.obj"}}), "no mesh file 'cap.obj'");
    EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "../h.obj"}}),
              outsideRootMessage("../h.obj", tools_->impl().root));
    EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "missing"}, {"preset", "x"}}).rfind("no sample mesh", 0), 0u);
    // A failing preset leaves no groom behind.
    EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "meshes/cap.obj"}, {"preset", "nothing"}}),
              "no preset 'nothing' (list_presets lists them)");
    EXPECT_EQ(tools_->impl().grooms.count("h"), 0u);
}

TEST_F(GroomFiles, SaveThenOpenRoundTrips) {
    newGroom();
    EXPECT_EQ(error("save_groom", {{"path", "out/g.txt"}}), "a groom file ends in .groom");
    EXPECT_EQ(error("save_groom", {{"path", "/tmp/x.groom"}}), outsideRootMessage("/tmp/x.groom", tools_->impl().root));
    const json saved = call("save_groom", {{"path", "new/dir/G.GROOM"}});
    EXPECT_EQ(saved["path"], "new/dir/G.GROOM");
    EXPECT_EQ(saved["bytes"], fs::file_size(folder_ / "new/dir/G.GROOM"));
    EXPECT_FALSE(fs::exists(folder_ / "new/dir/G.GROOM.tmp"));
    EXPECT_EQ(groom().path, (folder_ / "new/dir/G.GROOM").u8string());

    EXPECT_EQ(error("open_groom", {{"path", "new/dir/G.GROOM"}, {"name", "g"}}),
              "a groom named 'g' is open already: give another \"name\"");
    const json opened = call("open_groom", {{"path", "new/dir/G.GROOM"}});
    EXPECT_EQ(opened["groom"], "G");
    EXPECT_EQ(opened["path"], "new/dir/G.GROOM");
    EXPECT_EQ(opened["upAxis"], "Y");
    EXPECT_EQ(opened["units"], "cm");
    EXPECT_EQ(opened["nodes"], 10);
    EXPECT_EQ(opened["summary"]["strands"], call("evaluate", {{"groom", "g"}})["strands"]);
    EXPECT_EQ(error("open_groom", {{"path", "new/dir/G.GROOM"}}),
              "a groom named 'G' is open already: give another \"name\"");
    EXPECT_EQ(error("open_groom", {{"path", "../g.groom"}}), outsideRootMessage("../g.groom", tools_->impl().root));
    writeText(path("notes.txt"), "x");
    EXPECT_EQ(error("open_groom", {{"path", "notes.txt"}}), "open_groom reads .groom files");
    writeText(path("bad.groom"), "{\"version\": \"x\"}");
    EXPECT_EQ(error("open_groom", {{"path", "bad.groom"}}).rfind("cannot read the groom: ", 0), 0u);
    writeText(path("broken.groom"), "{");
    EXPECT_EQ(error("open_groom", {{"path", "broken.groom"}}).rfind("cannot read the groom: ", 0), 0u);
    EXPECT_EQ(error("open_groom", {{"path", "none.groom"}}), "cannot read '" + path("none.groom") + "': no such file");
}

// A relative file text counts from the groom's folder, where the evaluation
// looks for it, and a groom saved into another folder keeps reading the same
// files: its relative texts (its undo steps' too) are written from there.
TEST_F(GroomFiles, RelativePathsCountFromTheGroomsFolder) {
    fs::create_directories(folder_ / "maps");
    writePngFile(path("maps/keep.png"), 2, 2, 4, std::vector<uint8_t>(16, 200));
    newGroom();
    const auto keep = [](const std::string& file) {
        return json{{"node", "length"}, {"params", {{"keep", {{"texture", file}}}}}};
    };
    const auto errors = [](const json& result) { return result["summary"]["errors"]; };
    EXPECT_EQ(errors(call("set_params", keep("maps/keep.png"))), json::array());
    call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}});

    EXPECT_EQ(call("save_groom", {{"path", "sub/n.groom"}})["path"], "sub/n.groom");
    EXPECT_NE(readText(path("sub/n.groom")).find("../maps/keep.png"), std::string::npos);
    EXPECT_EQ(call("evaluate", json::object())["errors"], json::array()) << "the saved groom lost its map";
    // The step before the density change reads the map from the new folder too.
    call("undo", json::object());
    EXPECT_NE(graphJsonOf(groom()).find("../maps/keep.png"), std::string::npos);
    EXPECT_EQ(call("evaluate", json::object())["errors"], json::array());
    // Saving it into the same folder again moves nothing.
    const std::string graph = graphJsonOf(groom());
    call("save_groom", {{"path", "sub/n.groom"}});
    EXPECT_EQ(graphJsonOf(groom()), graph);

    // Opened from its folder, "../maps/keep.png" lies inside the root.
    const json opened = call("open_groom", {{"path", "sub/n.groom"}, {"name", "again"}});
    ASSERT_FALSE(opened.contains("error")) << opened.dump().substr(0, 400);
    EXPECT_EQ(errors(opened), json::array());
    json again = keep("../maps/keep.png");
    again["groom"] = "again";
    EXPECT_EQ(errors(call("set_params", again)), json::array());
    // From the folder the groom reads it, "../../f.png" leaves the root.
    again = keep("../../f.png");
    again["groom"] = "again";
    EXPECT_EQ(error("set_params", again),
              "the file '../../f.png' is outside the folder this server may use (" + tools_->impl().root +
                  "): copy it into that folder, or start the server with a --root that holds it");
    // A new groom's paths count from the root: there "../maps/keep.png" is outside.
    newGroom("fresh");
    json fresh = keep("../maps/keep.png");
    fresh["groom"] = "fresh";
    EXPECT_EQ(error("set_params", fresh).rfind("the file '../maps/keep.png' is outside", 0), 0u);
    // A text holding a NUL is named whole: the message does not end at it.
    fresh = keep(std::string("maps/keep.png") + '\0' + "/../../f.png");
    fresh["groom"] = "fresh";
    EXPECT_EQ(error("set_params", fresh), "'maps/keep.png\\0/../../f.png' holds a NUL character");
}

// A name the caller sent holding a NUL is named whole in a refusal: read as
// a C string the message ended at the NUL, naming another mesh or preset and
// leaving out the rest of what it says.
TEST_F(GroomFiles, ANameHoldingANulIsShownWholeInARefusal) {
    const std::string mesh = std::string("cap") + '\0' + "x";
    EXPECT_EQ(error("new_groom", {{"name", "n"}, {"mesh", mesh}}).rfind("no sample mesh 'cap\\0x' (samples: ", 0), 0u);
    newGroom();
    const std::string preset = std::string("short") + '\0' + "hair";
    EXPECT_EQ(error("apply_preset", {{"groom", "g"}, {"preset", preset}}),
              "no preset 'short\\0hair' (list_presets lists them)");
}

TEST_F(GroomFiles, OpenRefusesReferencesOutsideTheRoot) {
    GroomFile file;
    file.data.scalp = std::make_shared<const ScalpMesh>(ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {{0, 1, 2}}));
    file.data.graphJson = testing::sourceGraph(3);
    file.scalpCache.file = "/elsewhere/scalp.abc";
    writeGroomFile(path("cached.groom"), file);
    EXPECT_EQ(error("open_groom", {{"path", "cached.groom"}}),
              "the groom reads '/elsewhere/scalp.abc', outside the folder this server may use");

    file.scalpCache = CacheRef();
    file.data.graphJson =
        R"({"nodes":[{"name":"src","type":"TestSource","params":{"count":3,"map":{"file":"../f.png"}}}],"output":"src"})";
    writeGroomFile(path("mapped.groom"), file);
    EXPECT_EQ(error("open_groom", {{"path", "mapped.groom"}}),
              "the file '../f.png' is outside the folder this server may use (" + tools_->impl().root +
                  "): copy it into that folder, or start the server with a --root that holds it");
    EXPECT_TRUE(tools_->impl().grooms.empty());

    file.data.scalp.reset();
    writeGroomFile(path("bare.groom"), file);
    EXPECT_EQ(error("open_groom", {{"path", "bare.groom"}}), "the groom file has no scalp");
}

}  // namespace
}  // namespace quorvane::cli
