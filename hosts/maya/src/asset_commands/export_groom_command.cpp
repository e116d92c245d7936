#include "export_groom_command.h"
#include <quorvane/foundation/file_replace.h>

#include "command_frame.h"
#include "export_frames.h"
#include "groom_file_paths.h"
#include "groom_lookup.h"
#include "input_loops.h"
#include "node_inputs.h"
#include "node_plugs.h"
#include "scene_folders.h"
#include "scene_scales.h"

#include <maya/MArgDatabase.h>
#include <maya/MFileIO.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>

#include <quorvane/graph/file_rebase.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/scalp/transfer_markers.h>

#include <filesystem>

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

std::string flagText(const MArgDatabase& args, const char* flag) { return flagString(args, flag, MString()).asChar(); }

// A stored image path: variables stay as written, anything else is found
// for the node and made relative to the groom file.
std::string storedFromNode(const MObject& node, const std::string& path, const std::string& folder) {
    if (path.find_first_of("$%") != std::string::npos) return path;
    return pathFromGroomFolder(resolveNodePath(node, path), folder);
}

// The graph's relative file params, found for the node through the scene's
// folders, are read by the file from its own folder first: each one the file
// would find another file by is written as it is found for the node.
void rebaseGraphFiles(const MObject& node, const std::string& folder, GroomFile& file) {
    const SharedResolver resolver = nodeResolver(node);
    const PathRebase move(resolver ? *resolver : PathResolver(), groomFileFolders(folder, file.searchPaths));
    file.data.graphJson = rebasedGraphFiles(file.data.graphJson, move);
}

void addPrototypes(const MString& command, GroomFile& file) {
    for (const std::string& name : graphMeshPrototypes(file.data.graphJson)) {
        InstancePrototype prototype = readPrototypeMesh(name);
        if (prototype.usable) {
            file.prototypes[name] = std::move(prototype);
            continue;
        }
        MGlobal::displayWarning(command + ": no mesh named " + name.c_str() +
                                " for the Instance node; the groom file does not hold it");
    }
}

void addTransferMarkers(const MFnDependencyNode& node, GroomFile& file) {
    try {
        file.transferMarkers = transferMarkersFromJson(plugText(node, "transferMarkers"));
    } catch (const std::exception& e) {
        MGlobal::displayWarning(MString("Quorvane: ") + e.what() + " (the groom file holds no transfer markers)");
    }
}

void addSimCaches(const MObject& node, const std::string& folder, GroomFile& file) {
    try {
        for (auto& [name, cache] : readSimCaches(plugText(MFnDependencyNode(node), "simCaches"), "")) {
            cache.file = storedFromNode(node, cache.file, folder);
            file.simCaches[name] = cache;
        }
    } catch (const std::exception& e) {
        file.simCaches.clear();
        MGlobal::displayWarning(MString("Quorvane: ") + e.what() + " (the groom file names no simulation bakes)");
    }
}

MStatus runExportGroom(const MArgList& argList) {
    const MString command = ExportGroomCmd::commandName;
    MStatus status;
    MArgDatabase args(exportGroomSyntax(), argList, &status);
    if (!status) return status;
    if (!args.isFlagSet("-file")) return reportCommandError(command, "-file is required");
    const MString fileText = flagString(args, "-file", MString());
    if (fileText.length() == 0) return reportCommandError(command, "-file needs a file name");
    // A folder at the target is refused before the groom's inputs are read.
    try {
        requireTargetPath(std::filesystem::u8path(fileText.asChar()));
    } catch (const std::runtime_error& error) {
        return reportCommandError(command, error.what());
    }
    // The caches' paths and objects are stored in the groom file's JSON.
    if (const char* flag = flagNotUtf8(args, {{"-scalpCache"}, {"-scalpObject"}, {"-guideCache"}, {"-guideObject"}}))
        return reportCommandError(command, notUtf8Text(flag).c_str());
    MDagPath shape;
    if (!resolveGroomShape(status, command, args, shape)) return status;
    const MObject node = shape.node();

    GroomFile file;
    // A groom fed by its own output is refused by the loop's name before its inputs are read.
    const std::string loop = inputLoopOf(node);
    if (!loop.empty()) return reportCommandError(command, loop.c_str());
    file.data = readNodeInputs(node, nullptr, nullptr);
    if (!file.data.scalp) return reportCommandError(command, noScalpText(shape).c_str());
    file.scalpCache = {flagText(args, "-scalpCache"), flagText(args, "-scalpObject")};
    file.guideCache = {flagText(args, "-guideCache"), flagText(args, "-guideObject")};
    file.framesPerSecond = exportFramesPerSecond();
    file.upAxis = MGlobal::isZAxisUp() ? "Z" : "Y";
    refreshSceneFolders();
    file.searchPaths = nodeSearchFolders(node);
    file.source = std::string(MFileIO::currentFile().asChar()) + " " + shape.fullPathName().asChar();

    const std::string target = fs::absolute(fs::u8path(fileText.asChar())).u8string();
    const std::string folder = fs::u8path(target).parent_path().u8string();
    for (auto& [name, map] : file.data.maps)
        if (map.kind == "texture" && !map.path.empty()) map.path = storedFromNode(node, map.path, folder);
    rebaseGraphFiles(node, folder, file);
    file.cardBake = cardBakeForGroomFile(command, node, target);
    addPrototypes(command, file);
    addTransferMarkers(MFnDependencyNode(node), file);
    addSimCaches(node, folder, file);

    try {
        // A groom the engine cannot build must not reach a file the renderers open.
        { GroomSession check(file.data); }
        sayingWhatRanOut("write '" + target + "'", [&] { writeGroomFile(target, file); });
    } catch (const std::exception& e) {
        return reportCommandError(command, e.what());
    }
    MGlobal::displayInfo(command + ": wrote " + fileText);
    MPxCommand::setResult(fileText);
    return MStatus::kSuccess;
}

}  // namespace

const char* const ExportGroomCmd::commandName = "quorvaneExportGroom";

void* ExportGroomCmd::creator() { return new ExportGroomCmd; }

MStatus ExportGroomCmd::doIt(const MArgList& args) {
    return runGuarded("ExportGroomCmd::doIt", [&] { return runExportGroom(args); });
}

MSyntax exportGroomSyntax() {
    MSyntax syntax;
    syntax.addFlag("-f", "-file", MSyntax::kString);
    syntax.addFlag("-sc", "-scalpCache", MSyntax::kString);
    syntax.addFlag("-so", "-scalpObject", MSyntax::kString);
    syntax.addFlag("-gc", "-guideCache", MSyntax::kString);
    syntax.addFlag("-go", "-guideObject", MSyntax::kString);
    declareGroomTarget(syntax);
    return syntax;
}

}  // namespace quorvane::maya
