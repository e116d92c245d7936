#pragma once

// The groom's map catalog as a graph value (external input "maps").

#include <map>
#include <string>

namespace quorvane {

struct MapCatalogEntry {
    std::string kind;  // "texture" (path names the image) or "vertices" (a scalp colour set)
    std::string path;
};

struct MapCatalogValue {
    std::map<std::string, MapCatalogEntry> entries;
};

}  // namespace quorvane
