#pragma once

// Converting 8-bit images (gray or RGBA, top row first) into a host's RGBA
// buffer, bottom row first, showing all channels or one as gray.

#include <quorvane/paint/paint_map.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

class Texture;
class TexturePaint;

struct TexturePreviewSettings {
    int32_t channels = 1;  // the painted map's channel count
    int32_t channel = -1;  // 0-3 shows that channel of a colour map as gray
    bool useAlpha = true;
};

inline bool operator==(const TexturePreviewSettings& a, const TexturePreviewSettings& b) {
    return a.channels == b.channels && a.channel == b.channel && a.useAlpha == b.useAlpha;
}

// The 8-bit RGBA image a host draws while a map is painted, redrawn after
// each dab from the paint's changed rectangle.
class TexturePreview {
public:
    // Reads and clears the paint's changed rectangle; returns what was
    // redrawn (grown by 8 texels), or the empty rectangle.
    PixelRect update(TexturePaint& paint, const TexturePreviewSettings& settings);
    // What may differ from the image drawn at (generation, version).
    PixelRect changedSince(uint64_t since, uint64_t version) const;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const TexturePreviewSettings& settings() const { return settings_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    uint64_t generation() const { return generation_; }
    uint64_t version() const { return version_; }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    TexturePreviewSettings settings_;
    std::vector<uint8_t> pixels_;
    uint64_t generation_ = 0;
    uint64_t version_ = 0;
    std::deque<std::pair<uint64_t, PixelRect>> history_;
};

void previewPixel(const uint8_t* source, int32_t sourceChannels, const TexturePreviewSettings& settings,
                  uint8_t* destination);

// Writes the rectangle's texels (clipped to the image) into the
// width × height × 4 destination, leaving the rest as it was.
void previewRows(const uint8_t* source, int32_t width, int32_t height, int32_t sourceChannels,
                 const TexturePreviewSettings& settings, const PixelRect& rect, uint8_t* destination);

// The preview's image as a texture, rows turned top first; null for no
// preview, an empty one or one whose pixels fall short of its size.
std::shared_ptr<const Texture> previewTexture(const TexturePreview* preview);

}  // namespace quorvane
