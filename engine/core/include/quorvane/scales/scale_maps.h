#pragma once

// The scales baked into maps over the skin's UV layout, per UDIM tile: a
// tangent-space normal map, a 16-bit height map and a colour map with
// coverage in alpha, each texel looking straight down the skin's normal.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
struct ScaleMesh;

struct ScaleMapSettings {
    int32_t resolution = 2048;           // texels per tile side, 16 to 8192
    float maxHeight = 0.0f;              // 0, negative or NaN: automatic; at most 3.3e38
    int32_t padding = 8;                 // passes of one-texel edge padding
    Vec3f background{0.0f, 0.0f, 0.0f};  // linear RGB where no scale is
    // Told the rows baked so far of all tiles' rows, at about every tenth and
    // at the end, one call at a time, counts rising; it must not throw.
    std::function<void(uint64_t rowsDone, uint64_t rowsTotal)> progress;
};

// Rows top-down (row 0 at the tile's highest v).
struct ScaleMapTile {
    int32_t udim = 1001;
    std::vector<uint8_t> normal;   // RGB
    std::vector<uint16_t> height;  // one sample per texel
    std::vector<uint8_t> color;    // sRGB with alpha 255 where a scale is
};

struct ScaleMapsResult {
    int32_t resolution = 0;
    float maxHeight = 0.0f;           // the height scale used
    bool udim = false;                // false with no tile or only 1001
    std::vector<ScaleMapTile> tiles;  // ascending udim
    uint64_t skinTexels = 0;
    uint64_t scaleTexels = 0;
};

// std::invalid_argument without corner UVs, for a resolution out of range,
// or for a max height past 3.3e38.
ScaleMapsResult bakeScaleMaps(const ScalpMesh& skin, const ScaleMesh& mesh, const ScaleMapSettings& settings);
// Writes prefix + "ScaleNormal" / "ScaleHeight" / "ScaleColor" (+ ".<tile>"
// with udim) + ".png" per tile; the paths in that order. Every file of
// every tile is replaced as one set: a failure throws std::runtime_error
// "can't write <path>: <reason>" and leaves the old files as they were.
std::vector<std::string> writeScaleMaps(const ScaleMapsResult& result, const std::string& prefix);
// The paths writeScaleMaps writes for a bake of this skin, known from its
// UVs before the bake, so that a target can be refused before the work.
std::vector<std::string> scaleMapPaths(const ScalpMesh& skin, const std::string& prefix);
// Refuses, before the bake, a folder at any of those paths, as writeScaleMaps
// would after it: std::runtime_error "can't write <path>: Is a directory".
void requireScaleMapTargets(const ScalpMesh& skin, const std::string& prefix);
// prefix + map + ".<UDIM>" (with the pattern flag) + ".png".
std::string scaleMapFileName(const std::string& prefix, const std::string& map, bool pattern);
// The tallest scale point above the skin, at least 0.
float autoScaleHeight(const ScalpMesh& skin, const ScaleMesh& mesh);

}  // namespace quorvane
