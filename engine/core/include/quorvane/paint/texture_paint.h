#pragma once

// A scalp map held for painting: one gray or RGBA image over the scalp's UVs,
// its texel table, the rectangle changed since the host last looked, and the
// tiles a stroke saved for undo. One thread changes a paint at a time.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/rgba.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class Texture;
struct TexelTable;
struct SurfaceTopology;

// One stroke's change of a texture map: the 32 × 32 tiles it changed, with
// their values before and after.
struct TextureTileEdit {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    std::vector<uint32_t> tiles;
    std::vector<float> before;
    std::vector<float> after;
};

class TexturePaint {
public:
    // The texture's image at its own size; channels 1 or 4.
    TexturePaint(const ScalpMesh& scalp, const Texture& texture, int32_t channels);
    // Blank colour and gray maps.
    TexturePaint(const ScalpMesh& scalp, int32_t width, int32_t height, const Rgba& color);
    TexturePaint(const ScalpMesh& scalp, int32_t width, int32_t height, float value);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t channels() const { return channels_; }
    uint64_t texelCount() const { return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_); }
    const std::vector<float>& values() const { return values_; }
    const std::shared_ptr<const TexelTable>& texelTable() const { return texelTable_; }
    const PixelRect& changed() const { return changed_; }
    void clearChanged() { changed_ = PixelRect{}; }
    bool recording() const { return recording_; }
    bool isCovered(int32_t x, int32_t y) const;
    // Marks the whole image changed and hands the values out for writing.
    std::vector<float>& mutableValues();

    // The texels a dab reaches along the surface, with their weights.
    BrushWeights brushTexelWeights(const Vec3f& centre, float radius, const BrushWeightFunction& weight,
                                   bool threadSafeWeight) const;
    uint64_t paintTexels(const BrushWeights& weights, float strength, const std::array<float, 4>& brush, uint32_t mask,
                         PaintMode mode, bool fromStart);
    uint64_t smoothTexels(const BrushWeights& weights, float strength, uint32_t mask);
    // Gather (weight function on the calling thread only) and apply once.
    uint64_t smoothDab(const Vec3f& centre, float radius, float strength, const BrushWeightFunction& weight,
                       uint32_t mask);
    uint64_t paintDab(const Vec3f& centre, float radius, float strength, const std::array<float, 4>& brush,
                      uint32_t mask, const BrushWeightFunction& weight);
    uint64_t paintDab(const Vec3f& centre, float radius, float strength, float value,
                      const BrushWeightFunction& weight);
    void recordTouchedTiles(const BrushWeights& weights);
    float valueAtEditStart(uint64_t texel, int32_t channel) const;

    // Throws std::logic_error while an edit is being recorded.
    void requireNoEdit(const char* operation) const;
    void beginEdit();
    TextureTileEdit endEdit();
    // Writes the edit's after (true) or before values.
    void applyEdit(const TextureTileEdit& edit, bool after);
    void fill(const std::array<float, 4>& values, uint32_t mask, PaintMode mode);
    void fill(float value, PaintMode mode);
    void setChannels(int32_t channels);
    // Every texel with a root takes f(root)'s first channels; not clamped.
    void assign(const std::function<Rgba(const StrandRoot&)>& f);

    Rgba texelColor(int32_t x, int32_t y) const;
    Vec3f texelPosition(int32_t x, int32_t y) const;
    StrandRoot texelRoot(int32_t x, int32_t y) const;

    // 8-bit images: islands grown by rings of padding, gray, from the
    // table's gutter, and a rectangle into a full-size buffer.
    std::vector<uint8_t> toBytes(int32_t padding) const;
    std::vector<uint8_t> toGrayBytes(int32_t padding) const;
    std::vector<uint8_t> toGutterBytes() const;
    void rectToBytes(int32_t x0, int32_t y0, int32_t x1, int32_t y1, std::vector<uint8_t>& bytes) const;

    std::vector<uint8_t> pngBytes(int32_t padding) const;
    void save(const std::string& path, int32_t padding) const;

private:
    TexturePaint() = default;
    void widen(const std::vector<uint64_t>& texels);

    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t channels_ = 0;
    std::vector<float> values_;
    std::shared_ptr<const TexelTable> texelTable_;
    PixelRect changed_;
    bool recording_ = false;
    std::vector<int32_t> tileSavedOrder_;
    std::vector<uint64_t> tileValueOffset_;
    std::vector<int32_t> savedTiles_;
    std::vector<float> savedValues_;
};

// The map file at path, else a blank square of side resolution in 4-16384.
std::shared_ptr<TexturePaint> openTexturePaint(const ScalpMesh& scalp, const std::string& path, int32_t channels,
                                               int32_t resolution);

// A host's open map, reopened when its file, its scalp or the channel count
// changes.
struct PaintCacheEntry {
    std::shared_ptr<TexturePaint> paint;
    std::string path;
    uint64_t scalpHash = 0;
    uint64_t fileStamp = 0;

    bool matches(const std::string& path, const ScalpMesh& scalp, int32_t channels) const;
    std::shared_ptr<TexturePaint> refresh(const ScalpMesh& scalp, const std::string& path, int32_t channels,
                                          int32_t resolution);
};

PaintCacheEntry openPaintCacheEntry(const ScalpMesh& scalp, const std::string& path, int32_t channels,
                                    int32_t resolution);

// Over a map's values: combinePaintValue with the fill under the mask (a
// gray array ignores it).
void fillMapValues(std::vector<float>& values, int32_t channels, uint32_t mask, const std::array<float, 4>& fill,
                   PaintMode mode);

// Triangles joined to the seed through edges within the radius, breadth
// first; flags end 1 for each.
std::vector<int32_t> reachedTriangles(const SurfaceTopology& topology, int32_t seed, const Vec3f& centre, float radius,
                                      std::vector<uint8_t>& flags);
float pointTriangleDistanceSquared(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c);

// The scalp vertices a dab reaches along the surface.
BrushWeights brushVertexWeights(const ScalpMesh& scalp, const Vec3f& centre, float radius,
                                const BrushWeightFunction& weight);

}  // namespace quorvane
