#pragma once

// A painted map as the scalp shows it, apart from where the session keeps
// its maps and live stroke values.

#include <quorvane/foundation/paths.h>
#include <quorvane/session/scalp_map_view.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

struct ScalpMap;

struct PaintedMapInputs {
    std::shared_ptr<const ScalpMesh> scalp;  // as evaluated, never null
    std::shared_ptr<const ScalpMesh> cage;   // null: the scalp is its own cage
    uint64_t mapsHash = 0;
    bool live = false;  // the map is the one a stroke paints
    std::shared_ptr<const std::vector<float>> liveValues;
    std::shared_ptr<const Texture> liveTexture;
    uint64_t previewSerial = 0;
    const PathResolver* resolver = nullptr;
};

// The values of the last vertex map or guide layer shown and their key.
struct MapViewCache {
    uint64_t key = 0;
    std::shared_ptr<const std::vector<float>> values;
};

// Fills kind, channels, values or texture, and version; `view` holds the
// name and channel.
void paintedMapView(ScalpMapView& view, const ScalpMap& map, const PaintedMapInputs& in, MapViewCache& cache);

}  // namespace quorvane
