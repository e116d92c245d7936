#pragma once

// The card maps a groom's cards draw with: one colour texture combined from
// the bake's Color, Coverage and AO images and an iridescence texture from
// the Color image's alpha, loaded for the groom's card bake text, kept while
// the files are unchanged and reloaded when one changes on disk (looked at
// at most every half second). Also the small root-to-tip ramp the cards
// fall back to for iridescence.

#include "item_state.h"

#include <maya/MObject.h>
#include <maya/MTextureManager.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvane::maya {

struct CardMapFile {
    std::string path;    // resolved against the groom shape's node
    uint64_t stamp = 0;  // imageFileStamp; 0 for a missing file
};

// Colour texels combined from the three images (rows as Maya reads them),
// the full mip chain generated, named "quorvaneCardMap:" + Color path + "@"
// + stamp. None unless Color and Coverage read with 4 channels and the same
// size; an AO image of another size or unreadable is left out.
MHWRender::MTexture* cardMapTexture(MHWRender::MTextureManager& manager, const std::string& color,
                                    const std::string& coverage, const std::string& ao, uint64_t stamp);
// The Color image's alpha in each texel's first byte when the file is a
// 32-bit TGA, else one zero texel; one level, named
// "quorvaneCardIridescence:" + Color path + "@" + stamp.
MHWRender::MTexture* cardIridescenceTexture(MHWRender::MTextureManager& manager, const std::string& color,
                                            uint64_t stamp);

class CardMapTextures {
public:
    static constexpr int64_t kCheckInterval = 500000000;  // ns between file checks

    CardMapTextures();
    ~CardMapTextures();
    CardMapTextures(const CardMapTextures&) = delete;
    CardMapTextures& operator=(const CardMapTextures&) = delete;

    // Loads (or keeps) the maps of the card bake text, its file names
    // resolved against node; true when a card map texture exists after.
    bool loadCardMaps(const MObject& node, const std::string& cardBakeText);
    // True when a map file's stamp moved; looks at most every half second.
    bool cardMapsChanged();
    // Both textures released, the slots and the text cleared.
    void releaseCardMaps();
    // releaseCardMaps and the root-to-tip texture (the owner's end).
    void releaseAll();

    // The card item's maps: "map" and, without the hair effect, the
    // iridescence map and "coverageMap"; their larger side as "mapSize"
    // (and "coverageMapSize").
    void bindCardTextures(ItemState& cards);
    // Made on first use from the display's 32-texel ramp; null without a
    // renderer or texture manager.
    MHWRender::MTexture* rootToTipTexture();

    MHWRender::MTexture* cardMap() const { return cardMap_; }
    MHWRender::MTexture* iridescence() const { return iridescence_; }
    const std::array<CardMapFile, 3>& files() const { return files_; }
    const std::string& cardBakeText() const { return text_; }
    // Steady-clock nanoseconds; tests move it themselves.
    void setClockForTest(std::function<int64_t()> clock) { clock_ = std::move(clock); }

private:
    bool stampsMoved() const;

    std::string text_;
    std::array<CardMapFile, 3> files_;  // Color, Coverage, AO
    MHWRender::MTexture* cardMap_ = nullptr;
    MHWRender::MTexture* iridescence_ = nullptr;
    MHWRender::MTexture* rootToTip_ = nullptr;
    int64_t checkedAt_ = 0;
    std::function<int64_t()> clock_;
};

}  // namespace quorvane::maya
