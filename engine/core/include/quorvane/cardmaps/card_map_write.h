#pragma once

// Writing a card bake as the files of a card map preset, and the settings of
// the supersampled bake behind such a write.

#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_maps.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

struct CardMapWriteOptions {
    int32_t resolution = 2048;
    std::string format;    // empty: the preset's
    int32_t bitDepth = 0;  // 0: the preset's when the format has it, else the format's first
    int32_t padding = -1;  // negative: automatic
    int32_t supersample = 1;
    std::string nameTemplate = "{name}_{map}";
};

// A requested side clamped to 16..8192.
int32_t cardBakeSize(int32_t size);
// 1, 2 or 4, halved until resolution × factor is at most 8192.
int32_t cardMapSupersample(int32_t resolution, int32_t requested);
CardBakeSettings cardMapBakeSettings(const CardBakeSettings& settings, const CardMapWriteOptions& options,
                                     int32_t resolution);
// ".tif" for "tiff", else "." + format.
std::string cardMapFileExtension(const std::string& format);
// Coverage-weighted f × f reduction to side max(1, size / f).
CardMaps downsampleCardMaps(const CardMaps& maps, int32_t factor);
// Packs and writes every file of the preset; returns the paths written.
std::vector<std::string> writeCardMaps(const CardMaps& maps, const CardMapPreset& preset,
                                       const CardMapWriteOptions& options, const std::string& directory,
                                       const std::string& name);

}  // namespace quorvane
