#pragma once

// The lit look of baked card maps as one RGBA8 texture: the colour darkened
// by half the occlusion, the coverage as alpha.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

// Each map is width × height RGBA8 (sRGB colour); occlusion may be null.
// Throws std::invalid_argument "the maps must be width x height RGBA8" or
// "the AO map must be width x height RGBA8" for buffers of another size.
std::vector<uint8_t> combineCardMaps(const std::vector<uint8_t>& color, const std::vector<uint8_t>& coverage,
                                     const std::vector<uint8_t>* occlusion, int width, int height);

// Reads the prefix's Color, Coverage and AO TGA maps and writes their
// combination as prefix + "Preview.png". Throws std::runtime_error "cannot
// read <prefix><map>.tga" or "the card maps of <prefix> differ in size";
// nothing is written then.
void writeCardPreview(const std::string& prefix);

}  // namespace quorvane
