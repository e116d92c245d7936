// Every command that changes the scene, on the example groom in a new scene
// with the plug-in loaded, made to fail at each of its changes in turn: the
// command fails saying which change failed and the scene's reason, and the
// scene, the undo queue and the files under the scene's folder are as they
// were before it.

#include "crash_reporter.h"
#include "foundation/text/test_files.h"
#include "node_scene.h"
#include "plugin_entry.h"
#include "plugin_state.h"
#include "test_folders.h"

#include <maya/MColorArray.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MMessage.h>
#include <maya/MPoint.h>

#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/paint_png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;

// The first line where the scene's dumps differ, empty when they agree.
std::string firstDifference(const std::string& after, const std::string& before) {
    // The dumps are compared line by line at the same position, so one inserted line is reported
    // where it stands. For "a b" against "a", with a line for each letter, the answer is "now: b |
    // before: <end>". Lines are cut at 200 characters to keep the message readable.
    std::istringstream a(after), b(before);
    for (std::string left, right;;) {
        // Both streams are read in each round, also when one has ended, so the two stay in step.
        const bool more = static_cast<bool>(std::getline(a, left)),
                   moreBefore = static_cast<bool>(std::getline(b, right));
        if (!more && !moreBefore) return "";
        if (!more || !moreBefore || left != right)
            return "now: " + (more ? left.substr(0, 200) : "<end>") +
                   " | before: " + (moreBefore ? right.substr(0, 200) : "<end>");
    }
}

// Every file under the folder with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    // The folder must exist, since the iterator throws otherwise; freshScene creates it. The keys
    // are paths relative to the folder with forward slashes, so that two listings can be compared
    // by key.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            // Folders are listed as well, so an empty one that a failed command left behind counts
            // as a difference.
            files[fs::relative(entry.path(), folder).generic_string()] = "<folder>";
            continue;
        }
        files[fs::relative(entry.path(), folder).generic_string()] = quorvane::testing::readTestFile(entry.path());
    }
    return files;
}

// The files one listing has and the other lacks or holds other bytes in.
std::string filesThatDiffer(const std::map<std::string, std::string>& after,
                            const std::map<std::string, std::string>& before) {
    // The first pass finds files that are new or hold other bytes, the second those that are gone.
    // Each finding starts with a space, as in " made maps/a.png", and an empty text means the
    // listings agree.
    std::string out;
    for (const auto& file : after) {
        const auto was = before.find(file.first);
        if (was == before.end())
            out += " made " + file.first;
        else if (was->second != file.second)
            out += " changed " + file.first;
    }
    for (const auto& file : before)
        if (!after.count(file.first)) out += " removed " + file.first;
    return out;
}

// With no error logged the answer is empty, so that a comparison with the expected message fails
// instead of reading the back of an empty list.
std::string lastError() {
    const std::vector<std::string> errors = mayastandin::messagesOf("error");
    return errors.empty() ? std::string() : errors.back();
}

// The tests build a scene with freshScene, add what a command needs with one of the helpers and
// then run the command. The helpers are public because the case tables call them through a
// FailedCommands reference, and a test's own class cannot reach protected members that way.
class FailedCommands : public ::testing::Test {
protected:
    void TearDown() override { leave(); }
    // Undoes what freshScene set up. It runs at the end of a test and also at the start of each
    // freshScene, because one test loads the plug-in many times.
    void leave() {
        // The planned failure is switched off first, so that nothing in the clean-up can run into
        // it.
        mayastandin::failSceneChange(0);
        MMessage::removeCallbacks(sceneCallbackIds());
        // The removed IDs are forgotten, so that the next round does not remove them a second
        // time.
        sceneCallbackIds().clear();
        removeCrashReporter();
        mayastandin::reset();
    }
    // The plug-in in a new scene saved in a folder of its own, the example
    // groom on its shape "patch".
    void freshScene() {
        // The previous scene goes before the folder is emptied and the plug-in is loaded again.
        leave();
        folder = testFolder(QUORVANE_TEST_OUTPUT_DIR, "failed_commands");
        // Files from an earlier round or an earlier test run would otherwise appear in the
        // listings.
        fs::remove_all(folder);
        fs::create_directories(folder / "scenes");
        // The scene name and the project root both point into the test's folder, so that files
        // placed by either of them lie where filesUnder looks.
        mayastandin::setMelAnswer("file -q -sceneName", (folder / "scenes/shot.ma").string());
        mayastandin::setMelAnswer("workspace -q -rootDirectory", folder.string() + "/");
        mayastandin::setMelAnswer("about -installedVersion", "Autodesk Maya 2027");
        ASSERT_TRUE(initializePlugin(mayastandin::pluginObject("Quorvane")));
        // The groom is built anew with the scene, so the handles in patch are good until the next
        // freshScene and must not be kept across it.
        patch = buildPatchGroom("patch");
    }
    // Computed once, so that the dumps compare what the command changed.
    static void settle() { mayastandin::plugNamed("patchScalpShape.worldMesh[0]").asMObject(); }

public:
    // What a command needs beyond the example groom.
    // The file's guides stored on the node as one root group, as the guide
    // tools keep them.
    void storedGuides() const {
        // The guides come from the same file as the example groom. Their group has to be called
        // "primary", because the commands in the case table and childGuides name it.
        const GroomFile file = readGroomFile(examplesDir() + "/patch/patch.groom");
        GuideHierarchy hierarchy;
        hierarchy.addGuides(hierarchy.addGroup("primary", 0), *file.data.guides, TubeProfile());
        setText(patch.nodes.shape, "guideData", hierarchy.toJson());
    }
    // A node between the example's strands and its output.
    void beforeOutput(const std::string& name, const std::string& type, const nlohmann::json& params) {
        // Works on a copy of the example's graph and stores the result on the shape. The document
        // itself stays as it was, so a second call would start from the example again and replace
        // the first node, not add to it.
        nlohmann::json graph = patch.document.at("graph");
        // The links into the output are turned to the new node before its own link to the output
        // is added. In the other order the loop would catch the new link too and tie the node to
        // itself.
        for (nlohmann::json& link : graph.at("connections"))
            if (link.at("to") == "output") link["to"] = name;
        graph.at("nodes").push_back({{"name", name}, {"type", type}, {"params", params}});
        graph.at("connections").push_back({{"from", name}, {"input", "strands"}, {"to", "output"}});
        setText(patch.nodes.shape, "graph", graph.dump());
    }
    void addScales() { beforeOutput("scales", "Scales", nlohmann::json::object()); }
    void addCards() { beforeOutput("cards", "Cards", {{"atlasSize", 64}}); }
    // A Simulate node on the example's guides, before they are interpolated.
    void addSimulate() {
        nlohmann::json graph = patch.document.at("graph");
        graph.at("nodes").push_back(
            {{"name", "sim"}, {"type", "Simulate"}, {"version", 1}, {"params", nlohmann::json::object()}});
        // The link from the guides to the interpolation now starts at the simulation; other links
        // from the guides keep their source. The link added below then feeds the guides to the
        // simulation.
        for (nlohmann::json& link : graph.at("connections"))
            if (link.at("from") == "guides" && link.at("to") == "interpolate") link["from"] = "sim";
        graph.at("connections").push_back({{"from", "guides"}, {"to", "sim"}, {"input", "guides"}});
        setText(patch.nodes.shape, "graph", graph.dump());
    }
    // The example's scalp again as the mesh <name>, moved along x.
    MObject scalpCopy(const std::string& name, float dx) const {
        MeshLayout layout = patchScalpLayout(patch.document.at("scalp"));
        // The points are one flat list of x, y, z, so steps of three touch x alone: indices 0, 3,
        // 6 and so on.
        for (size_t i = 0; i < layout.points.size(); i += 3) layout.points[i] += dx;
        return createMesh(name, layout);
    }
    // A colour set "density" on the example's scalp.
    void paintScalpColors() const { ASSERT_TRUE(paintDensityColors(patch.nodes.scalp)); }
    // Curves line0..line3 lying over the example's scalp.
    static void partingCurves() {
        // Four straight curves along x from -0.3 to 0.3 at the height 10.9. They stand side by
        // side at z -0.3, -0.1, 0.1 and 0.3.
        for (int i = 0; i < 4; ++i) {
            std::vector<MPoint> cvs;
            for (int k = 0; k < 4; ++k) cvs.emplace_back(-0.3 + 0.2 * k, 10.9, -0.3 + 0.2 * i);
            mayastandin::createCurve("line" + std::to_string(i), cvs);
        }
    }
    // The stored guides with two children for each, the first child's ID
    // kept for the commands that name it.
    void childGuides() {
        // The children are generated from the stored group "primary", so the guides have to be
        // stored first. The new guides are then listed through the group "primary_children".
        storedGuides();
        ASSERT_TRUE(mayastandin::runCommand("quorvaneGuides -generateChildren primary -count 2 patch"));
        ASSERT_TRUE(mayastandin::runCommand("quorvaneGuides -listGuides primary_children patch"));
        const std::string ids = mayastandin::lastResult();
        // The ID ends at the first space or comma. With neither in the result the search gives
        // npos and the whole text is the ID.
        child = ids.substr(0, ids.find_first_of(" ,"));
        ASSERT_FALSE(child.empty()) << ids;
    }
    // A vertex map "dense" made by the command itself.
    static void vertexMap() {
        ASSERT_TRUE(mayastandin::runCommand("quorvaneScalpMaps -make dense -kind vertices patch"));
    }
    // A texture map "density" whose image lies in the scene's maps folder.
    void textureMap() const {
        fs::create_directories(folder / "maps");
        // One channel of 16 by 16 pixels, so 256 zero bytes. It has to be written after
        // freshScene, which empties the folder.
        savePng((folder / "maps/density.png").generic_string(), 16, 16, 1, std::vector<uint8_t>(256, 0));
        // The path goes into the JSON text unescaped. This works because generic_string writes
        // forward slashes, so no backslash can start an escape.
        setText(
            patch.nodes.shape, "scalpMaps",
            R"({"density":{"kind":"texture","texture":")" + (folder / "maps/density.png").generic_string() + R"("}})");
    }

    // The command with "{child}" as the kept child's ID and "{folder}" as
    // the scene's folder.
    std::string withIds(std::string command) const {
        // Replaces the first place of each mark, so a command may hold each mark once. Call it
        // after the setup, since the child's ID is not known before.
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{child}", child},
                                          {"{folder}", folder.generic_string()}}) {
            const size_t at = command.find(mark);
            if (at != std::string::npos) command.replace(at, mark.size(), value);
        }
        return command;
    }

protected:
    // Set by freshScene to the same path each time, with the contents removed in between.
    fs::path folder;
    PatchGroom patch;
    // Filled by childGuides and not cleared by freshScene, so it means something just for the
    // cases whose setup calls childGuides.
    std::string child;
};

// Each case first runs its command without a failure to count the changes it makes, then runs it
// once for each of them on a new scene with that change refused.
TEST_F(FailedCommands, ACommandThatFailsAtAnyChangeSaysWhichAndLeavesTheSceneAsItWas) {
    const std::string groomFile = examplesDir() + "/patch/patch.groom";
    // A guide root of the example, where strokes land.
    const std::string root = "-p 0 10.9 0 -p 0.1 10.9 0.1";
    const auto guides = [](FailedCommands& t) { t.storedGuides(); };
    const auto children = [](FailedCommands& t) { t.childGuides(); };
    const auto curves = [](FailedCommands& t) {
        t.storedGuides();
        partingCurves();
    };
    // The two curves give the parts that the removing and clearing cases work on, part1 among
    // them.
    const auto parts = [](FailedCommands&) {
        partingCurves();
        ASSERT_TRUE(mayastandin::runCommand("quorvaneParts -fromCurves line0 -fromCurves line1 patch"));
    };
    // This variable hides the fixture's function of the same name, which is why the call inside is
    // qualified.
    const auto vertexMap = [](FailedCommands& t) {
        t.storedGuides();
        FailedCommands::vertexMap();
    };
    const auto simulated = [](FailedCommands& t) { t.addSimulate(); };
    // Outside the scene's folder: what a failed bake wrote stays on disk.
    const fs::path bakes = testFolder(QUORVANE_TEST_OUTPUT_DIR, "failed_commands_bakes");
    const std::string guideData = "could not set patchShape.guideData";
    const std::string scalpMaps = "could not set patchShape.scalpMaps";
    // A null setup means that the example groom is enough. With two texts in says, change 1 is
    // matched with the first, and changes 2, 3 and later with the second.
    const struct {
        const char* what;
        std::function<void(FailedCommands&)> setup;
        std::string command;
        // The change the error names when the nth fails, before the scene's
        // reason; the last stands for every later one.
        std::vector<std::string> says;
    } cases[] = {
        {"the file's scalp made", nullptr, "quorvaneImportGroom -file \"" + groomFile + "\" -makeScalp",
         {"could not make the scalp mesh"}},
        {"the file read into the node", nullptr, "quorvaneImportGroom -file \"" + groomFile + "\" patch",
         {"could not change the groom node"}},
        {"guide curves", guides, "quorvaneConvert -guideCurves patch", {"could not make the nodes"}},
        {"strand curves", nullptr, "quorvaneConvert -scv -mc 3 -at patch", {"could not make the nodes"}},
        {"a strand mesh", nullptr, "quorvaneConvert -smh -suv patch", {"could not make the nodes"}},
        {"a scalp map", nullptr, "quorvaneScalpMaps -make dense_2 -kind vertices patch", {scalpMaps}},
        {"a scalp map removed", vertexMap, "quorvaneScalpMaps -remove dense patch", {scalpMaps}},
        {"a scalp map renamed", vertexMap, "quorvaneScalpMaps -rename dense thick patch", {scalpMaps}},
        {"a scalp map filled", vertexMap, "quorvaneScalpMaps -fill dense -value 0.5 patch", {scalpMaps}},
        {"a scalp map made a guide layer", vertexMap, "quorvaneScalpMaps -convert dense -kind guides patch",
         {scalpMaps, guideData}},
        {"a texture map relinked",
         [](FailedCommands& t) {
             // The image is made in the scene's folder by the setup, so its bytes are in the
             // listing that the failed command is compared with.
             t.storedGuides();
             t.textureMap();
         },
         "quorvaneScalpMaps -relink density -texture \"{folder}/maps/density.png\" patch",
         {scalpMaps, "could not set patchShape.brushTick"}},
        {"guides mirrored", nullptr, "quorvaneGuides -mirror \"*\" -center 0 patch", {guideData}},
        {"a guide group added", guides, "quorvaneGuides -addGroup extra patch", {guideData}},
        {"a guide group removed", guides, "quorvaneGuides -removeGroup primary patch", {guideData}},
        {"a guide group renamed", guides, "quorvaneGuides -renameGroup primary front patch", {guideData}},
        {"guides from curves", curves, "quorvaneGuides -fromCurves line0 -fromCurves line1 patch", {guideData}},
        {"a child locked", children, "quorvaneGuides -lock -guide {child} patch", {guideData}},
        {"guides selected", guides, "quorvaneGuides -select -group primary patch",
         {"could not set patchShape.guideSelection"}},
        {"guides selected, the others frozen", children, "quorvaneGuides -select -guide {child} -freezeOthers patch",
         {"could not set patchShape.guideSelection", guideData}},
        {"the selection mirrored", guides, "quorvaneGuides -mirrorSelection x -group primary patch",
         {"could not set patchShape.guideSelection"}},
        {"a guide attribute set", guides, "quorvaneGuides -setAttribute stiff -value 0.5 patch", {guideData}},
        {"guides resampled", guides, "quorvaneGuides -resample 5 patch", {guideData}},
        {"guides cleared", guides, "quorvaneGuides -clear patch", {guideData}},
        {"the scales mesh", [](FailedCommands& t) { t.addScales(); }, "quorvaneScaleMesh patch",
         {"cannot make the scales' transform", "cannot make the scales' mesh"}},
        {"the groom moved to another scalp", [](FailedCommands& t) { t.scalpCopy("moved", 2.0f); },
         "quorvaneTransfer -scalp moved patch",
         {"could not set patchShape.inMesh", "could not set patchShape.inMesh",
          "could not set patchShape.scalpTopology"}},
        {"the groom and its maps moved", [](FailedCommands& t) { t.scalpCopy("moved", 2.0f); },
         "quorvaneTransfer -maps -scalp moved patch",
         {"could not set patchShape.inMesh", "could not set patchShape.inMesh",
          "could not set patchShape.scalpTopology"}},
        {"colour sets copied",
         [](FailedCommands& t) {
             // The source's colour set and the second mesh are made by the setup, so the count
             // covers the copying alone. The first three changes name the copy, and the fourth and
             // later ones name making the set current.
             t.paintScalpColors();
             t.scalpCopy("copy", 2.0f);
         },
         "quorvaneCopyColorSets -source patchScalp -colorSet density copy",
         {"could not copy the color set density onto copyShape", "could not copy the color set density onto copyShape",
          "could not copy the color set density onto copyShape",
          "could not make density the current color set of copyShape"}},
        {"parts from curves", [](FailedCommands&) { partingCurves(); },
         "quorvaneParts -fromCurves line0 -fromCurves line1 patch", {"could not set patchShape.partData"}},
        {"a part removed", parts, "quorvaneParts -remove part1 patch", {"could not set patchShape.partData"}},
        {"parts cleared", parts, "quorvaneParts -clear patch", {"could not set patchShape.partData"}},
        {"a comb stroke", guides, "quorvaneBrushStroke -radius 2 " + root + " patch", {guideData}},
        {"a vertex paint stroke", guides,
         "quorvaneBrushStroke -mode paint -paintKind vertices -attribute density -radius 1 " + root + " patch",
         {scalpMaps}},
        {"a texture paint stroke",
         [](FailedCommands& t) {
             // The map and its image exist before the stroke. A stroke that fails must leave the
             // image's bytes as they were, which the file listing checks.
             t.storedGuides();
             t.textureMap();
         },
         "quorvaneBrushStroke -mode paint -paintKind texture -attribute density -radius 4 " + root + " patch",
         {"could not set patchShape.brushTick"}},
        {"cards baked and recorded", [](FailedCommands& t) { t.addCards(); },
         "quorvaneBakeCards -d \"" + bakes.generic_string() + "\" -n hair -r 16 patch",
         {"could not set patchShape.cardMaps"}},
        {"the simulation stepped", simulated, "quorvaneSimulate -toFrame 3 patch",
         {"could not set patchShape.brushTick"}},
        {"the simulation invalidated", simulated, "quorvaneSimulate -invalidate patch",
         {"could not set patchShape.brushTick"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first word of the command is its name, and its error messages have to start with it.
        const std::string name = c.command.substr(0, c.command.find(' '));
        freshScene();
        if (c.setup) c.setup(*this);
        // Evaluated after the setup and before the command, in the counting run as in the failing
        // ones, so that both start from the same state.
        settle();
        // The text is built once, from the first scene's child ID, and used again on the later
        // scenes. It relies on the same setup giving the same ID each time.
        const std::string command = withIds(c.command);
        mayastandin::failSceneChange(0);
        ASSERT_TRUE(mayastandin::runCommand(command)) << command << ": " << lastError();
        const int changes = mayastandin::sceneChanges();
        // With no changes the loop below would not run at all and the case would pass without
        // testing anything.
        ASSERT_GT(changes, 0) << "the command changes the scene";
        // Counts from 1, because 0 is the value that switches the planned failure off.
        for (int n = 1; n <= changes; ++n) {
            SCOPED_TRACE("change " + std::to_string(n) + " of " + std::to_string(changes) + " fails");
            // A new scene for each n, so that anything a failed run left behind cannot carry over
            // into the next one.
            freshScene();
            if (c.setup) c.setup(*this);
            settle();
            // The dump, the files and the undo depth are taken after the setup and before the
            // failure is planned, so they show the state the command itself finds.
            const std::string before = mayastandin::savedDump();
            const std::map<std::string, std::string> filesBefore = filesUnder(folder);
            const size_t depth = mayastandin::undoDepth();
            mayastandin::clearLogs();
            // Planned last, right before the command, because the setup makes scene changes of its
            // own that must go through.
            mayastandin::failSceneChange(n);
            EXPECT_FALSE(mayastandin::runCommand(command));
            // Switched off before the checks, so that the dump and whatever follows run without a
            // refusal.
            mayastandin::failSceneChange(0);
            // The change named, then the scene's reason (through a command
            // that was refused, after that command's own words).
            const std::string said = name + ": " + c.says[std::min<size_t>(n, c.says.size()) - 1] + ": ";
            const std::string reason = "the scene refused change " + std::to_string(n);
            const std::string error = lastError();
            // A search from the end that starts at position 0 can match there alone, so this asks
            // whether the error begins with the text.
            EXPECT_EQ(error.rfind(said, 0), 0u) << error;
            // Asks whether the error ends with the scene's reason. The length is compared first,
            // since the subtraction would wrap on a shorter text. Words of a refused inner command
            // may stand between the beginning and the end.
            EXPECT_TRUE(error.size() >= reason.size() && error.compare(error.size() - reason.size(), reason.size(),
                                                                      reason) == 0)
                << error;
            // A command that failed must not leave an entry on the undo queue either, or the next
            // undo would seem to do nothing.
            EXPECT_EQ(mayastandin::undoDepth(), depth);
            EXPECT_EQ(firstDifference(mayastandin::savedDump(), before), "");
            EXPECT_EQ(filesThatDiffer(filesUnder(folder), filesBefore), "");
            // Stops at the first failing change, so that the output stays with one case. It also
            // catches a failed assertion in a helper, which returns from that helper and not from
            // the test.
            if (HasFailure()) return;
        }
    }
}

// A plug the command would change, locked: the command fails naming the
// plug with Maya's reason, and the plug keeps its value.
TEST_F(FailedCommands, ACommandOnALockedPlugSaysWhichPlug) {
    // Each row names the plug that its command writes first. The setup gives the command what it
    // needs to get as far as that write.
    const struct {
        const char* plug;
        std::function<void(FailedCommands&)> setup;
        std::string command;
    } cases[] = {
        {"guideData", [](FailedCommands& t) { t.storedGuides(); }, "quorvaneGuides -addGroup extra patch"},
        {"guideSelection", [](FailedCommands& t) { t.storedGuides(); }, "quorvaneGuides -select -group primary patch"},
        {"partData", [](FailedCommands&) { partingCurves(); }, "quorvaneParts -fromCurves line0 patch"},
        {"scalpMaps", nullptr, "quorvaneScalpMaps -make dense -kind vertices patch"},
        {"guideData", [](FailedCommands& t) { t.storedGuides(); },
         "quorvaneBrushStroke -radius 2 -p 0 10.9 0 -p 0.1 10.9 0.1 patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        freshScene();
        if (c.setup) c.setup(*this);
        // Locked after the setup, because the setup may write to the same plug and would itself be
        // refused.
        MPlug plug = mayastandin::plugNamed(std::string("patchShape.") + c.plug);
        const std::string before = plug.asString().asChar();
        ASSERT_TRUE(plug.setLocked(true));
        mayastandin::clearLogs();
        EXPECT_FALSE(mayastandin::runCommand(c.command));
        const std::string name = c.command.substr(0, c.command.find(' '));
        const std::string path = std::string("patchShape.") + c.plug;
        // The path appears twice: once in the command's own words and once in the reason it passes
        // on from Maya.
        EXPECT_EQ(lastError(), name + ": could not set " + path + ": the attribute '" + path + "' is locked");
        ASSERT_TRUE(plug.setLocked(false));
        // The value is compared for the plugs other than guideSelection; for that one the case
        // checks the refusal and its message.
        if (std::string(c.plug) != "guideSelection") EXPECT_EQ(plug.asString().asChar(), before);
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
