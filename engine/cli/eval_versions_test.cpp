// Each frame the console writes or bakes is of one version of the scalp
// cache, its strands and the scales built on the scalp alike, while another
// program renames a new version over the cache after every read.

#include "cli_test_support.h"
#include "foundation/text/test_files.h"
#include "commands.h"
#include "groom/published_scalp_cache.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/graph/frame_time.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

// What one frame of the output holds: the strands' points and the scales'.
struct WrittenFrame {
    std::vector<Vec3f> strands;
    std::vector<Vec3f> scales;
};

class EvalVersionsRun : public testing::CliScratch {
protected:
    // The example groom with a Scales node on its strands: the scales sit
    // on the scalp the writer is handed.
    std::string scaledPatch() {
        GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
        nlohmann::json graph = nlohmann::json::parse(file.data.graphJson);
        for (nlohmann::json& c : graph["connections"])
            if (c["from"] == "width") c["from"] = "scales";
        graph["connections"].push_back({{"from", "width"}, {"input", "strands"}, {"to", "scales"}});
        graph["nodes"].push_back({{"name", "scales"}, {"type", "Scales"}, {"params", {{"size", 0.5}}}});
        file.data.graphJson = graph.dump();
        const std::string target = path("scaled_patch.groom");
        writeGroomFile(target, file);
        return target;
    }

    // Frames 0 to 2 of the groom as the console writes them.
    std::vector<WrittenFrame> evalFrames(const std::string& groom, const std::string& name) {
        const std::string target = path(name);
        std::ostringstream out, err;
        EXPECT_EQ(runCli({"eval", groom, "-o", target, "-f", "0-2", "--density", "0.05"}, out, err), 0) << err.str();
        std::vector<WrittenFrame> frames;
        const AlembicMeshReader scales(target, "scales");
        for (const AlembicCurvesFrame& frame : readAlembicCurves(target, "groom"))
            frames.push_back({frame.strands.positions(), scales.pointsAt(frame.seconds)});
        return frames;
    }

    // The bytes of the three maps bake-scales writes of frame 1.
    std::string bakedMaps(const std::string& groom, const std::string& prefix) {
        std::ostringstream out, err;
        EXPECT_EQ(runCli({"bake-scales", groom, "-o", path(prefix), "-f", "1", "--resolution", "16"}, out, err), 0)
            << err.str();
        std::string bytes;
        for (const char* map : {"ScaleNormal", "ScaleHeight", "ScaleColor"}) {
            bytes += quorvane::testing::readTestFile(path(prefix + map + ".png")) + "|";
        }
        return bytes;
    }
};

TEST_F(EvalVersionsRun, EachFramesStrandsAndScalesAreOfOneVersionOfTheScalpCache) {
    quorvane::testing::PublishedScalpCache published(scaledPatch(), folder_.string(), "published");
    const std::vector<WrittenFrame> alone = evalFrames(published.groom, "alone.abc");
    ASSERT_EQ(alone.size(), 3u);
    ASSERT_FALSE(alone[0].strands.empty());
    ASSERT_FALSE(alone[0].scales.empty()) << "the groom has scales";

    // A new version is renamed over the cache after every read of it.
    published.publishAfterEveryRead();
    const std::vector<WrittenFrame> frames = evalFrames(published.groom, "published.abc");
    published.stopPublishing();
    EXPECT_GT(published.published, 2);
    ASSERT_EQ(frames.size(), 3u);

    // Each frame is that frame of a run on the version its strands are of.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_FALSE(frames[i].strands.empty());
        published.putVersionRaising(frames[i].strands[0].y - alone[i].strands[0].y);
        const std::vector<WrittenFrame> clean = evalFrames(published.groom, "clean" + std::to_string(i) + ".abc");
        ASSERT_EQ(clean.size(), 3u);
        EXPECT_TRUE(frames[i].strands == clean[i].strands) << "the strands are of more than one version";
        EXPECT_TRUE(frames[i].scales == clean[i].scales) << "the scales are of another version than the strands";
    }
}

TEST_F(EvalVersionsRun, BakedScalesAreOfTheScalpCacheVersionTheirSkinIs) {
    quorvane::testing::PublishedScalpCache published(scaledPatch(), folder_.string(), "published");
    const std::string alone = bakedMaps(published.groom, "alone_");
    published.putVersion(1);
    ASSERT_NE(bakedMaps(published.groom, "other_"), alone) << "a version of the cache bakes other maps";
    published.putVersion(0);
    published.published = 0;

    published.publishAfterEveryRead();
    const std::string maps = bakedMaps(published.groom, "published_");
    published.stopPublishing();
    const int last = published.published;
    ASSERT_GT(last, 1);
    // The run opens the groom before it holds the version it bakes: some
    // version published meanwhile, baked alone, gives the same maps.
    bool matched = false;
    for (int version = last; version >= 0 && !matched; --version) {
        published.putVersion(version);
        matched = bakedMaps(published.groom, "clean" + std::to_string(version) + "_") == maps;
    }
    EXPECT_TRUE(matched) << "the skin and the strands are of two versions";
}

}  // namespace
}  // namespace quorvane::cli
