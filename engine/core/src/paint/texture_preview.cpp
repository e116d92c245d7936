/*
 * Turns paint map values into RGBA bytes for display, with the bottom row first, and keeps that
 * image in step with the map as strokes land. The row functions convert finished 8-bit data, while
 * the preview class reads the float map and redraws only the rectangle painted since its last
 * update. Each redraw gets a generation number and its rectangle goes into a short history, from
 * which a reader holding an older copy learns what to refresh. A change of size or settings starts
 * a new version, and copies of another version must be refreshed whole. The last function flips
 * the rows to make a top-first texture.
 */
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/paint/texture_preview.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quorvane {

// Widens one source pixel to four bytes, then applies the display settings. Any source that is not
// one channel must supply four readable bytes, since four are copied regardless.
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
        // The cast turns a negative channel into a huge number, so one comparison rejects both -1
        // and 7, and the colours then stay as they are.
        if (static_cast<uint32_t>(settings.channel) < 4) px[0] = px[1] = px[2] = px[settings.channel];
        px[3] = 255;
    } else if (!settings.useAlpha) {
        px[3] = 255;
    }
    std::copy(px, px + 4, destination);
}

// The rectangle is half open and is clipped to the image first, so one lying wholly outside writes
// nothing. Pixels outside it keep their old bytes.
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
            // Source row 0 goes to the last destination row. Each y owns one destination row, so
            // parallel rows never write the same bytes.
            uint8_t* to = destination + (static_cast<std::size_t>(height) - 1 - y) * w * 4;
            for (std::size_t x = static_cast<std::size_t>(x0); x < static_cast<std::size_t>(x1); ++x)
                previewPixel(from + x * stride, sourceChannels, settings, to + x * 4);
        },
        16);
}

namespace {
// Shared by all previews, so a version identifies one reset of one preview. It is incremented
// before use, so 0 is not handed out.
std::atomic<uint64_t> previewVersions{0};
constexpr std::size_t kHistory = 64;
}  // namespace

// Returns the half-open rectangle that was redrawn, in map texels with row 0 at the top, though
// the stored rows run the other way.
PixelRect TexturePreview::update(TexturePaint& paint, const TexturePreviewSettings& settings) {
    PixelRect rect = paint.changed();
    // The first call finds no pixels and takes this path too, whatever the paint reports as
    // changed.
    if (paint.width() != width_ || paint.height() != height_ || !(settings == settings_) || pixels_.empty()) {
        width_ = paint.width();
        height_ = paint.height();
        settings_ = settings;
        pixels_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
        rect = {0, 0, width_, height_};
        version_ = ++previewVersions;
        // Older rectangles describe the previous image. The generation counter is not reset and
        // keeps rising across versions.
        history_.clear();
    }
    // The rectangle was copied above, so clearing it here loses nothing, and a repeat call with no
    // painting between returns empty.
    paint.clearChanged();
    if (rect.empty()) return PixelRect{};
    // The margin reaches gutter texels near the edit, whose colour is copied from a source texel
    // that may have changed. For example, 3 to 5 becomes 0 to 13 after clamping.
    rect = {std::max(rect.x0 - 8, 0), std::max(rect.y0 - 8, 0), std::min(rect.x1 + 8, width_),
            std::min(rect.y1 + 8, height_)};
    if (rect.empty()) return PixelRect{};
    const TexelTable& table = *paint.texelTable();
    const int32_t channels = paint.channels();
    const std::vector<float>& values = paint.values();
    parallelRange(
        static_cast<std::size_t>(rect.y0), static_cast<std::size_t>(rect.y1),
        [&](std::size_t y) {
            const uint64_t rowStart = y * width_;
            // Relies on the gutter texels being in ascending order. Each row has its own cursor,
            // which moves only forward as x grows.
            auto g = std::lower_bound(table.gutterTexels.begin(), table.gutterTexels.end(), rowStart + rect.x0);
            uint8_t* row = pixels_.data() + (static_cast<std::size_t>(height_) - 1 - y) * width_ * 4;
            for (int32_t x = rect.x0; x < rect.x1; ++x) {
                const uint64_t i = rowStart + x;
                int64_t source = -1;
                if (table.kinds[i]) {
                    source = static_cast<int64_t>(i);
                } else {
                    while (g != table.gutterTexels.end() && *g < i) ++g;
                    if (g != table.gutterTexels.end() && *g == i)
                        source = table.gutterSources[g - table.gutterTexels.begin()];
                }
                // A texel that is neither covered nor in the gutter has no source and stays at
                // zero in all its channels.
                uint8_t bytes[4] = {0, 0, 0, 0};
                if (source >= 0)
                    for (int32_t c = 0; c < channels; ++c)
                        bytes[c] = mapByte(values[static_cast<uint64_t>(source) * channels + c]);
                uint8_t* px = row + static_cast<std::size_t>(x) * 4;
                if (channels == 1) {
                    px[0] = px[1] = px[2] = bytes[0];
                    px[3] = 255;
                } else {
                    std::copy(bytes, bytes + 4, px);
                }
                if (settings_.channels == 4) {
                    if (settings_.channel >= 0 && settings_.channel <= 3)
                        px[0] = px[1] = px[2] = bytes[settings_.channel];
                    px[3] = 255;
                } else if (!settings_.useAlpha) {
                    px[3] = 255;
                }
            }
        },
        16);
    ++generation_;
    history_.emplace_back(generation_, rect);
    while (history_.size() > kHistory) history_.pop_front();
    return rect;
}

// An empty result means the caller is up to date. The whole image is the answer whenever the
// history cannot prove less.
PixelRect TexturePreview::changedSince(uint64_t since, uint64_t version) const {
    const PixelRect whole{0, 0, width_, height_};
    if (version != version_ || since > generation_) return whole;
    if (since == generation_) return PixelRect{};
    // The oldest entry must be no later than the first update the caller missed. With 7 to 70
    // held, since 6 can be answered but since 5 cannot, as generation 6 is gone.
    if (!history_.empty() && history_.front().first <= since + 1) {
        PixelRect out;
        for (const auto& [generation, rect] : history_)
            if (generation > since) out.unite(rect);
        return out;
    }
    return whole;
}

std::shared_ptr<const Texture> previewTexture(const TexturePreview* preview) {
    if (!preview || preview->width() <= 0 || preview->height() <= 0) return nullptr;
    // The preview's rows run bottom first; a texture's top first.
    const size_t row = static_cast<size_t>(preview->width()) * 4u;
    const size_t rows = static_cast<size_t>(preview->height());
    const std::vector<uint8_t>& source = preview->pixels();
    // Without enough bytes for every row the copies below would read past the end.
    if (source.size() < row * rows) return nullptr;
    std::vector<uint8_t> flipped(row * rows);
    for (size_t r = 0; r < rows; ++r) std::memcpy(&flipped[r * row], &source[(rows - 1 - r) * row], row);
    return textureFromPixels(preview->width(), preview->height(), 4, flipped.data(), flipped.size());
}

}  // namespace quorvane
