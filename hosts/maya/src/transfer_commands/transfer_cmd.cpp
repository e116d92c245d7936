/*
 * Carries out two undoable commands, one that moves a groom or its maps between scalps and one
 * that copies colour sets between meshes. Each doIt checks its input and gathers what it will need
 * in members, then ends in redoIt, so the first run and a later redo share one path. For a groom,
 * the new node values are computed and the projected images written first, then the plug edits are
 * queued in changes and made together. For colour sets, the colours are held in sets, so a redo
 * does not read the source mesh again. When a change fails, redoIt calls undoIt to take back what
 * was done.
 */
#include "transfer_cmd.h"

#include "command_frame.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "common/map_files.h"
#include "node_settings.h"
#include "scalp_reading.h"
#include "scene_data_folders.h"
#include "scene_file_io.h"
#include "scene_folders.h"

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <quorvane/session/flow.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/scalp/map_names.h>
#include <quorvane/paint/map_projection.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/scalp/transfer_markers.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quorvane::maya {

namespace {

constexpr int32_t pngPadding = 8;

void warn(const std::string& text) { MGlobal::displayWarning(MString(TransferCmd::commandName) + ": " + text.c_str()); }

MStatus fail(const std::string& message) { return reportCommandError(TransferCmd::commandName, message.c_str()); }

// An empty text means nothing is stored: moveToScalp then leaves guideData, partData or flowData
// alone.
std::string plugText(const MFnDependencyNode& node, const char* attribute) {
    return node.findPlug(attribute, true).asString().asChar();
}

// These methods need marker pairs: moveToScalp falls back on the pairs stored on the node, and
// mapsFromGroom refuses the methods.
bool usesMarkers(TransferMethod method) {
    return method == TransferMethod::markersAlign || method == TransferMethod::markersWarp;
}

// -fitBounds picks bounds over closest; -method overrides both.
TransferMethod methodOf(const MArgDatabase& args) {
    TransferMethod method = args.isFlagSet("-fb") ? TransferMethod::bounds : TransferMethod::closest;
    // Both callers run this inside a try block, so an exception from the parser becomes an
    // ordinary command failure.
    if (args.isFlagSet("-mth")) method = parseTransferMethod(flagString(args, "-mth", "").asChar());
    return method;
}

// Null stands both for a value that gives no mesh and for a mesh without triangles, so callers
// need a single test before they build a mapping.
std::shared_ptr<const ScalpMesh> scalpFromValue(const MPlug& plug) {
    std::shared_ptr<const ScalpMesh> mesh = readScalpMesh(plug.asMObject(), MObject(), nullptr);
    if (mesh && mesh->triangles.empty()) return nullptr;
    return mesh;
}

// A null plug counts as unconnected. An array plug is asked about its elements, since connections
// to single elements do not show on the array plug itself.
bool anyConnected(const MPlug& plug) {
    if (plug.isNull()) return false;
    if (plug.isArray()) return plug.numConnectedElements() > 0;
    return plug.isConnected();
}

}  // namespace

bool resolveMeshPath(const MString& name, MDagPath& path) {
    MSelectionList list;
    if (!list.add(name) || !list.getDagPath(0, path)) return false;
    // A path to a transform can answer hasFn for the mesh below it, so apiType decides whether the
    // path itself already ends at the shape.
    if (path.hasFn(MFn::kMesh) && path.apiType() == MFn::kMesh) return true;
    MDagPath shape = path;
    // Works on a copy, so path is not extended to a shape that turns out to be something other
    // than a mesh. On this failure path still holds the object that was found.
    if (!shape.extendToShape() || shape.apiType() != MFn::kMesh) return false;
    path = shape;
    return true;
}

MSyntax TransferCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag("-sc", "-scalp", MSyntax::kString);
    syntax.addFlag("-fb", "-fitBounds");
    syntax.addFlag("-mps", "-maps");
    syntax.addFlag("-mfr", "-mapsFrom", MSyntax::kString);
    syntax.addFlag("-mn", "-mapName", MSyntax::kString);
    // Lets one call name several maps; mapsFromGroom collects the uses one by one.
    syntax.makeFlagMultiUse("-mn");
    syntax.addFlag("-mth", "-method", MSyntax::kString);
    syntax.addFlag("-mk", "-markers", MSyntax::kString);
    syntax.addFlag("-kl", "-keepLengths");
    syntax.addFlag("-snm", "-snapMarkers");
    declareGroomTarget(syntax);
    return syntax;
}

MStatus TransferCmd::doIt(const MArgList& argList) {
    return runGuarded("TransferCmd::doIt", [&]() -> MStatus {
        countMapFileWrite();
        MStatus status;
        const MArgDatabase args(syntax(), argList, &status);
        if (!status) return status;
        MDagPath groom;
        if (!resolveGroomShape(status, commandName, args, groom)) return status;
        refreshSceneFolders();
        // -mapsFrom wins over -scalp: with it, -scalp, -maps, -markers, -keepLengths and
        // -snapMarkers are not read. In the other branch -mapName is not read.
        return args.isFlagSet("-mfr") ? mapsFromGroom(args, groom) : moveToScalp(args, groom);
    });
}

// Works in three stages: check the names and read both scalps, carry the stored data through one
// ScalpMapping into new texts, then queue the plug edits and run them. The node is not edited
// before the last stage, so a return from the first two leaves its plugs as they were.
MStatus TransferCmd::moveToScalp(const MArgDatabase& args, const MDagPath& groom) {
    if (!args.isFlagSet("-sc")) return fail("give the new scalp with -scalp");
    const MString name = flagString(args, "-sc", "");
    // Looked up on its own first, only to tell a name that does not exist from one that is not a
    // mesh.
    MSelectionList named;
    if (!named.add(name)) return fail(std::string(name.asChar()) + " does not exist");
    MDagPath meshPath;
    if (!resolveMeshPath(name, meshPath)) return fail(std::string(name.asChar()) + " is not a mesh");

    const MFnDependencyNode node(groom.node());
    const MPlug inMesh = node.findPlug("inMesh", true);
    // worldMesh has one element for each instance of the shape, so the instance number of the path
    // picks the placement that was named.
    const MPlug newSource =
        MFnDependencyNode(meshPath.node()).findPlug("worldMesh", true).elementByLogicalIndex(meshPath.instanceNumber());
    const MPlug oldSource = inMesh.source();
    // A groom without a connection passes this test, because inMesh may still hold a mesh value;
    // the check of oldScalp decides that case.
    if (!oldSource.isNull() && oldSource == newSource)
        return fail(std::string("the groom is already on ") + name.asChar());

    // Has to be read while the old mesh still feeds inMesh. Once redoIt has run, the same plug
    // gives the new scalp.
    const auto oldScalp = scalpFromValue(inMesh);
    if (!oldScalp) return fail("the groom has no scalp to move from");
    const auto newScalp = scalpFromValue(newSource);
    if (!newScalp) return fail(std::string(name.asChar()) + " has no faces");

    TransferSettings settings;
    std::string markersText;
    try {
        settings.method = methodOf(args);
        settings.keepLengths = args.isFlagSet("-kl");
        if (args.isFlagSet("-mk")) {
            // Markers given in the call are snapped to both scalps and kept as text for the node.
            // Stored markers, in the branch below, are used as they stand; markersText then stays
            // empty and transferMarkers is not rewritten.
            settings.markers = snapTransferMarkers(transferMarkersFromJson(flagString(args, "-mk", "").asChar()),
                                                   *oldScalp, *newScalp);
            markersText = transferMarkersToJson(settings.markers);
        } else if (usesMarkers(settings.method)) {
            settings.markers = transferMarkersFromJson(plugText(node, "transferMarkers"));
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Answers before any mapping is built or edit queued. undoable is still false, so Maya keeps
    // no undo step for this call. Without -markers the answer is empty.
    if (args.isFlagSet("-snm")) {
        setResult(MString(markersText.c_str()));
        return MStatus::kSuccess;
    }

    std::vector<std::string> warnings;
    // Declared outside the try block because the guides, parts, flow and maps below all go through
    // this one mapping.
    std::unique_ptr<ScalpMapping> mapping;
    try {
        mapping = std::make_unique<ScalpMapping>(oldScalp, newScalp, settings, &warnings);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    for (const std::string& w : warnings) warn(w);

    const std::string oldGuides = plugText(node, "guideData");
    const std::string oldParts = plugText(node, "partData");
    const std::string oldFlow = plugText(node, "flowData");
    std::string newGuides, newParts, newFlow, newMaps;
    // Becomes the result of the command, and stays 0 when the groom has no stored guides.
    int guideCount = 0;
    try {
        if (!oldGuides.empty()) {
            GuideHierarchy hierarchy = GuideHierarchy::fromJson(oldGuides);
            hierarchy.setGroomScale(readGroomScale(groom.node()));
            hierarchy.transfer(*mapping);
            newGuides = hierarchy.toJson();
            guideCount = static_cast<int>(hierarchy.guides.size());
        }
        const PartSet parts = PartSet::fromJson(oldParts);
        if (!parts.empty()) {
            const PartSet moved = parts.transferred(*mapping);
            if (moved.parts.size() < parts.parts.size())
                warn("some parts fell apart on the new scalp and were dropped");
            // If every part was dropped, newParts stays empty. It is still queued further down,
            // which clears partData instead of leaving parts that belong to the old scalp. Flow is
            // handled the same way.
            if (!moved.empty()) newParts = moved.toJson();
        }
        const FlowSet flow = FlowSet::fromJson(oldFlow);
        if (!flow.empty()) {
            const FlowSet moved = flow.transferred(*mapping);
            if (moved.pins.size() < flow.pins.size() || moved.sinks.size() < flow.sinks.size())
                warn("some flow arrows did not fit the new scalp and were dropped");
            if (!moved.empty()) newFlow = moved.toJson();
        }
        if (mapping->uvMisses() > 0)
            warn(std::to_string(mapping->uvMisses()) +
                 " roots found no matching UV on the new scalp and went to the closest point");
        if (args.isFlagSet("-mps")) {
            ScalpMaps catalogue = parseScalpMaps(plugText(node, "scalpMaps"));
            // The groom is both the node that stored paths are resolved against and the one the
            // images are written for. newMaps stays empty when nothing was projected, and
            // scalpMaps is then left alone.
            if (!projectMaps(catalogue, {}, *mapping, groom.node(), groom).empty()) newMaps = catalogue.toJson();
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    for (const char* plug : {"guideCurves", "simGuides"})
        if (anyConnected(node.findPlug(plug, true)))
            warn(std::string(plug) + " are connected and stay where they are; re-create them for the new scalp");

    // Every change is queued or the command fails before any is made.
    MStatus queued;
    // Queues only while everything before it was queued, so the first error is the one reported.
    // If partData fails, for example, the calls for flowData and scalpMaps do nothing and queued
    // still holds the partData error.
    const auto text = [&](const char* name, const std::string& value) {
        if (queued) queued = changes.setString(node.findPlug(name, true), value.c_str());
    };
    // A destination plug takes one source at a time, so the old connection has to go before the
    // new one is made.
    if (!oldSource.isNull()) queued = changes.disconnect(oldSource, inMesh);
    if (queued) queued = changes.connect(newSource, inMesh);
    const MPlug restMesh = node.findPlug("restMesh", true);
    const MPlug restSource = restMesh.source();
    // The rest mesh connected here went with the old scalp, so it is released and nothing is
    // connected in its place.
    if (queued && !restSource.isNull()) queued = changes.disconnect(restSource, restMesh);
    // Queued with the new connection, so that undo and redo change the recorded fingerprint and
    // the scalp together.
    text("scalpTopology", hexKey(newScalp->topologyFingerprint()));
    if (!newGuides.empty()) text("guideData", newGuides);
    // Tests the old text, not the new one, so that an emptied part set is written too. Guides and
    // maps are written only when there is a new text.
    if (!oldParts.empty()) text("partData", newParts);
    if (!oldFlow.empty()) text("flowData", newFlow);
    if (!newMaps.empty()) text("scalpMaps", newMaps);
    if (!markersText.empty()) text("transferMarkers", markersText);
    if (!queued) return fail(queued.errorString().asChar());

    // Set only once every edit is queued. A return before this point leaves it false, so Maya does
    // not put the failed call on its undo queue.
    undoable = true;
    setResult(guideCount);
    return redoIt();
}

// Projects maps of another groom from its scalp onto the scalp of this one, and merges them into
// the catalogue of this groom. Only scalpMaps on this groom is edited; the other groom is just
// read. The result lists the names that were projected.
MStatus TransferCmd::mapsFromGroom(const MArgDatabase& args, const MDagPath& groom) {
    // A set, so a name given twice is projected once.
    std::set<std::string> names;
    for (unsigned int use = 0; use < args.numberOfFlagUses("-mn"); ++use) {
        MArgList list;
        args.getFlagArgumentList("-mn", use, list);
        names.insert(list.asString(0).asChar());
    }
    TransferMethod method;
    try {
        method = methodOf(args);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (usesMarkers(method)) return fail("maps from another groom are projected by closest, bounds or uv");

    const MString sourceName = flagString(args, "-mfr", "");
    MSelectionList list;
    MDagPath source;
    if (!list.add(sourceName) || !list.getDagPath(0, source))
        return fail(std::string(sourceName.asChar()) + " does not exist");
    // The name may stand for the groom shape itself or for the transform above it.
    if (!isGroomShape(source)) {
        MDagPath shape = source;
        if (!shape.extendToShape() || !isGroomShape(shape))
            return fail(std::string(sourceName.asChar()) + " is not a groom");
        source = shape;
    }

    const MFnDependencyNode sourceNode(source.node());
    const MFnDependencyNode node(groom.node());
    const auto fromScalp = scalpFromValue(sourceNode.findPlug("inMesh", true));
    if (!fromScalp) return fail(std::string(sourceName.asChar()) + " has no scalp to project maps from");
    const auto toScalp = scalpFromValue(node.findPlug("inMesh", true));
    if (!toScalp) return fail("the groom has no scalp to project maps onto");

    ScalpMaps sourceMaps, ownMaps;
    // Both catalogues are parsed before any image is written, so a text that fails to parse leaves
    // no new files behind.
    try {
        sourceMaps = parseScalpMaps(plugText(sourceNode, "scalpMaps"));
        ownMaps = parseScalpMaps(plugText(node, "scalpMaps"));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // A name the source lacks is only warned about; the other names are still projected.
    for (const std::string& name : names)
        if (sourceMaps.maps.count(name) == 0)
            warn(std::string(sourceName.asChar()) + " has no scalp map named " + name);

    std::vector<std::string> projected;
    try {
        TransferSettings settings;
        settings.method = method;
        const ScalpMapping mapping(fromScalp, toScalp, settings);
        // Projection updates sourceMaps in memory, which is where the entries merged below come
        // from. Stored paths are resolved against the source node, while the images are written
        // for this groom.
        projected = projectMaps(sourceMaps, names, mapping, source.node(), groom);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    MStringArray result;
    for (const std::string& name : projected) {
        // A map of the same name on this groom is replaced and the others are kept. With own maps
        // a and b and projected maps b and c, the catalogue ends with its own a and the projected
        // b and c.
        ownMaps.maps[name] = sourceMaps.maps.at(name);
        result.append(name.c_str());
    }
    // With nothing projected no edit is queued, and the command still succeeds with an empty list.
    if (!projected.empty()) {
        const MPlug maps = node.findPlug("scalpMaps", true);
        const MStatus queued = changes.setString(maps, ownMaps.toJson().c_str());
        if (!queued) return fail(queued.errorString().asChar());
    }

    undoable = true;
    setResult(result);
    return redoIt();
}

std::vector<std::string> TransferCmd::projectMaps(ScalpMaps& catalogue, const std::set<std::string>& names,
                                                  const ScalpMapping& mapping, const MObject& resolveNode,
                                                  const MDagPath& writeFor) {
    // Hands the projection its file access as two callbacks. They capture the arguments by
    // reference, which holds because io does not outlive this call.
    ScalpMapImageIo io;
    io.resolveImage = [&](const std::string& stored) { return resolveNodePath(resolveNode, stored); };
    io.writeImage = [&](const std::string& name, const TexturePaint& paint) {
        return writeProjectedImage(name, paint, writeFor);
    };
    std::vector<std::string> warnings;
    std::vector<std::string> projected = projectScalpMaps(catalogue, names, mapping, io, &warnings);
    // Reached only when the projection returns; if it throws, the caller reports the exception and
    // these warnings are not shown.
    for (const std::string& w : warnings) warn(w);
    return projected;
}

std::string TransferCmd::writeProjectedImage(const std::string& mapName, const TexturePaint& paint,
                                             const MDagPath& writeFor) {
    // Stored catalogues never had their names checked: a name like ../x must
    // not lead the image out of the groom's folder.
    if (!isValidMapName(mapName)) throw std::invalid_argument(mapNameError(mapName));
    const std::string folder = paintedMapsFolder("masks") + "/" + mapOwnerName(writeFor);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::u8path(folder), ignored);
    // Undo later deletes this very path, so it has to be a name that no other file holds.
    const std::string path = uniqueFilePath(folder + "/" + mapName + ".png");
    paint.save(path, pngPadding);
    // The finished file is read back so that a redo can restore the same bytes without projecting
    // again. They stay in memory as long as the command does.
    files.push_back({path, readFileBytes(path)});
    // The catalogue gets the stored form of the path, while files keeps the one used on disk.
    return storedScenePath(path);
}

MStatus TransferCmd::redoIt() {
    return runGuarded("TransferCmd::redoIt", [&]() -> MStatus {
        countMapFileWrite();
        // Each projected map is written again; one that cannot be is warned
        // ("can't write <path>") and the redo goes on, the node naming it.
        // The names were free when the maps were first written and the undo
        // took them away: what stands there now is the user's, warned and
        // kept, never replaced (the first run wrote them itself just before).
        unwritten.clear();
        for (const WrittenFile& file : files) {
            // On a redo after an undo the name is checked first, and a taken name skips the write
            // altogether. On the first run undone is false, so the bytes are written straight
            // away. Either kind of failure puts the path in unwritten, which keeps undoIt from
            // deleting what stands there.
            if ((undone && !namesStillFree({file.path}, commandName)) ||
                !writeFileBytes(file.path, file.bytes, commandName))
                unwritten.push_back(file.path);
        }
        // Has to come before the edits: if they fail, undoIt is called below, and with the flag
        // still set it would return at once and leave the files just written.
        undone = false;
        const MStatus status = makeChanges(changes, commandName);
        // The maps it wrote go with a failed edit of the node.
        if (!status) undoIt();
        // The reason the edit failed is returned, whatever the cleanup answered.
        return status;
    });
}

MStatus TransferCmd::undoIt() {
    return runGuarded("TransferCmd::undoIt", [&]() -> MStatus {
        // A second undo in a row does nothing. This matters after a redo that stopped before it
        // wrote its files.
        if (undone) return MStatus(MStatus::kSuccess);
        undone = true;
        countMapFileWrite();
        // The files are removed even when this fails, and its status is returned afterwards.
        const MStatus status = undoChanges(changes, commandName);
        for (const WrittenFile& file : files) {
            // What stands where the last redo wrote nothing was never this command's.
            if (std::find(unwritten.begin(), unwritten.end(), file.path) != unwritten.end()) continue;
            // The overload with an error code does not throw, so a file that is already gone does
            // not stop the removal of the rest.
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::u8path(file.path), ignored);
        }
        return status;
    });
}

// ---- colour sets ----

MSyntax CopyColorSetsCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag("-src", "-source", MSyntax::kString);
    syntax.addFlag("-cs", "-colorSet", MSyntax::kString);
    syntax.makeFlagMultiUse("-cs");
    // Takes the objects as plain strings, so that doIt resolves the name itself and can give its
    // own message for a bad one.
    syntax.setObjectType(MSyntax::kStringObjects);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

// Checks both meshes and all names and reads the colours of each set into memory before anything
// on the target changes. A refusal in this method therefore has nothing to take back.
MStatus CopyColorSetsCmd::doIt(const MArgList& argList) {
    return runGuarded("CopyColorSetsCmd::doIt", [&]() -> MStatus {
        MStatus status;
        const MArgDatabase args(syntax(), argList, &status);
        if (!status) return status;
        MStringArray objects;
        args.getObjects(objects);
        if (objects.length() != 1 || !resolveMeshPath(objects[0], target))
            return reportCommandError(commandName, "give the mesh to copy onto");
        MDagPath sourcePath;
        if (!args.isFlagSet("-src") || !resolveMeshPath(flagString(args, "-src", ""), sourcePath))
            return reportCommandError(commandName, "give the mesh to copy from with -source");
        const MFnMesh source(sourcePath);
        const MFnMesh mesh(target);
        // Colours are carried over by face-vertex index, so each index needs a partner on the
        // other mesh. Two quads have 8 face-vertices and a triangle with a quad has 7, so these
        // are refused although both meshes have two polygons.
        if (mesh.numFaceVertices() != source.numFaceVertices() || mesh.numPolygons() != source.numPolygons())
            return reportCommandError(commandName, "the meshes differ in topology");

        MStringArray targetNames, sourceNames;
        mesh.getColorSetNames(targetNames);
        source.getColorSetNames(sourceNames);
        // Empty when the target has no current set. copySets then makes the first copied set
        // current; otherwise the current set stays and undoIt selects it again.
        previousCurrent = mesh.currentColorSetName(-1).asChar();
        const auto holds = [](const MStringArray& names, const MString& name) {
            for (unsigned int i = 0; i < names.length(); ++i)
                if (names[i] == name) return true;
            return false;
        };
        for (unsigned int use = 0; use < args.numberOfFlagUses("-cs"); ++use) {
            MArgList list;
            args.getFlagArgumentList("-cs", use, list);
            const MString name = list.asString(0);
            // A name given twice is one set: a second copy would be made
            // under another name (density1) that undo does not know.
            const bool queued =
                std::any_of(sets.begin(), sets.end(), [&](const auto& set) { return set->name == name; });
            // Comes before the look at the source, so a name the target already has is skipped
            // even when the source lacks it.
            if (queued || holds(targetNames, name)) continue;
            if (!holds(sourceNames, name))
                return reportCommandError(commandName, objects[0] + ": the source has no color set " + name);
            auto set = std::make_shared<ColorSet>();
            set->name = name;
            // Face-vertices without a colour are read as opaque black; without this argument Maya
            // would give them -1 in every channel.
            const MColor unset(0.0f, 0.0f, 0.0f, 1.0f);
            source.getFaceVertexColors(set->colors, &name, &unset);
            set->representation = source.getColorRepresentation(name);
            set->clamped = source.isColorClamped(name);
            sets.push_back(set);
        }
        MStringArray result;
        // Lists only the sets that will be made, so skipped names are missing from the answer.
        for (const auto& set : sets) result.append(set->name);
        setResult(result);
        return redoIt();
    });
}

MStatus CopyColorSetsCmd::redoIt() {
    return runGuarded("CopyColorSetsCmd::redoIt", [&]() -> MStatus {
        const MStatus status = copySets();
        // The sets copied before the failed edit go: a failed command leaves
        // the mesh as it was.
        if (!status) {
            // Goes through every queued set, including those copySets never reached. undoIt does
            // not look at the status of a delete, so a set that was not made does not stop it.
            undoIt();
            return reportCommandError(commandName, status.errorString());
        }
        return status;
    });
}

// "<what><mesh>: <Maya's reason>", the failed status of a change of the mesh.
MStatus CopyColorSetsCmd::refusedChange(const MString& what, const MStatus& status) const {
    // The mesh name follows directly, so what has to end in a space, as in "could not copy the
    // color set density onto ".
    return MStatus(MStatus::kFailure, what + target.partialPathName() + ": " + refusalReason(status).c_str());
}

MStatus CopyColorSetsCmd::copySets() {
    MFnMesh mesh(target);
    MIntArray ids;
    for (const auto& set : sets) {
        // Each step below runs only if the one before it succeeded, so status keeps the first
        // failure for this set.
        MStatus status;
        mesh.createColorSet(set->name, &status, set->clamped, set->representation);
        if (status) status = mesh.setColors(set->colors, &set->name, set->representation);
        // setColors stores one colour per face-vertex, so colour i belongs to face-vertex i and
        // the ids simply count up: 0, 1, 2 for three of them. The sets come from one source mesh
        // and have the same length, so the list is filled once and used again.
        if (status && ids.length() != set->colors.length()) {
            ids.setLength(set->colors.length());
            for (unsigned int i = 0; i < ids.length(); ++i) ids[i] = static_cast<int>(i);
        }
        // setColors only fills the colour list of the set; this step ties the face-vertices to its
        // entries.
        if (status) status = mesh.assignColors(ids, &set->name);
        if (!status) return refusedChange("could not copy the color set " + set->name + " onto ", status);
    }
    // A target that already had a current set keeps it. Otherwise the set named first in the call
    // is chosen.
    if (previousCurrent.empty() && !sets.empty()) {
        const MStatus status = mesh.setCurrentColorSetName(sets.front()->name);
        if (!status) return refusedChange("could not make " + sets.front()->name + " the current color set of ", status);
    }
    return MStatus::kSuccess;
}

MStatus CopyColorSetsCmd::undoIt() {
    return runGuarded("CopyColorSetsCmd::undoIt", [&]() -> MStatus {
        MFnMesh mesh(target);
        // Deletes in the reverse of the order in which copySets made them.
        for (auto it = sets.rbegin(); it != sets.rend(); ++it) mesh.deleteColorSet((*it)->name);
        // With no current set before the copy there is no name to put back.
        if (!previousCurrent.empty()) mesh.setCurrentColorSetName(previousCurrent.c_str());
        return MStatus::kSuccess;
    });
}

}  // namespace quorvane::maya
