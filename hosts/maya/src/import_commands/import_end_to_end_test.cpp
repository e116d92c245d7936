// The example groom file imported onto a groom shape that holds only its
// scalp and guide curves, then converted to curves: the shape evaluates what
// the console program makes of the file and of the groom the node now holds,
// and undoing both commands restores the scene; and the same file imported
// onto its scalp alone exports as the console program evaluates it.

#include "import_fixture.h"
#include "node_inputs.h"
#include "plugin_entry.h"
#include "scene_folders.h"
#include "test_folders.h"

#include <maya/MAnimControl.h>
#include <maya/MGlobal.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MPointArray.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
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

// The example with its Interpolate's parameters changed, written beside the
// test's output; the unchanged example itself when there are none.
std::string exampleWithInterpolate(const fs::path& folder, const std::string& name, const nlohmann::json& params) {
    const std::string example = examplesDir() + "/patch/patch.groom";
    if (params.empty()) return example;
    std::ifstream in(example, std::ios::binary);
    nlohmann::json file = nlohmann::json::parse(in);
    bool found = false;
    for (nlohmann::json& node : file.at("graph").at("nodes")) {
        if (node.at("type") != "Interpolate") continue;
        node.at("params").update(params);
        found = true;
    }
    EXPECT_TRUE(found) << "the example has no Interpolate";
    const std::string path = (folder / (name + ".groom")).string();
    std::ofstream(path, std::ios::binary) << file.dump();
    return path;
}

// The node's Alembic export over frames 1-24 against the console program's
// evaluation of the groom file, frame for frame.
void expectExportsAsTheConsoleEvaluates(const fs::path& folder, const std::string& groomFile,
                                        const std::string& node) {
    const std::string archive = (folder / "imported.abc").string();
    const std::string console = (folder / "console.abc").string();
    ASSERT_TRUE(mayastandin::runCommand("quorvaneExportAlembic -sf 1 -ef 24 -f \"" + archive + "\" " + node));
    const std::string command = std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomFile +
                                "\" -f 1-24 -o \"" + console + "\" > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (int frame = 1; frame <= 24; ++frame) {
        SCOPED_TRACE(frame);
        const double seconds = frameToSeconds(frame, 24.0);
        const StrandSet exported = readAlembicCurvesAt(archive, seconds, node);
        const StrandSet expected = readAlembicCurvesAt(console, seconds, "groom");
        ASSERT_GT(expected.strandCount(), 0u);
        ASSERT_EQ(exported.strandCount(), expected.strandCount());
        ASSERT_EQ(exported.pointCount(), expected.pointCount());
        const StrandDifference worst = strandDifference(exported, expected);
        EXPECT_LE(worst.point, 1e-6);
        EXPECT_LE(worst.width, 1e-6);
    }
}

// The plug-in loaded and a fresh groom shape holding only the example's
// scalp, no guide curves: the import itself brings the file's nine plain
// guides, so the node's Alembic export is the console program's evaluation
// of the file, frame for frame; also when the strands fill the guides'
// tubes, which the file's plain guides do not have.
TEST(ImportDemo, ThePatchGroomImportedOntoItsScalpAloneExportsAsTheConsoleEvaluatesIt) {
    const struct {
        const char* name;
        nlohmann::json interpolate;
    } variants[] = {
        {"asShipped", nlohmann::json::object()},
        {"fillTubes", {{"fillTubes", true}}},
        {"fillTubesFullBlend", {{"fillTubes", true}, {"tubeBlend", 1.0}}},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.name);
        mayastandin::reset();
        const fs::path folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "import_tests");
        fs::remove_all(folder);
        fs::create_directories(folder);
        mayastandin::setMelAnswer("file -q -sceneName", "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", folder.generic_string() + "/");
        MObject plugin = mayastandin::pluginObject("Quorvane");
        ASSERT_TRUE(initializePlugin(plugin));
        const std::string example = exampleWithInterpolate(folder, variant.name, variant.interpolate);
        std::ifstream in(example, std::ios::binary);
        const mayastandin::GroomNodes groom =
            createGroomOn("groom1", patchScalpLayout(nlohmann::json::parse(in).at("scalp")));
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));

        ASSERT_TRUE(mayastandin::runCommand("quorvaneImportGroom -f \"" + example + "\" groom1"));
        EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
        const GuideHierarchy held = GuideHierarchy::fromJson(plugOf(groom.shape, "guideData").asString().asChar());
        ASSERT_EQ(held.groups.size(), 1u);
        EXPECT_EQ(held.groups[0].name, "primary");
        EXPECT_EQ(held.guides.size(), readGroomFile(example).data.guides->guides.size());

        expectExportsAsTheConsoleEvaluates(folder, example, "groom1");
        // The guides themselves export too, as the group that holds them.
        const std::string guides = (folder / "guides.abc").string();
        ASSERT_TRUE(mayastandin::runCommand("quorvaneExportAlembic -gg primary -f \"" + guides + "\" groom1"));
        EXPECT_EQ(readAlembicCurvesAt(guides, frameToSeconds(1.0, 24.0), "groom1Guides").strandCount(),
                  held.guides.size());

        for (const MObject& node : {groom.transform, groom.scalpTransform}) {
            MObject doomed = node;
            ASSERT_TRUE(MGlobal::deleteNode(doomed));
        }
        ASSERT_TRUE(uninitializePlugin(plugin));
        mayastandin::reset();
    }
}
// A groom the plug-in wrote from guide curves (plain guides sampled from
// them), imported onto a fresh shape that holds only the same scalp, exports
// as the console program evaluates that file.
TEST(ImportDemo, AGroomWrittenFromGuideCurvesImportedOntoItsScalpAloneExportsAsTheConsoleEvaluatesIt) {
    mayastandin::reset();
    const fs::path folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "import_tests");
    fs::remove_all(folder);
    fs::create_directories(folder);
    mayastandin::setMelAnswer("file -q -sceneName", "");
    mayastandin::setMelAnswer("workspace -q -rootDirectory", folder.generic_string() + "/");
    MObject plugin = mayastandin::pluginObject("Quorvane");
    ASSERT_TRUE(initializePlugin(plugin));
    const PatchGroom source = buildPatchGroom("groom1");
    MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
    const std::string written = (folder / "fromCurves.groom").string();
    ASSERT_TRUE(mayastandin::runCommand("quorvaneExportGroom -f \"" + written + "\" groom1"));
    ASSERT_FALSE(readGroomFile(written).data.guides->guides.empty());

    const mayastandin::GroomNodes fresh = createGroomOn("groom2", patchScalpLayout(source.document.at("scalp")));
    mayastandin::clearLogs();
    ASSERT_TRUE(mayastandin::runCommand("quorvaneImportGroom -f \"" + written + "\" groom2"));
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
    expectExportsAsTheConsoleEvaluates(folder, written, "groom2");

    for (const MObject& node : {source.nodes.transform, source.nodes.scalpTransform, fresh.transform,
                                fresh.scalpTransform}) {
        MObject doomed = node;
        ASSERT_TRUE(MGlobal::deleteNode(doomed));
    }
    ASSERT_TRUE(uninitializePlugin(plugin));
    mayastandin::reset();
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
