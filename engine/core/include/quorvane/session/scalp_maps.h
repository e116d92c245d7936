#pragma once

// A groom's painted scalp maps by name: vertex maps (values per scalp point)
// and texture maps (an image over the scalp's UVs), with their JSON text, the
// catalogue the graph sees, their colour sets on the scalp, and renaming a
// map across a groom.

#include <quorvane/graph/map_catalog.h>
#include <quorvane/foundation/rgba.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class ScalpMesh;
struct GroomData;

using MapCatalog = std::map<std::string, MapCatalogEntry>;

struct ScalpMap {
    std::string kind;           // "vertices" or "texture"
    std::vector<float> values;  // vertex maps: channels values per scalp point
    std::string texture;        // texture maps: the image path as stored
    int32_t channels = 1;       // 1 gray or 4 colour
};

struct ScalpMaps {
    std::map<std::string, ScalpMap> maps;  // by name, bytewise order

    bool empty() const { return maps.empty(); }
    // The empty text for no maps; vertex values rounded to three decimals.
    std::string toJson() const;
    MapCatalog catalog() const;
    uint64_t contentHash() const;
};

// Throws std::runtime_error "scalpMaps: ..."; a key of the wrong JSON type
// gives the JSON library's type error.
ScalpMaps parseScalpMaps(const std::string& text);

// The scalp with every vertex map (and the preview, when given, in place of
// the stored map of its name) laid on a copy as a colour set; the same
// pointer when there is nothing to lay. Maps that do not fit the scalp are
// skipped with a warning appended to `warnings`.
std::shared_ptr<const ScalpMesh> scalpWithVertexMaps(const std::shared_ptr<const ScalpMesh>& scalp,
                                                     const ScalpMaps& maps, const std::string& previewName = {},
                                                     const std::vector<float>* previewValues = nullptr,
                                                     std::vector<std::string>* warnings = nullptr,
                                                     int32_t previewChannels = 1);

// Texture maps from the catalogue, vertex maps from the scalp's colour sets.
ScalpMaps scalpMapsOf(const GroomData& data);

// A vertex map of the scalp's points from one colour per triangle corner:
// gray when every corner is (x, x, x, 1), else colour. Gives (values, channels).
std::pair<std::vector<float>, int32_t> vertexMapFromColorSet(const ScalpMesh& scalp,
                                                             const std::vector<Rgba>& cornerColors);

// Every reader of map `oldName` in a graph text made to read `newName`: Map
// nodes, HairColor's and Interpolate's map parameters, map references and
// Compound inner graphs down to 16 levels. A map named inside expression or
// script text is not rewritten. Gives (text, changed); an unchanged or
// unreadable text comes back byte for byte.
std::pair<std::string, bool> retargetMapReaders(const std::string& graphJson, const std::string& oldName,
                                                const std::string& newName);
bool retargetMapReadersInJson(nlohmann::json& document, const std::string& oldName, const std::string& newName,
                              int depth);

// A texture map's path renamed after its map, or empty when the file is not
// named after the map.
std::string renamedMapTexture(const std::string& storedPath, const std::string& oldName, const std::string& newName);

// Gives every map and guide attribute of the groom a valid name, rewriting the
// catalogue, the scalp's colour sets, the hierarchy and the graph's readers.
// Returns the renames, old name to new. An empty name is the one exception:
// its catalogue entry is dropped and no reader is retargeted, since an empty
// map name in a parameter means "no map" (the rename of "" is still listed).
std::map<std::string, std::string> sanitizeGroomMapNames(GroomData& data);

}  // namespace quorvane
