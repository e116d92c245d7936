/*
 * Turns a groom's card bake text into two textures and binds them to the card item's shader.
 * loadCardMaps resolves the file names, stamps the files and folds the stamps into one number that
 * goes into the texture names, so changed files load under a new name. cardMapsChanged compares
 * the kept stamps with the disk; when it answers true, calling loadCardMaps again with the same
 * text does the reload. The object holds its textures until a release method or the destructor
 * gives them back.
 */
#include "card_maps.h"

#include "card_shader_textures.h"
#include "scene_folders.h"
#include "common/regular_file_read.h"
#include "texture_uploads.h"

#include <maya/MImage.h>

#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/display/display.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace quorvane::maya {

namespace {

// Keys looked up in the parsed bake text. The index is also the slot in files_, so the order must
// match: 0 Color, 1 Coverage, 2 AO.
const char* const kMapNames[3] = {"Color", "Coverage", "AO"};

int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An image Maya reads with 4 channels, as bytes.
bool readMap(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height) {
    MImage image;
    if (!readRgbaImage(path, image, width, height)) return false;
    // Widening before the multiplication keeps large images from overflowing int. A 4 x 2 image
    // gives 32 bytes.
    pixels.assign(image.pixels(), image.pixels() + std::size_t(width) * std::size_t(height) * 4);
    return true;
}

// Byte 16 of a TGA header: the bits a pixel.
bool isTga32(const std::string& path) {
    const std::optional<std::string> header = readRegularFileBytes(path, 18);
    return header && header->size() == 18 && static_cast<unsigned char>((*header)[16]) == 32;
}

}  // namespace

MHWRender::MTexture* cardMapTexture(MHWRender::MTextureManager& manager, const std::string& color,
                                    const std::string& coverage, const std::string& ao, uint64_t stamp) {
    std::vector<uint8_t> colorPixels, coveragePixels, aoPixels;
    int width = 0, height = 0, w = 0, h = 0;
    if (!readMap(color, colorPixels, width, height)) return nullptr;
    if (!readMap(coverage, coveragePixels, w, h) || w != width || h != height) return nullptr;
    // The empty path is tested first, so a bake without AO reads no file.
    const bool useAo = !ao.empty() && readMap(ao, aoPixels, w, h) && w == width && h == height;
    const std::vector<uint8_t> texels =
        combineCardMaps(colorPixels, coveragePixels, useAo ? &aoPixels : nullptr, width, height);
    return acquireRgbaTexture(manager, "quorvaneCardMap:" + color + "@" + std::to_string(stamp), width, height, texels,
                              true);
}

MHWRender::MTexture* cardIridescenceTexture(MHWRender::MTextureManager& manager, const std::string& color,
                                            uint64_t stamp) {
    // Maya reads every image with 4 channels, so only the file's header
    // tells whether the bake stored iridescence in an alpha channel.
    std::vector<uint8_t> pixels, texels(4, 0);
    int width = 1, height = 1;
    // The 18-byte header is checked before the image is decoded, so other formats cost no full
    // read.
    if (!color.empty() && isTga32(color) && readMap(color, pixels, width, height)) {
        texels.assign(pixels.size(), 0);
        // A pixel of 200, 100, 50, 128 becomes 128, 0, 0, 0.
        for (std::size_t i = 0; i < pixels.size(); i += 4) texels[i] = pixels[i + 3];
    } else {
        // A failed read may have changed the size, which must match the single texel still in
        // texels.
        width = height = 1;
    }
    return acquireRgbaTexture(manager, "quorvaneCardIridescence:" + color + "@" + std::to_string(stamp), width, height,
                              texels, false);
}

CardMapTextures::CardMapTextures() : clock_(steadyNow) {}

CardMapTextures::~CardMapTextures() { releaseAll(); }

// A file that was deleted counts as moved, since its stamp drops to 0, and so does a missing one
// that appears. Slots without a path are skipped.
bool CardMapTextures::stampsMoved() const {
    for (const CardMapFile& file : files_)
        if (!file.path.empty() && imageFileStamp(file.path) != file.stamp) return true;
    return false;
}

bool CardMapTextures::loadCardMaps(const MObject& node, const std::string& text) {
    // With unchanged text the files are looked at right away, whatever kCheckInterval says, and
    // the textures stay if no stamp moved.
    if (text == text_) {
        if (text.empty()) return cardMap_ != nullptr;
        checkedAt_ = clock_();
        if (!stampsMoved()) return cardMap_ != nullptr;
    }
    // Must come before text_ is set, because it clears text_.
    releaseCardMaps();
    text_ = text;
    MHWRender::MTextureManager* manager = textureManager();
    if (!manager || text.empty()) return false;
    const std::map<std::string, std::string> bake = parseCardBakeRef(text);
    for (int i = 0; i < 3; ++i) {
        const auto it = bake.find(kMapNames[i]);
        if (it == bake.end()) continue;
        files_[i].path = resolveNodePath(node, it->second);
        files_[i].stamp = imageFileStamp(files_[i].path);
    }
    // Color and Coverage must both exist; a missing AO leaves its stamp at 0 and does not stop the
    // load.
    if (files_[0].stamp != 0 && files_[1].stamp != 0) {
        uint64_t combined = files_[0].stamp;
        combined = hashCombine(combined, files_[1].stamp);
        // The AO stamp is folded in even when 0, so adding an AO file changes the texture name.
        combined = hashCombine(combined, files_[2].stamp);
        cardMap_ = cardMapTexture(*manager, files_[0].path, files_[1].path, files_[2].path, combined);
        if (cardMap_) iridescence_ = cardIridescenceTexture(*manager, files_[0].path, combined);
    }
    checkedAt_ = clock_();
    return cardMap_ != nullptr;
}

bool CardMapTextures::cardMapsChanged() {
    if (text_.empty()) return false;
    const int64_t now = clock_();
    if (now - checkedAt_ < kCheckInterval) return false;
    // Set whatever the outcome, so a true answer is not repeated until the interval has passed
    // again. Checked at 1000, the next look comes at 500001000.
    checkedAt_ = now;
    return stampsMoved();
}

// The root-to-tip texture stays, since it does not depend on the bake.
void CardMapTextures::releaseCardMaps() {
    releaseTexture(cardMap_);
    releaseTexture(iridescence_);
    files_ = {};
    text_.clear();
}

void CardMapTextures::releaseAll() {
    releaseCardMaps();
    releaseTexture(rootToTip_);
}

MHWRender::MTexture* CardMapTextures::rootToTipTexture() {
    if (rootToTip_) return rootToTip_;
    // Without a manager nothing is stored, so a later call tries again.
    MHWRender::MTextureManager* manager = textureManager();
    if (!manager) return nullptr;
    rootToTip_ = acquireRgbaTexture(*manager, "quorvaneRootToTip", 32, 1, rootToTipRamp(32), false);
    return rootToTip_;
}

void CardMapTextures::bindCardTextures(ItemState& cards) {
    MHWRender::MShaderInstance* shader = cards.shader;
    if (!shader) return;
    setCardShaderTexture(shader, "map", cardMap_);
    // With the hair effect the shader is given just the map and its size.
    if (!cards.hairEffect) {
        bindIridescenceMap(shader, iridescence_ ? iridescence_ : rootToTipTexture());
        setCardShaderTexture(shader, "coverageMap", cardMap_);
    }
    if (!cardMap_) return;
    MHWRender::MTextureDescription desc;
    cardMap_->textureDescription(desc);
    // The larger side counts: a 4 x 2 map gives 4.
    const float size = static_cast<float>(std::max(desc.fWidth, desc.fHeight));
    shader->setParameter("mapSize", size);
    if (!cards.hairEffect) shader->setParameter("coverageMapSize", size);
}

}  // namespace quorvane::maya
