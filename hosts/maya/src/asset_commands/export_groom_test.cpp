// The groom file export: its checks, what the file stores beyond the node's
// data (prototypes, paths relative to the file, markers, simulation bakes,
// the card bake copy), and the example evaluated from the written file by
// the console program.

#include "asset_fixture.h"
#include "groom_file_paths.h"
#include "node_evaluator.h"
#include "node_plugs.h"
#include "output_shortages.h"

#include <maya/MDGModifier.h>

#include <quorvane/session/groom_session.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/png.h>

#include <cstdlib>
#include <string>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

class ExportGroomTest : public AssetCommandTest {
protected:
    GroomFile exportAndRead(const std::string& path, const std::string& flags = "") {
        EXPECT_TRUE(run("quorvaneExportGroom -f \"" + path + "\" " + flags + " groom1")) << lastError();
        return readGroomFile(path);
    }
    // The command's own warnings: the node readers' lines about the groom are not.
    static std::vector<std::string> commandWarnings() {
        std::vector<std::string> own;
        for (const std::string& line : warnings())
            if (line.rfind("Quorvane: groom1Shape: ", 0) != 0) own.push_back(line);
        return own;
    }
};

TEST_F(ExportGroomTest, RefusesAMissingFileAndAGroomWithoutScalp) {
    EXPECT_FALSE(run("quorvaneExportGroom groom1"));
    EXPECT_EQ(lastError(), "quorvaneExportGroom: -file is required");
    // An empty name is refused before the groom is read.
    EXPECT_FALSE(run("quorvaneExportGroom -f \"\" groom1"));
    EXPECT_EQ(lastError(), "quorvaneExportGroom: -file needs a file name");

    const MObject bald = mayastandin::createNode("transform", "bald");
    madeNodes.push_back("bald");
    mayastandin::createNode("quorvaneShape", "baldShape", bald);
    const std::string path = scratchFolder("bald") + "/bald.groom";
    EXPECT_FALSE(run("quorvaneExportGroom -f \"" + path + "\" bald"));
    EXPECT_EQ(lastError(), "quorvaneExportGroom: baldShape has no scalp mesh connected");
    EXPECT_FALSE(fs::exists(path));

    // Fed its own cards, the groom is refused by the loop's name, not as a
    // groom whose scalp is an empty mesh.
    MDGModifier cut;
    cut.disconnect(mayastandin::plugNamed("groom1ScalpShape.worldMesh[0]"), mayastandin::plugNamed("groom1Shape.inMesh"));
    ASSERT_TRUE(cut.doIt());
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outCards", "groom1Shape.inMesh"));
    const std::string looped = scratchFolder("looped") + "/looped.groom";
    EXPECT_FALSE(run("quorvaneExportGroom -f \"" + looped + "\" groom1"));
    EXPECT_EQ(lastError(),
              "quorvaneExportGroom: inMesh comes from this groom's own output, a loop of connections: "
              "groom1Shape.outCards -> groom1Shape.inMesh; break one of them");
    EXPECT_FALSE(fs::exists(looped));
}

// The caches' paths and objects are stored in the file's JSON: one that is
// not UTF-8 is refused by its flag before anything is written.
TEST_F(ExportGroomTest, CacheTextsThatAreNotUtf8AreRefusedByTheirFlag) {
    const std::string path = scratchFolder("texts") + "/texts.groom";
    for (const char* flag : {"-scalpCache", "-scalpObject", "-guideCache", "-guideObject"}) {
        EXPECT_FALSE(run("quorvaneExportGroom -f \"" + path + "\" " + flag + " \"/caches/caf\xe9.abc\" groom1"))
            << flag;
        EXPECT_EQ(lastError(), std::string("quorvaneExportGroom: ") + flag + " is UTF-8 text");
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(ExportGroomTest, StoresTheSceneFactsAndReportsTheFileAsGiven) {
    const std::string path = scratchFolder("facts") + "/facts.groom";
    const GroomFile file = exportAndRead(path, "-sc scalp.abc -so /scalp -gc guides.abc -go /guides");
    EXPECT_EQ(mayastandin::lastResult(), path);
    EXPECT_EQ(lastInfo(), "quorvaneExportGroom: wrote " + path);
    EXPECT_EQ(file.scalpCache.object, "/scalp");
    EXPECT_EQ(file.guideCache.object, "/guides");
    EXPECT_NE(file.scalpCache.file.find("scalp.abc"), std::string::npos);
    EXPECT_DOUBLE_EQ(file.framesPerSecond, 24.0);
    EXPECT_EQ(file.upAxis, "Y");
    EXPECT_EQ(file.source, " |groom1|groom1Shape");
    EXPECT_TRUE(file.cardBake.empty());
    EXPECT_TRUE(file.transferMarkers.empty());
    EXPECT_TRUE(file.simCaches.empty());
    // Blank texts are none, not faults.
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ExportGroomTest, AnInstanceOfAnAbsentMeshWarnsAndTheFileStillOpens) {
    insertBeforeOutput({{"name", "scales"}, {"type", "Scales"}, {"params", {{"prototype", "plateMesh"}}}});
    const std::string path = scratchFolder("prototype") + "/prototype.groom";
    const GroomFile missing = exportAndRead(path);
    EXPECT_EQ(lastWarning(),
              "quorvaneExportGroom: no mesh named plateMesh for the Instance node; the groom file does not hold it");
    EXPECT_TRUE(missing.prototypes.empty());
#ifdef QUORVANE_CLI_PATH
    const std::string info = std::string("\"") + QUORVANE_CLI_PATH + "\" info \"" + path + "\" > /dev/null";
    EXPECT_EQ(std::system(info.c_str()), 0);
#endif

    createMesh("plateMesh", gridMesh(1, 1, 1.0f));
    madeNodes.push_back("plateMesh");
    mayastandin::clearLogs();
    const GroomFile found = exportAndRead(path);
    EXPECT_TRUE(warnings().empty());
    ASSERT_EQ(found.prototypes.count("plateMesh"), 1u);
    EXPECT_EQ(found.prototypes.at("plateMesh").triangles.size(), 6u);
}

TEST_F(ExportGroomTest, TextureMapsAreStoredRelativeToTheFile) {
    const std::string root = scratchFolder("maps");
    const std::string image = root + "/images/density.png";
    setText(groom.shape, "scalpMaps",
            nlohmann::json{{"density", {{"kind", "texture"}, {"texture", image}}},
                           {"tint", {{"kind", "texture"}, {"texture", "$MAPS/tint.png"}}}}
                .dump());
    fs::create_directories(root + "/grooms");
    const GroomFile file = exportAndRead(root + "/grooms/maps.groom");
    ASSERT_EQ(file.data.maps.count("density"), 1u);
    EXPECT_EQ(file.data.maps.at("density").path, "../images/density.png");
    const std::string stored = fileText(root + "/grooms/maps.groom");
    EXPECT_NE(stored.find("\"../images/density.png\""), std::string::npos);
    EXPECT_NE(stored.find("\"$MAPS/tint.png\""), std::string::npos);
}

TEST_F(ExportGroomTest, PathsFromTheGroomFolder) {
    EXPECT_EQ(pathFromGroomFolder("/a/b/c/x.png", "/a/b"), "c/x.png");
    EXPECT_EQ(pathFromGroomFolder("/a/d/x.png", "/a/b"), "../d/x.png");
    EXPECT_EQ(pathFromGroomFolder("maps/x.png", "/a/b"), "maps/x.png");
    EXPECT_EQ(pathFromGroomFolder("%ROOT%/x.png", "/a/b"), "%ROOT%/x.png");
}

TEST_F(ExportGroomTest, SimulationBakesAndMarkers) {
    const std::string root = scratchFolder("sim");
    setText(groom.shape, "simCaches",
            nlohmann::json{
                {"sim1", {{"file", root + "/caches/sim1.abc"}, {"object", "/sim"}, {"stamp", "0000000000000007"}}}}
                .dump());
    const GroomFile file = exportAndRead(root + "/sim.groom");
    ASSERT_EQ(file.simCaches.count("sim1"), 1u) << lastWarning();
    EXPECT_EQ(file.simCaches.at("sim1").object, "/sim");
    EXPECT_EQ(file.simCaches.at("sim1").stamp, 7u);
    EXPECT_NE(fileText(root + "/sim.groom").find("\"caches/sim1.abc\""), std::string::npos);
    EXPECT_TRUE(commandWarnings().empty()) << lastWarning();

    setText(groom.shape, "simCaches", "[1]");
    setText(groom.shape, "transferMarkers", "{\"not\": \"pairs\"}");
    const GroomFile bad = exportAndRead(root + "/sim.groom");
    EXPECT_TRUE(bad.simCaches.empty());
    EXPECT_TRUE(bad.transferMarkers.empty());
    const std::vector<std::string> said = commandWarnings();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("Quorvane: transfer markers: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(" (the groom file holds no transfer markers)"), std::string::npos);
    EXPECT_EQ(said[1],
              "Quorvane: simCaches: not an object of Simulate nodes' bakes (the groom file names no simulation bakes)");
}

TEST_F(ExportGroomTest, ACardBakeWithoutItsAtlasIsNotNamed) {
    const std::string root = scratchFolder("nobake");
    setText(groom.shape, "cardMaps", formatCardMaps(root + "/bakes/groom1_", "s1", 1));
    const GroomFile file = exportAndRead(root + "/out.groom");
    EXPECT_TRUE(file.cardBake.empty());
    EXPECT_EQ(lastWarning(), "quorvaneExportGroom: the card bake " + root +
                                 "/bakes/groom1_* is not there; the groom file names no bake");
}

TEST_F(ExportGroomTest, TheCardBakeIsCopiedBesideTheFile) {
    insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 64}}}});
    const std::string root = scratchFolder("bake");
    ASSERT_FALSE(shape->bakeCardLayout(root + "/bakes", "groom1", 32, 1.0f, true, "unreal").empty());
    const std::string cardMaps = plugText(MFnDependencyNode(groom.shape), "cardMaps");
    const std::string stamp = parseCardBakeRef(cardMaps).at("Strands");

    const GroomFile file = exportAndRead(root + "/out/hair.groom");
    EXPECT_EQ(file.cardBake.prefix, root + "/out/hair_cards/hair_");
    EXPECT_EQ(file.cardBake.strands, stamp);
    for (const std::string& copied : cardBakeFiles(root + "/out/hair_cards/hair_")) EXPECT_TRUE(fs::exists(copied));
    EXPECT_TRUE(fs::exists(cardPreviewFile(root + "/out/hair_cards/hair_")));

    // Into the bake's own folder and stem: nothing to copy, the preview again.
    const std::string own = root + "/out/hair_cards/hair_";
    setText(groom.shape, "cardMaps", formatCardMaps(own, stamp, 2));
    fs::remove(cardPreviewFile(own));
    const auto before = fs::last_write_time(cardMapFile(own, "Color"));
    mayastandin::clearLogs();
    const GroomFile again = exportAndRead(root + "/out/hair.groom");
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(again.cardBake.prefix, own);
    EXPECT_EQ(fs::last_write_time(cardMapFile(own, "Color")), before);
    EXPECT_TRUE(fs::exists(cardPreviewFile(own)));
}

// A bake the node names from a folder other than the scene's (the
// workspace root, one beside the scenes) is found where its files are, as
// each of its maps is, and copied beside the groom file.
TEST_F(ExportGroomTest, ACardBakeNamedFromAnySceneFolderIsFoundByItsFiles) {
    insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 64}}}});
    const fs::path project = scratchFolder("bake_folders");
    fs::create_directories(project / "scenes");
    mayastandin::setMelAnswer("file -q -sceneName", (project / "scenes/shot.ma").generic_string());
    mayastandin::setMelAnswer("workspace -q -rootDirectory", project.generic_string() + "/");
    refreshSceneFolders();
    const struct {
        fs::path working;
        std::string flag;
        std::string bake;  // from the project folder
    } cases[] = {{project, "bake", "bake/hair_"}, {project / "scenes", "../bake2", "bake2/hair_"}};
    for (const auto& c : cases) {
        const WorkingFolder here(c.working);
        ASSERT_TRUE(run("quorvaneBakeCards -d " + c.flag + " -n hair -r 16 groom1")) << lastError();
        ASSERT_EQ(cardMapsPrefix(plugText(MFnDependencyNode(groom.shape), "cardMaps")), c.bake) << c.flag;
        mayastandin::clearLogs();
        const std::string out = (project / "out" / c.flag).lexically_normal().generic_string() + "/groom.groom";
        const GroomFile file = exportAndRead(out);
        EXPECT_EQ(commandWarnings(), std::vector<std::string>()) << c.flag;
        EXPECT_EQ(file.cardBake.prefix, folderOf(out) + "/groom_cards/groom_") << c.flag;
        for (const std::string& copied : cardBakeFiles(folderOf(out) + "/groom_cards/groom_"))
            EXPECT_TRUE(fs::is_regular_file(copied)) << copied;
    }
}

// The bake's copy beside the groom file is one set: a folder at one of its
// names leaves none of the others written, and a link at one is replaced,
// the file it points to kept as it was.
TEST_F(ExportGroomTest, TheCardBakeIsCopiedAllOrNoneAndNeverThroughALink) {
    insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 64}}}});
    const std::string root = scratchFolder("bake_set");
    ASSERT_FALSE(shape->bakeCardLayout(root + "/bakes", "groom1", 32, 1.0f, true, "unreal").empty());
    const std::vector<std::string> copies = cardBakeFiles(root + "/out/hair_cards/hair_");
    ASSERT_GE(copies.size(), 2u);
    fs::create_directories(copies.back());
    mayastandin::clearLogs();
    const GroomFile refused = exportAndRead(root + "/out/hair.groom");
    EXPECT_TRUE(refused.cardBake.empty());
    EXPECT_EQ(lastWarning(), "quorvaneExportGroom: the card bake was not written beside the groom file (could not "
                             "copy the bake: can't write " + copies.back() + ": Is a directory)");
    for (std::size_t i = 0; i + 1 < copies.size(); ++i) EXPECT_FALSE(fs::exists(copies[i])) << copies[i];

    fs::remove(copies.back());
    quorvane::testing::writeTestFile(root + "/elsewhere.png", "not the bake's");
    fs::create_symlink(root + "/elsewhere.png", copies.front());
    const GroomFile written = exportAndRead(root + "/out/hair.groom");
    EXPECT_FALSE(written.cardBake.empty());
    EXPECT_EQ(quorvane::testing::readTestFile(root + "/elsewhere.png"), "not the bake's");
    EXPECT_FALSE(fs::is_symlink(copies.front()));
    for (const std::string& copied : copies) EXPECT_TRUE(fs::is_regular_file(copied)) << copied;
}

#ifdef QUORVANE_CLI_PATH
StrandSet consoleFrameOne(const std::string& groomPath, const std::string& archive, const std::string& object) {
    const std::string command =
        std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + groomPath + "\" -o \"" + archive + "\" > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), object);
}

TEST_F(ExportGroomTest, TheWrittenFileEvaluatesToTheShapesStrands) {
    const std::string root = scratchFolder("demo");
    ASSERT_TRUE(run("quorvaneExportGroom -f \"" + root + "/patch.groom\" groom1")) << lastError();
    const StrandSet written = consoleFrameOne(root + "/patch.groom", root + "/patch.abc", "groom");

    std::string error;
    const std::shared_ptr<const StrandSet> own = strandsOnce(groom.shape, 1.0f, &error, nullptr, false, nullptr);
    ASSERT_NE(own, nullptr) << error;
    ASSERT_EQ(written.strandCount(), own->strandCount());
    ASSERT_EQ(written.pointCount(), own->pointCount());
    const StrandDifference worst = strandDifference(written, *own);
    EXPECT_LE(worst.point, 1e-6);
    EXPECT_LE(worst.width, 1e-6);

    const StrandSet example = consoleFrameOne(examplesDir() + "/patch/patch.groom", root + "/example.abc", "groom");
    EXPECT_EQ(written.strandCount(), example.strandCount());
    EXPECT_EQ(written.pointCount(), example.pointCount());
}

// The example's graph with its "width" node held in a Compound whose
// definition is text, as a definition may be stored.
nlohmann::json widthInCompound(const nlohmann::json& graph) {
    nlohmann::json outer = graph;
    nlohmann::json inner{
        {"nodes", nlohmann::json::array({{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}}})},
        {"connections", nlohmann::json::array({{{"from", "in"}, {"to", "width"}, {"input", "strands"}}})},
        {"output", "width"}};
    outer["nodes"] = nlohmann::json::array();
    for (const nlohmann::json& node : graph.at("nodes"))
        (node.at("name") == "width" ? inner["nodes"] : outer["nodes"]).push_back(node);
    const nlohmann::json definition{{"inputs", nlohmann::json::array({{{"name", "strands"}}})}, {"graph", inner}};
    outer["nodes"].push_back(
        {{"name", "widthGroup"}, {"type", "Compound"}, {"params", {{"definition", definition.dump()}}}});
    for (nlohmann::json& link : outer.at("connections"))
        for (const char* end : {"from", "to"})
            if (link.at(end) == "width") link[end] = "widthGroup";
    return outer;
}

// The params of the node of that name, at the top of the graph text or in
// a Compound's definition held as text.
nlohmann::json paramsOf(const std::string& graphJson, const std::string& name) {
    const nlohmann::json graph = nlohmann::json::parse(graphJson);
    for (const nlohmann::json& node : graph.at("nodes")) {
        if (node.at("name") == name) return node.at("params");
        if (node.at("type") != "Compound") continue;
        const nlohmann::json inner = paramsOf(
            nlohmann::json::parse(node.at("params").at("definition").get<std::string>()).at("graph").dump(), name);
        if (!inner.is_null()) return inner;
    }
    return nlohmann::json();
}

// The node finds its widths' image by a bare name in the scene's folder, or
// in the working folder when the scene names none, and another image by a
// longer name; the export folder holds another image of the first name,
// which the file would look at first. The file names the node's image from
// its own folder, a Compound's node's too, keeps a name its folders answer
// as the node's do, and evaluates as the node does.
TEST_F(ExportGroomTest, GraphFilesFoundForTheNodeKeepTheirFilesWhenTheFileFolderHoldsTheirNames) {
    const fs::path root = scratchFolder("graph_files");
    const struct Case {
        std::string name;
        bool sceneFolders;  // else the working folder finds them
        bool grouped;       // the width node in a Compound
        std::string kept;   // the longer name as stored
    } cases[] = {{"scene", true, false, "maps/keep.png"},
                 {"working", false, false, "../scenes/maps/keep.png"},
                 {"compound", true, true, "maps/keep.png"}};
    for (const Case& c : cases) {
        const fs::path project = root / c.name;
        for (const char* folder : {"scenes/maps", "maps", "out"}) fs::create_directories(project / folder);
        std::vector<uint8_t> stripes(16 * 16 * 4, 255), flat(16 * 16 * 4, 10);
        for (std::size_t i = 0; i < stripes.size(); i += 8) stripes[i] = 40;
        writePngFile((project / "scenes/noise.png").generic_string(), 16, 16, 4, stripes);
        writePngFile((project / (c.sceneFolders ? "maps/keep.png" : "scenes/maps/keep.png")).generic_string(), 16, 16,
                     4, stripes);
        writePngFile((project / "out/noise.png").generic_string(), 16, 16, 4, flat);
        mayastandin::setMelAnswer("file -q -sceneName",
                                  c.sceneFolders ? (project / "scenes/shot.ma").generic_string() : "");
        mayastandin::setMelAnswer("workspace -q -rootDirectory", c.sceneFolders ? project.generic_string() + "/" : "");
        refreshSceneFolders();
        const WorkingFolder here(c.sceneFolders ? root : project / "scenes");
        nlohmann::json graph = patch.document.at("graph");
        for (nlohmann::json& node : graph.at("nodes")) {
            if (node.at("name") == "width") node["params"]["width"] = {{"texture", "noise.png"}};
            if (node.at("name") == "length") node["params"]["keep"] = {{"texture", "maps/keep.png"}};
        }
        setText(groom.shape, "graph", (c.grouped ? widthInCompound(graph) : graph).dump());

        const std::string out = (project / "out/hair.groom").generic_string();
        const GroomFile file = exportAndRead(out);
        EXPECT_EQ(paramsOf(file.data.graphJson, "width")["width"]["texture"], "../scenes/noise.png") << c.name;
        EXPECT_EQ(paramsOf(file.data.graphJson, "length")["keep"]["texture"], c.kept) << c.name;

        std::string error;
        const std::shared_ptr<const StrandSet> own = strandsOnce(groom.shape, 1.0f, &error, nullptr, false, nullptr);
        ASSERT_NE(own, nullptr) << error;
        const auto widthsApart = [&](const char* archive) {
            const StrandSet written = consoleFrameOne(out, (project / archive).generic_string(), "groom");
            EXPECT_EQ(written.pointCount(), own->pointCount()) << c.name;
            return strandDifference(written, *own).width;
        };
        EXPECT_LE(widthsApart("hair.abc"), 1e-6) << c.name;
        // The image does matter: read in its place, the decoy gives other widths.
        fs::copy_file(project / "out/noise.png", project / "scenes/noise.png", fs::copy_options::overwrite_existing);
        EXPECT_GT(widthsApart("decoy.abc"), 1e-6) << c.name;
    }
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing

namespace quorvane::maya::testing {
namespace {

// Memory that runs out while the groom file is made: the command's own
// error line says what ran out, and the last file stays.
TEST_F(ExportGroomTest, MemoryThatRunsOutWhileWritingSaysWhatRanOut) {
    const std::string folder = scratchFolder("groom_memory");
    const std::string path = folder + "/memory.groom";
    const std::string cmd = "quorvaneExportGroom -f \"" + path + "\" groom1";
    const std::vector<std::string> places = failEachOutputAllocation(
        cmd, path,
        "quorvaneExportGroom: not enough memory to write '" + path + "': fewer strands or points, or more memory");
    EXPECT_EQ(places, std::vector<std::string>{"groom file"});
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvane::maya::testing
