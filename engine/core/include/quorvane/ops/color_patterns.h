#pragma once

// Feathers coloured in their own flat space: the vane coordinates of a barb
// point, one hash per feather and its random variation, the coverage of each
// pattern shape, the image coordinates of a painted pattern, and the hue,
// saturation and value helpers of structural colour.

#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/vec.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class StrandSet;

// Pattern numbers, in the order of patternWords().
enum FeatherPatternKind : int32_t {
    kPatternNone = 0,
    kPatternTexture = 1,
    kPatternBars = 2,
    kPatternChevrons = 3,
    kPatternSpots = 4,
    kPatternFringe = 5,
    kPatternEye = 6,
};

// Vanes numbers: both 0, left 1, right 2.
enum FeatherVanes : int32_t { kVanesBoth = 0, kVanesLeft = 1, kVanesRight = 2 };

// A point in its feather's flat space.
struct VaneCoords {
    float u = 0.0f;      // along the feather, 0 root .. 1 tip
    float v = 0.0f;      // across the vane from the shaft
    int32_t side = 0;    // -1 left vane, +1 right vane, 0 none
    float along = 0.0f;  // along the barb, 0 at the shaft .. 1 at its tip
    bool barb = false;
};

// The feather channels of a strand set, each only when it has one value per
// strand. vaneU, vaneTipU and vaneTipV are needed for any feather work.
struct FeatherChannels {
    explicit FeatherChannels(const StrandSet& strands);

    bool usable() const { return vaneU && vaneTipU && vaneTipV; }
    // Usable, and the strand's featherId (when there is one) is not negative.
    bool isFeatherStrand(std::size_t i) const { return usable() && (!featherId || (*featherId)[i] >= 0.0f); }
    // Point a of strand i, a strand of n points (inline: called per point).
    VaneCoords vaneCoords(std::size_t i, std::size_t a, std::size_t n) const {
        VaneCoords c;
        const float t = n < 2 ? 0.0f : static_cast<float>(a) / static_cast<float>(n - 1);
        const float u0 = vaneU ? (*vaneU)[i] : 0.0f;
        const float u1 = vaneTipU ? (*vaneTipU)[i] : 0.0f;
        c.u = u0 + (u1 - u0) * t;
        c.v = t * (vaneTipV ? (*vaneTipV)[i] : 0.0f);
        if (side) c.side = sideOf((*side)[i]);
        c.barb = !(isShaft && (*isShaft)[i] > 0.5f);
        c.along = c.barb ? t : 0.0f;
        return c;
    }
    // A side channel value as a vane: rounded, halves away from zero; NaN is
    // none and a huge value stops at the integer range.
    static int32_t sideOf(float value) {
        const float r = std::round(value);
        if (r != r) return 0;
        return static_cast<int32_t>(r < -2147483648.0f ? -2147483648.0f : (r > 2147483520.0f ? 2147483520.0f : r));
    }
    // Shared by all strands of one feather: the root for a rooted strand, the
    // featherId for an unrooted one.
    uint64_t featherHash(std::size_t i) const;

    const StrandSet* strands;
    const std::vector<float>* vaneU = nullptr;
    const std::vector<float>* vaneTipU = nullptr;
    const std::vector<float>* vaneTipV = nullptr;
    const std::vector<float>* side = nullptr;
    const std::vector<float>* featherId = nullptr;
    const std::vector<float>* isShaft = nullptr;
};

// The FeatherColor settings a pattern is drawn with.
struct FeatherPatternParams {
    int32_t pattern = kPatternNone;
    float count = 0.0f;
    float width = 0.0f;
    float angle = 0.0f;  // radians
    float sharpness = 0.0f;
    float offset = 0.0f;
    Ramp profile = Ramp::constant(1.0f);
    float offsetRandom = 0.0f;
    float scaleRandom = 0.0f;
    float angleRandom = 0.0f;  // radians
    uint64_t seed = 0;
};

// One feather's shift along the feather, size and turn (radians).
struct FeatherVariation {
    float offset = 0.0f;
    float scale = 1.0f;
    float angle = 0.0f;
};

FeatherVariation featherVariation(const FeatherPatternParams& params, uint64_t hash);
// The pattern's coverage in [0, 1] at the coordinates; 0 for none and texture.
float patternCoverage(const FeatherPatternParams& params, const VaneCoords& coords, const FeatherVariation& variation,
                      uint64_t hash);
// The coverage at a normalised distance x from a shape's centre (1: its edge).
float shapeWeight(const FeatherPatternParams& params, float x);

struct PatternImageCoords {
    float x = 0.0f;
    float y = 0.0f;
};
// Image coordinates in [0, 1]: with one image a vane the shaft runs up the
// image's left edge; with one image for both, up its middle, the left vane
// mirrored into the left half. The root is at y 0.
PatternImageCoords patternTextureCoords(const VaneCoords& coords, bool oneImageAVane);

// "none", "texture", "bars", "chevrons", "spots", "fringe", "eye".
const std::vector<std::string>& patternWords();
bool patternFromWord(const std::string& word, int32_t& out);
bool vanesFromWord(const std::string& word, int32_t& out);
bool vanesCover(int32_t vanes, int32_t side);

// Hue in turns [0, 1), saturation and value.
Vec3f rgbToHsv(const Vec3f& color);
Vec3f hsvToRgb(const Vec3f& hsv);
// The hue turned by turns x amount (amount clamped to 0..1).
Vec3f shiftHue(const Vec3f& color, float turns, float amount);

}  // namespace quorvane
