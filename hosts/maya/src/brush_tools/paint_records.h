#pragma once

// A painted texture map kept in step with its PNG file across strokes,
// grooms and undo: the brush context keeps one loaded paint between strokes,
// each committed stroke writes the file at once and keeps its changed tiles,
// and undo and redo check that the paint is still where the stroke left it.

#include <maya/MDagPath.h>

#include <quorvane/paint/texture_paint.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {

class GroomShape;

using FileBytes = std::vector<uint8_t>;

// A loaded paint and the file it belongs to; shared by the context, undo
// records and (weakly) the registry of live paints.
struct PaintHolder {
    PaintCacheEntry entry;  // the paint, its path and the engine's match data
    uint64_t stamp = 0;     // imageFileStamp when loaded or last written
    int64_t generation = 0;
    uint64_t epoch = 0;  // mapFileWriteCount right after loading or writing
    bool saved = false;
    bool valid = true;

    const std::string& path() const { return entry.path; }
    const std::shared_ptr<TexturePaint>& paint() const { return entry.paint; }
};

// The map's resolved image file when it is a texture map with a source; else empty.
std::string textureMapFile(const MDagPath& node, GroomShape& shape, const std::string& mapName);

// The file the groom paints: its own copy when another groom shares the
// file (then scalpMapsText gets the new scalp maps text), else the file.
// Throws before any file is made for a map name that is no valid name.
std::string ownPaintFile(const MDagPath& node, GroomShape& shape, const std::string& mapName, const std::string& file,
                         std::string& scalpMapsText);

// The registry's holder of the file when it wrote the file last and nobody
// wrote a map file since.
std::shared_ptr<PaintHolder> findLivePaint(const std::string& path);
// Writes the holder's paint as an 8-bit PNG, registers it and feeds the
// texture cache the painted image.
void savePaint(const std::shared_ptr<PaintHolder>& holder, bool valid);
// Counts a map-file write; no bytes removes the file, else the bytes replace
// it whole or not at all. Throws "can't write <path>".
void writePaintFile(const std::string& path, const FileBytes& bytes);
void forgetPaintFile(const std::string& path);
// Puts the paint's 8-bit image into the texture cache under the path's stamp.
void cachePaintedImage(const std::string& path, const TexturePaint& paint);
// The bytes a painted map file is written with.
FileBytes paintFileBytes(const TexturePaint& paint);
// The file's bytes; none when it is missing or not a regular file.
FileBytes readPaintFileBytes(const std::string& path);
// Throws "'<path>' is not a file" when something other than a regular file
// (a FIFO, a device, a folder) holds the map's path.
void requirePaintFile(const std::string& path);

// One committed interactive paint stroke's undo: the changed tiles and the
// generations around it, with the file's old bytes or another live paint.
class TexturePaintUndo {
public:
    TexturePaintUndo(std::shared_ptr<PaintHolder> holder, TextureTileEdit tiles);

    std::shared_ptr<PaintHolder> holder;
    TextureTileEdit tiles;
    int64_t generationBefore = 0, generationAfter = 0;
    std::shared_ptr<const FileBytes> bytesBefore;
    std::shared_ptr<PaintHolder> other;
    int64_t otherGeneration = 0;

    void redo();
    void undo();
    int64_t heldBytes() const;
};

}  // namespace quorvane::maya
