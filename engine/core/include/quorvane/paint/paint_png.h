#pragma once

// Painted maps as PNG: a writer that stores the image data uncompressed and
// unfiltered (painting saves often and fast), and the compressed copy of a
// texture made when a map is linked to an image again.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class Texture;

// PNG bytes of width × height texels of channels (1-4) bytes, rows top-down,
// in stored deflate blocks. Throws std::runtime_error "writePng: bad size or
// channels" or "writePng: pixel count does not match the size".
std::vector<uint8_t> writePng(int32_t width, int32_t height, int32_t channels, const std::vector<uint8_t>& bytes);

// writePng to the UTF-8 path through a temporary file moved onto it: a
// failure throws "can't write " + path and leaves an old file as it was.
void savePng(const std::string& path, int32_t width, int32_t height, int32_t channels,
             const std::vector<uint8_t>& bytes);

// The texture as a compressed 8-bit PNG: 1 channel when every pixel is gray
// and opaque, else RGBA.
void writeImagePng(const Texture& texture, const std::string& path);

// Throws std::runtime_error unless the path's extension is .png in any case.
void requirePngPath(const std::string& path);

}  // namespace quorvane
