#pragma once

// One undo step of a finished stroke: whole stored texts of the groom's data
// before and after, or the changed tiles of one texture map.

#include <quorvane/paint/texture_paint.h>

#include <array>
#include <cstdint>
#include <string>

namespace quorvane {

struct StrokeEdit {
    enum Kind : int32_t {
        GuideData = 0,
        PartData = 1,
        FlowData = 2,
        CorrectiveData = 3,
        ScalpMapsData = 4,
        ShotLayer = 5,
        Graph = 6,
        SculptData = 7,
    };
    static constexpr int32_t kKindCount = 8;

    struct Text {
        bool hasAfter = false;
        std::string after;
        bool hasBefore = false;
        std::string before;
    };

    std::string label;
    std::array<Text, kKindCount> texts;
    std::string textureMap;
    TextureTileEdit textureTiles;

    void setAfter(Kind kind, std::string text) {
        texts[kind].hasAfter = true;
        texts[kind].after = std::move(text);
    }
    // Text lengths plus 4 bytes per tile index and tile value.
    uint64_t bytes() const;
    bool empty() const;
};

// "guideData" ... "sculptData"; empty for any other value.
const char* strokeEditKindName(int32_t kind);

}  // namespace quorvane
