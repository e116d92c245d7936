// A UDIM tile that is there but cannot be read samples as zeros, and the
// node that read it says which tile and why: in the session's notes (the
// server's summary shows them) and in the console's evaluation. Each graph
// reader of tile sets, with each way a tile may be damaged.

#include "cli_test_support.h"
#include "commands.h"
#include "mcp_test_support.h"

#include <quorvane/groom/groom_file.h>
#include <quorvane/image/png.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string examplePatch() { return std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom"; }

// How a tile is damaged, from a good tile's bytes.
struct Damage {
    std::string name;
    std::string (*make)(const std::string& good);
};

std::string flippedInImageData(const std::string& good) {
    std::string bytes = good;
    const std::size_t data = bytes.find("IDAT");
    bytes.at(data + 6) = static_cast<char>(bytes.at(data + 6) ^ 0x01);
    return bytes;
}

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all = {
        {"emptied, as cp leaves it for a moment", [](const std::string&) { return std::string(); }},
        {"cut short", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
        {"one byte of its image data flipped", flippedInImageData},
        {"text", [](const std::string&) { return std::string("not a picture\n"); }},
    };
    return all;
}

// Each graph reader of a tile set: the node, and the patch graph made to
// read the pattern there.
struct Reader {
    std::string node;
    void (*use)(json& graph, const std::string& pattern);
};

json& nodeNamed(json& graph, const std::string& name) {
    for (json& node : graph["nodes"])
        if (node["name"] == name) return node;
    throw std::runtime_error("no node " + name);
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"length",
         [](json& graph, const std::string& pattern) {
             nodeNamed(graph, "length")["params"]["fraction"] = json{{"texture", pattern}};
         }},
        {"interpolate",
         [](json& graph, const std::string& pattern) {
             nodeNamed(graph, "interpolate")["params"]["regionMap"] = pattern;
             graph["connections"].push_back({{"from", "scalp"}, {"to", "interpolate"}, {"input", "scalp"}});
         }},
        {"color",
         [](json& graph, const std::string& pattern) {
             graph["nodes"].push_back({{"name", "color"}, {"type", "HairColor"}, {"params", {{"map", pattern}}}});
             for (json& link : graph["connections"])
                 if (link["to"] == "output") link["to"] = "color";
             graph["connections"].push_back({{"from", "color"}, {"to", "output"}, {"input", "strands"}});
         }},
    };
    return all;
}

class UnreadTiles : public testing::ToolScratch {
protected:
    // A groom of the patch whose reader reads the tiles in `folder`.
    std::string groomReading(const Reader& reader, const std::string& folder) {
        GroomFile file = readGroomFile(examplePatch());
        json graph = json::parse(file.data.graphJson);
        reader.use(graph, folder + "/t.<UDIM>.png");
        file.data.graphJson = graph.dump();
        const std::string target = path(folder + ".groom");
        writeGroomFile(target, file);
        return target;
    }
    // Tile 1001 as given, tile 1002 whole.
    void writeTiles(const std::string& folder, const std::string& first) {
        fs::create_directories(path(folder));
        writePngFile(path(folder + "/t.1002.png"), 2, 2, 4, std::vector<uint8_t>(16, 200));
        writeText(path(folder + "/t.1001.png"), first);
    }
    std::string goodTile() {
        writePngFile(path("good.png"), 4, 4, 4, std::vector<uint8_t>(64, 180));
        return readText(path("good.png"));
    }
};

TEST_F(UnreadTiles, TheNodeNamesTheTileAndWhy) {
    const std::string good = goodTile();
    int round = 0;
    for (const Reader& reader : readers()) {
        {
            // A whole tile says nothing.
            const std::string folder = "whole" + std::to_string(round++);
            writeTiles(folder, good);
            const std::string groom = groomReading(reader, folder);
            const json opened = call("open_groom", {{"path", fs::path(groom).filename().string()}});
            ASSERT_FALSE(opened.contains("error")) << opened.dump().substr(0, 400);
            const json summary = call("evaluate", {{"groom", folder}});
            EXPECT_EQ(summary.value("errors", json::array()), json::array()) << reader.node;
            EXPECT_FALSE(summary.value("notes", json::object()).contains(reader.node))
                << reader.node << ": " << summary.dump().substr(0, 600);
        }
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(reader.node + ", a tile " + damage.name);
            const std::string folder = "damaged" + std::to_string(round++);
            writeTiles(folder, damage.make(good));
            const std::string groom = groomReading(reader, folder);
            const std::string tile = path(folder + "/t.1001.png");
            ASSERT_FALSE(call("open_groom", {{"path", fs::path(groom).filename().string()}}).contains("error"));
            const json summary = call("evaluate", {{"groom", folder}});
            ASSERT_FALSE(summary.contains("error")) << summary.dump().substr(0, 400);
            const std::string note = summary.value("notes", json::object()).value(reader.node, "");
            EXPECT_NE(note.find("cannot read '" + tile + "': "), std::string::npos) << summary.dump().substr(0, 800);
            EXPECT_NE(note.find("(the tile samples as zeros)"), std::string::npos) << note;

            // The console's evaluation says it on its first frame.
            std::ostringstream out, err;
            ASSERT_EQ(runCli({"eval", groom, "-o", path(folder + ".abc"), "--stats"}, out, err), 0) << err.str();
            EXPECT_NE(out.str().find("  note: " + reader.node + ": cannot read '" + tile + "': "), std::string::npos)
                << out.str().substr(0, 800);
        }
    }
}

}  // namespace
}  // namespace quorvane::cli
