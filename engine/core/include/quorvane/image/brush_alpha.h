#pragma once

// Brush alphas: grey images that shape a brush dab, kept as chains of halved
// levels and sampled at the level that matches the brush's size; and the
// folders of alpha files brushes choose from.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class Texture;

class BrushAlpha {
public:
    struct Level {
        int width = 0;
        int height = 0;
        // width × height values in 0-1, row-major, row 0 at the top.
        std::vector<float> values;
    };

    // From a texture's single picture: its alpha when any pixel is not
    // opaque, else its luminance. Throws std::invalid_argument for a tile set.
    BrushAlpha(const Texture& texture, std::string name);
    // From width × height values, each clamped to 0-1.
    BrushAlpha(int width, int height, std::vector<float> values, std::string name);

    // The value at (u, v), both -1 to 1 across the image (v = 1 the top), at
    // the level whose size suits the radius; 0 outside the image.
    float sample(float u, float v, float radius) const;
    int levelFor(float radius) const;
    float sampleLevel(int level, float u, float v) const;
    // The texel with column and row clamped into the level.
    float texel(int level, int column, int row) const;
    // size × size bytes, rows top-down, 255 full weight; size <= 0 gives one.
    // std::invalid_argument past kMaxThumbnailSize.
    std::vector<uint8_t> thumbnail(int size) const;
    static constexpr int kMaxThumbnailSize = 8192;

    const std::vector<Level>& levels() const { return levels_; }
    const std::string& name() const { return name_; }

private:
    void buildLevels();

    std::vector<Level> levels_;
    std::string name_;
};

// One dab's placement of an alpha.
struct AlphaStamp {
    std::shared_ptr<const BrushAlpha> alpha;
    float angle = 0.0f;  // radians
    bool invert = false;

    // The alpha factor at offset (dx, dy) from the dab's centre: 1 without an
    // alpha; the image spans the brush's circle, turned by the angle.
    float weight(float dx, float dy, float radius) const;
};

// The shared alpha of an image file, rebuilt when loadTexture gives a new
// texture for it; errors of loadTexture pass through. A path listBrushAlphas
// gives finds its file also where the file's name is shown escaped.
std::shared_ptr<const BrushAlpha> loadBrushAlpha(const std::string& path);

// One alpha of the library.
struct BrushAlphaEntry {
    std::string name;  // the file name without its last extension, as shownName shows it
    std::string path;  // with '/' separators, as shownName shows it
    bool shipped = false;
};

// QUORVANE_USER_ALPHAS, else <home>/Documents/Quorvane/alphas, else empty.
std::string brushAlphaUserDir();
void setShippedBrushAlphaDir(const std::string& folder);
std::string shippedBrushAlphaDir();
// QUORVANE_ALPHA_PATH's folders, the user's folder, the shipped folder.
std::vector<std::string> brushAlphaDirs();
// Every alpha of the search folders under a unique name (the first folder
// wins), sorted by name; the shipped ones last.
std::vector<BrushAlphaEntry> listBrushAlphas();
// Copies an image into the user's folder under a free name ("Dots 2.png")
// unless it already lies in a library folder; returns the alpha's path.
// Throws std::runtime_error.
std::string addBrushAlpha(const std::string& source);
// The parts between ';', blank ones dropped, the others kept as they are.
std::vector<std::string> splitSearchPath(const std::string& text);

}  // namespace quorvane
