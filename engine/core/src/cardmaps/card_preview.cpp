#include <quorvane/card_maps.h>
#include <quorvane/card_preview.h>
#include <quorvane/parallel.h>

#include <array>
#include <cmath>
#include <stdexcept>

namespace quorvane {

std::vector<uint8_t> combineCardMaps(const std::vector<uint8_t>& color, const std::vector<uint8_t>& coverage,
                                     const std::vector<uint8_t>* occlusion, int width, int height) {
    const uint64_t pixels = width < 0 || height < 0 ? 0 : static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (width < 0 || height < 0 || color.size() != pixels * 4 || coverage.size() != pixels * 4)
        throw std::invalid_argument("the maps must be width x height RGBA8");
    if (occlusion && occlusion->size() != pixels * 4)
        throw std::invalid_argument("the AO map must be width x height RGBA8");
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
    parallelRange(
        0, static_cast<std::size_t>(pixels),
        [&](std::size_t p) {
            const std::size_t i = 4 * p;
            if (occlusion) {
                const float k = 1.0f - (1.0f - static_cast<float>((*occlusion)[i]) / 255.0f) * 0.5f;
                for (int c = 0; c < 3; ++c) {
                    // srgbEncode clamps to 0..1 first.
                    const float x = srgbEncode(decode[color[i + c]] * k);
                    out[i + c] = static_cast<uint8_t>(std::floor(x * 255.0f + 0.5f));
                }
            } else {
                for (int c = 0; c < 3; ++c) out[i + c] = color[i + c];
            }
            out[i + 3] = coverage[i];
        },
        256);
    return out;
}

}  // namespace quorvane
