#pragma once

// "quorvaneTransfer <groom>": moves a groom onto another scalp mesh (guides,
// parts, flow and, with -maps, its painted maps carried through one scalp
// mapping), projects another groom's maps onto this one (-mapsFrom), or only
// answers snapped marker pairs (-snapMarkers). Plug edits are one set of
// scene changes and projected images are kept as records, so undo and redo take
// the whole command.
//
// "quorvaneCopyColorSets <mesh> -source <mesh> -colorSet <name>...": copies
// named colour sets between meshes of the same topology, undoably.

#include "scene_changes.h"

#include <maya/MColorArray.h>
#include <maya/MDagPath.h>
#include <maya/MFnMesh.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

class MArgDatabase;

namespace quorvane {
class ScalpMapping;
struct ScalpMaps;
class TexturePaint;
}  // namespace quorvane

namespace quorvane::maya {

// The mesh a name stands for: a mesh, or a transform whose shape is a mesh.
bool resolveMeshPath(const MString& name, MDagPath& path);

class TransferCmd : public MPxCommand {
public:
    static constexpr const char* commandName = "quorvaneTransfer";

    struct WrittenFile {
        std::string path;
        std::string bytes;
    };

    ~TransferCmd() override = default;
    static void* creator() { return new TransferCmd; }
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override;
    MStatus redoIt() override;
    bool isUndoable() const override { return undoable; }

private:
    MStatus moveToScalp(const MArgDatabase& args, const MDagPath& groom);
    MStatus mapsFromGroom(const MArgDatabase& args, const MDagPath& groom);
    std::vector<std::string> projectMaps(ScalpMaps& catalogue, const std::set<std::string>& names,
                                         const ScalpMapping& mapping, const MObject& resolveNode,
                                         const MDagPath& writeFor);
    std::string writeProjectedImage(const std::string& mapName, const TexturePaint& paint, const MDagPath& writeFor);

    SceneChanges changes;
    bool undoable = false;
    // Set by an undo, cleared once a redo has written its files: a redo that
    // failed before writing leaves the scene as the undo did, and the undo
    // that follows it has nothing of its own to take away (the names may
    // hold the user's files by then).
    bool undone = false;
    std::vector<WrittenFile> files;
    std::vector<std::string> unwritten;  // the last redo wrote nothing there
};

class CopyColorSetsCmd : public MPxCommand {
public:
    static constexpr const char* commandName = "quorvaneCopyColorSets";

    struct ColorSet {
        MString name;
        MColorArray colors;
        MFnMesh::MColorRepresentation representation = MFnMesh::kRGBA;
        bool clamped = false;
    };

    ~CopyColorSetsCmd() override = default;
    static void* creator() { return new CopyColorSetsCmd; }
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override;
    MStatus redoIt() override;
    bool isUndoable() const override { return true; }

private:
    MStatus copySets();
    MStatus refusedChange(const MString& what, const MStatus& status) const;

    MDagPath target;
    std::vector<std::shared_ptr<ColorSet>> sets;
    std::string previousCurrent;
};

}  // namespace quorvane::maya
