/*
 * Builds a preview picture of a card bake: the colour darkened by ambient occlusion, with the
 * coverage as alpha. writeCardPreview loads the three TGA maps that share a prefix, turns them
 * back into RGBA bytes and passes them to combineCardMaps, which does the per-pixel work and
 * touches no files. The PNG is written last, so a map that can't be read or differs in size leaves
 * an earlier preview alone.
 */
#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <stdexcept>

namespace quorvane {

std::vector<uint8_t> combineCardMaps(const std::vector<uint8_t>& color, const std::vector<uint8_t>& coverage,
                                     const std::vector<uint8_t>* occlusion, int width, int height) {
    // A negative size counts as 0 here, as the casts would otherwise turn it into a huge number.
    // For other sizes the 64-bit product, even times 4, can't overflow.
    const uint64_t pixels = width < 0 || height < 0 ? 0 : static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The sign is tested again because a negative size with empty maps would pass the length
    // checks.
    if (width < 0 || height < 0 || color.size() != pixels * 4 || coverage.size() != pixels * 4)
        throw std::invalid_argument("the maps must be width x height RGBA8");
    if (occlusion && occlusion->size() != pixels * 4)
        throw std::invalid_argument("the AO map must be width x height RGBA8");
    // Linear light for each sRGB byte, worked out once on the first call and only read by the
    // parallel loop.
    static const std::array<float, 256> decode = [] {
        std::array<float, 256> table{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            table[static_cast<std::size_t>(i)] =
                static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
        }
        return table;
    }();
    std::vector<uint8_t> out(color.size());
    // Each pixel writes only its own four bytes, so the loop needs no lock.
    parallelRange(
        0, static_cast<std::size_t>(pixels),
        [&](std::size_t p) {
            const std::size_t i = 4 * p;
            if (occlusion) {
                // Occlusion acts at half strength and only its red byte is read: 255 gives k = 1,
                // 0 gives 0.5. The scaling is done in linear light, so white under a black AO
                // becomes 188 and not 128.
                const float k = 1.0f - (1.0f - static_cast<float>((*occlusion)[i]) / 255.0f) * 0.5f;
                for (int c = 0; c < 3; ++c) {
                    // srgbEncode clamps to 0..1 first.
                    const float x = srgbEncode(decode[color[i + c]] * k);
                    out[i + c] = static_cast<uint8_t>(std::floor(x * 255.0f + 0.5f));
                }
            } else {
                // Without occlusion the bytes are copied, with no trip through the curve.
                for (int c = 0; c < 3; ++c) out[i + c] = color[i + c];
            }
            out[i + 3] = coverage[i];
        },
        256);
    return out;
}

// The prefix is joined to the map names as it is, so it must already hold the folder and any
// separator.
void writeCardPreview(const std::string& prefix) {
    static const char* const names[3] = {"Color", "Coverage", "AO"};
    std::vector<uint8_t> maps[3];
    int width = 0, height = 0;
    for (int m = 0; m < 3; ++m) {
        const std::string path = prefix + names[m] + ".tga";
        std::shared_ptr<const Texture> texture;
        try {
            texture = loadTexture(path);
        } catch (const TextureError&) {
            // A failed load and a texture without an image end in the same error, which names the
            // path.
            texture.reset();
        }
        if (!texture || !texture->image()) throw std::runtime_error("cannot read " + path);
        if (m == 0) {
            width = texture->width();
            height = texture->height();
        } else if (texture->width() != width || texture->height() != height) {
            throw std::runtime_error("the card maps of " + prefix + " differ in size");
        }
        const std::vector<float>& px = texture->image()->pixels;
        std::vector<uint8_t>& bytes = maps[m];
        // The loaded pixels hold four channels whatever the TGA had, as combineCardMaps requires.
        bytes.resize(px.size());
        for (std::size_t i = 0; i < px.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::lround(std::min(std::max(px[i], 0.0f), 1.0f) * 255.0f));
    }
    const std::vector<uint8_t> preview = combineCardMaps(maps[0], maps[1], &maps[2], width, height);
    writePngFile(cardPreviewFile(prefix), width, height, 4, preview);
}

}  // namespace quorvane
