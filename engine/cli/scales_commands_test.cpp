#include "cli_test_support.h"
#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::cli {
namespace {

using testing::linesOf;

class ScalesRun : public testing::CliScratch {
protected:
    // Ten test strands with a Scales node, on a skin with UVs.
    // With `tile` the skin's UVs lie in that UDIM tile's square.
    std::string scaledGroom(int tile = 1001) {
        GroomFile groom;
        ScalpMesh skin({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}});
        std::vector<Vec2f> uvs;
        for (const auto& t : skin.triangles)
            for (int c = 0; c < 3; ++c)
                uvs.emplace_back(skin.points[t[c]].x + float((tile - 1001) % 10),
                                 skin.points[t[c]].z + float((tile - 1001) / 10));
        skin.setCornerUvs(uvs);
        groom.data.scalp = std::make_shared<const ScalpMesh>(std::move(skin));
        groom.data.graphJson =
            "{\"version\": 1, \"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": 10}}, "
            "{\"name\": \"sc\", \"type\": \"Scales\", \"params\": {\"size\": 0.5}}], \"connections\": [{\"from\": "
            "\"src\", \"to\": \"sc\", \"input\": \"strands\"}], \"output\": \"sc\"}";
        const std::string target = path(tile == 1001 ? "scaled.groom" : "scaled" + std::to_string(tile) + ".groom");
        writeGroomFile(target, groom);
        return target;
    }
};

TEST_F(ScalesRun, BakeScalesWritesThreeMapsAndASummary) {
    const std::string groom = scaledGroom();
    const std::string prefix = path("maps_");
    std::ostringstream out, err;
    const int status = runCli({"bake-scales", groom, "-o", prefix, "--resolution", "32"}, out, err);
    ASSERT_EQ(status, 0) << err.str();
    const std::vector<std::string> lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 5u) << out.str();
    EXPECT_EQ(lines[0], "baked 32 of 32 rows");
    EXPECT_EQ(lines[1], "wrote " + prefix + "ScaleNormal.png");
    EXPECT_EQ(lines[2], "wrote " + prefix + "ScaleHeight.png");
    EXPECT_EQ(lines[3], "wrote " + prefix + "ScaleColor.png");
    EXPECT_EQ(lines[4].rfind("10 scales, max height ", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find("% of the skin covered, in "), std::string::npos);
    for (const char* map : {"ScaleNormal", "ScaleHeight", "ScaleColor"})
        EXPECT_TRUE(std::filesystem::exists(prefix + map + ".png")) << map;

    std::ostringstream out2, err2;
    EXPECT_EQ(runCli({"bake-scales", groom, "-o", prefix, "--resolution", "8"}, out2, err2), 2);
    EXPECT_EQ(err2.str(), "error: the scale maps' resolution must be 16 to 8192\n");

    // A height no ray can start from would bake empty maps and say nothing:
    // an infinite one is refused by the option, a finite one past what the
    // rays can reach by the bake.
    const std::pair<const char*, const char*> unreachable[] = {
        {"inf", "error: --max-height must be a finite number\n"},
        {"3.4e38", "error: the scale maps' max height must be a finite number up to 3.3e38\n"}};
    for (const auto& [height, message] : unreachable) {
        std::ostringstream out3, err3;
        EXPECT_EQ(runCli({"bake-scales", groom, "-o", path("inf_"), "--resolution", "32", "--max-height", height},
                         out3, err3),
                  2)
            << height;
        EXPECT_EQ(err3.str(), message) << height;
        EXPECT_FALSE(std::filesystem::exists(path("inf_ScaleNormal.png"))) << height;
    }
    // -inf, as NaN, asks the bake to measure it.
    std::ostringstream out4, err4;
    EXPECT_EQ(runCli({"bake-scales", groom, "-o", path("measured_"), "--resolution", "32", "--max-height", "-inf"},
                     out4, err4),
              0)
        << err4.str();
    const auto summary = [](const std::string& text) {
        const std::string last = linesOf(text).back();
        return last.substr(0, last.find(", in "));
    };
    EXPECT_EQ(summary(out4.str()), summary(out.str())) << "the same height as measured by default";
}

// A long bake says its rows as they are done, before the maps are written.
TEST_F(ScalesRun, BakeScalesTellsItsRowsAsItGoes) {
    const std::string groom = scaledGroom();
    std::ostringstream out, err;
    ASSERT_EQ(runCli({"bake-scales", groom, "-o", path("maps_"), "--resolution", "512"}, out, err), 0) << err.str();
    const std::vector<std::string> lines = linesOf(out.str());
    std::vector<uint64_t> rows;
    for (const std::string& line : lines) {
        unsigned long long done = 0, total = 0;
        char tail[8] = {};
        if (std::sscanf(line.c_str(), "baked %llu of %llu %4s", &done, &total, tail) != 3) break;
        EXPECT_EQ(total, 512u) << line;
        EXPECT_EQ(std::string(tail), "rows") << line;
        rows.push_back(done);
    }
    ASSERT_GE(rows.size(), 5u) << out.str();
    EXPECT_LE(rows.size(), 11u) << out.str();
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i], rows[i - 1]) << out.str();
    EXPECT_EQ(rows.back(), 512u);
    ASSERT_GT(lines.size(), rows.size());
    EXPECT_EQ(lines[rows.size()].rfind("wrote ", 0), 0u) << out.str();
}

// A missing folder is reported before the bake's work, and a map that
// cannot be written names the system's reason.
TEST_F(ScalesRun, BakeScalesOutputFailuresSayWhy) {
    const std::string groom = scaledGroom();
    const std::string prefix = path("none/maps_");
    std::ostringstream out, err;
    EXPECT_EQ(runCli({"bake-scales", groom, "-o", prefix, "--resolution", "32"}, out, err), 1);
    EXPECT_EQ(err.str(), "error: can't write " + prefix + "*: the folder '" + path("none") + "' does not exist\n");
    EXPECT_EQ(out.str(), "");

    // A folder that takes no new file is refused as early (even for root).
    std::ostringstream out1, err1;
    EXPECT_EQ(runCli({"bake-scales", groom, "-o", "/proc/self/maps_", "--resolution", "32"}, out1, err1), 1);
    EXPECT_EQ(err1.str(), "error: can't write /proc/self/maps_*: the folder '/proc/self' is not writable\n");
    EXPECT_EQ(out1.str(), "");

    const std::string busy = path("busy_");
    std::filesystem::create_directories(busy + "ScaleNormal.png/inside");
    std::ostringstream out2, err2;
    EXPECT_EQ(runCli({"bake-scales", groom, "-o", busy, "--resolution", "32"}, out2, err2), 1);
    EXPECT_EQ(err2.str(), "error: can't write " + busy + "ScaleNormal.png: Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory(busy + "ScaleNormal.png/inside"));
}

// Every console entry that writes, given an existing folder as its output's
// name (or a link that names one) and a user's file at that name's
// temporary: refused naming the target before the groom is evaluated (no
// frame or bake line) or anything is made, removed or written; a link stays
// the user's link.
TEST_F(ScalesRun, AFolderAtTheTargetIsRefusedBeforeTheWork) {
    struct Entry {
        const char* name;
        int tile;                // the skin's UDIM tile
        const char* file;        // the output's name in the scratch folder
        const char* prefix;      // bake-scales' prefix, or null for eval
        const char* wording;     // how the refusal names the target
    };
    const Entry entries[] = {
        {"eval to Alembic", 1001, "shots.abc", nullptr, "cannot create '%s': Is a directory"},
        {"eval to USD", 1001, "shots.usda", nullptr, "cannot replace '%s': Is a directory"},
        {"eval to V-Ray", 1001, "shots.vrscene", nullptr, "cannot replace '%s': Is a directory"},
        {"bake-scales", 1001, "maps_ScaleHeight.png", "maps_", "can't write %s: Is a directory"},
        {"bake-scales over tiles", 1012, "tiles_ScaleColor.1012.png", "tiles_", "can't write %s: Is a directory"},
    };
    for (const bool linked : {false, true})
    for (const Entry& entry : entries) {
        SCOPED_TRACE(std::string(entry.name) + (linked ? ", a link to a folder" : ", a folder"));
        const std::string groom = scaledGroom(entry.tile);
        const std::string folder = path(std::string(linked ? "linked_" : "at_") + entry.file);
        std::filesystem::create_directories(folder);
        const std::string target = folder + "/" + entry.file;
        if (linked) {
            const std::string named = path(std::string("named_") + entry.file);
            std::filesystem::create_directories(named);
            std::filesystem::create_directory_symlink(named, target);
        } else {
            std::filesystem::create_directories(target);
        }
        writeText(target + "/shot.txt", "inside");
        writeText(target + ".tmp", "the user's");
        std::vector<std::string> args = {"eval", groom, "-o", target};
        if (entry.prefix) args = {"bake-scales", groom, "-o", folder + "/" + entry.prefix, "--resolution", "16"};
        std::ostringstream out, err;
        EXPECT_EQ(runCli(args, out, err), 1);
        char expected[1024];
        std::snprintf(expected, sizeof expected, entry.wording, target.c_str());
        EXPECT_EQ(err.str(), "error: " + std::string(expected) + "\n");
        EXPECT_EQ(out.str(), "");
        std::vector<std::string> names;
        for (const auto& left : std::filesystem::directory_iterator(folder)) names.push_back(left.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{entry.file, std::string(entry.file) + ".tmp"}));
        EXPECT_EQ(readText(target + ".tmp"), "the user's");
        EXPECT_EQ(readText(target + "/shot.txt"), "inside");
        EXPECT_EQ(std::filesystem::is_symlink(target), linked);
    }
}

TEST_F(ScalesRun, EvalWritesTheScaleMeshUnlessAskedNotTo) {
    const std::string groom = scaledGroom();
    for (const char* mode : {"mesh", "none"}) {
        const std::string target = path(std::string("scales_") + mode + ".usda");
        std::ostringstream out, err;
        ASSERT_EQ(runCli({"eval", groom, "-o", target, "--scales", mode}, out, err), 0) << err.str();
        std::ifstream in(target);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("def Mesh \"scales\"") != std::string::npos, std::string(mode) == "mesh") << mode;
    }
}

}  // namespace
}  // namespace quorvane::cli
