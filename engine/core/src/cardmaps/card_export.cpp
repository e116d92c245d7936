#include <quorvane/cards/card_atlas.h>
#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cards/card_layout.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/cards/card_stamps.h>
#include <quorvane/session/groom_stats.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/image/png.h>
#include <quorvane/foundation/strand_set.h>

#include "card_file_set.h"
#include "foundation/text/path_text.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace quorvane {
namespace {

CardBakeSettings exportBakeSettings(const CardExport& bake, int32_t size, float occlusion) {
    CardBakeSettings settings;
    settings.size = size;
    settings.scalp = bake.scalp;
    settings.color = Vec3f(0.3f, 0.2f, 0.12f);
    settings.strand_width = 0.0f;
    settings.min_strand_texels = bake.cards->thinnestStrand;
    settings.occlusion = occlusion;
    settings.dilate = 8;
    settings.root_fade = 0.06f;
    return settings;
}

// A bake the process cannot hold is refused before its buffers are made,
// named by where its side came from: the resolution asked for, else the Cards
// nodes' atlasSize, else the default.
void requireBakeFits(const CardMesh& cards, int32_t requested, int32_t side, uint64_t bytes) {
    std::string what = "the default size";
    int32_t given = 2048;
    if (requested >= 1) {
        what = "resolution";
        given = requested;
    } else if (cards.atlasSize >= 1) {
        what = "the Cards node's atlasSize";
        given = cards.atlasSize;
    }
    const std::string refusal = bakeMemoryRefusal(what, given, side, bytes);
    if (!refusal.empty()) throw std::runtime_error(refusal);
}

struct MapBytes {
    int channels;
    const std::vector<uint8_t>* bytes;
};

}  // namespace

CardExport::CardExport(std::shared_ptr<const StrandSet> strandsIn, std::shared_ptr<const ScalpMesh> scalpIn) {
    if (!strandsIn || strandsIn->cardLayers().empty())
        throw std::runtime_error("no cards: add a Cards node to the graph");
    strands = std::move(strandsIn);
    scalp = std::move(scalpIn);
    cards = std::make_shared<CardMesh>(combineCardLayers(strands->cardLayers()));
    if (cards->cards.empty())
        throw std::runtime_error("no cards: the Cards node made none (too few strands per clump?)");
    layoutCards(*cards, cards->padding);
}

CardExport::CardExport(std::shared_ptr<const StrandSet> strandsIn, std::shared_ptr<const ScalpMesh> scalpIn,
                       int32_t resolution, float occlusion)
    : CardExport(std::move(strandsIn), std::move(scalpIn)) {
    // Clamped as the map-write form is: an unclamped side would ask for
    // side² texels of work maps.
    const int32_t side = cardBakeSize(*cards, resolution);
    requireBakeFits(*cards, resolution, side, sizeSum(cardBakeBytes(side), cardRasterBytes(*cards, side)));
    textures = bakeCardTextures(*strands, *cards, exportBakeSettings(*this, side, occlusion));
}

CardExport::CardExport(std::shared_ptr<const StrandSet> strandsIn, std::shared_ptr<const ScalpMesh> scalpIn,
                       const CardMapWriteOptions& options, float occlusion)
    : CardExport(std::move(strandsIn), std::move(scalpIn)) {
    const int32_t resolution = cardBakeSize(*cards, options.resolution);
    const CardBakeSettings settings =
        cardMapBakeSettings(exportBakeSettings(*this, 2048, occlusion), options, resolution);
    requireBakeFits(*cards, options.resolution, settings.size,
                    sizeSum(cardMapBakeBytes(settings.size, resolution), cardRasterBytes(*cards, settings.size)));
    CardMaps baked = bakeCardMaps(*strands, *cards, settings);
    if (baked.size > resolution) baked = downsampleCardMaps(baked, baked.size / resolution);
    maps = std::make_shared<const CardMaps>(std::move(baked));
}

int32_t cardBakeSize(const CardMesh& cards, int32_t requested) {
    return cardBakeSize(requested >= 1 ? requested : cards.atlasSize >= 1 ? cards.atlasSize : 2048);
}

std::string exportCardBake(const CardExport& bake, const std::string& prefix, bool writePreview) {
    if (!bake.cards || !bake.strands) throw std::runtime_error("no cards: add a Cards node to the graph");
    const CardTextures& t = bake.textures;
    const int32_t size = t.size;
    // The map-write form holds float maps only; empty maps would write 0 × 0 files.
    if (size <= 0) throw std::runtime_error("exportCardBake: the export holds no 8-bit bake");

    // Everything is made in memory first: a refused atlas or preview leaves
    // no map behind either.
    const std::string atlasText = writeCardAtlasJson(cardAtlasFromMesh(*bake.cards, bake.strands));
    const std::vector<uint8_t> atlas(atlasText.begin(), atlasText.end());

    std::vector<uint8_t> rgba;
    const std::size_t irid = t.iridescence.size();
    const bool withAlpha = irid >= 1 && t.color.size() == 3 * irid;
    if (withAlpha) {
        rgba.resize(4 * irid);
        for (std::size_t i = 0; i < irid; ++i) {
            for (int c = 0; c < 3; ++c) rgba[4 * i + c] = t.color[3 * i + c];
            rgba[4 * i + 3] = t.iridescence[i];
        }
    }

    std::vector<uint8_t> preview;
    if (writePreview) {
        const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
        std::vector<uint8_t> color(4 * n, 255), coverage(4 * n), occlusion(4 * n);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) color[4 * i + c] = i * 3 + c < t.color.size() ? t.color[3 * i + c] : 0;
            const uint8_t cov = i < t.coverage.size() ? t.coverage[i] : 0;
            const uint8_t ao = i < t.occlusion.size() ? t.occlusion[i] : 255;
            for (int c = 0; c < 4; ++c) {
                coverage[4 * i + c] = cov;
                occlusion[4 * i + c] = ao;
            }
        }
        preview = combineCardMaps(color, coverage, &occlusion, size, size);
    }

    const MapBytes maps[7] = {{1, &t.depth},
                              {1, &t.coverage},
                              {3, &t.tangent},
                              {4, &t.attribute},
                              {withAlpha ? 4 : 3, withAlpha ? &rgba : &t.color},
                              {1, &t.occlusion},
                              {3, &t.normal}};
    const std::vector<std::string> paths = cardMapFiles(prefix);

    // Before its folder is made: made by name, it would be the one the bytes
    // before the NUL name.
    refuseNulInPath<std::runtime_error>(prefix);
    std::error_code ignored;
    const std::filesystem::path folder = detail::toPlatformPath(prefix).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);

    // The maps, the atlas and the preview replace the old bake as one set: a
    // failure leaves the old files, not new maps beside an old atlas.
    std::vector<std::vector<uint8_t>> files(paths.size());
    parallelRange(
        0, paths.size(),
        [&](std::size_t i) { files[i] = detail::tgaBytes(size, size, maps[i].channels, *maps[i].bytes); }, 1);
    detail::CardFileSet set;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        set.add(paths[i], files[i], detail::CardFileSet::Words::Quoted);
        std::vector<uint8_t>().swap(files[i]);
    }
    set.add(cardAtlasFile(prefix), atlas, detail::CardFileSet::Words::Plain);
    if (writePreview)
        set.add(cardPreviewFile(prefix), encodePng(size, size, 4, preview), detail::CardFileSet::Words::Plain);
    set.commit();
    return cardStampText(cardNodeStamps(*bake.cards, bake.strands));
}

}  // namespace quorvane
