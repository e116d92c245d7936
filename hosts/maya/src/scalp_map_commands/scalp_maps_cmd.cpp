/*
 * Parses one action of the scalp-maps command, carries it out on one groom and makes it undoable.
 * Queries answer from the shape and stop there. Other actions work on an Edit, which holds parsed
 * copies of the catalogue and the guide hierarchy; the action changes these and may write image
 * files, then commit stores the changed texts on the node as one set of changes. The members
 * rewritten, created, moved and pendingDelete record what happened to files, and undoIt and redoIt
 * replay them around the node's changes.
 */
#include "scalp_maps_cmd.h"

#include "command_frame.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "guide_reading.h"
#include "map_file_ops.h"
#include "common/map_files.h"
#include "node_settings.h"
#include "scene_file_io.h"
#include "scene_folders.h"

#include <maya/MArgList.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MStringArray.h>

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/texture_paint_memory.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace quorvane::maya {

namespace {

const char* const listFlag = "-ls";
const char* const kindOfFlag = "-ko";
const char* const makeFlag = "-mk";
const char* const kindFlag = "-k";
const char* const valueFlag = "-v";
const char* const resolutionFlag = "-res";
const char* const textureFlag = "-tx";
const char* const removeFlag = "-rm";
const char* const renameFlag = "-rn";
const char* const fillFlag = "-f";
const char* const convertFlag = "-cv";
const char* const valuesFlag = "-val";
const char* const colorFlag = "-clr";
const char* const fillColorFlag = "-fc";
const char* const fillChannelsFlag = "-fch";
const char* const paintModeFlag = "-pmd";
const char* const channelsOfFlag = "-cho";
const char* const setChannelsFlag = "-sch";
const char* const relinkFlag = "-rl";
const char* const copyFromFlag = "-cf";
const char* const deleteFileFlag = "-df";

// run demands exactly one of these. A new action flag has to be added here, or giving it alone is
// refused; flags that merely modify an action, such as -kind or -value, stay out.
const char* const actionFlags[] = {listFlag,    kindOfFlag, makeFlag,       removeFlag,      renameFlag, fillFlag,
                                   convertFlag, valuesFlag, channelsOfFlag, setChannelsFlag, relinkFlag};

MStatus refuse(const std::string& message) { return refuseScalpMaps(message); }

// The index picks one argument of a flag that takes several: for -rename, 0 is the old name and 1
// the new one.
std::string flagText(const MArgDatabase& args, const char* flag, unsigned int index = 0) {
    MString value;
    args.getFlagArgument(flag, index, value);
    return value.asChar();
}

// 1.7 becomes 1 and -3 becomes 0. NaN compares false with both limits and comes back as NaN, so
// callers test for finite numbers first.
float clamp01(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

}  // namespace

MStatus refuseScalpMaps(const std::string& message) {
    return reportCommandError(ScalpMapsCmd::commandName, MString(message.c_str()));
}

// Reckoned for a square image: a side of 1024 means 1024 x 1024 pixels.
std::string textureMapRefusal(int32_t side, int32_t channels) {
    return memoryRefusal("-resolution " + std::to_string(side), texturePaintBytes(side, side, channels));
}

ScalpMap textureMapEntry(const std::string& path, int32_t channels) {
    ScalpMap entry;
    entry.kind = "texture";
    entry.texture = path;
    entry.channels = channels;
    return entry;
}

// The catalogue comes before the guide layers, so a name found in both counts as the catalogue's
// map. An empty answer means that no map has the name, and a null hierarchy is taken as having no
// layers.
std::string mapKind(const ScalpMaps& catalogue, const GuideHierarchy* hierarchy, const std::string& name) {
    const auto found = catalogue.maps.find(name);
    if (found != catalogue.maps.end()) return found->second.kind;
    if (hierarchy) {
        const std::vector<std::string> names = hierarchy->attributeNames();
        if (std::find(names.begin(), names.end(), name) != names.end()) return "guides";
    }
    return {};
}

// 0 means no such map. A stored count other than 4 reads as 1, so callers see just 0, 1 or 4; a
// guide layer is 1.
int32_t mapChannels(const ScalpMaps& catalogue, const GuideHierarchy* hierarchy, const std::string& name) {
    const auto found = catalogue.maps.find(name);
    if (found != catalogue.maps.end()) return found->second.channels == 4 ? 4 : 1;
    return mapKind(catalogue, hierarchy, name).empty() ? 0 : 1;
}

// A flat list, vertex after vertex: 3 vertices with 4 channels give 12 numbers. A gray map takes
// the first component of the colour, and a count of 0 gives an empty list.
std::vector<float> filledMapValues(size_t count, int32_t channels, const std::array<float, 4>& color) {
    std::vector<float> values;
    values.reserve(count * static_cast<size_t>(channels == 4 ? 4 : 1));
    for (size_t i = 0; i < count; ++i) {
        if (channels == 4)
            values.insert(values.end(), color.begin(), color.end());
        else
            values.push_back(color[0]);
    }
    return values;
}

MSyntax ScalpMapsCmd::newSyntax() {
    MSyntax syntax;
    declareGroomTarget(syntax);
    // No object and an empty selection is the command's own refusal, not the
    // parser's.
    syntax.setObjectType(MSyntax::kSelectionList, 0, 1);
    syntax.addFlag(listFlag, "-list");
    syntax.addFlag(kindOfFlag, "-kindOf", MSyntax::kString);
    syntax.addFlag(makeFlag, "-make", MSyntax::kString);
    syntax.addFlag(kindFlag, "-kind", MSyntax::kString);
    syntax.addFlag(valueFlag, "-value", MSyntax::kDouble);
    syntax.addFlag(resolutionFlag, "-resolution", MSyntax::kLong);
    syntax.addFlag(textureFlag, "-texture", MSyntax::kString);
    syntax.addFlag(removeFlag, "-remove", MSyntax::kString);
    syntax.addFlag(renameFlag, "-rename", MSyntax::kString, MSyntax::kString);
    syntax.addFlag(fillFlag, "-fill", MSyntax::kString);
    syntax.addFlag(convertFlag, "-convert", MSyntax::kString);
    syntax.addFlag(valuesFlag, "-values", MSyntax::kString);
    syntax.addFlag(colorFlag, "-color");
    syntax.addFlag(fillColorFlag, "-fillColor", MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble);
    syntax.addFlag(fillChannelsFlag, "-fillChannels", MSyntax::kString);
    syntax.addFlag(paintModeFlag, "-paintMode", MSyntax::kString);
    syntax.addFlag(channelsOfFlag, "-channelsOf", MSyntax::kString);
    syntax.addFlag(setChannelsFlag, "-setChannels", MSyntax::kString, MSyntax::kLong);
    syntax.addFlag(relinkFlag, "-relink", MSyntax::kString);
    syntax.addFlag(copyFromFlag, "-copyFrom", MSyntax::kString);
    syntax.addFlag(deleteFileFlag, "-deleteFile");
    return syntax;
}

// The helpers and parsers report trouble by throwing; catching it here turns the message into an
// ordinary refusal of the command.
MStatus ScalpMapsCmd::doIt(const MArgList& args) {
    return runGuarded("ScalpMapsCmd::doIt", [&] {
        try {
            return run(args);
        } catch (const std::exception& error) {
            return refuse(error.what());
        }
    });
}

// Checks come first, then the groom's state is loaded into an Edit, one action runs on it, and
// commit stores the result. Actions must leave the node alone and mark what they changed in the
// Edit, since commit looks at those marks.
MStatus ScalpMapsCmd::run(const MArgList& argList) {
    MStatus status;
    MArgDatabase args(syntax(), argList, &status);
    if (!status) return status;
    MDagPath path;
    if (!resolveGroomShape(status, commandName, args, path)) return status;
    GroomShape* shape = loadedGroomShape(status, commandName, path);
    if (!shape) return status;
    int actions = 0;
    for (const char* flag : actionFlags) actions += args.isFlagSet(flag) ? 1 : 0;
    if (actions != 1) return refuse("give exactly one action flag");
    // Map names and texture paths are stored in scalpMaps' JSON.
    if (const char* flag = flagNotUtf8(args, {{"-kindOf"}, {"-make"}, {"-kind"}, {"-texture"}, {"-remove"},
                                              {"-rename", 2}, {"-fill"}, {"-convert"}, {"-values"},
                                              {"-fillChannels"}, {"-paintMode"}, {"-channelsOf"}, {"-setChannels"},
                                              {"-relink"}, {"-copyFrom"}}))
        return refuse(notUtf8Text(flag));
    // Queries leave before an Edit is built, so they neither count as a file write nor reach
    // commit.
    if (args.isFlagSet(listFlag) || args.isFlagSet(kindOfFlag) || args.isFlagSet(channelsOfFlag))
        return query(args, *shape);

    Edit edit;
    edit.path = path;
    edit.node = path.node();
    const MPlug mapsPlug = MFnDependencyNode(edit.node).findPlug("scalpMaps", true);
    const MPlug guidePlug = MFnDependencyNode(edit.node).findPlug("guideData", true);
    edit.catalogue = parseScalpMaps(mapsPlug.asString().asChar());
    edit.cage = shape->frameCageScalp();
    refreshSceneFolders();
    std::string note;
    edit.hierarchy = buildHierarchy(guidePlug.asString().asChar(), edit.cage, &note, readGroomScale(edit.node));
    // The hierarchy is required for the actions below, even those on vertex maps, because mapKind
    // and mapChannels look a name up in both places.
    if (!edit.hierarchy) return refuse(note);

    if (args.isFlagSet(valuesFlag)) {
        const std::string name = flagText(args, valuesFlag);
        const auto found = edit.catalogue.maps.find(name);
        if (found == edit.catalogue.maps.end() || found->second.kind != "vertices")
            return refuse("no vertex map named " + name);
        const std::vector<float>& values = found->second.values;
        MDoubleArray result;
        // The numbers go out as stored, so a colour map answers four for each vertex.
        for (float value : values) result.append(value);
        setResult(result);
        return MStatus::kSuccess;
    }

    // -values has returned by now, so reading a map does not raise the count.
    countMapFileWrite();
    // readOptions has already reported its reason, so no second message is given.
    if (!readOptions(args, edit)) return MStatus::kFailure;

    MStatus acted;
    bool isRelink = false;
    if (args.isFlagSet(makeFlag)) {
        // -make without -kind makes a guide layer, while -convert further down passes an empty
        // kind on for its action to judge.
        acted = make(edit, flagText(args, makeFlag), flagString(args, kindFlag, "guides").asChar());
    } else if (args.isFlagSet(removeFlag)) {
        acted = remove(edit, flagText(args, removeFlag), args.isFlagSet(deleteFileFlag));
    } else if (args.isFlagSet(renameFlag)) {
        acted = rename(edit, flagText(args, renameFlag, 0), flagText(args, renameFlag, 1));
    } else if (args.isFlagSet(fillFlag)) {
        acted = fill(edit, flagText(args, fillFlag));
    } else if (args.isFlagSet(convertFlag)) {
        acted = convert(edit, flagText(args, convertFlag), flagString(args, kindFlag, "").asChar());
    } else if (args.isFlagSet(setChannelsFlag)) {
        int channels = 0;
        args.getFlagArgument(setChannelsFlag, 1, channels);
        acted = setChannels(edit, flagText(args, setChannelsFlag), channels);
    } else {
        // With exactly one action flag set and the others handled above, -relink is what remains.
        // A new action needs its own branch before this one, or it would run as a relink with an
        // empty name.
        isRelink = true;
        acted = relink(edit, flagText(args, relinkFlag), flagString(args, copyFromFlag, "").asChar());
    }
    // An action that sets done has finished by itself: commit is skipped, and with it the node
    // changes and the undoable mark.
    if (!acted || edit.done) return acted;
    return commit(edit, isRelink);
}

MStatus ScalpMapsCmd::query(const MArgDatabase& args, GroomShape& shape) {
    const MPlug mapsPlug = MFnDependencyNode(shape.thisMObject()).findPlug("scalpMaps", true);
    try {
        // Parsed for its exception alone: a catalogue text that cannot be read is refused with the
        // parser's message, while the answers below come from the shape's own catalogue.
        parseScalpMaps(mapsPlug.asString().asChar());
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
    const ScalpMaps& catalogue = shape.scalpMapsOf();
    std::string error;
    const std::shared_ptr<const GuideHierarchy> hierarchy = shape.storedHierarchy(&error);
    if (!hierarchy) return refuse(error);
    if (args.isFlagSet(kindOfFlag)) {
        setResult(MString(mapKind(catalogue, hierarchy.get(), flagText(args, kindOfFlag)).c_str()));
    } else if (args.isFlagSet(channelsOfFlag)) {
        setResult(static_cast<int>(mapChannels(catalogue, hierarchy.get(), flagText(args, channelsOfFlag))));
    } else {
        // A row is name|kind|texture|channels. A guide layer has no texture, as in
        // density|guides||1.
        MStringArray rows;
        // A layer whose name is also in the catalogue is left out, so the list agrees with mapKind
        // and shows the name once.
        for (const std::string& name : hierarchy->attributeNames())
            if (!catalogue.maps.count(name)) rows.append(MString((name + "|guides||1").c_str()));
        for (const auto& [name, map] : catalogue.maps) {
            const std::string row = name + "|" + map.kind + "|" + map.texture + "|" + (map.channels == 4 ? "4" : "1");
            rows.append(MString(row.c_str()));
        }
        setResult(rows);
    }
    return MStatus::kSuccess;
}

// Options are read whatever the action is, so a bad -value is refused even beside an action that
// does not use it. valueGiven tells a missing -value from a given 0, as both leave value at 0.
MStatus ScalpMapsCmd::readOptions(const MArgDatabase& args, Edit& edit) {
    edit.valueGiven = args.isFlagSet(valueFlag);
    // Checked before the clamp, which lets NaN through into every value.
    const double value = flagDouble(args, valueFlag, 0.0);
    if (!std::isfinite(value)) return refuse("-value is a finite number");
    edit.value = clamp01(value);
    // A side out of range is moved to the nearest limit, not refused: 2 becomes 4 and 20000
    // becomes 16384.
    edit.resolution = std::clamp(flagInt(args, resolutionFlag, 1024), 4, 16384);
    edit.texture = flagString(args, textureFlag, "").asChar();
    // A plain -value serves as a gray, opaque colour, so 0.5 gives 0.5 0.5 0.5 1. -fillColor
    // overwrites all four components below.
    edit.fillColor = {edit.value, edit.value, edit.value, 1.0f};
    edit.fillColorGiven = args.isFlagSet(fillColorFlag);
    if (edit.fillColorGiven) {
        // Each component is tested before its clamp, so a bad number in the third or fourth place
        // is caught too.
        for (unsigned int i = 0; i < 4; ++i) {
            double number = 0.0;
            args.getFlagArgument(fillColorFlag, i, number);
            if (!std::isfinite(number)) return refuse("-fillColor is a finite number");
            edit.fillColor[i] = clamp01(number);
        }
    }
    if (args.isFlagSet(fillChannelsFlag)) {
        try {
            // The parser throws on text it does not know; it is caught here so that the refusal
            // can name the flag.
            edit.fillChannels = parsePaintChannels(flagText(args, fillChannelsFlag));
        } catch (const std::exception& error) {
            return refuse(std::string("-fillChannels: ") + error.what());
        }
    }
    if (args.isFlagSet(paintModeFlag)) {
        try {
            edit.mode = parsePaintMode(flagText(args, paintModeFlag));
        } catch (const std::exception& error) {
            return refuse(std::string("-paintMode: ") + error.what());
        }
    }
    edit.color = args.isFlagSet(colorFlag);
    return MStatus::kSuccess;
}

// Queues the changed texts and applies them in one go, so a single undo step covers both
// attributes. By now the action may have written files, which is why both failure paths call
// undoIt before they report.
MStatus ScalpMapsCmd::commit(Edit& edit, bool relink) {
    MFnDependencyNode fn(edit.node);
    // Starts out as success, so the later steps still run when the catalogue did not change.
    MStatus queued;
    if (edit.catalogueChanged) {
        const MPlug maps = fn.findPlug("scalpMaps", true);
        queued = changes.setString(maps, MString(edit.catalogue.toJson().c_str()));
    }
    if (queued && edit.hierarchyChanged) {
        const MPlug guides = fn.findPlug("guideData", true);
        queued = changes.setString(guides, MString(edit.hierarchy->toJson().c_str()));
    }
    // When an action rewrote just an image file, neither text differs and the tick is the change
    // left on the node. A relink raises it in every case, since the stored path can be the same as
    // before.
    if (queued && ((!edit.catalogueChanged && !edit.hierarchyChanged) || relink)) {
        const MPlug tick = fn.findPlug("brushTick", true);
        queued = changes.setInt(tick, tick.asInt() + 1);
    }
    undoable = true;
    if (!queued) {
        undoIt();
        return refuse(queued.errorString().asChar());
    }
    const MStatus status = makeChanges(changes, commandName);
    // A failed edit of the node leaves the map files as they were too.
    if (!status) {
        undoIt();
        return status;
    }
    // Comes last: the image is deleted only after the node's change went through, so a failed edit
    // still has its file.
    deletePendingFile();
    return status;
}

// Puts the files in place before the node's changes are applied, and deletes the pending file
// after them, in the same order as the first run.
MStatus ScalpMapsCmd::redoIt() {
    return runGuarded("ScalpMapsCmd::redoIt", [&] {
        countMapFileWrite();
        // Every step runs: a file that cannot be written or moved is warned
        // and the redo goes on, the node's changes applied.
        for (const MapFileSnapshot& file : rewritten) writeFileBytes(file.path, file.bytesAfter, commandName);
        // The image it made was taken away by the undo: a name the user has
        // used since stays theirs, warned and never replaced.
        createdKept = false;
        // namesStillFree is asked first, and when it says no the write is not tried. createdKept
        // ends up true if the name was taken or the write failed; the next undo then leaves
        // whatever is at that path alone.
        if (!created.path.empty())
            createdKept = !namesStillFree({created.path}, commandName) ||
                          !writeFileBytes(created.path, created.bytesAfter, commandName);
        // A renamed image is moved without replacing what stands at its new name.
        if (!moved.done && !moved.source.empty() && !moved.target.empty())
            moved.done = moveMapFile(moved.source, moved.target, commandName, moved.copied);
        // Cleared before the node's changes, because undoIt returns at once while undone is set
        // and would then restore nothing after a failure here.
        undone = false;
        const MStatus status = makeChanges(changes, commandName);
        if (!status) {
            undoIt();
            return status;
        }
        deletePendingFile();
        return status;
    });
}

// Restores file contents first, then the node, then removes a made image and moves a renamed one
// back. commit and redoIt also call it to back out of a failure, and the undone flag makes a
// second call in a row do nothing.
MStatus ScalpMapsCmd::undoIt() {
    return runGuarded("ScalpMapsCmd::undoIt", [&] {
        if (undone) return MStatus(MStatus::kSuccess);
        undone = true;
        countMapFileWrite();
        std::vector<std::string> paths, contents;
        // A deleted image is written back from the bytes kept in memory.
        if (!pendingDelete.path.empty()) {
            paths.push_back(pendingDelete.path);
            contents.push_back(pendingDelete.bytesBefore);
        }
        // Newest first, so for a file rewritten twice, from A to B to C, the list holds B and then
        // A, and the oldest state comes last.
        for (auto file = rewritten.rbegin(); file != rewritten.rend(); ++file) {
            paths.push_back(file->path);
            contents.push_back(file->bytesBefore);
        }
        // Put back as one set; one that cannot be is warned, the node's undo
        // still runs.
        if (!paths.empty()) writeFileSetBytes(paths, contents, commandName);
        const MStatus status = undoChanges(changes, commandName);
        // What stands at the made image's name when the last redo wrote nothing there is not this command's.
        if (!created.path.empty() && !createdKept) {
            // An error on removal is dropped: the node is already back, and a leftover image does
            // not stop the undo.
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::u8path(created.path), ignored);
        }
        undoMove();
        return status;
    });
}

// Clearing done lets the next redo move the file again; if the move never happened, there is
// nothing to take back. When the image was copied instead of moved, removing the copy is enough.
void ScalpMapsCmd::undoMove() {
    if (!moved.done) return;
    moved.done = false;
    if (!moved.copied) {
        moveMapFile(moved.target, moved.source, commandName);
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(moved.target), ignored);
}

// Called after the node's change succeeded, so a failed delete is a warning and the command still
// counts as done. A file that is already gone is no error for remove and passes silently.
void ScalpMapsCmd::deletePendingFile() {
    if (pendingDelete.path.empty()) return;
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(pendingDelete.path), error);
    if (error)
        MGlobal::displayWarning(
            MString((std::string(commandName) + ": could not delete " + pendingDelete.path).c_str()));
}

}  // namespace quorvane::maya
