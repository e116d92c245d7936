#pragma once

// How strands are grouped into hair cards and how the cards are shaped and
// share textures; the Cards node fills one from its params.

#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct CardSettings {
    // Cards per clump: chosen per clump, one ribbon, or crossed ribbons.
    enum class CrossStyle : int32_t { Auto = 0, Single = 1, Cross = 2 };
    // How feathers are carded.
    enum class FeatherMode : int32_t { Auto = 0, PerFeather = 1, PerVane = 2, Off = 3 };

    std::string channel = "clumpId";
    std::vector<std::vector<Vec3f>> guides;  // the cards follow these when given
    int32_t maxCards = 0;                    // 0: no limit
    int32_t cardsPerClump = 1;
    int32_t layers = 1;
    float margin = 0.1f;
    float fitTwist = 1.0f;
    float ruffle = 0.3f;
    int32_t flyawayCards = 0;
    int32_t segments = 8;
    float widthScale = 1.0f;
    Ramp widthProfile = Ramp::constant(1.0f);
    float twist = 0.0f;  // degrees, root to tip
    float curvature = 0.0f;
    int32_t widthSegments = 1;
    float minWidth = 0.002f;
    int32_t minStrands = 3;
    CrossStyle crossStyle = CrossStyle::Auto;
    int32_t crossCount = 2;
    bool braids = true;
    bool segmentsByLength = false;
    int32_t minSegments = 2;
    bool volumeNormals = true;
    int32_t variations = 0;  // 0: every card its own texture
    bool mirror = true;
    float padding = 0.004f;
    FeatherMode featherMode = FeatherMode::Auto;
    int32_t featherSegments = 6;
    float featherMinLength = 0.0f;
    bool featherSpine = true;
    float featherFlatten = 0.0f;
    float separation = 0.0f;  // 0: off
    float featherSeparation = 0.0f;
    int32_t separationIterations = 8;
};

// The parameter texts, compared exactly; any other text is Auto.
CardSettings::CrossStyle crossStyleFromText(const std::string& text);
CardSettings::FeatherMode featherModeFromText(const std::string& text);

// What the build of a card mesh tells the card builder about one group of
// strands, and keeps beside every card so that it can be rebuilt later.
struct CardRequest {
    int32_t clump = -1;
    int32_t layer = 0;
    int32_t set = -1;  // ordinal of the card's set among the gathered cards
    int32_t setIndex = 0;
    int32_t setSize = 0;  // 0: the builder chooses and builds the whole set
    int32_t subGroup = 0;
    bool ruffled = false;
    bool flyaway = false;
    int32_t braid = -1;
    int32_t crossCount = 0;  // 0: follow the settings' cross style
    const std::vector<Vec3f>* guide = nullptr;
};

}  // namespace quorvane
