#pragma once

// What one hierarchy brush does: its mode, sphere, strength, the guides it
// may touch, its symmetry and the options of single modes. The flow and
// part-line brushes read the same record.

#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/ramp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace quorvane {

enum class BrushMode : int32_t {
    Comb = 0,
    Smooth = 1,
    Lift = 2,
    Length = 3,
    ShapeTube = 4,
    Attribute = 5,
    Twist = 6,
    Curl = 7,
    Straighten = 8,
    Attract = 9,
    Erase = 10,
    Cut = 11,
    Slide = 12,
    Direction = 13,
    Noise = 14,
};

// The tube channel the Shape brush paints. (The smoothing mask bits of
// tube_edit.h are another thing.)
enum class TubePaintChannel : int32_t { Width = 0, Flatness = 1, Twist = 2 };

// Guide id to mask weight.
using GuideWeights = std::map<uint64_t, float>;

struct BrushSettings {
    BrushMode mode = BrushMode::Comb;
    float radius = 0.25f;
    float strength = 1.0f;
    float hardness = 0.0f;
    std::shared_ptr<const Ramp> falloff_profile;
    std::shared_ptr<const Ramp> strength_profile;
    int32_t level = 0;  // -1: every level
    std::string group;
    bool propagate = false;
    std::string attribute = "clump";
    float value = 1.0f;
    int32_t paint_mode = kPaintReplace;
    bool pointwise = false;
    const GuideWeights* mask = nullptr;  // borrowed
    int32_t mirror_axis = -1;
    float mirror_center = 0.0f;
    bool topology_symmetry = false;
    bool collide = true;
    float collide_offset = 0.0f;
    bool stretch = false;
    TubePaintChannel tube_channel = TubePaintChannel::Width;
    bool smooth_sections = false;
    std::string freeze = "freeze";
    std::set<std::string> hidden_groups;
};

// Exact names and the aliases "attribute", "clump" (paint) and "move"
// (slide); throws std::invalid_argument "unknown brush mode '<text>'".
BrushMode parseBrushMode(std::string_view text);
// "comb" for a value outside the enumeration.
std::string brushModeText(BrushMode mode);

// "width", "flatness", "twist"; throws std::invalid_argument otherwise.
TubePaintChannel parseTubeChannel(std::string_view text);
std::string tubeChannelName(TubePaintChannel channel);

// The name parsePaintMode (paint_map.h) reads back; "replace" for unknown modes.
std::string paintModeName(int32_t mode);

// The modes that reshape guides (not the creating, painting or selecting ones).
bool shapingBrushMode(BrushMode mode);

}  // namespace quorvane
