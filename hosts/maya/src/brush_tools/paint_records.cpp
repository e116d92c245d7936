/*
 * Keeps a painted texture map's pixels, its PNG file, the texture cache and the undo records in
 * step. A save writes the file first, then records the file's stamp and the global write count on
 * the holder, registers it and caches the same image. A later lookup trusts a live holder only
 * while both still match. Undo and redo move a holder between numbered generations by applying
 * tile edits, then save again or put old bytes back.
 */
#include "paint_records.h"

#include "groom_shape.h"
#include "map_file_ops.h"
#include "map_file_sharing.h"
#include "common/map_files.h"
#include "scene_folders.h"
#include "common/regular_file_read.h"

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/scalp/map_names.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/image/texture.h>

#include <filesystem>
#include <optional>
#include <map>
#include <stdexcept>
#include <system_error>

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

// Islands of painted texels grow by this many rings, so filtering at their
// edges reads painted colour rather than the unpainted background.
constexpr int32_t kPngPadding = 8;

// Weak pointers, so being listed here keeps no paint in memory. Keys are compared as plain text:
// two spellings of one path are two entries.
std::map<std::string, std::weak_ptr<PaintHolder>>& registry() {
    static std::map<std::string, std::weak_ptr<PaintHolder>> holders;
    return holders;
}

}  // namespace

std::string textureMapFile(const MDagPath& node, GroomShape& shape, const std::string& mapName) {
    const ScalpMaps& maps = shape.scalpMapsOf();
    const auto found = maps.maps.find(mapName);
    if (found == maps.maps.end() || found->second.kind != "texture" || found->second.texture.empty())
        return std::string();
    return resolveNodePath(node.node(), found->second.texture);
}

std::string ownPaintFile(const MDagPath& node, GroomShape& shape, const std::string& mapName, const std::string& file,
                         std::string& scalpMapsText) {
    // Cleared first, so an empty text on return tells the caller that the groom's maps need no
    // change.
    scalpMapsText.clear();
    if (!isMapFileShared(node.node(), file)) return file;
    // The map's name becomes the copy's file name: a name like ../../x
    // would put it outside the groom's folder.
    if (!isValidMapName(mapName))
        throw std::runtime_error("the texture map '" + mapName +
                                 "' cannot get a file of its own: " + mapNameError(mapName));
    const std::string target = copyOnPaint(node, mapName, file);
    // Edits a copy of the maps; the shape itself is untouched, and the caller has to store the
    // returned text.
    ScalpMaps maps = shape.scalpMapsOf();
    maps.maps[mapName].texture = storedScenePath(target);
    scalpMapsText = maps.toJson();
    return target;
}

std::shared_ptr<PaintHolder> findLivePaint(const std::string& path) {
    auto& holders = registry();
    const auto found = holders.find(path);
    if (found == holders.end()) return nullptr;
    std::shared_ptr<PaintHolder> holder = found->second.lock();
    // The last owner has let go of the paint, so the dead entry is dropped on the way.
    if (!holder) {
        holders.erase(found);
        return nullptr;
    }
    const uint64_t stamp = imageFileStamp(path);
    // A stamp of 0 never matches. The write count is global, so a write to any other map also
    // makes this holder stale, which costs a reload but never shows old pixels.
    if (!holder->saved || stamp == 0 || stamp != holder->stamp || holder->epoch != mapFileWriteCount()) return nullptr;
    return holder;
}

FileBytes paintFileBytes(const TexturePaint& paint) { return paint.pngBytes(kPngPadding); }

void cachePaintedImage(const std::string& path, const TexturePaint& paint) {
    // Uses the same padding as paintFileBytes(), so cache and file agree at island edges. Call it
    // after the write, because the stamp is read from the file on disk.
    const std::vector<uint8_t> pixels = paint.toBytes(kPngPadding);
    storeTexture(path, imageFileStamp(path),
                 textureFromPixels(paint.width(), paint.height(), paint.channels(), pixels.data(), pixels.size()));
}

void writePaintFile(const std::string& path, const FileBytes& bytes) {
    // Counted before the write is tried, so a failed write also makes earlier holders stale.
    countMapFileWrite();
    const fs::path target = fs::u8path(path);
    std::error_code error;
    if (bytes.empty()) {
        fs::remove(target, error);
        return;
    }
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
    // Through a temporary moved onto the map: a write that fails half way
    // (a full disk) leaves the old image as it was.
    try {
        ReplacingWrite write(target);
        std::ostream& out = write.open();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        write.commit();
    } catch (const std::exception&) {
        throw std::runtime_error("can't write " + path);
    }
}

void savePaint(const std::shared_ptr<PaintHolder>& holder, bool valid) {
    const TexturePaint& paint = *holder->paint();
    writePaintFile(holder->path(), paintFileBytes(paint));
    // Stamp and epoch are read after the write, since the write changes both. If it throws, none
    // of these fields move and the holder keeps its old epoch, so findLivePaint() won't return it.
    holder->stamp = imageFileStamp(holder->path());
    holder->entry.fileStamp = holder->stamp;
    holder->epoch = mapFileWriteCount();
    holder->saved = true;
    holder->valid = valid;
    registry()[holder->path()] = holder;
    cachePaintedImage(holder->path(), paint);
}

void forgetPaintFile(const std::string& path) { registry().erase(path); }

void requirePaintFile(const std::string& path) {
    std::error_code error;
    // A missing path passes, so a new map can be painted into being. Links are followed: a link to
    // a regular file passes too.
    const fs::file_status status = fs::status(fs::u8path(path), error);
    // Painting replaces the file; a FIFO, device or folder in its place is
    // left alone, and reading it would block or claim a size it has not.
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw std::runtime_error(quotedPath(path) + " is not a file");
}

FileBytes readPaintFileBytes(const std::string& path) {
    const std::optional<std::string> bytes = readRegularFileBytes(path);
    return bytes ? FileBytes(bytes->begin(), bytes->end()) : FileBytes();
}

TexturePaintUndo::TexturePaintUndo(std::shared_ptr<PaintHolder> owner, TextureTileEdit edit)
    : holder(std::move(owner)), tiles(std::move(edit)) {}

void TexturePaintUndo::redo() {
    // Strokes must be replayed in order. With records 0 to 1 and 1 to 2, redoing the second while
    // the holder is at 0 throws before any tile changes.
    if (holder->generation != generationBefore)
        throw std::runtime_error("the texture map's paint is not where this stroke found it");
    holder->paint()->applyEdit(tiles, true);
    holder->generation = generationAfter;
    savePaint(holder, false);
}

void TexturePaintUndo::undo() {
    if (holder->generation != generationAfter)
        throw std::runtime_error("the texture map's paint is not where this stroke left it");
    // Checked before the tiles are applied, so a refused undo leaves both paints alone.
    if (other && other->generation != otherGeneration)
        throw std::runtime_error("the texture map's paint is not where it was");
    holder->paint()->applyEdit(tiles, false);
    holder->generation = generationBefore;
    // Another live paint gets its own pixels written back. Otherwise the old bytes return exactly,
    // an empty vector removing the file, and the holder is unregistered because it did not write
    // them. With neither, the holder's reverted pixels are saved.
    if (other) {
        savePaint(other, false);
    } else if (bytesBefore) {
        writePaintFile(holder->path(), *bytesBefore);
        forgetPaintFile(holder->path());
    } else {
        savePaint(holder, false);
    }
}

int64_t TexturePaintUndo::heldBytes() const {
    // Counts only what this record holds, not the shared paint: 2 tile entries, 100 floats before,
    // 100 after and 500 old bytes give 8 + 800 + 500 = 1308.
    const int64_t tileBytes = static_cast<int64_t>(tiles.tiles.size() * sizeof(uint32_t) +
                                                   (tiles.before.size() + tiles.after.size()) * sizeof(float));
    return (bytesBefore ? static_cast<int64_t>(bytesBefore->size()) : 0) + tileBytes;
}

}  // namespace quorvane::maya
