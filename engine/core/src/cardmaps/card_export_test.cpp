#include <quorvane/cards/card_atlas.h>
#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/cards/card_stamps.h>
#include <quorvane/session/groom_stats.h>
#include <quorvane/image/png.h>
#include <quorvane/foundation/strand_set.h>

#include "cards/card_test_cards.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;
using testing::straightCard;

std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Three cards of four strands each, one layer per name.
std::shared_ptr<StrandSet> carded(const std::vector<std::string>& nodes, bool iridescent = false,
                                  int32_t atlasSize = 0) {
    auto strands = std::make_shared<StrandSet>();
    for (std::size_t layer = 0; layer < nodes.size(); ++layer) {
        auto mesh = std::make_shared<CardMesh>();
        mesh->nodes = {nodes[layer]};
        mesh->atlasSize = atlasSize;
        for (int c = 0; c < 3; ++c) {
            const float x = static_cast<float>(layer * 3 + static_cast<std::size_t>(c));
            CardMesh::Card card = straightCard(Vec3f(x, 0, 0), 1.0f, 0.2f, 5);
            for (int s = 0; s < 4; ++s) {
                const float dx = 0.04f * static_cast<float>(s) - 0.06f;
                card.strands.push_back(
                    strands->addStrand(strands->strandCount() + 1,
                                       {Vec3f(x + dx, 0, 0), Vec3f(x + dx, 0.5f, 0.01f), Vec3f(x + dx, 1.0f, 0)}));
            }
            mesh->cards.push_back(std::move(card));
        }
        strands->addCardLayer(mesh);
    }
    if (iridescent) strands->addPointChannel("iridescence", 0.75f);
    return strands;
}

struct Tga {
    int width = 0, height = 0, bits = 0;
};

Tga tgaHeader(const std::string& path) {
    const std::vector<uint8_t> b = readBytes(path);
    if (b.size() < 18) return {};
    return {b[12] | (b[13] << 8), b[14] | (b[15] << 8), b[16]};
}

TEST(CardExport, RefusesGroomsWithoutCards) {
    auto none = std::make_shared<StrandSet>();
    none->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    EXPECT_EQ(errorOf([&] { CardExport(none, nullptr, 16, 1.0f); }), "no cards: add a Cards node to the graph");
    EXPECT_EQ(errorOf([&] { CardExport(nullptr, nullptr); }), "no cards: add a Cards node to the graph");
    auto empty = std::make_shared<StrandSet>(*none);
    empty->addCardLayer(std::make_shared<CardMesh>());
    EXPECT_EQ(errorOf([&] { CardExport(empty, nullptr, CardMapWriteOptions(), 1.0f); }),
              "no cards: the Cards node made none (too few strands per clump?)");
}

TEST(CardExport, SizesOfBothForms) {
    const auto strands = carded({"Cards"}, false, 4096);
    const CardExport prepared(strands, nullptr);
    EXPECT_EQ(cardBakeSize(*prepared.cards, 0), 4096);
    EXPECT_EQ(cardBakeSize(*prepared.cards, 10000), 8192);
    EXPECT_EQ(cardBakeSize(*prepared.cards, 5), 16);
    CardMesh bare;
    EXPECT_EQ(cardBakeSize(bare, 0), 2048);
    EXPECT_EQ(cardBakeSize(bare, -3), 2048);

    // The 8-bit form clamps as the map-write form does: 5 bakes 16 × 16.
    const CardExport small(strands, nullptr, 5, 1.0f);
    EXPECT_EQ(small.textures.size, 16);
    EXPECT_EQ(small.textures.coverage.size(), 256u);
    EXPECT_FALSE(small.maps);

    CardMapWriteOptions options;
    options.resolution = 32;
    options.supersample = 2;
    const CardExport supersampled(strands, nullptr, options, 1.0f);
    ASSERT_TRUE(supersampled.maps);
    EXPECT_EQ(supersampled.maps->size, 32);
    EXPECT_TRUE(supersampled.textures.coverage.empty());
    // The same as baking at 64 with the padding and strand floor scaled, then reducing.
    CardBakeSettings settings;
    settings.min_strand_texels = supersampled.cards->thinnestStrand;
    const CardMaps direct =
        downsampleCardMaps(bakeCardMaps(*strands, *supersampled.cards, cardMapBakeSettings(settings, options, 32)), 2);
    EXPECT_EQ(direct.coverage, supersampled.maps->coverage);
    EXPECT_EQ(direct.color, supersampled.maps->color);
    double covered = 0.0;
    for (float c : direct.coverage) covered += c;
    EXPECT_GT(covered, 0.0);
    options.resolution = 10;
    options.supersample = 1;
    EXPECT_EQ(CardExport(strands, nullptr, options, 1.0f).maps->size, 16);
}

TEST(CardExport, WritesTheBakeAndReturnsTheStamp) {
    ScratchDir dir;
    const auto strands = carded({"Cards"});
    const CardExport bake(strands, nullptr, 16, 1.0f);
    const std::string prefix = dir.file("new/folder/hero_");
    const std::string stamp = exportCardBake(bake, prefix, false);

    ASSERT_EQ(stamp.rfind("Cards:", 0), 0u);
    EXPECT_NE(stamp.substr(6), "0");
    EXPECT_EQ(stamp.substr(6).find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(stamp, cardStampText(cardNodeStamps(*bake.cards, strands)));

    const int bits[] = {8, 8, 24, 32, 24, 8, 24};  // Depth, Coverage, Tangent, Attribute, Color, AO, Normal
    const std::vector<std::string> maps = cardMapFiles(prefix);
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const Tga header = tgaHeader(maps[i]);
        EXPECT_EQ(header.width, 16) << maps[i];
        EXPECT_EQ(header.height, 16) << maps[i];
        EXPECT_EQ(header.bits, bits[i]) << maps[i];
    }
    const std::vector<uint8_t> coverage = readBytes(cardMapFile(prefix, "Coverage"));
    EXPECT_EQ(std::vector<uint8_t>(coverage.begin() + 18, coverage.end()), bake.textures.coverage);
    const std::string atlas = writeCardAtlasJson(cardAtlasFromMesh(*bake.cards, strands));
    EXPECT_EQ(readBytes(cardAtlasFile(prefix)), std::vector<uint8_t>(atlas.begin(), atlas.end()));
    EXPECT_EQ(readCardAtlasJson(atlas).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(cardPreviewFile(prefix)));
    EXPECT_TRUE(cardBakeExists(prefix));

    // Two nodes: their stamps joined by ",".
    const auto two = carded({"A", "B"});
    const std::string both = exportCardBake(CardExport(two, nullptr, 16, 1.0f), dir.file("two_"), false);
    EXPECT_EQ(both.rfind("A:", 0), 0u);
    EXPECT_NE(both.find(",B:"), std::string::npos);
}

TEST(CardExport, IridescenceGoesIntoTheColourAlphaAndThePreviewIgnoresIt) {
    ScratchDir dir;
    const CardExport bake(carded({"Cards"}, true), nullptr, 64, 1.0f);
    ASSERT_EQ(bake.textures.iridescence.size(), 4096u);
    const std::string prefix = dir.file("iri_");
    exportCardBake(bake, prefix, true);
    EXPECT_EQ(tgaHeader(cardMapFile(prefix, "Color")).bits, 32);
    const std::vector<uint8_t> color = readBytes(cardMapFile(prefix, "Color"));
    ASSERT_EQ(color.size(), 18u + 4u * 4096u);
    bool alpha = false;
    for (std::size_t i = 0; i < 4096; ++i) {
        // TGA keeps blue, green, red, alpha.
        EXPECT_EQ(color[18 + 4 * i], bake.textures.color[3 * i + 2]);
        EXPECT_EQ(color[18 + 4 * i + 3], bake.textures.iridescence[i]);
        alpha = alpha || bake.textures.iridescence[i] == 191;
    }
    EXPECT_TRUE(alpha);

    std::vector<uint8_t> rgb(4 * 4096, 255), cover(4 * 4096), ao(4 * 4096);
    for (std::size_t i = 0; i < 4096; ++i)
        for (int c = 0; c < 4; ++c) {
            if (c < 3) rgb[4 * i + c] = bake.textures.color[3 * i + c];
            cover[4 * i + c] = bake.textures.coverage[i];
            ao[4 * i + c] = bake.textures.occlusion[i];
        }
    EXPECT_EQ(readBytes(cardPreviewFile(prefix)), encodePng(64, 64, 4, combineCardMaps(rgb, cover, &ao, 64, 64)));

    const CardExport plain(carded({"Cards"}), nullptr, 16, 1.0f);
    exportCardBake(plain, dir.file("plain_"), false);
    EXPECT_EQ(tgaHeader(cardMapFile(dir.file("plain_"), "Color")).bits, 24);
}

TEST(CardExport, FailuresLeaveNoTemporaryAndNoPartialFile) {
    ScratchDir dir;
    const auto strands = carded({"Cards"});
    const CardExport bake(strands, nullptr, 16, 1.0f);
    const std::string prefix = dir.file("h_");
    // An Atlas.json that cannot be replaced: no map moves either, no temporary stays.
    std::filesystem::create_directories(cardAtlasFile(prefix) + "/inside");
    EXPECT_EQ(errorOf([&] { exportCardBake(bake, prefix, false); }),
              "can't write " + cardAtlasFile(prefix) + ": Is a directory");
    for (const std::string& map : cardMapFiles(prefix)) EXPECT_FALSE(std::filesystem::exists(map)) << map;
    EXPECT_TRUE(std::filesystem::is_directory(cardAtlasFile(prefix) + "/inside"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

    // A map-write export holds no bytes to write.
    CardMapWriteOptions options;
    options.resolution = 16;
    const CardExport floats(strands, nullptr, options, 1.0f);
    const std::string other = dir.file("f_");
    EXPECT_EQ(errorOf([&] { exportCardBake(floats, other, true); }), "exportCardBake: the export holds no 8-bit bake");
    EXPECT_FALSE(std::filesystem::exists(cardMapFile(other, "Depth")));
}

TEST(CardExport, AnAtlasThatDoesNotFitKeepsTheOldSet) {
    ScratchDir dir;
    const auto strands = carded({"A", "B", "C"});
    const CardExport bake(strands, nullptr, 16, 1.0f);
    const std::string prefix = dir.file("h_");
    const std::string atlas = cardAtlasFile(prefix);
    const std::size_t atlasBytes = writeCardAtlasJson(cardAtlasFromMesh(*bake.cards, strands)).size();
    // Every map (at most 18 + 16 × 16 × 4 bytes) fits under the limit, the atlas does not.
    const rlim_t limit = 18 + 16 * 16 * 4 + 16;
    ASSERT_GT(atlasBytes, limit);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    testing::writeBytes(atlas, old);
    for (const std::string& map : cardMapFiles(prefix)) testing::writeBytes(map, old);
    // The limit is lowered in this process itself, not in a forked child: a
    // child of a process whose thread pool is running can hang in the pool.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit bound{limit, previous.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &bound), 0);
    std::string message;
    try {
        exportCardBake(bake, prefix, false);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(message, "can't write " + atlas + ": File too large");
    EXPECT_EQ(readBytes(atlas), old);
    // The maps of the new bake do not stand beside the old atlas.
    for (const std::string& map : cardMapFiles(prefix)) EXPECT_EQ(readBytes(map), old) << map;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST(CardExport, MapWriteFormGoesThroughAPreset) {
    ScratchDir dir;
    CardMapWriteOptions options;
    options.resolution = 16;
    const CardExport bake(carded({"Cards"}), nullptr, options, 1.0f);
    const auto presets = builtinCardMapPresets();
    ASSERT_FALSE(presets->empty());
    const std::vector<std::string> paths =
        writeCardMaps(*bake.maps, presets->front(), options, dir.path().string(), "hero");
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
}  // namespace quorvane
