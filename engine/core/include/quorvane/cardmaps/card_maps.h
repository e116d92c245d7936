#pragma once

// The float and 8-bit card bakes, and the packing of baked maps into the
// channels of one image file of a card map preset.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct CardMapFile;
struct CardMesh;
class ScalpMesh;
class StrandSet;

struct CardBakeSettings {
    int32_t size = 2048;                     // the bake works at no less than 8
    std::shared_ptr<const ScalpMesh> scalp;  // gives the root UVs; none: 0
    Vec3f color{0.3f, 0.2f, 0.12f};          // linear, for texels and strands without colour
    float strand_width = 0.0f;               // 0 or less: the card's mean width / 40
    float min_strand_texels = 1.0f;          // the narrowest diameter a strand bakes at
    float occlusion = 1.0f;                  // 0 or less: none
    int32_t dilate = 8;                      // one-texel passes spreading the attributes
    float root_fade = 0.06f;                 // share of the card's length coverage fades in over
};

// Float maps, row 0 at the top, n = size × size entries (3n interleaved for
// tangent, normal and color).
struct CardMaps {
    int32_t size = 0;
    bool has_iridescence = false;
    std::vector<float> coverage;
    std::vector<float> depth;
    std::vector<float> occlusion;
    std::vector<float> root_u;
    std::vector<float> root_v;
    std::vector<float> seed;
    std::vector<float> root_to_tip;
    std::vector<float> clump_id;
    std::vector<float> iridescence;
    std::vector<float> thickness;
    std::vector<float> tangent;
    std::vector<float> normal;
    std::vector<float> color;
};

// The same bake in bytes; the normal in the DirectX convention.
struct CardTextures {
    int32_t size = 0;
    std::vector<uint8_t> coverage;
    std::vector<uint8_t> depth;
    std::vector<uint8_t> tangent;
    std::vector<uint8_t> normal;
    std::vector<uint8_t> attribute;
    std::vector<uint8_t> color;
    std::vector<uint8_t> occlusion;
    std::vector<uint8_t> iridescence;
};

// Draws the member strands of every card that owns its texture into its
// atlas cell; cards sharing a cell bake once. strands is the set of every
// card without a strand set of its own; member indices past a card's set are
// skipped. Pure: the same bytes at any thread count.
CardMaps bakeCardMaps(const StrandSet& strands, const CardMesh& cards, const CardBakeSettings& settings);
// cardTexturesFromMaps of bakeCardMaps.
CardTextures bakeCardTextures(const StrandSet& strands, const CardMesh& cards, const CardBakeSettings& settings);

// The 8-bit encoding of a float bake: values clamped and rounded, colour
// sRGB-encoded, normal green flipped (DirectX), iridescence only when the
// bake has it.
CardTextures cardTexturesFromMaps(const CardMaps& maps);

// The sRGB transfer curve on the value clamped to 0..1, the power taken in
// double: the one curve of the bakes and the packer.
float srgbEncode(float x);

// The normal bytes with every green inverted (DirectX <-> OpenGL).
std::vector<uint8_t> flipNormalGreen(const CardTextures& textures);

// Thickness blurred twice by a box of radius size / 512, as 1 - e^(-v / 2).
std::vector<float> translucencyMap(const CardMaps& maps);

// The file's pixels (size × size × channelCount floats); channelCount 0 and
// no pixels when every channel was optional and absent. format is already
// normalised; the cache holds the translucency map across the files of one
// write. Channel reader errors pass through.
std::vector<float> packCardMapFile(const CardMaps& maps, const CardMapFile& file, const std::string& normal,
                                   const std::string& format, int& channelCount, std::vector<float>& translucencyCache);
std::vector<float> packCardMapFile(const CardMaps& maps, const CardMapFile& file, const std::string& normal,
                                   const std::string& format, int& channelCount);

}  // namespace quorvane
