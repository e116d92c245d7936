// Texture map files of the scalp-maps command: free names for new images,
// PNG writes that keep what undo needs, a groom's own copy before painting,
// and the -relink action.

#include "scalp_maps_cmd.h"

#include "command_frame.h"
#include "map_file_ops.h"
#include "map_file_sharing.h"
#include "common/file_copies.h"
#include "common/map_files.h"
#include "scene_file_io.h"
#include "scene_folders.h"

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

constexpr int32_t pngPadding = 8;

MStatus refuse(const std::string& message) { return refuseScalpMaps(message); }

// Goes by imageFileStamp, where 0 counts as no image; newTextureTarget asks the file system
// itself, because it must notice other things at a name too.
bool fileExists(const std::string& resolved) { return imageFileStamp(resolved) != 0; }

// The error code keeps a file system error from throwing here; a folder that could not be made
// shows up in the write that follows.
void makeParentFolders(const std::string& path) {
    std::error_code ignored;
    fs::create_directories(fs::u8path(path).parent_path(), ignored);
}

const char* const udimMessage = "a map's image is one file over UVs 0-1, not a UDIM tile set";

}  // namespace

// Answers the path as the user typed it when the name is free, else a free name beside it in the
// form the scene stores: with maps/m.png taken, maps/m_2.png.
std::string ScalpMapsCmd::newTextureTarget(const Edit& edit, const std::string& path) const {
    const std::string resolved = resolveNodePath(edit.node, path);
    // Free only when nothing at all is there: a pipe or a folder under the
    // name is no image, yet writing the map would replace it.
    std::error_code error;
    if (!fs::exists(fs::symlink_status(fs::u8path(resolved), error))) return path;
    return storedScenePath(uniqueFilePath(resolved));
}

void ScalpMapsCmd::writeTextureMap(const Edit& edit, const TexturePaint& paint, const std::string& path) {
    const std::string resolved = resolveNodePath(edit.node, path);
    if (!isPngPath(resolved))
        throw std::runtime_error(resolved +
                                 " is not a PNG, and a texture map is written as PNG: link the map to its image "
                                 "again (quorvane.set_map_texture paints a PNG copy)");
    makeParentFolders(resolved);
    // Read before the save replaces the file. Empty bytes stand for a new image, which has no
    // earlier state to restore and so is not added to rewritten below.
    const std::string before = fileExists(resolved) ? readFileBytes(resolved) : std::string();
    countMapFileWrite();
    paint.save(resolved, pngPadding);
    if (!before.empty()) rewritten.push_back({resolved, before, readFileBytes(resolved)});
}

// True means that the map's entry now names a fresh copy, and the caller has to see that the
// catalogue is stored; catalogueChanged is not set here. The name must be in the catalogue, since
// at() throws otherwise.
bool ScalpMapsCmd::ensureOwnMapFile(Edit& edit, const std::string& name) {
    ScalpMap& map = edit.catalogue.maps.at(name);
    const std::string resolved = resolveNodePath(edit.node, map.texture);
    if (!isMapFileShared(edit.node, resolved)) return false;
    map.texture = storedScenePath(copyOnPaint(edit.path, name, resolved));
    return true;
}

std::shared_ptr<TexturePaint> ScalpMapsCmd::openTexturePaint(const Edit& edit, const std::string& path,
                                                             int32_t channels) const {
    if (!edit.cage) throw std::runtime_error("the groom has no scalp mesh");
    // The namespace is spelled out because the member of the same name would hide the library's
    // function.
    return quorvane::openTexturePaint(*edit.cage, resolveNodePath(edit.node, path), channels, edit.resolution);
}

// Points a map of any kind at an image. With copyFrom the image is first brought to a free name as
// a PNG; without it the file at -texture is linked where it is. Checks come before the write and
// the edit changes last, so a refusal leaves the map as it was.
MStatus ScalpMapsCmd::relink(Edit& edit, const std::string& name, const std::string& copyFrom) {
    const std::string kind = mapKind(edit.catalogue, edit.hierarchy.get(), name);
    if (kind.empty()) return refuse("no map named " + name);
    if (edit.texture.empty()) return refuse("-relink needs -texture <file>");
    if (!isPngPath(edit.texture))
        return refuse(
            "a texture map's file is a PNG (painting writes PNG): give another image as -copyFrom and a .png path "
            "to copy it to");
    // Read while the old map still exists: a guide layer gives 1, and a colour map stays at 4
    // through the relink.
    const int32_t channels = mapChannels(edit.catalogue, edit.hierarchy.get(), name);
    std::string path = edit.texture;
    if (!copyFrom.empty()) {
        const std::string source = resolveNodePath(edit.node, copyFrom);
        if (!fileExists(source)) return refuse("no image at " + source);
        const std::shared_ptr<const Texture> image = loadTexture(source);
        if (image->isUdim()) return refuse(udimMessage);
        path = newTextureTarget(edit, edit.texture);
        const std::string target = resolveNodePath(edit.node, path);
        makeParentFolders(target);
        countMapFileWrite();
        if (isPngPath(source)) {
            const std::string failure = copyFilesAsSet({source}, {target});
            if (!failure.empty()) return refuse("could not copy " + source + ": " + failure);
        } else {
            writeImagePng(*image, target);
        }
        // The bytes are read back so that redo can write the image again without the source, which
        // may be gone by then. The empty middle field says that nothing stood there before.
        created = {target, std::string(), readFileBytes(target)};
    } else {
        const std::string target = resolveNodePath(edit.node, edit.texture);
        if (!fileExists(target)) return refuse("no image at " + target);
        if (loadTexture(target)->isUdim()) return refuse(udimMessage);
    }
    // A layer left in the hierarchy would stay hidden behind the catalogue entry of the same name,
    // since mapKind looks there first.
    if (kind == "guides") {
        edit.hierarchy->removeAttribute(name);
        edit.hierarchyChanged = true;
    }
    // Replaces the whole entry, so a vertex map's values go with it; undo gets them back from the
    // old attribute text.
    edit.catalogue.maps[name] = textureMapEntry(path, channels);
    edit.catalogueChanged = true;
    setResult(MString(path.c_str()));
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
