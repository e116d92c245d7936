#pragma once

// "quorvaneImportGroom -file <groom>": a saved groom onto a groom shape whose
// scalp is the file's scalp, its map images and card bake copied into the
// scene's data folder (undo deletes those copies while they hold what the
// import wrote, and the folders it made once empty); with -info the
// file's summary, with -checkScalp <mesh> whether a mesh is the file's scalp,
// with -makeScalp the file's scalp as a new mesh.

#include "import_commands/import_copies.h"
#include "scalp_nodes.h"

#include <maya/MArgDatabase.h>
#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MObjectHandle.h>
#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

#include <quorvane/groom/groom_file.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::maya {

class ImportGroomCmd : public MPxCommand {
public:
    static constexpr const char* commandName = "quorvaneImportGroom";
    ~ImportGroomCmd() override = default;
    static void* creator() { return new ImportGroomCmd; }
    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override;
    MStatus redoIt() override;
    bool isUndoable() const override { return undoable; }

private:
    MStatus run(const MArgList& args);
    MStatus import(const MArgDatabase& args, GroomFile& file, const std::string& path);
    // Redo's part on disk: each set of copies all or none; one that cannot be
    // written is warned ("can't write <path>") and the import goes on, its
    // maps naming the path. A file the user put at a copy's name since the
    // undo is theirs: warned, kept, and its set left unwritten.
    void writeCopies();
    // Undo's part on disk: each copy that still holds what redo wrote, then
    // the folders redo made once they are empty.
    void removeCopies();

    bool undoable = false;
    MDGModifier modifier;
    std::vector<PendingWrite> pendingWrites;
    std::vector<std::filesystem::path> madeFolders;  // by any run, deepest first
    std::vector<std::string> keptCopies;             // changed since, so the last undo kept them
    std::vector<std::string> unwritten;              // the last redo wrote nothing there
    bool undone = false;                             // an undo took the copies away: a redo follows
    bool makingScalp = false;
    ScalpToMake scalpToMake;
    MDagModifier dagModifier;
    MObjectHandle madeTransform;
    bool scalpMade = false;  // the maker ran; redo re-runs dagModifier
};

MSyntax importSyntax();

// The file read as an import reads it: in centimetres (else GroomFileError
// "<path>: its units are <u>; ..."), turned into the scene's up axis, and
// with the card bake found beside the file when it names none. storedUpAxis
// gets the axis the file was stored in.
GroomFile readGroomForImport(const std::string& path, std::string& storedUpAxis);

// The guide data text as a node holds it: the file's hierarchy as stored;
// with none, its plain guides as one root group "primary" (a node reads plain
// guides only from curves), unless the node has guide curves connected, which
// stand for them; "" when there is nothing to hold.
std::string guideDataForNode(const GroomData& data, bool nodeHasGuideCurves);

// The correctives text as a node holds it: slot-bound layers drop their
// weight curves (the slot's weight drives them there); the text is kept
// byte for byte when nothing was dropped.
std::string correctiveDataForNode(const std::string& text);

}  // namespace quorvane::maya
