// The groom shape's bakes for game engines: card textures in the "unreal"
// layout (the engine's card bake files, recorded on cardMaps) or the "unity"
// one (packed PNGs), the hair cap in the scalp's UVs, and the card maps of a
// map preset.

#include "groom_shape.h"

#include "hair_cap_size.h"
#include "common/export_frame.h"
#include "map_file_sharing.h"
#include "common/map_files.h"
#include "node_evaluator.h"
#include "scene_folders.h"

#include <maya/MPlug.h>

#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quorvane::maya {
namespace {

void requireLayout(const std::string& layout) {
    if (layout != "unreal" && layout != "unity")
        throw std::runtime_error("the layout is unreal or unity, not " + layout);
}

// Stored bakes are numbered from 1 in each process, so a reader of cardMaps
// sees that a bake was replaced even when its files kept their names.
int32_t takeCardBakeNumber() {
    static std::atomic<int32_t> bakes{0};
    return ++bakes;
}

void requireStrands(const std::shared_ptr<const StrandSet>& strands, const std::string& error) {
    if (!strands || strands->strandCount() == 0)
        throw std::runtime_error(error.empty() ? std::string("the groom has no strands") : error);
}

void makeBakeFolder(const std::string& folder) {
    if (folder.empty()) return;
    const std::filesystem::path path = std::filesystem::u8path(folder);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!std::filesystem::is_directory(path, error))
        throw std::runtime_error("cannot make the folder " + folder + (error ? ": " + error.message() : ""));
}

std::string mapFile(const std::string& stem, const char* map, const char* extension) {
    return stem + "_" + map + extension;
}

// The hair cap's colour and coverage, made at the same time, one task each,
// then written as one set: never a new colour beside an old coverage.
void writeScalpTextureFiles(const ScalpTextures& textures, const std::string& colorPath,
                            const std::string& coveragePath) {
    std::vector<std::vector<uint8_t>> files(2);
    parallelRange(
        0, 2,
        [&](std::size_t task) {
            if (task == 0)
                files[0] = encodeTga(textures.size, textures.size, 3, textures.color);
            else
                files[1] = encodeTga(textures.size, textures.size, 1, textures.coverage);
        },
        1);
    writeBinaryFiles({colorPath, coveragePath}, files);
}

// The seven PNGs of the unity layout: base colour with coverage as alpha, the
// mask (iridescence, occlusion, root to tip, smoothness), then the plain maps
// with the normal in the OpenGL convention.
std::vector<std::string> writeUnityCardBake(const CardTextures& t, float roughness, const std::string& stem) {
    const std::size_t n = static_cast<std::size_t>(t.size) * static_cast<std::size_t>(t.size);
    if (t.size <= 0 || t.coverage.size() != n || t.occlusion.size() != n || t.color.size() != 3 * n ||
        t.attribute.size() != 4 * n || t.tangent.size() != 3 * n || t.depth.size() != n || t.normal.size() != 3 * n)
        throw std::runtime_error("the card bake holds no complete textures");
    const double smooth = std::round((1.0 - static_cast<double>(roughness)) * 255.0);
    const auto smoothness = static_cast<uint8_t>(smooth < 0.0 ? 0.0 : smooth > 255.0 ? 255.0 : smooth);
    const bool iridescent = t.iridescence.size() == n;
    std::vector<uint8_t> baseColor(4 * n), mask(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < 3; ++c) baseColor[4 * i + c] = t.color[3 * i + c];
        baseColor[4 * i + 3] = t.coverage[i];
        mask[4 * i + 0] = iridescent ? t.iridescence[i] : 0;
        mask[4 * i + 1] = t.occlusion[i];
        mask[4 * i + 2] = t.attribute[4 * i + 3];
        mask[4 * i + 3] = smoothness;
    }
    const std::vector<uint8_t> normal = flipNormalGreen(t);
    const int side = t.size;
    const std::vector<std::string> paths = {mapFile(stem, "BaseColor", ".png"), mapFile(stem, "Mask", ".png"),
                                            mapFile(stem, "AO", ".png"),        mapFile(stem, "Tangent", ".png"),
                                            mapFile(stem, "Depth", ".png"),     mapFile(stem, "Attribute", ".png"),
                                            mapFile(stem, "Normal", ".png")};
    const std::vector<PngImage> images = {{side, side, 4, &baseColor},   {side, side, 4, &mask},
                                          {side, side, 1, &t.occlusion}, {side, side, 3, &t.tangent},
                                          {side, side, 1, &t.depth},     {side, side, 4, &t.attribute},
                                          {side, side, 3, &normal}};
    writeCompressedPngs(paths, images);
    return paths;
}

}  // namespace

CardExport GroomShape::bakeCards(int32_t resolution, float occlusion, const std::string& graphText,
                                 NodeEvaluator* evaluator, std::vector<std::string>* unread) {
    const float density = MPlug(thisMObject(), cardDensity).asFloat();
    std::string error;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const StrandSet> strands;
    if (evaluator) {
        evaluator->setGraphOverride(graphText);
        strands = evaluator->strandsAt(density, &error, &scalp, true);
    } else {
        strands =
            strandsOnce(thisMObject(), density, &error, &scalp, true, graphText.empty() ? nullptr : &graphText, unread);
    }
    requireStrands(strands, error);
    // The size: the resolution, else the cards' own atlas size, else 2048.
    return CardExport(strands, scalp, resolution, occlusion);
}

std::vector<std::string> GroomShape::bakeCardLayout(const std::string& folder, const std::string& nameSource,
                                                    int32_t resolution, float occlusion, bool store,
                                                    const std::string& layout, std::vector<std::string>* unread) {
    requireLayout(layout);
    const CardExport bake = bakeCards(resolution, occlusion, std::string(), nullptr, unread);
    const std::string name = uniqueBakeName(thisMObject(), folder, nameSource);
    if (layout == "unity") return writeUnityCardBake(bake.textures, hairLook().roughness, bakeFileStem(folder, name));

    const std::string prefix = cardBakePrefix(folder, name);
    const std::string stamp = exportCardBake(bake, prefix, true);
    std::vector<std::string> files = cardBakeFiles(prefix);
    if (store) {
        const int32_t number = takeCardBakeNumber();
        // A bake the node cannot name is one no later reader finds: the
        // command fails with the plug and Maya's reason (the files stay).
        MPlug record(thisMObject(), cardMaps);
        const MStatus recorded =
            setPlugString(record, MString(formatCardMaps(storedScenePath(prefix), stamp, number).c_str()));
        if (!recorded) throw std::runtime_error(recorded.errorString().asChar());
    }
    return files;
}

ScalpTextures GroomShape::bakeHairCapTextures(int32_t resolution, float reach, float density,
                                              const std::string* graphText, NodeEvaluator* evaluator,
                                              std::vector<std::string>* unread) {
    const float clamped = clampedRenderDensity(density);  // outside 0..1 asks for strands the groom lacks
    std::string error;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const StrandSet> strands;
    if (evaluator) {
        evaluator->setGraphOverride(graphText ? *graphText : std::string());
        strands = evaluator->strandsAt(clamped, &error, &scalp, false);
    } else {
        strands = strandsOnce(thisMObject(), clamped, &error, &scalp, false, graphText, unread);
    }
    requireStrands(strands, error);
    if (!scalp || scalp->points.empty()) throw std::runtime_error("the groom has no scalp");
    ScalpBakeSettings settings;
    settings.size = hairCapBakeSide(resolution);
    settings.reach = reach;
    settings.color = Vec3f(0.3f, 0.2f, 0.12f);
    settings.fill = true;
    try {
        return bakeScalpTextures(*strands, *scalp, settings);
    } catch (const std::invalid_argument& refused) {
        throw std::runtime_error(refused.what());
    }
}

std::vector<std::string> GroomShape::bakeHairCap(const std::string& folder, const std::string& nameSource,
                                                 int32_t resolution, float reach, float density,
                                                 const std::string& layout, std::vector<std::string>* unread) {
    requireLayout(layout);
    // Made before the bake, as the card bakes make theirs: a folder that
    // cannot be made fails at once, not after the whole bake.
    makeBakeFolder(folder);
    const ScalpTextures textures = bakeHairCapTextures(resolution, reach, density, nullptr, nullptr, unread);
    const std::string stem = bakeFileStem(folder, uniqueBakeName(thisMObject(), folder, nameSource));
    if (layout == "unreal") {
        const std::vector<std::string> paths = {mapFile(stem, "ScalpColor", ".tga"),
                                                mapFile(stem, "ScalpCoverage", ".tga")};
        writeScalpTextureFiles(textures, paths[0], paths[1]);
        return paths;
    }
    const std::size_t n = textures.coverage.size();
    if (textures.color.size() != 3 * n) throw std::runtime_error("the hair cap bake holds no complete textures");
    std::vector<uint8_t> rgba(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < 3; ++c) rgba[4 * i + c] = textures.color[3 * i + c];
        rgba[4 * i + 3] = textures.coverage[i];
    }
    const std::string path = mapFile(stem, "ScalpBaseColor", ".png");
    writePngFile(path, textures.size, textures.size, 4, rgba);
    return {path};
}

std::vector<std::string> GroomShape::bakeCardMaps(const std::string& directory, const std::string& name,
                                                  const CardMapPreset& preset, const CardMapWriteOptions& settings,
                                                  float occlusion, std::vector<std::string>* unread) {
    const float density = MPlug(thisMObject(), cardDensity).asFloat();
    std::string error;
    std::shared_ptr<const ScalpMesh> scalp;
    const std::shared_ptr<const StrandSet> strands =
        strandsOnce(thisMObject(), density, &error, &scalp, true, nullptr, unread);
    requireStrands(strands, error);
    const CardExport bake(strands, scalp, settings, occlusion);
    return writeCardMaps(*bake.maps, preset, settings, directory, fileSafeNodeName(name));
}

}  // namespace quorvane::maya
