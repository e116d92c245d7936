// The scalp-maps actions that change which maps a groom has: -make, -remove
// and -rename.

#include "scalp_maps_cmd.h"

#include "command_frame.h"
#include "map_file_ops.h"
#include "map_file_sharing.h"
#include "common/file_copies.h"
#include "common/map_files.h"
#include "scene_file_io.h"
#include "scene_folders.h"

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/map_names.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include <filesystem>
#include <system_error>

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

MStatus refuse(const std::string& message) { return refuseScalpMaps(message); }

const char* const nameRule = "map names are letters, digits and _ (not starting with a digit)";

}  // namespace

MStatus ScalpMapsCmd::make(Edit& edit, const std::string& name, const std::string& kind) {
    if (!isValidMapName(name)) return refuse(nameRule);
    if (!mapKind(edit.catalogue, edit.hierarchy.get(), name).empty())
        return refuse("the groom already has a map named " + name);
    if (edit.color && kind == "guides")
        return refuse("a guide layer is gray: make a color map on the scalp's vertices or as a texture");
    const int32_t channels = edit.color ? 4 : 1;
    if (kind == "guides") {
        GuideHierarchy& hierarchy = *edit.hierarchy;
        const auto depths = hierarchy.groupDepths();
        std::vector<uint64_t> ids;
        for (const HierarchyGuide& guide : hierarchy.guides) {
            const auto depth = depths.find(guide.group);
            if (depth == depths.end() || depth->second == 0) ids.push_back(guide.id);
        }
        for (uint64_t id : ids) hierarchy.setAttribute(id, name, edit.value);
        edit.hierarchyChanged = true;
        return MStatus::kSuccess;
    }
    if (kind == "vertices") {
        if (!edit.cage) return refuse("the groom has no scalp mesh");
        ScalpMap entry;
        entry.kind = "vertices";
        entry.values = filledMapValues(edit.cage->points.size(), channels, edit.fillColor);
        entry.channels = channels;
        edit.catalogue.maps[name] = entry;
        edit.catalogueChanged = true;
        return MStatus::kSuccess;
    }
    if (kind == "texture") {
        if (edit.texture.empty()) return refuse("a texture map needs -texture <file>");
        if (!edit.cage) return refuse("the groom has no scalp mesh");
        const int32_t side = edit.resolution;
        const std::string refusal = textureMapRefusal(side, edit.color ? 4 : 1);
        if (!refusal.empty()) return refuse(refusal);
        const TexturePaint paint =
            edit.color ? TexturePaint(*edit.cage, side, side,
                                      Rgba{edit.fillColor[0], edit.fillColor[1], edit.fillColor[2], edit.fillColor[3]})
                       : TexturePaint(*edit.cage, side, side, edit.value);
        const std::string path = newTextureTarget(edit, edit.texture);
        writeTextureMap(edit, paint, path);
        edit.catalogue.maps[name] = textureMapEntry(path, channels);
        edit.catalogueChanged = true;
        return MStatus::kSuccess;
    }
    return refuse("-kind takes guides, vertices or texture");
}

MStatus ScalpMapsCmd::remove(Edit& edit, const std::string& name, bool deleteFile) {
    const std::string kind = mapKind(edit.catalogue, edit.hierarchy.get(), name);
    if (kind.empty()) return refuse("no map named " + name);
    if (kind == "guides") {
        edit.hierarchy->removeAttribute(name);
        edit.hierarchyChanged = true;
        return MStatus::kSuccess;
    }
    std::string image;
    if (kind == "texture") image = resolveNodePath(edit.node, edit.catalogue.maps.at(name).texture);
    edit.catalogue.maps.erase(name);
    edit.catalogueChanged = true;
    if (!deleteFile || image.empty()) return MStatus::kSuccess;
    bool shared = isMapFileShared(edit.node, image);
    for (const auto& [other, map] : edit.catalogue.maps)
        if (!shared && map.kind == "texture" && samePath(resolveNodePath(edit.node, map.texture), image)) shared = true;
    if (!shared && imageFileStamp(image) != 0) pendingDelete = {image, readFileBytes(image), std::string()};
    return MStatus::kSuccess;
}

MStatus ScalpMapsCmd::rename(Edit& edit, const std::string& oldName, const std::string& newName) {
    const std::string kind = mapKind(edit.catalogue, edit.hierarchy.get(), oldName);
    if (kind.empty()) return refuse("no map named " + oldName);
    if (!isValidMapName(newName)) return refuse(nameRule);
    if (!mapKind(edit.catalogue, edit.hierarchy.get(), newName).empty())
        return refuse("the groom already has a map named " + newName);
    if (kind == "guides") {
        edit.hierarchy->renameAttribute(oldName, newName);
        edit.hierarchyChanged = true;
        return MStatus::kSuccess;
    }
    ScalpMap entry = edit.catalogue.maps.at(oldName);
    if (kind == "texture" && !edit.texture.empty() && edit.texture != entry.texture) {
        const std::string source = resolveNodePath(edit.node, entry.texture);
        const std::string target = resolveNodePath(edit.node, edit.texture);
        if (imageFileStamp(source) != 0) {
            if (imageFileStamp(target) != 0) return refuse("a file is in the way: " + target);
            const bool copied = isMapFileShared(edit.node, source);
            std::error_code error;
            fs::create_directories(fs::u8path(target).parent_path(), error);
            error.clear();
            countMapFileWrite();
            std::string failure;
            if (copied)
                failure = copyWithoutReplacing(source, target);
            else if (const int failed = moveWithoutReplacing(fs::u8path(source), fs::u8path(target)))
                failure = std::generic_category().message(failed);
            if (!failure.empty()) return refuse("could not rename " + source + ": " + failure);
            moved = {source, target, copied, true};
        }
        entry.texture = edit.texture;
    }
    edit.catalogue.maps.erase(oldName);
    edit.catalogue.maps[newName] = entry;
    edit.catalogueChanged = true;
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
