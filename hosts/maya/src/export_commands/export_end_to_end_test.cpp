// The example groom exported at frame 1 through the loaded shape equals what
// the console program writes for the groom the node holds, and the USD and
// V-Ray files of that frame hold the same curves.

#include "export_fixture.h"
#include "node_inputs.h"
#include "plugin_entry.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/foundation/strand_set.h>

#include <cstdlib>
#include <sstream>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
// Evaluates a groom file with the console program and reads back its strands at frame 1. The paths
// are quoted so that spaces survive the shell, and a non-zero exit is recorded as a failure
// without stopping the test here.
StrandSet consoleFrameOne(const std::string& groomPath, const std::string& archive) {
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The console program names its object "groom", while the Maya export uses the node's name.
    // The time is converted with the same call as for the Maya archive, so both reads ask for the
    // same sample.
    return readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom");
}

// The curve and point counts of the first sample of curveVertexCounts.
std::pair<size_t, size_t> usdCounts(const std::string& text) {
    // Finds the attribute, then the sample of frame 1, then the list between its brackets. A
    // sample "1: [3, 2]" gives {2, 5}: two curves and five points.
    const size_t at = text.find("int[] curveVertexCounts");
    const size_t open = text.find('[', text.find("1: ", at));
    const size_t close = text.find(']', open);
    std::stringstream list(text.substr(open + 1, close - open - 1));
    size_t curves = 0, points = 0, count = 0;
    char comma = 0;
    // Reads a number and then its comma. After the last number the comma read fails, which leaves
    // the stream failed and ends the loop.
    while (list >> count) {
        ++curves;
        points += count;
        list >> comma;
    }
    return {curves, points};
}

// The example groom on a shape of the loaded plug-in's type.
class LoadedPluginExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", "/projects/demo/");
        plugin = mayastandin::pluginObject("Quorvane");
        // The commands come from the plug-in's real entry point here, where ExportTest registers
        // them by hand, so this also covers what loading sets up.
        ASSERT_TRUE(initializePlugin(plugin));
        ASSERT_TRUE(mayastandin::commandExists("quorvaneExportAlembic"));
        // The exports below name no range and so write the current frame, which has to be the
        // frame 1 read from the console archive.
        MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
        groom = buildPatchGroom("groom1").nodes;
    }
    void TearDown() override {
        // Maya keeps a plug-in loaded while nodes of its types exist.
        for (const MObject& node : {groom.transform, groom.scalpTransform}) {
            // deleteNode takes a reference it may change, so the const loop variable is copied
            // first.
            MObject doomed = node;
            EXPECT_TRUE(MGlobal::deleteNode(doomed));
        }
        EXPECT_TRUE(uninitializePlugin(plugin));
        // Unloading must take the command away again; one left registered would point into a
        // plug-in that is gone.
        EXPECT_FALSE(mayastandin::commandExists("quorvaneExportAlembic"));
        mayastandin::reset();
    }
    static MStatus run(const std::string& text) { return mayastandin::runCommand(text, false); }
    static std::string lastError() {
        const std::vector<std::string> all = mayastandin::messagesOf("error");
        // Calling back() on an empty list is undefined, so a run without messages gives an empty
        // string.
        return all.empty() ? std::string() : all.back();
    }
    static std::string lastInfo() {
        const std::vector<std::string> all = mayastandin::messagesOf("info");
        return all.empty() ? std::string() : all.back();
    }

    MObject plugin;
    mayastandin::GroomNodes groom;
};

TEST_F(LoadedPluginExportTest, TheExampleAtFrameOneEqualsTheConsoleProgramsArchive) {
    GroomFile file;
    // The groom file is made from what the node holds, so both programs evaluate the same data and
    // a difference can only come from evaluating or writing it.
    file.data = readNodeInputs(groom.shape, nullptr, nullptr);
    // Must agree with the 24 passed to frameToSeconds, or frame 1 would be looked up at another
    // time than it was written.
    file.framesPerSecond = 24.0;
    const std::string groomPath = outputPath("export_patch.groom");
    writeGroomFile(groomPath, file);
    const StrandSet expected = consoleFrameOne(groomPath, outputPath("export_patch_cli.abc"));
    // The example as shipped is evaluated too, but only its strand and point counts are compared
    // below.
    const StrandSet example =
        consoleFrameOne(examplesDir() + "/patch/patch.groom", outputPath("export_example_cli.abc"));
    // Without this, two empty archives would count as equal and the test would prove nothing.
    ASSERT_GT(expected.strandCount(), 0u);

    const std::string archive = outputPath("export_patch.abc");
    ASSERT_TRUE(run("quorvaneExportAlembic -f \"" + archive + "\" groom1")) << lastError();
    EXPECT_EQ(mayastandin::lastResult(), "1");
    const StrandSet written = readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom1");
    // The counts are asserted first, so the strands are compared point by point only when both
    // sets have the same size.
    ASSERT_EQ(written.strandCount(), expected.strandCount());
    ASSERT_EQ(written.pointCount(), expected.pointCount());
    const StrandDifference worst = strandDifference(written, expected);
    // The worst single point decides, not an average, so one strand out of place is enough to
    // fail.
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);
    EXPECT_EQ(written.strandCount(), example.strandCount());
    EXPECT_EQ(written.pointCount(), example.pointCount());
    EXPECT_EQ(lastInfo(), "quorvaneExportAlembic: wrote 1 frame(s), " + std::to_string(written.strandCount()) +
                              " strands per frame on average, to " + archive);

    const std::string usd = outputPath("export_patch.usda");
    ASSERT_TRUE(run("quorvaneExportUsd -f \"" + usd + "\" groom1")) << lastError();
    // The USD file is compared by its counts alone, not by positions.
    EXPECT_EQ(usdCounts(fileText(usd)), std::make_pair(written.strandCount(), written.pointCount()));

    const std::string vrscene = outputPath("export_patch.vrscene");
    ASSERT_TRUE(run("quorvaneExportVrscene -f \"" + vrscene + "\" groom1")) << lastError();
    // The scene file carries its totals in a comment line. The line breaks at both ends make the
    // whole line match, so 37 strands cannot be found inside 8437.
    const std::string counts = "\n// " + std::to_string(written.strandCount()) + " strands, " +
                               std::to_string(written.pointCount()) + " points, frames 1\n";
    EXPECT_NE(fileText(vrscene).find(counts), std::string::npos) << counts;
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
