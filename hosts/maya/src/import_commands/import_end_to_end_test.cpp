// The example groom file imported onto a groom shape that holds only its
// scalp and guide curves, then converted to curves: the shape evaluates what
// the console program makes of the file and of the groom the node now holds,
// and undoing both commands restores the scene.

#include "import_fixture.h"
#include "node_inputs.h"
#include "scene_folders.h"

#include <maya/MAnimControl.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MPointArray.h>

#include <quorvane/alembic_curves.h>
#include <quorvane/frame_time.h>
#include <quorvane/strand_set.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
StrandSet evaluatedByTheConsole(const fs::path& folder, const std::string& groomPath, const std::string& name) {
    const std::string archive = (folder / (name + ".abc")).string();
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom");
}

// A scene dump without the shape's computed read-outs (its frame object and
// the scale measures the evaluation caches), which no command writes.
std::string withoutReadOuts(const std::string& dump) {
    std::istringstream lines(dump);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        bool readOut = false;
        for (const char* name : {"  outFrame = ", "  groomScale = ", "  scaleArea = ", "  scaleTransform = "})
            readOut = readOut || line.rfind(name, 0) == 0;
        if (!readOut) out += line + "\n";
    }
    return out;
}

class ImportEndToEnd : public ImportTest {};

TEST_F(ImportEndToEnd, ThePatchGroomImportedAndConverted) {
    // The node holds the scalp and the nine guides as curves, no graph.
    setText(patch.nodes.shape, "graph", "");
    setText(patch.nodes.shape, "scalpTopology", "");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
    const std::string before = mayastandin::dump();

    ASSERT_TRUE(run("quorvaneImportGroom -f \"" + example() + "\" groom1"));
    EXPECT_EQ(shapeText("graph"), exampleFile().data.graphJson);
    const StrandSet fromFile = evaluatedByTheConsole(folder, example(), "patch_file");
    const int count = mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
    ASSERT_GT(count, 0);
    EXPECT_EQ(static_cast<size_t>(count), fromFile.strandCount());

    GroomFile held;
    held.data = readNodeInputs(patch.nodes.shape, nullptr, nullptr);
    held.framesPerSecond = 24.0;
    const std::string heldPath = (folder / "held.groom").string();
    writeGroomFile(heldPath, held);
    const StrandSet written = evaluatedByTheConsole(folder, heldPath, "patch_held");
    auto* shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
    ASSERT_NE(shape, nullptr);
    const auto strands = shape->frameStrands();
    ASSERT_NE(strands, nullptr);
    ASSERT_EQ(strands->pointCount(), written.pointCount());
    const StrandDifference worst = strandDifference(*strands, written);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);

    // One curve per strand, through the strand's points.
    ASSERT_TRUE(run("quorvaneConvert -strandCurves -maxCount 100000 groom1"));
    std::istringstream words(mayastandin::lastResult());
    std::string top;
    size_t made = 0, available = 0;
    words >> top >> made >> available;
    EXPECT_EQ(top, "|groom1_strandCurves");
    EXPECT_EQ(made, strands->strandCount());
    EXPECT_EQ(available, strands->strandCount());
    double farthest = 0.0;
    for (size_t i = 0; i < strands->strandCount(); ++i) {
        MFnNurbsCurve curve(mayastandin::nodeNamed("groom1_strand" + std::to_string(i) + "Shape"));
        MPointArray cvs;
        ASSERT_TRUE(curve.getCVs(cvs)) << i;
        const size_t begin = strands->offsets()[i];
        ASSERT_EQ(cvs.length(), strands->offsets()[i + 1] - begin) << i;
        for (unsigned k = 0; k < cvs.length(); ++k) {
            const Vec3f& p = strands->positions()[begin + k];
            farthest =
                std::max({farthest, std::abs(cvs[k].x - p.x), std::abs(cvs[k].y - p.y), std::abs(cvs[k].z - p.z)});
        }
    }
    EXPECT_LE(farthest, 1e-6);

    ASSERT_TRUE(mayastandin::undo());
    ASSERT_TRUE(mayastandin::undo());
    mayastandin::plugNamed("groom1Shape.outStrandCount").asInt();
    EXPECT_TRUE(withoutReadOuts(mayastandin::dump()) == withoutReadOuts(before));
    EXPECT_EQ(shapeText("graph"), "");
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
