#include <quorvane/paint_map.h>
#include <quorvane/parallel.h>
#include <quorvane/texture_preview.h>

#include <algorithm>

namespace quorvane {

void previewPixel(const uint8_t* source, int32_t sourceChannels, const TexturePreviewSettings& settings,
                  uint8_t* destination) {
    uint8_t px[4];
    if (sourceChannels == 1) {
        px[0] = px[1] = px[2] = source[0];
        px[3] = 255;
    } else {
        std::copy(source, source + 4, px);
    }
    if (settings.channels == 4) {
        if (static_cast<uint32_t>(settings.channel) < 4) px[0] = px[1] = px[2] = px[settings.channel];
        px[3] = 255;
    } else if (!settings.useAlpha) {
        px[3] = 255;
    }
    std::copy(px, px + 4, destination);
}

void previewRows(const uint8_t* source, int32_t width, int32_t height, int32_t sourceChannels,
                 const TexturePreviewSettings& settings, const PixelRect& rect, uint8_t* destination) {
    const int32_t x0 = std::max(rect.x0, 0), x1 = std::min(rect.x1, width);
    if (x0 >= x1) return;
    const int32_t y0 = std::max(rect.y0, 0), y1 = std::min(rect.y1, height);
    if (y0 >= y1) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t stride = static_cast<std::size_t>(sourceChannels == 1 ? 1 : 4);
    parallelRange(
        static_cast<std::size_t>(y0), static_cast<std::size_t>(y1),
        [&](std::size_t y) {
            const uint8_t* from = source + y * w * stride;
            uint8_t* to = destination + (static_cast<std::size_t>(height) - 1 - y) * w * 4;
            for (std::size_t x = static_cast<std::size_t>(x0); x < static_cast<std::size_t>(x1); ++x)
                previewPixel(from + x * stride, sourceChannels, settings, to + x * 4);
        },
        16);
}

}  // namespace quorvane
