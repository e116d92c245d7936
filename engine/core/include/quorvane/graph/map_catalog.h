#pragma once

// The groom's map catalog as a graph value (external input "maps").

#include <cstdint>
#include <map>
#include <string>

namespace quorvane {

struct MapCatalogEntry {
    std::string kind;  // "texture" (path names the image) or "vertices" (a scalp colour set)
    std::string path;
    int32_t channels = 1;  // 1 gray or 4 colour
};

struct MapCatalogValue {
    std::map<std::string, MapCatalogEntry> entries;
};

}  // namespace quorvane
