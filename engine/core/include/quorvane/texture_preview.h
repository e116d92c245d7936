#pragma once

// Converting 8-bit images (gray or RGBA, top row first) into a host's RGBA
// buffer, bottom row first, showing all channels or one as gray.

#include <cstdint>

namespace quorvane {

struct PixelRect;

struct TexturePreviewSettings {
    int32_t channels = 1;  // the painted map's channel count
    int32_t channel = -1;  // 0-3 shows that channel of a colour map as gray
    bool useAlpha = true;
};

inline bool operator==(const TexturePreviewSettings& a, const TexturePreviewSettings& b) {
    return a.channels == b.channels && a.channel == b.channel && a.useAlpha == b.useAlpha;
}

void previewPixel(const uint8_t* source, int32_t sourceChannels, const TexturePreviewSettings& settings,
                  uint8_t* destination);

// Writes the rectangle's texels (clipped to the image) into the
// width × height × 4 destination, leaving the rest as it was.
void previewRows(const uint8_t* source, int32_t width, int32_t height, int32_t sourceChannels,
                 const TexturePreviewSettings& settings, const PixelRect& rect, uint8_t* destination);

}  // namespace quorvane
