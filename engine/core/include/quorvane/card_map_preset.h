#pragma once

// Card map presets: which image files a card bake is packed into, their
// channels, format, bit depth, normal convention and colour space.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct CardMapFile {
    std::string map;
    std::vector<std::string> channels;  // R, G, B, A
    std::string colorSpace = "auto";
};

struct CardMapPreset {
    std::string name;
    std::string description;
    std::string format = "tga";
    int32_t bitDepth = 8;
    std::string normal = "opengl";
    std::vector<CardMapFile> files;
    bool builtin = false;
    std::string path;
};

// "tga", "png", "tiff" or "exr"; empty for any other text.
std::string normalizeCardMapFormat(const std::string& format);
// Ascending; empty for an unknown format.
std::vector<int32_t> cardMapBitDepths(const std::string& format);

}  // namespace quorvane
