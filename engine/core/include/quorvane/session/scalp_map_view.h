#pragma once

// One painted map or guide layer as the scalp shows it: what the display
// draws, with a version that moves only when what is shown changes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class Texture;

struct ScalpMapView {
    std::string name;
    std::string kind;  // "vertices", "texture", "guides", or empty: nothing to show
    int32_t channels = 1;
    std::string channel = "rgb";  // "r", "g", "b", "a" or "rgb"
    // Per vertex of the evaluated scalp, `channels` values each.
    std::shared_ptr<const std::vector<float>> values;
    std::string texture;                          // resolved image path
    std::shared_ptr<const Texture> textureImage;  // the live image while painted
    uint64_t version = 0;                         // 0: nothing to show
};

// Cage vertex values brought to the cage refined by `levels` Catmull-Clark
// levels, `channels` per vertex; at 0 levels the same object.
std::shared_ptr<const std::vector<float>> refineMapValues(std::shared_ptr<const std::vector<float>> values,
                                                          int32_t levels, const ScalpMesh& cage, int32_t channels);

}  // namespace quorvane
