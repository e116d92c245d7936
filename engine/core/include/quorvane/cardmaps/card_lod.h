#pragma once

// Levels of detail of hair and feather cards, and what a Cards node of a
// graph cards (hair, feathers or both), read from the graph's JSON alone.

#include <quorvane/graph/param.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

struct CardLodPreset {
    std::string name;
    int32_t triangles = 0;
    int32_t cardsPerClump = 1;
    int32_t layers = 1;
    int32_t flyawayCards = 0;
    double ruffle = 0.0;
    int32_t segments = 1;
    int32_t widthSegments = 1;
    double curvature = 0.0;
    int32_t variations = 0;
    int32_t atlasSize = 1024;
    double widthScale = 1.0;
};

struct FeatherCardLodPreset {
    std::string name;
    int32_t triangles = 0;
    int32_t featherSegments = 1;
    bool featherSpine = true;
    double featherMinLength = 0.0;
    int32_t variations = 0;
    int32_t atlasSize = 1024;
};

std::shared_ptr<const std::vector<CardLodPreset>> cardLodPresets();
std::shared_ptr<const std::vector<FeatherCardLodPreset>> featherCardLodPresets();
std::optional<CardLodPreset> findCardLodPreset(const std::string& name);
std::optional<FeatherCardLodPreset> findFeatherCardLodPreset(const std::string& name);
// segments × 4 with the spine, × 2 without; std::invalid_argument for a
// negative count or one whose triangles a 32-bit integer cannot hold.
int32_t featherCardTriangles(int32_t segments, bool spine);
// The Cards node parameters a level sets for a kind ("hair", "feathers",
// "both") and an optional triangle budget; std::invalid_argument otherwise.
std::vector<std::pair<std::string, ParamValue>> cardPresetParams(const std::string& lod, const std::string& kind,
                                                                 std::optional<int32_t> triangles);

// Whether strands reaching the node come from a feather grower and from a
// strand source (feathers, hair).
std::pair<bool, bool> strandsReaching(const std::string& graphJson, const std::string& node);
// "hair", "feathers" or "both".
std::string cardNodeKind(const std::string& graphJson, const std::string& node);

}  // namespace quorvane
