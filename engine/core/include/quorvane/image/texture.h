#pragma once

// Images in memory: one picture as RGBA floats, or a UDIM tile set whose
// tiles are read the first time a sample falls into them. Every image file
// is read through loadTexture, which keeps decoded textures in one
// process-wide cache keyed by the files' stamps.

#include <quorvane/foundation/path_nul.h>

#include <quorvane/foundation/rgba.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {

class TextureError : public std::runtime_error {
public:
    explicit TextureError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
};

class Texture {
public:
    // One decoded picture: width × height pixels of R, G, B, A, rows top-down.
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<float> pixels;
        // Bits per channel of the source: 8 or 16 for integer files, 32 for
        // high dynamic range, 0 for floats handed to the constructor.
        int bits = 0;

        // Bilinear between texel centres, repeating; v = 1 is the top row.
        Rgba sample(float u, float v) const;
    };

    static constexpr int kTileCount = 100;

    // A single picture; rgba holds width × height × 4 values.
    Texture(int width, int height, std::vector<float> rgba, int bits = 0);
    // A UDIM tile set on a pattern holding "<UDIM>"; touches no file. The
    // tiles the set's listing had (flag i for tile 1001 + i) are those whose
    // file may not be missing: one gone when it is read is read again with
    // its set, then named as a tile that cannot be read. A tile the listing
    // never had samples as zeros without a word.
    explicit Texture(std::string pattern, const std::array<bool, kTileCount>& listed = {});
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // A UDIM set reads tile 1001 + floor(u) + 10 floor(v) for u, v in [0, 10),
    // filtering inside the tile; anything else of a set samples as zeros.
    Rgba sample(float u, float v) const;

    // The picture's size; for a tile set that of tile 1001 once it is loaded,
    // else 0. Loads nothing.
    int width() const;
    int height() const;
    bool isUdim() const { return !pattern_.empty(); }
    const std::string& pattern() const { return pattern_; }
    // Pixel bytes held now (a tile set's grow as its tiles load).
    uint64_t bytes() const;
    // The message of the last tile that failed to decode; empty when none did.
    std::string error() const;
    // Tile 1001 + index (0-99), loaded on first use; missingTileImage() for a
    // tile without a file or one that failed (see error()).
    const Image* tile(int index) const;
    // The single picture; null for a tile set.
    const std::shared_ptr<const Image>& image() const { return image_; }

private:
    // The file of a listed tile, found gone at its read, once it is there
    // again; missingTileImage() (the reason in tileError_) when it is not.
    const Image* listedTileAgain(int index, const std::string& path) const;
    const Image* decodeTile(const std::string& path) const;

    std::shared_ptr<const Image> image_;
    std::string pattern_;
    std::array<bool, kTileCount> listed_{};
    mutable std::mutex mutex_;
    mutable std::array<std::atomic<const Image*>, kTileCount> tiles_{};
    mutable std::vector<std::unique_ptr<Image>> ownedTiles_;
    mutable std::atomic<uint64_t> tileBytes_{0};
    mutable std::string tileError_;
};

// The marker of a tile slot whose file is absent or unreadable; compared by
// address, never sampled.
const Texture::Image* missingTileImage();

// A picture from 8-bit pixels of 1 (grey), 2 (grey, alpha), 3 (RGB) or 4
// (RGBA) bytes, row-major, rows top-down; its bits are 8.
std::shared_ptr<const Texture> textureFromPixels(int width, int height, int channels, const uint8_t* pixels,
                                                 std::size_t count);

// Reads one image file (png, jpg, tga, bmp, psd, gif, hdr, pic, pnm) into RGBA
// floats: 8-bit samples / 255, 16-bit / 65535, float files as stored.
std::unique_ptr<Texture::Image> decodeImage(const std::string& path);

// The most bytes one decoded picture may take as RGBA floats (16 a pixel),
// for the whole process; 0, the default, leaves only the decoder's pixel cap.
// A confined server sets it so a small file cannot claim gigabytes; a picture
// over it fails decodeImage with a TextureError naming its size.
void setDecodedImageBudget(uint64_t bytes);
uint64_t decodedImageBudget();

// The pattern with its first "<UDIM>" replaced by the tile number.
std::string udimTilePath(const std::string& pattern, int tile);

// The texture of an image path or UDIM pattern, shared through the texture
// cache while its files are unchanged; throws TextureError.
std::shared_ptr<const Texture> loadTexture(const std::string& resolvedPath);

// While it lives, the tile sets loadTexture hands out on this thread are
// kept (scopes nest: the newest keeps them), so that what read them can say
// which tile could not be read: tiles load while they are sampled, where a
// failure only samples as zeros.
// How TileSetReads::failures end.
inline constexpr const char* kUnreadTileTail = " (the tile samples as zeros)";

class TileSetReads {
public:
    TileSetReads();
    ~TileSetReads();
    TileSetReads(const TileSetReads&) = delete;
    TileSetReads& operator=(const TileSetReads&) = delete;
    // Each set read meanwhile whose tile failed, once, in the order read:
    // the failed tile's path and reason, and that it samples as zeros.
    std::vector<std::string> failures() const;

private:
    friend std::shared_ptr<const Texture> loadTexture(const std::string& resolvedPath);
    TileSetReads* outer_;
    std::vector<std::shared_ptr<const Texture>> sets_;
};

// A stamp of the files behind a path (every existing tile of its pattern, or
// the one file) mixed with its cache key; 0 when no file exists, else never
// 0. Looked up once per thread while a stamp scope is open.
uint64_t imageFileStamp(const std::string& resolvedPath);

// Opens this thread's stamp memo when none is open, and closes it at the end
// of the scope that opened it: within it a file is stamped once.
class ImageStampMemoScope {
public:
    ImageStampMemoScope();
    ~ImageStampMemoScope();
    ImageStampMemoScope(const ImageStampMemoScope&) = delete;
    ImageStampMemoScope& operator=(const ImageStampMemoScope&) = delete;
    bool opened() const { return opened_; }

private:
    bool opened_ = false;
};

// Runs `atClose` once this thread's open stamp memo has closed (no memo is
// open while it runs); false, keeping nothing, when none is open. What is
// worked out from the stamps (a referenced groom's reads) lives as long.
bool atImageStampMemoClose(std::function<void()> atClose);

// The UDIM pattern behind a path ("<UDIM>", "<udim>", "%(UDIM)d", or one
// tile's name 1001-1100 between '-', '.' or '_' with other tiles beside it),
// or empty for a single image.
std::string udimPatternOf(const std::string& path);

// Which tiles of a pattern exist: flag i for tile 1001 + i.
std::array<bool, Texture::kTileCount> udimTiles(const std::string& pattern);

// A stamp of one regular file that changes whenever it is rewritten or
// replaced (FileLook::stamp); 0 when it is gone or no regular file.
uint64_t fileStamp(const std::string& path);

// The stamp of every existing tile of the path's pattern, or of the one file.
uint64_t contentStamp(const std::string& path);

// The cached texture of a single-image path whose files are unchanged; null
// otherwise (and for tile sets). Never reads the image.
std::shared_ptr<const Texture> cachedTexture(const std::string& path);

// What the cached tile set the path's files make now says of its last tile
// that failed to read (Texture::error): empty for a single image, a set the
// cache does not hold in that version, or one whose tiles all read. The
// pattern and the version are of one look at the path's folder.
std::string cachedTileSetError(const std::string& path);

// Puts a single-image texture into the cache under a single-image path;
// false, storing nothing, for a null texture, a stamp of 0 or a tile set.
bool storeTexture(const std::string& path, uint64_t stamp, std::shared_ptr<const Texture> texture);

// Whether the path names an image loadTexture reads (by its extension, or a
// "<UDIM>" pattern).
bool isTexturePath(const std::string& path);

}  // namespace quorvane
