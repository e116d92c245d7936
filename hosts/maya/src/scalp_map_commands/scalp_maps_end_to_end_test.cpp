// The scalp-maps command through the loaded plug-in on the example groom:
// a vertex map made and filled, a texture map written as a PNG the engine
// reads back, the shape's strands against the console program's evaluation
// of the exported groom, and undo back to the first maps text.

#include "command_test_results.h"
#include "groom_shape.h"
#include "node_evaluator.h"
#include "node_scene.h"
#include "plugin_entry.h"
#include "scene_folders.h"

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

TEST(ScalpMapsEndToEnd, MapsOnTheExampleGroom) {
    mayastandin::reset();
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "scalp_map_tests" / "end_to_end";
    useFreshSceneFolder(folder.generic_string());
    MObject plugin = mayastandin::pluginObject("Quorvane");
    ASSERT_TRUE(initializePlugin(plugin));
    MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
    const mayastandin::GroomNodes groom = buildPatchGroom("groom1").nodes;
    // Reading the count makes the shape evaluate, which gives its frame the cage used further
    // down.
    mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
    auto* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(groom.shape).userNode());
    ASSERT_NE(shape, nullptr);
    // Kept from before the first edit, as the text the undos at the end must bring back.
    const std::string firstMaps = plugOf(groom.shape, "scalpMaps").asString().asChar();

    answerOf("quorvaneScalpMaps -make clumps -kind vertices -value 0.25 groom1");
    answerOf("quorvaneScalpMaps -fill clumps -value 0.5 -paintMode add groom1");
    std::istringstream values(answerOf("quorvaneScalpMaps -values clumps groom1"));
    std::vector<double> numbers;
    for (double v = 0; values >> v;) numbers.push_back(v);
    // 0.25 + 0.5 is exact in binary and in the printed text, so the 169 vertex values can be
    // compared without a tolerance.
    EXPECT_EQ(numbers, std::vector<double>(169, 0.75));

    answerOf("quorvaneScalpMaps -make roots -kind texture -texture maps/roots.png -value 0.5 groom1");
    const std::string image = resolveNodePath(groom.shape, "maps/roots.png");
    const std::shared_ptr<const Texture> written = loadTexture(image);
    // No -resolution was given, so the image has the command's default side of 1024.
    ASSERT_EQ(written->width(), 1024);
    ASSERT_EQ(written->height(), 1024);
    const std::shared_ptr<const ScalpMesh> cage = shape->frameCageScalp();
    ASSERT_NE(cage, nullptr);
    // Laying the image back on the cage tells which texels the scalp covers; the others are not
    // compared.
    const TexturePaint read(*cage, *written, 1);
    size_t covered = 0;
    for (int32_t y = 0; y < read.height(); ++y)
        for (int32_t x = 0; x < read.width(); ++x)
            if (read.isCovered(x, y)) {
                ++covered;
                // 0.5 lies between the 8-bit levels 127/255 (about 0.498) and 128/255 (about
                // 0.502), so a tolerance of one level accepts rounding either way.
                EXPECT_NEAR(read.values()[static_cast<size_t>(y) * read.width() + x], 0.5f, 1.0f / 255.0f);
            }
    // Without a covered texel the loop above would pass having compared nothing.
    EXPECT_GT(covered, 0u);

#ifdef QUORVANE_CLI_PATH
    const std::string groomPath = (folder / "patch.groom").generic_string();
    answerOf("quorvaneExportGroom -f \"" + groomPath + "\" groom1");
    const std::string archive = (folder / "patch.abc").generic_string();
    // The paths are quoted for the shell, since the output folder may contain spaces.
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    // A failed run stops the test here, before it reads an archive that may not have been written.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Both sides are taken at frame 1, the current time set at the start; the archive is addressed
    // in seconds, at 24 frames per second.
    const StrandSet console = readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom");
    std::string error;
    const std::shared_ptr<const StrandSet> own = strandsOnce(groom.shape, 1.0f, &error, nullptr, false, nullptr);
    ASSERT_NE(own, nullptr) << error;
    // The counts are asserted before the difference is taken, so that it compares sets of equal
    // size.
    ASSERT_EQ(console.strandCount(), own->strandCount());
    ASSERT_EQ(console.pointCount(), own->pointCount());
    const StrandDifference worst = strandDifference(console, *own);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
#endif

    // One undo for each edit: -make clumps, -fill clumps and -make roots. The -values query adds
    // no step, and another edit in this test would need another undo.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mayastandin::undo());
    EXPECT_EQ(plugOf(groom.shape, "scalpMaps").asString().asChar(), firstMaps);
    mayastandin::reset();
}

}  // namespace
}  // namespace quorvane::maya::testing
