/*
 * Prepares the settings for a supersampled bake, averages the baked maps back down, and writes
 * them as the image files a preset describes. cardMapBakeSettings enlarges the size by a factor,
 * and downsampleCardMaps has to get that same factor to arrive at the wanted resolution.
 * writeCardMaps settles format, depth and all paths before it packs the first image, then hands
 * the files to a CardFileSet and commits them together.
 */
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cardmaps/card_map_write.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/path_nul.h>

#include "card_file_set.h"
#include "card_map_channels.h"
#include "foundation/text/path_text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace quorvane {

int32_t cardBakeSize(int32_t size) { return std::min(std::max(size, 16), 8192); }

// Rounds the request down to 1, 2 or 4, then halves it while the bake would pass 8192 texels a
// side: 4096 with a request of 4 would be 16384, so the factor becomes 2. The 64-bit product can't
// overflow.
int32_t cardMapSupersample(int32_t resolution, int32_t requested) {
    int32_t factor = requested < 2 ? 1 : requested < 4 ? 2 : 4;
    while (static_cast<int64_t>(resolution) * factor > 8192 && factor > 1) factor /= 2;
    return factor;
}

CardBakeSettings cardMapBakeSettings(const CardBakeSettings& settings, const CardMapWriteOptions& options,
                                     int32_t resolution) {
    CardBakeSettings out = settings;
    const int32_t factor = cardMapSupersample(resolution, options.supersample);
    // A negative padding asks for the automatic one; 0 is kept and means none.
    const int32_t padding = options.padding < 0 ? cardMapAutoPadding(resolution) : options.padding;
    out.size = resolution * factor;
    // The dilation stops once the image is full, so a padding past an int
    // is as much as there is to fill, not a wrapped product.
    out.dilate = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(padding) * factor, std::numeric_limits<int32_t>::max()));
    // The minimum is measured in texels of the bake, so it grows with the factor: 1.5 at factor 2
    // becomes 3 baked texels, which are 1.5 again after the averaging.
    out.min_strand_texels = settings.min_strand_texels * static_cast<float>(factor);
    return out;
}

std::string cardMapFileExtension(const std::string& format) { return format == "tiff" ? ".tif" : "." + format; }

// Coverage and thickness are plain averages over a block; the other maps are weighted by coverage,
// so empty texels don't dilute them. With one covered texel of depth 0.8 in a block of four,
// coverage becomes 0.25 but depth stays 0.8 instead of falling to 0.2.
CardMaps downsampleCardMaps(const CardMaps& maps, int32_t factor) {
    if (factor <= 1) return maps;
    const std::size_t f = static_cast<std::size_t>(factor);
    const std::size_t source = static_cast<std::size_t>(std::max(maps.size, 0));
    // Never 0, even for an empty map. A remainder is cut off: 5 texels at factor 2 give 2, and the
    // last row and column are dropped.
    const std::size_t side = std::max<std::size_t>(1, source / f);
    CardMaps out;
    out.size = static_cast<int32_t>(side);
    out.has_iridescence = maps.has_iridescence;
    const std::size_t n = side * side;
    for (std::vector<float>* a : {&out.coverage, &out.depth, &out.occlusion, &out.root_u, &out.root_v, &out.seed,
                                  &out.root_to_tip, &out.clump_id, &out.iridescence, &out.thickness})
        a->assign(n, 0.0f);
    out.tangent.assign(3 * n, 0.0f);
    out.normal.assign(3 * n, 0.0f);
    out.color.assign(3 * n, 0.0f);
    // A map that is empty or too short reads as 0, so callers needn't fill every one.
    auto read = [](const std::vector<float>& values, std::size_t i) { return i < values.size() ? values[i] : 0.0f; };
    const float area = static_cast<float>(f * f);
    // Each call writes only the texels of its own row, so rows can run side by side without a
    // lock.
    parallelRange(
        0, side,
        [&](std::size_t y) {
            for (std::size_t x = 0; x < side; ++x) {
                const std::size_t o = y * side + x;
                // Source texels past side × f (or past a map smaller than the
                // factor) are not read.
                const std::size_t x1 = std::min(source, (x + 1) * f), y1 = std::min(source, (y + 1) * f);
                auto forBlock = [&](auto&& body) {
                    for (std::size_t sy = y * f; sy < y1; ++sy)
                        for (std::size_t sx = x * f; sx < x1; ++sx) body(sy * source + sx);
                };
                float covered = 0.0f, thickness = 0.0f;
                forBlock([&](std::size_t s) {
                    covered += read(maps.coverage, s);
                    thickness += read(maps.thickness, s);
                });
                out.coverage[o] = covered / area;
                out.thickness[o] = thickness / area;
                // With next to no coverage the weights would all be near 0, so the block's texels
                // count equally instead. Values filled in around the strands thus still come
                // through.
                const bool weighted = covered > 1e-6f;
                float total = 0.0f;
                forBlock([&](std::size_t s) { total += weighted ? read(maps.coverage, s) : 1.0f; });
                // The total is 0 only when the block has no texel to read, as in an empty map; the
                // results are then 0.
                const float g = total > 0.0f ? 1.0f / total : 0.0f;
                const std::pair<const std::vector<float>*, std::vector<float>*> scalars[] = {
                    {&maps.depth, &out.depth},       {&maps.occlusion, &out.occlusion},
                    {&maps.root_u, &out.root_u},     {&maps.root_v, &out.root_v},
                    {&maps.seed, &out.seed},         {&maps.root_to_tip, &out.root_to_tip},
                    {&maps.clump_id, &out.clump_id}, {&maps.iridescence, &out.iridescence}};
                for (const auto& m : scalars) {
                    float sum = 0.0f;
                    forBlock(
                        [&](std::size_t s) { sum += (weighted ? read(maps.coverage, s) : 1.0f) * read(*m.first, s); });
                    (*m.second)[o] = g * sum;
                }
                float tangent[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
                for (int c = 0; c < 3; ++c) {
                    float colour = 0.0f;
                    forBlock([&](std::size_t s) {
                        const float w = weighted ? read(maps.coverage, s) : 1.0f;
                        colour += w * read(maps.color, 3 * s + c);
                        tangent[c] += w * read(maps.tangent, 3 * s + c);
                        normal[c] += w * read(maps.normal, 3 * s + c);
                    });
                    out.color[3 * o + c] = g * colour;
                }
                // Averaging shortens directions that differ, so the length is restored. Opposite
                // ones can cancel to almost nothing, and then the fallback is used: along the card
                // from root to tip for the tangent, straight out of it for the normal.
                auto unit = [](float* v, float* to, float fx, float fy, float fz) {
                    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    if (length > 1e-6f) {
                        for (int c = 0; c < 3; ++c) to[c] = v[c] / length;
                    } else {
                        to[0] = fx;
                        to[1] = fy;
                        to[2] = fz;
                    }
                };
                unit(tangent, &out.tangent[3 * o], 0.0f, 1.0f, 0.0f);
                unit(normal, &out.normal[3 * o], 0.0f, 0.0f, 1.0f);
            }
        },
        16);
    return out;
}

namespace {

// The path of every file the write makes, in the preset's order, each
// checked before any is written: a stem that cannot be a file name, and a
// naming template that gives two files one name (one would be written over
// the other, and the set would answer its path twice).
std::vector<std::string> cardMapPaths(const CardMaps& maps, const CardMapPreset& preset, const std::string& nameTemplate,
                                      const std::string& format, const std::string& directory,
                                      const std::string& name) {
    std::vector<std::string> paths;
    std::vector<const std::string*> mapOf;
    for (const CardMapFile& file : preset.files) {
        // A file with no channel present in these maps gets no path. writeCardMaps must skip
        // exactly the same files, since it takes the paths in turn.
        if (detail::presentChannels(maps, file).empty()) continue;
        const std::string stem = cardMapFileName(nameTemplate, name, file.map, maps.size);
        if (!isFileNamePart(stem)) throw std::runtime_error(quotedPath(stem) + " can't be a file name");
        const std::string leaf = stem + cardMapFileExtension(format);
        std::string path = directory.empty()
                               ? leaf
                               : detail::toSlashText(detail::toPlatformPath(directory) / detail::toPlatformPath(leaf));
        std::replace(path.begin(), path.end(), '\\', '/');
        // With the template "{name}", two maps of the set "hero" would both be named hero; the
        // message gives both maps.
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (paths[i] == path)
                throw std::runtime_error("the naming template '" + nameTemplate + "' gives the maps '" + *mapOf[i] +
                                         "' and '" + file.map + "' one file, " + path);
        paths.push_back(path);
        mapOf.push_back(&file.map);
    }
    return paths;
}

}  // namespace

std::vector<std::string> writeCardMaps(const CardMaps& maps, const CardMapPreset& preset,
                                       const CardMapWriteOptions& options, const std::string& directory,
                                       const std::string& name) {
    const std::string problem = checkCardMapPreset(preset);
    if (!problem.empty()) throw std::runtime_error(problem);
    // A format in the options overrides the preset's. The preset's own has already passed the
    // check, so the refusal below names the option.
    const std::string format = normalizeCardMapFormat(options.format.empty() ? preset.format : options.format);
    if (format.empty()) throw std::runtime_error("unknown format '" + options.format + "': tga, png, tiff or exr");
    const std::vector<int32_t> depths = cardMapBitDepths(format);
    int32_t bits = options.bitDepth;
    // A depth of 0 means none was asked for: the preset's is used if the format has it, else the
    // format's first. A 32-bit preset written as png thus falls back, while 32 asked for in the
    // options is refused below.
    if (bits == 0)
        bits = std::find(depths.begin(), depths.end(), preset.bitDepth) != depths.end() ? preset.bitDepth : depths[0];
    if (std::find(depths.begin(), depths.end(), bits) == depths.end())
        throw std::runtime_error(format + " has no " + std::to_string(bits) + "-bit form");
    // Before the folder is made: made by name, it would be the one the bytes
    // before the NUL name.
    refuseNulInPath<std::runtime_error>(directory);
    refuseNulInPath<std::runtime_error>(name);
    if (!directory.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(detail::toPlatformPath(directory), ignored);
    }
    // Every file goes to its temporary first: a failure leaves the old set,
    // not maps of two bakes side by side.
    detail::CardFileSet files;
    const auto words = format == "png" ? detail::CardFileSet::Words::Plain : detail::CardFileSet::Words::Quoted;
    const std::vector<std::string> paths = cardMapPaths(maps, preset, options.nameTemplate, format, directory, name);
    // Lives outside the loop, so what one call puts in it is there for the next file's call.
    std::vector<float> translucency;
    std::size_t next = 0;
    for (const CardMapFile& file : preset.files) {
        int channels = 0;
        const std::vector<float> pixels = packCardMapFile(maps, file, preset.normal, format, channels, translucency);
        // A skipped file must not advance next, or each later image would be written under its
        // neighbor's name.
        if (channels == 0) continue;
        files.add(paths[next++], detail::imageFileBytes(format, bits, maps.size, maps.size, channels, pixels), words);
    }
    // An exception thrown while packing or adding leaves the function before this line, so no part
    // of the new set is committed.
    files.commit();
    return paths;
}

}  // namespace quorvane
