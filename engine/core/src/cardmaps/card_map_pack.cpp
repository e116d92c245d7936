/*
 * Converts baked float maps into 8-bit textures and into the float pixels of one output file.
 * cardTexturesFromMaps fills a fixed set of textures, while packCardMapFile follows the channel
 * list of a preset file and builds each output channel from its named source. Translucency is
 * derived by blurring the thickness map, and a cache passed in by the caller lets several files
 * share the result. Both converters read past the end of a short map as 0 and split their work by
 * rows, each of which writes its own texels.
 */
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_sources.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/foundation/parallel.h>

#include "card_map_channels.h"
#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

// Clamps to 0..1, then applies the sRGB curve: a straight line near black and a power above it.
// For example, 0.5 becomes about 0.735, and 1 stays 1.
float srgbEncode(float x) {
    x = std::min(std::max(x, 0.0f), 1.0f);
    if (x <= 0.0031308f) return x * 12.92f;
    const float exponent = 1.0f / 2.4f;
    const float power = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(exponent)));
    return 1.055f * power - 0.055f;
}

namespace {

// Maps 0..1 onto 0..255, with 0 and 255 passed as the limits of the result.
uint8_t quantize(float x) { return detail::roundedInteger<uint8_t>(x * 255.0f, 0, 255); }

}  // namespace

CardTextures cardTexturesFromMaps(const CardMaps& maps) {
    CardTextures out;
    out.size = maps.size;
    // A negative size counts as 0 and gives empty textures, though out.size keeps the value as it
    // came.
    const std::size_t side = static_cast<std::size_t>(std::max(maps.size, 0));
    const std::size_t n = side * side;
    out.coverage.resize(n);
    out.depth.resize(n);
    out.occlusion.resize(n);
    out.tangent.resize(3 * n);
    out.normal.resize(3 * n);
    out.color.resize(3 * n);
    out.attribute.resize(4 * n);
    // Stays empty when the bake has no iridescence. The write in the loop tests the same flag, so
    // it does not index an empty array.
    if (maps.has_iridescence) out.iridescence.resize(n);
    auto read = [](const std::vector<float>& values, std::size_t i) { return i < values.size() ? values[i] : 0.0f; };
    parallelRange(
        0, side,
        [&](std::size_t row) {
            for (std::size_t i = row * side; i < (row + 1) * side; ++i) {
                out.coverage[i] = quantize(read(maps.coverage, i));
                out.depth[i] = quantize(read(maps.depth, i));
                out.occlusion[i] = quantize(read(maps.occlusion, i));
                for (std::size_t c = 0; c < 3; ++c) {
                    // Signed components are moved from -1..1 to 0..1 before rounding, so a tangent
                    // component of 0 lands in the middle of the byte range.
                    out.tangent[3 * i + c] = quantize(0.5f + 0.5f * read(maps.tangent, 3 * i + c));
                    const float v = read(maps.normal, 3 * i + c);
                    // Green is stored negated: a normal y of 1 gives 0 and -1 gives 255, while red
                    // and blue keep their sign. This matches the "directx" choice in
                    // packCardMapFile, and flipNormalGreen turns it round.
                    out.normal[3 * i + c] = quantize(c == 1 ? 0.5f - 0.5f * v : 0.5f + 0.5f * v);
                    out.color[3 * i + c] = quantize(srgbEncode(read(maps.color, 3 * i + c)));
                }
                out.attribute[4 * i] = quantize(read(maps.root_u, i));
                out.attribute[4 * i + 1] = quantize(read(maps.root_v, i));
                out.attribute[4 * i + 2] = quantize(read(maps.seed, i));
                out.attribute[4 * i + 3] = quantize(read(maps.root_to_tip, i));
                if (maps.has_iridescence) out.iridescence[i] = quantize(read(maps.iridescence, i));
            }
        },
        16);
    return out;
}

// Works on a copy and leaves the textures as they are. Every third byte from index 1 is mirrored,
// so 200 becomes 55, and flipping twice restores the input exactly.
std::vector<uint8_t> flipNormalGreen(const CardTextures& textures) {
    std::vector<uint8_t> out = textures.normal;
    for (std::size_t i = 1; i < out.size(); i += 3) out[i] = static_cast<uint8_t>(255 - out[i]);
    return out;
}

namespace {

// One running-sum box pass of radius r over every row (or column); texels
// outside the image count as 0 and the divisor stays 2r + 1.
void boxPass(const std::vector<float>& in, std::vector<float>& out, int size, int r, bool horizontal) {
    const std::size_t s = static_cast<std::size_t>(size);
    const float divisor = static_cast<float>(2 * r + 1);
    parallelRange(
        0, s,
        [&](std::size_t line) {
            // Turns a position along the line into an array index, so one loop serves both rows
            // and columns.
            auto at = [&](long p) {
                return horizontal ? line * s + static_cast<std::size_t>(p) : static_cast<std::size_t>(p) * s + line;
            };
            float sum = 0.0f;
            // Fills the window for position 0, which spans -r to r, from the part inside the
            // image.
            for (long p = -r; p <= r; ++p)
                if (p >= 0 && p < size) sum += in[at(p)];
            for (long p = 0; p < size; ++p) {
                // The mean is written before the window slides on. In and out must be different
                // arrays, because the texel dropped below has already had its output written. With
                // r = 1 the row 3, 0, 0, 0 becomes 1, 1, 0, 0.
                out[at(p)] = sum / divisor;
                if (p + r + 1 < size) sum += in[at(p + r + 1)];
                if (p - r >= 0) sum -= in[at(p - r)];
            }
        },
        16);
}

}  // namespace

std::vector<float> translucencyMap(const CardMaps& maps) {
    const int size = maps.size;
    // The blur radius grows with the map: 4 texels at 2048, 8 at 4096, and at least 1 for small
    // maps so that some blur remains.
    int r = static_cast<int>(std::lroundf(static_cast<float>(size) * 4.0f * (1.0f / 2048.0f)));
    if (r < 2) r = 1;
    std::vector<float> map = maps.thickness;
    // A short or empty thickness map is filled up with zeros, so that the box passes can index the
    // full square.
    map.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.0f);
    std::vector<float> scratch(map.size(), 0.0f);
    // Each round goes to scratch and back, so the result ends up in map. Running the box twice
    // gives a smoother falloff than one pass.
    for (int round = 0; round < 2; ++round) {
        boxPass(map, scratch, size, r, true);
        boxPass(scratch, map, size, r, false);
    }
    // Turns thickness into a value from 0 towards 1: 0 stays 0 and 2 gives about 0.63. The max
    // removes small negatives that the running sum can leave through rounding.
    for (float& v : map) v = 1.0f - std::exp(-0.5f * std::max(v, 0.0f));
    return map;
}

namespace detail {
std::vector<ChannelSpec> presentChannels(const CardMaps& maps, const CardMapFile& file) {
    std::vector<ChannelSpec> present;
    for (const std::string& text : file.channels) {
        const ChannelSpec entry = readChannelSpec(text);
        // Iridescence is the one source that can be dropped, and only when its channel is marked
        // optional. A required one stays in the list even if the bake has none.
        if (entry.optional && entry.source == kSourceIridescence && !maps.has_iridescence) continue;
        present.push_back(entry);
    }
    return present;
}
}  // namespace detail

// Returns interleaved pixels, or an empty vector with channelCount 0 when no channel is left. The
// format is compared with "exr" as given, so it must already be normalised. The cache is filled
// only while empty, so it must be cleared before other maps are packed.
std::vector<float> packCardMapFile(const CardMaps& maps, const CardMapFile& file, const std::string& normal,
                                   const std::string& format, int& channelCount,
                                   std::vector<float>& translucencyCache) {
    const std::vector<ChannelSpec> channelEntries = detail::presentChannels(maps, file);
    channelCount = 0;
    if (channelEntries.empty()) return {};
    // Two channels are widened to three, and the third keeps the 0 that pixels starts with.
    const int channels = channelEntries.size() == 2 ? 3 : static_cast<int>(channelEntries.size());
    // "auto" means sRGB for every format except "exr". The choice affects the colour source alone.
    const bool srgb = file.colorSpace == "srgb" || (file.colorSpace == "auto" && format != "exr");
    const bool directx = normal == "directx";
    const bool wantsTranslucency = std::any_of(channelEntries.begin(), channelEntries.end(),
                                               [](const ChannelSpec& s) { return s.source == kSourceTranslucency; });
    if (wantsTranslucency && translucencyCache.empty()) translucencyCache = translucencyMap(maps);

    const std::size_t size = static_cast<std::size_t>(std::max(maps.size, 0));
    const std::size_t ch = static_cast<std::size_t>(channels);
    std::vector<float> pixels(size * size * ch, 0.0f);
    // A short array reads as 0 rather than past its end.
    auto read = [](const std::vector<float>& values, std::size_t i) { return i < values.size() ? values[i] : 0.0f; };
    for (std::size_t j = 0; j < channelEntries.size(); ++j) {
        const ChannelSpec entry = channelEntries[j];
        // Here c is the component read from the source, while j is the slot written in the output,
        // so a preset can reorder components.
        const std::size_t c = static_cast<std::size_t>(entry.channel);
        auto value = [&](std::size_t i) -> float {
            switch (entry.source) {
                case kSourceDepth:
                    return read(maps.depth, i);
                case kSourceCoverage:
                    return read(maps.coverage, i);
                case kSourceTangent:
                    return 0.5f + 0.5f * read(maps.tangent, 3 * i + c);
                case kSourceFlow: {
                    const float x = read(maps.tangent, 3 * i), y = read(maps.tangent, 3 * i + 1);
                    // Only the direction in the image plane is kept: a tangent of (3, 4) has
                    // length 5 and gives 0.8 and 0.9. Below the threshold the division would be
                    // unstable, so the direction (0, 1) is used, stored as 0.5 and 1.
                    const float length = std::sqrt(x * x + y * y);
                    if (length > 1e-6f) return 0.5f + 0.5f * (c == 0 ? x : y) / length;
                    return c == 0 ? 0.5f : 1.0f;
                }
                case kSourceNormal: {
                    float v = read(maps.normal, 3 * i + c);
                    if (c == 1 && directx) v = -v;
                    return 0.5f + 0.5f * v;
                }
                case kSourceColor: {
                    const float v = read(maps.color, 3 * i + c);
                    return srgb ? srgbEncode(v) : v;
                }
                case kSourceAo:
                    return read(maps.occlusion, i);
                case kSourceRoot:
                    return read(maps.root_to_tip, i);
                case kSourceSeed:
                    return read(maps.seed, i);
                case kSourceId:
                    return read(maps.clump_id, i);
                case kSourceRootUv:
                    return c == 0 ? read(maps.root_u, i) : read(maps.root_v, i);
                case kSourceSpecular: {
                    // Three factors darken the value towards the tip (1 to 0.6), by seed (0.7 to
                    // 1) and in occluded places (0.5 to 1). With inputs in 0..1 the product lies
                    // between 0.21 and 1.
                    const float v = (1.0f - 0.4f * read(maps.root_to_tip, i)) *
                                    (0.85f + 0.3f * (read(maps.seed, i) - 0.5f)) *
                                    (0.5f + 0.5f * read(maps.occlusion, i));
                    return std::min(std::max(v, 0.0f), 1.0f);
                }
                case kSourceTranslucency:
                    return read(translucencyCache, i);
                case kSourceIridescence:
                    return read(maps.iridescence, i);
                default:
                    return entry.constant;
            }
        };
        parallelRange(
            0, size,
            [&](std::size_t row) {
                for (std::size_t x = 0; x < size; ++x) {
                    const std::size_t i = row * size + x;
                    const float v = value(i);
                    // Inversion comes last, after the sRGB curve and the remapping to 0..1.
                    pixels[i * ch + j] = entry.invert ? 1.0f - v : v;
                }
            },
            16);
    }
    channelCount = channels;
    return pixels;
}

std::vector<float> packCardMapFile(const CardMaps& maps, const CardMapFile& file, const std::string& normal,
                                   const std::string& format, int& channelCount) {
    // The cache lives for this one call, so each file that uses translucency computes the blur
    // again. Callers that pack several files from the same maps can share a cache through the
    // longer overload.
    std::vector<float> cache;
    return packCardMapFile(maps, file, normal, normalizeCardMapFormat(format), channelCount, cache);
}

}  // namespace quorvane
