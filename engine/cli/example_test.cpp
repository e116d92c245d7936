/*
 * Checks the example groom that ships with the program, from two sides. One test exports it with
 * eval and holds the printed counts against the stats and against the strands read back from the
 * archive. The other opens the groom file itself and compares its node types and its embedded
 * scalp with the registry and the mesh file beside it.
 */
#include "cli_test_support.h"
#include "commands.h"
#include "mesh_file.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace quorvane::cli {
namespace {

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

class ShippedExample : public testing::CliScratch {};

// The README's main job: eval of the example to Alembic with --stats.
TEST_F(ShippedExample, TheMainJobWritesWhatItPrints) {
    const std::string target = path("out.abc");
    std::ostringstream out, err;
    ASSERT_EQ(runCli({"eval", kExample, "-o", target, "--stats"}, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    std::istringstream lines(out.str());
    std::string frameLine, statsLine, summaryLine;
    // Exactly these three lines are expected in this order. If the example began to print a note,
    // it would land in statsLine and the prefix check below would fail.
    std::getline(lines, frameLine);
    std::getline(lines, statsLine);
    std::getline(lines, summaryLine);
    uint64_t printed = 0;
    // The count is parsed, not fixed here, so a changed example still passes as long as the stats,
    // summary and archive agree with it.
    ASSERT_EQ(std::sscanf(frameLine.c_str(), "frame 1: %" SCNu64 " strands", &printed), 1) << frameLine;
    EXPECT_GT(printed, 1000u);
    ASSERT_EQ(statsLine.rfind("stats: ", 0), 0u) << statsLine;
    const nlohmann::json stats = nlohmann::json::parse(statsLine.substr(7));
    EXPECT_EQ(stats["strands"].get<uint64_t>(), printed);
    EXPECT_EQ(
        summaryLine.rfind(
            "wrote 1 frame(s), " + std::to_string(printed) + " strands per frame on average, to " + target + " in ", 0),
        0u)
        << summaryLine;

    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(target, "groom");
    ASSERT_EQ(frames.size(), 1u);
    const StrandSet& strands = frames[0].strands;
    EXPECT_EQ(strands.strandCount(), printed);
    EXPECT_EQ(strands.pointCount(), stats["points"].get<uint64_t>());
    // A set drops duplicates, so it is as large as the strand count only if no two strands share
    // an id.
    EXPECT_EQ(std::set<uint64_t>(strands.ids().begin(), strands.ids().end()).size(), printed) << "unique ids";
    ASSERT_EQ(strands.widths().size(), strands.pointCount());
    for (float w : strands.widths()) ASSERT_TRUE(std::isfinite(w) && w > 0.0f) << w;
    EXPECT_EQ(frames[0].uvs.size(), printed) << "a root UV per strand: the scalp has UVs";
}

TEST(ShippedExampleFiles, TheGroomUsesRegisteredNodesOnTheShippedScalp) {
    const GroomFile groom = readGroomFile(kExample);
    const nlohmann::json graph = nlohmann::json::parse(groom.data.graphJson);
    for (const auto& node : graph["nodes"])
        EXPECT_TRUE(OperatorRegistry::builtin().contains(node["type"].get<std::string>())) << node.dump();
    ASSERT_TRUE(groom.data.scalp);
    ASSERT_TRUE(groom.data.guides);
    EXPECT_EQ(groom.data.guides->guides.size(), 9u);
    const auto obj = loadScalpMeshFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/scalp.obj", "");
    // Points and triangles are compared exactly, order included: the mesh file and the scalp
    // inside the groom have to be changed together.
    EXPECT_EQ(obj->points, groom.data.scalp->points);
    EXPECT_EQ(obj->triangles, groom.data.scalp->triangles);
    // UVs are kept per triangle corner, not per point, so 200 triangles need 600 of them.
    EXPECT_EQ(obj->cornerUvs.size(), 3 * obj->triangles.size());
    EXPECT_GE(obj->triangles.size(), 200u);
}

}  // namespace
}  // namespace quorvane::cli
