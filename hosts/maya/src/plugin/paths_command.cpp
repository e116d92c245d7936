#include "command_frame.h"
#include "scene_data_folders.h"
#include "scene_folders.h"
#include "utility_commands.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

namespace quorvane::maya {

namespace {

const char* const commandName = "quorvanePaths";
const char* const resolveFlag = "-r";
const char* const nodeFlag = "-nd";
const char* const assetNameFlag = "-an";
const char* const assetFolderFlag = "-af";

MStatus answerPaths(const MSyntax& syntax, const MArgList& argList) {
    MStatus status;
    const MArgDatabase args(syntax, argList, &status);
    if (!status) return status;
    refreshSceneFolders();

    const bool byNode = args.isFlagSet(nodeFlag) || args.isFlagSet(assetNameFlag);
    MObject node;
    MDagPath path;
    if (byNode) {
        const MString name =
            args.isFlagSet(assetNameFlag) ? flagString(args, assetNameFlag, "") : flagString(args, nodeFlag, "");
        MSelectionList list;
        if (!list.add(name) || !list.getDependNode(0, node))
            return reportCommandError(commandName, MString("no node ") + name);
        list.getDagPath(0, path);  // a DG node leaves the path invalid
    }

    if (args.isFlagSet(assetNameFlag)) {
        if (!path.isValid()) return reportCommandError(commandName, "-assetName takes a DAG node");
        MPxCommand::setResult(MString(mapOwnerName(path).c_str()));
    } else if (args.isFlagSet(assetFolderFlag)) {
        MPxCommand::setResult(MString(paintedMapsFolder(flagString(args, assetFolderFlag, "").asChar()).c_str()));
    } else if (args.isFlagSet(resolveFlag)) {
        const std::string text = flagString(args, resolveFlag, "").asChar();
        const std::string resolved = byNode ? resolveNodePath(node, text) : resolveDefaultPath(text);
        MPxCommand::setResult(MString(resolved.c_str()));
    } else {
        MStringArray folders;
        for (const std::string& folder : sceneFolders()) folders.append(MString(folder.c_str()));
        MPxCommand::setResult(folders);
    }
    return MStatus(MStatus::kSuccess);
}

}  // namespace

MSyntax PathsCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag(resolveFlag, "-resolve", MSyntax::kString);
    syntax.addFlag(nodeFlag, "-node", MSyntax::kString);
    syntax.addFlag(assetNameFlag, "-assetName", MSyntax::kString);
    syntax.addFlag(assetFolderFlag, "-assetFolder", MSyntax::kString);
    return syntax;
}

MStatus PathsCmd::doIt(const MArgList& args) {
    return runGuarded("PathsCmd::doIt", [&] { return answerPaths(syntax(), args); });
}

}  // namespace quorvane::maya
