#include "import_groom_command.h"

#include "command_frame.h"
#include "import_commands/groom_file_summary.h"
#include "common/map_files.h"
#include "maya_scene_files.h"
#include "import_commands/scalp_match.h"
#include "scalp_reading.h"
#include "scene_file_io.h"
#include "scene_folders.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>

#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/graph/file_rebase.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/groom/sim_caches_text.h>
#include <quorvane/scalp/transfer_markers.h>
#include <quorvane/groom/up_axis.h>
#include <quorvane/foundation/white_space.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

const char* const fileFlag = "-f";
const char* const infoFlag = "-i";
const char* const checkScalpFlag = "-cs";
const char* const makeScalpFlag = "-ms";
const char* const nameFlag = "-n";
const char* const restFlag = "-r";
const char* const cachesFlag = "-cch";

MStatus refuse(const std::string& message) {
    return reportCommandError(ImportGroomCmd::commandName, MString(message.c_str()));
}

void warn(const std::string& message) { MGlobal::displayWarning(MString(message.c_str())); }

std::string notTheScalpMessage(const std::string& node, const std::string& file, const std::string& finding) {
    return node + "'s scalp" + " is not the scalp of " + file + ": " + finding +
           ". Import onto the mesh the groom was made on, or import with no mesh selected (the file's scalp is "
           "made) and move the groom with Quorvane > Utilities > Transfer Groom to Scalp.";
}

std::string stemOf(const std::string& path) { return fs::u8path(path).stem().u8string(); }

// The attribute writes of an import, queued on the modifier by long name.
class AttributeQueue {
public:
    AttributeQueue(MDGModifier& modifier, const MObject& node) : modifier_(modifier), node_(node) {}
    MPlug plug(const char* name) const {
        MStatus status;
        MPlug found = node_.findPlug(name, false, &status);
        if (!status) throw std::runtime_error(std::string("the groom node has no attribute ") + name);
        return found;
    }
    void text(const char* name, const std::string& value) {
        check(modifier_.newPlugValueString(plug(name), MString(value.c_str())), name);
    }
    void boolean(const char* name, bool value) { check(modifier_.newPlugValueBool(plug(name), value), name); }
    void shortNumber(const char* name, short value) { check(modifier_.newPlugValueShort(plug(name), value), name); }
    void number(const char* name, double value) { check(modifier_.newPlugValueDouble(plug(name), value), name); }
    void integer(const char* name, int value) { check(modifier_.newPlugValueInt(plug(name), value), name); }

private:
    static void check(const MStatus& status, const char* name) {
        if (!status) throw std::runtime_error(std::string("cannot queue the write of ") + name);
    }
    MDGModifier& modifier_;
    MFnDependencyNode node_;
};

// Curves connected as guides are the node's plain guides already.
unsigned connectedGuideCurves(const MObject& node) {
    MStatus status;
    const MPlug curves = MFnDependencyNode(node).findPlug("guideCurves", false, &status);
    return status ? curves.numConnectedElements() : 0u;
}

// The node reads plain guides only from its connected curves: the file's
// plain guides reach it only as the hierarchy guideDataForNode makes of them
// when the file has none of its own. Any other import cannot bring them and
// says so, with how many: the node's curves stand for them, or, with no
// curves, they are left out (the file's hierarchy is kept as stored).
std::string keptCurvesWarning(const GroomData& data, unsigned curves) {
    if (!data.guides || data.guides->guides.empty()) return {};
    const std::string guides = std::to_string(data.guides->guides.size());
    if (curves > 0)
        return std::string(ImportGroomCmd::commandName) + ": the node's " + std::to_string(curves) +
               " connected guide curves stand for the file's " + guides + " guides";
    if (isBlankText(data.hierarchyJson)) return {};
    return std::string(ImportGroomCmd::commandName) + ": the file's " + guides +
           " plain guides beside its guide hierarchy are left out: the node reads plain guides only from curves "
           "connected to guideCurves";
}

// The folders above the destinations that are not there yet, deepest first,
// so that a failed run can take away what it made.
std::vector<fs::path> missingFolders(const std::vector<PendingWrite>& writes) {
    std::vector<fs::path> folders;
    for (const PendingWrite& write : writes) {
        std::error_code error;
        for (fs::path folder = fs::u8path(write.path).parent_path(); !folder.empty() && !fs::exists(folder, error);
             folder = folder.parent_path()) {
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
            if (folder == folder.parent_path()) break;
        }
    }
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    return folders;
}

// Whether the path is still the regular file the import wrote, byte for
// byte: anything else there (repainted, replaced) is the user's work since.
bool stillHolds(const fs::path& path, const std::string& bytes) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)) || error) return false;
    if (fs::file_size(path, error) != bytes.size() || error) return false;
    return readFileBytes(path.u8string()) == bytes;
}

void removeEmptyFolders(const std::vector<fs::path>& folders) {
    for (const fs::path& folder : folders) {
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(folder, error)) && fs::is_empty(folder, error) && !error)
            fs::remove(folder, error);
    }
}

}  // namespace

MSyntax importSyntax() {
    MSyntax syntax;
    syntax.addFlag(fileFlag, "-file", MSyntax::kString);
    syntax.addFlag(infoFlag, "-info");
    syntax.addFlag(checkScalpFlag, "-checkScalp", MSyntax::kString);
    syntax.addFlag(makeScalpFlag, "-makeScalp");
    syntax.addFlag(nameFlag, "-name", MSyntax::kString);
    syntax.addFlag(restFlag, "-rest");
    syntax.addFlag(cachesFlag, "-caches", MSyntax::kBoolean);
    syntax.setObjectType(MSyntax::kSelectionList, 0, 1);
    syntax.useSelectionAsDefault(false);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

GroomFile readGroomForImport(const std::string& path, std::string& storedUpAxis) {
    GroomFile file = readGroomFile(path);
    if (file.units != "cm")
        throw GroomFileError(path + ": its units are " + file.units +
                             "; Quorvane imports grooms in centimeters (Maya's own unit)");
    storedUpAxis = file.upAxis;
    convertUpAxis(file, MGlobal::isZAxisUp() ? "Z" : "Y");
    if (file.cardBake.prefix.empty()) {
        const std::string beside = groomFileCardBakePath(path);
        if (cardBakeExists(beside)) file.cardBake.prefix = beside;
    }
    return file;
}

std::string correctiveDataForNode(const std::string& text) {
    if (text.empty()) return text;
    Correctives correctives = Correctives::fromJson(text);
    bool dropped = false;
    for (CorrectiveLayer& layer : correctives.layers) {
        if (layer.slot >= 0 && !layer.weightCurve.empty()) {
            layer.weightCurve.clear();
            dropped = true;
        }
    }
    return dropped ? correctives.toJson() : text;
}

std::string guideDataForNode(const GroomData& data, bool nodeHasGuideCurves) {
    if (!isBlankText(data.hierarchyJson) || nodeHasGuideCurves || !data.guides || data.guides->guides.empty())
        return data.hierarchyJson;
    // The node reads plain guides only from connected curves, which it
    // resamples; one root group keeps the file's guides point for point, and
    // a guide the file has without a tube or a root stays without them, so
    // that the node evaluates them as the file's plain guides evaluate (no
    // tube to fill, no scalp normal at the root to follow).
    GuideHierarchy hierarchy;
    const std::vector<uint64_t> added =
        hierarchy.addGuides(hierarchy.addGroup("primary", 0), *data.guides, TubeProfile());
    std::size_t next = 0;
    for (const Guide& source : data.guides->guides) {
        if (source.points.size() < 2) continue;  // addGuides leaves these out
        if (next == added.size()) break;
        HierarchyGuide& taken = hierarchy.guides[hierarchy.index.at(added[next++])];
        taken.tubeless = !source.hasTube;
        taken.unrooted = source.root.face < 0;
    }
    hierarchy.markChanged();
    return hierarchy.toJson();
}

MStatus ImportGroomCmd::doIt(const MArgList& args) {
    return runGuarded("ImportGroomCmd::doIt", [&] { return run(args); });
}

MStatus ImportGroomCmd::run(const MArgList& argList) {
    MStatus status;
    MArgDatabase args(syntax(), argList, &status);
    if (!status) return status;
    if (!args.isFlagSet(fileFlag)) return refuse("-file is required");
    const std::string given = flagString(args, fileFlag, "").asChar();
    // No file to make absolute: said in the command's words, not the
    // library's.
    if (given.empty()) return refuse("-file needs a file name");
    // Named from the working folder ("./hero.groom"): the groom's folder is
    // named plainly, as the engine names the folder of such a name, and a
    // ".." after a link names the file that opening the name reaches.
    std::error_code absoluteError;
    const fs::path absolute = absolutePlainPath(fs::u8path(given), absoluteError);
    if (absoluteError) return refuse("-file '" + given + "' is relative and the working folder cannot be found");
    const std::string path = genericPathText(absolute.u8string());
    const bool info = args.isFlagSet(infoFlag), check = args.isFlagSet(checkScalpFlag),
               make = args.isFlagSet(makeScalpFlag);
    if (int(info) + int(check) + int(make) >= 2) return refuse("give one of -info, -checkScalp and -makeScalp");

    GroomFile file;
    std::string storedUpAxis;
    try {
        file = readGroomForImport(path, storedUpAxis);
    } catch (const std::exception& error) {
        return refuse(error.what());
    }

    if (info) {
        setResult(MString(groomFileSummary(file, storedUpAxis, file.upAxis).c_str()));
        return MStatus::kSuccess;
    }
    if (check) {
        const std::string name = flagString(args, checkScalpFlag, "").asChar();
        const auto mesh = scalpFromMeshName(name);
        if (!mesh) return refuse(name + " is not a mesh");
        setResult(MString(scalpMismatch(mesh, file.data.scalp).c_str()));
        return MStatus::kSuccess;
    }
    if (make) {
        const auto& scalp = file.data.scalp;
        if (!scalp || scalp->triangles.empty()) return refuse(path + " holds no scalp");
        const bool rest = args.isFlagSet(restFlag);
        if (rest) {
            if (!scalp->hasRest()) return refuse(path + "'s scalp has no rest pose");
            scalpToMake.scalp = std::make_shared<ScalpMesh>(scalp->withPoints(scalp->restPoints));
        } else {
            scalpToMake.scalp = scalp;
        }
        scalpToMake.colorSets = importColorSets(file);
        scalpToMake.name = args.isFlagSet(nameFlag) ? flagString(args, nameFlag, "")
                                                    : MString((stemOf(path) + (rest ? "ScalpRest" : "Scalp")).c_str());
        undoable = makingScalp = true;
        return redoIt();
    }
    return import(args, file, path);
}

namespace {

// The graph's relative file texts were found from the groom's folder and its
// search paths; the node looks in the scene's folders. A text the node would
// find another file by (or none) is written so that it names the file the
// groom read; one the node finds the same file by stays as written.
std::string graphForNode(const MObject& node, const GroomFile& file) {
    const PathRebase move(searchPathResolver(groomFileFolders(file)), nodeSearchFolders(node));
    return rebasedGraphFiles(file.data.graphJson, move);
}

}  // namespace

MStatus ImportGroomCmd::import(const MArgDatabase& args, GroomFile& file, const std::string& path) {
    MSelectionList objects;
    MDagPath groom;
    if (!args.getObjects(objects) || objects.length() == 0 || !objects.getDagPath(0, groom))
        return refuse("name the quorvaneShape to read the file into");
    groom.extendToShape();
    const std::string partial = groom.partialPathName().asChar();
    const MObject node = groom.node();
    if (MFnDependencyNode(node).typeName() != "quorvaneShape") return refuse(partial + " is not a quorvaneShape");
    const auto nodeScalp = readScalp(node, nullptr);
    if (!nodeScalp) return refuse(partial + " has no scalp mesh connected");
    const std::string finding = scalpMismatch(nodeScalp, file.data.scalp);
    if (!finding.empty()) return refuse(notTheScalpMessage(partial, path, finding));
    refreshSceneFolders();
    const MayaSceneFiles files(groom);
    bool caches = true;
    if (args.isFlagSet(cachesFlag)) args.getFlagArgument(cachesFlag, 0, caches);

    const unsigned guideCurves = connectedGuideCurves(node);
    ImportCopyPlan plan;
    try {
        planMapCopies(files, file, plan);
        planCardBakeCopy(files, file, plan);
        AttributeQueue queue(modifier, node);
        queue.text("graph", file.data.graphJson.empty() ? std::string("{}") : graphForNode(node, file));
        queue.text("guideData", guideDataForNode(file.data, guideCurves > 0));
        queue.text("partData", file.data.partsJson);
        queue.text("flowData", file.data.flowJson);
        queue.text("correctiveData", correctiveDataForNode(file.data.correctivesJson));
        queue.text("sculptData", file.data.sculptsJson);
        queue.text("scalpMaps", scalpMapsOf(file.data).toJson());
        if (!plan.bake.empty()) queue.text("cardMaps", plan.cardMaps);
        queue.boolean("followScalp", file.data.followScalp);
        queue.shortNumber("scaleSource", static_cast<short>(file.data.scaleSource));
        queue.number("scaleTransformReference", file.data.scaleTransformReference);
        queue.number("scaleReference", file.data.scaleReference);
        queue.text("transferMarkers",
                   file.transferMarkers.empty() ? std::string() : transferMarkersToJson(file.transferMarkers));
        queue.text("scalpTopology", file.data.scalpFingerprint ? hexKey(file.data.scalpFingerprint) : std::string());
        if (caches && !file.guideCache.file.empty()) {
            // A string attribute holds its text only up to a NUL: the node
            // would read the file the text before the NUL names.
            refuseNulInPath<std::runtime_error>(file.guideCache.file);
            queue.text("guideCache", storedScenePath(genericPathText(file.guideCache.file)));
            queue.text("guideCacheObject", file.guideCache.object);
        }
        if (caches && !file.simCaches.empty()) {
            auto bakes = file.simCaches;
            for (auto& [name, bake] : bakes) bake.file = storedScenePath(genericPathText(bake.file));
            queue.text("simCaches", simCachesToJson(bakes));
        }
        queue.text("groomFile", storedScenePath(path));
        queue.integer("brushTick", queue.plug("brushTick").asInt() + 1);
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
    const std::string keptCurves = keptCurvesWarning(file.data, guideCurves);
    if (!keptCurves.empty()) warn(keptCurves);
    for (const std::string& warning : plan.warnings) warn(warning);
    pendingWrites = std::move(plan.pendingWrites);

    const nlohmann::json result = {{"bake", plan.bake}, {"copied", plan.copied}, {"missing", plan.missing}};
    setResult(MString(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()));
    undoable = true;
    const MStatus done = redoIt();
    // A run that did not land leaves nothing on the undo queue.
    if (!done) undoable = false;
    return done;
}

void ImportGroomCmd::writeCopies() {
    // Every folder a run of this import made, so that undo after a redo still
    // takes away the ones the first run made.
    for (const fs::path& folder : missingFolders(pendingWrites))
        if (std::find(madeFolders.begin(), madeFolders.end(), folder) == madeFolders.end())
            madeFolders.push_back(folder);
    std::sort(madeFolders.begin(), madeFolders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
    const std::vector<std::string> kept = std::move(keptCopies);
    keptCopies.clear();
    unwritten.clear();
    std::vector<std::size_t> sets;
    for (const PendingWrite& write : pendingWrites)
        if (std::find(sets.begin(), sets.end(), write.set) == sets.end()) sets.push_back(write.set);
    for (const std::size_t set : sets) {
        std::vector<std::string> paths, contents;
        std::string taken;
        for (const PendingWrite& write : pendingWrites) {
            if (write.set != set) continue;
            // A copy undo kept holds the user's work since: redo leaves it be.
            std::error_code error;
            const fs::file_status there = fs::symlink_status(fs::u8path(write.path), error);
            if (std::find(kept.begin(), kept.end(), write.path) != kept.end() && fs::exists(there)) continue;
            // Since the undo took its copy away, a file at the name is the
            // user's: never replaced (a link there is replaced itself, never
            // followed).
            if (undone && fs::is_regular_file(there) && taken.empty()) taken = write.path;
            paths.push_back(write.path);
            contents.push_back(write.bytes);
        }
        // One set: a card bake's maps with another's atlas would read as
        // neither. What is at a name the set could not take stays.
        if (!taken.empty()) {
            warn(std::string(commandName) + ": can't write " + taken + ": something else is there now");
        } else if (paths.empty() || writeFileSetBytes(paths, contents, commandName)) {
            continue;
        }
        unwritten.insert(unwritten.end(), paths.begin(), paths.end());
    }
}

void ImportGroomCmd::removeCopies() {
    keptCopies.clear();
    for (const PendingWrite& write : pendingWrites) {
        // What stands where the last redo wrote nothing was never this import's.
        if (std::find(unwritten.begin(), unwritten.end(), write.path) != unwritten.end()) continue;
        const fs::path path = fs::u8path(write.path);
        std::error_code error;
        if (stillHolds(path, write.bytes)) {
            fs::remove(path, error);
        } else if (fs::exists(fs::symlink_status(path, error))) {
            warn(std::string(commandName) + ": " + write.path + " has changed since the import; undo keeps it");
            keptCopies.push_back(write.path);
        }
    }
    removeEmptyFolders(madeFolders);
}

MStatus ImportGroomCmd::redoIt() {
    return runGuarded("ImportGroomCmd::redoIt", [&]() -> MStatus {
        if (makingScalp) {
            // The nodes are made once; a redo after an undo runs the same
            // modifier again, so the same nodes come back under their names.
            const bool again = scalpMade;
            scalpMade = true;
            const MStatus made = again ? dagModifier.doIt() : makeScalpMesh(scalpToMake, dagModifier, madeTransform);
            if (!made || !madeTransform.isValid()) {
                // What it made so far goes: a failed import leaves the scene as it was.
                dagModifier.undoIt();
                return refuse(std::string("could not make the scalp mesh: ") + made.errorString().asChar());
            }
            MDagPath path;
            MDagPath::getAPathTo(madeTransform.object(), path);
            clearResult();
            setResult(path.fullPathName());
            return MStatus::kSuccess;
        }
        countMapFileWrite();
        writeCopies();
        const MStatus done = doAllOrNothing(modifier);
        if (!done) {
            // Nothing of the node changed: the copies it wrote for it go too.
            removeCopies();
            return refuse(std::string("could not change the groom node: ") + done.errorString().asChar());
        }
        return done;
    });
}

MStatus ImportGroomCmd::undoIt() {
    return runGuarded("ImportGroomCmd::undoIt", [&]() -> MStatus {
        if (makingScalp) return dagModifier.undoIt();
        const MStatus status = modifier.undoIt();
        countMapFileWrite();
        removeCopies();
        undone = true;
        return status;
    });
}

}  // namespace quorvane::maya
