#pragma once

// "quorvaneScalpMaps <groom>": lists and edits a groom's painted maps (vertex
// and texture maps in scalpMaps, guide layers in guideData), one action per
// call. An edit is one undo step: the plug texts are the command's scene changes, and
// the image files the command rewrote, created, moved or deleted are kept as
// records that undo and redo replay.

#include "scene_changes.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include <quorvane/paint/paint_map.h>
#include <quorvane/session/scalp_maps.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
class GuideHierarchy;
class ScalpMesh;
class TexturePaint;
}  // namespace quorvane

namespace quorvane::maya {

// An image file as it was before the command and as the command left it;
// an empty path is no record.
struct MapFileSnapshot {
    std::string path;
    std::string bytesBefore;
    std::string bytesAfter;
};

// A texture map's image that -rename moved, or copied when another groom uses it.
struct MapFileMove {
    std::string source;
    std::string target;
    bool copied = false;
    // The image stands at the target by this command's own doing: only then
    // does an undo take it from there.
    bool done = false;
};

class ScalpMapsCmd : public MPxCommand {
public:
    static constexpr const char* commandName = "quorvaneScalpMaps";

    ~ScalpMapsCmd() override = default;
    static void* creator() { return new ScalpMapsCmd; }
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override;
    MStatus redoIt() override;
    bool isUndoable() const override { return undoable; }

private:
    // What one editing action reads and changes.
    struct Edit {
        MDagPath path;
        MObject node;
        ScalpMaps catalogue;
        std::shared_ptr<GuideHierarchy> hierarchy;
        std::shared_ptr<const ScalpMesh> cage;
        float value = 0.0f;
        bool valueGiven = false;
        int32_t resolution = 1024;
        std::string texture;
        std::array<float, 4> fillColor{0.0f, 0.0f, 0.0f, 1.0f};
        bool fillColorGiven = false;
        uint32_t fillChannels = 15;
        PaintMode mode = kPaintReplace;
        bool color = false;
        bool catalogueChanged = false;
        bool hierarchyChanged = false;
        bool done = false;  // ended early with a success that changes nothing
    };

    MStatus run(const MArgList& args);
    MStatus query(const MArgDatabase& args, class GroomShape& shape);
    MStatus readOptions(const MArgDatabase& args, Edit& edit);
    MStatus commit(Edit& edit, bool relink);

    // The actions; a failure is reported and answered as a failed status.
    MStatus make(Edit& edit, const std::string& name, const std::string& kind);
    MStatus remove(Edit& edit, const std::string& name, bool deleteFile);
    MStatus rename(Edit& edit, const std::string& oldName, const std::string& newName);
    MStatus fill(Edit& edit, const std::string& name);
    MStatus convert(Edit& edit, const std::string& name, const std::string& kind);
    MStatus setChannels(Edit& edit, const std::string& name, int channels);
    MStatus relink(Edit& edit, const std::string& name, const std::string& copyFrom);

    // Texture files.
    std::string newTextureTarget(const Edit& edit, const std::string& path) const;
    void writeTextureMap(const Edit& edit, const TexturePaint& paint, const std::string& path);
    bool ensureOwnMapFile(Edit& edit, const std::string& name);
    std::shared_ptr<TexturePaint> openTexturePaint(const Edit& edit, const std::string& path, int32_t channels) const;
    void deletePendingFile();
    // Takes a renamed image back to its old name, when it was moved.
    void undoMove();

    SceneChanges changes;
    bool undoable = false;
    // Set by an undo, cleared once a redo has written its files: a redo that
    // failed before writing leaves the scene as the undo did, and the undo
    // that follows it has nothing of its own to put back or take away (the
    // names may hold the user's files by then).
    bool undone = false;
    MapFileMove moved;
    std::vector<MapFileSnapshot> rewritten;
    MapFileSnapshot created;
    bool createdKept = false;  // the last redo found the made image's name taken, or could not write it
    MapFileSnapshot pendingDelete;
};

// The kind text of a name: the catalogue's entry, else "guides" for a guide
// attribute of the hierarchy, else empty.
std::string mapKind(const ScalpMaps& catalogue, const GuideHierarchy* hierarchy, const std::string& name);
// 4 for a colour catalogue entry, 1 for any other map, 0 for an unknown name.
int32_t mapChannels(const ScalpMaps& catalogue, const GuideHierarchy* hierarchy, const std::string& name);
// "quorvaneScalpMaps: <message>" as an error, status failed.
MStatus refuseScalpMaps(const std::string& message);
// The refusal of a new texture map of -resolution `side` that the process
// cannot hold, before the map is made; empty when it fits.
std::string textureMapRefusal(int32_t side, int32_t channels);
// A catalogue entry of a texture map naming the stored path.
ScalpMap textureMapEntry(const std::string& path, int32_t channels);
// count × channels numbers: the colour repeated, or its first number for gray.
std::vector<float> filledMapValues(size_t count, int32_t channels, const std::array<float, 4>& color);

}  // namespace quorvane::maya
