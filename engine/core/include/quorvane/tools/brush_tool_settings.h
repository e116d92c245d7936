#pragma once

// Everything one stroke needs besides the pointer: the tool, the hierarchy
// brush, how new guides are made, masks and targets, map painting and the
// brush alpha; with the parsers hosts fill it through.

#include <quorvane/tools/brush_settings.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/foundation/ramp.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class BrushAlpha;
class GuideHierarchy;

enum class BrushToolKind : int32_t { Brush = 0, Place = 1, Draw = 2, Part = 3, Flow = 4 };
enum class AlphaRotation : int32_t { Fixed = 0, Stroke = 1, Random = 2 };

struct BrushToolSettings {
    BrushToolKind kind = BrushToolKind::Brush;
    std::string part_name = "part";
    std::string flow_sink;  // empty: the Flow tool lays and combs pins
    BrushSettings brush;
    PlaceSettings place;
    bool pressure = true;
    float screen_radius = 60.0f;
    bool selected_only = false;
    bool mask_by_scalp = true;
    bool erase_guides = true;
    bool erase_parts = true;
    bool erase_flow = true;
    bool target_guides = true;
    bool target_parts = false;
    bool target_flow = false;
    std::shared_ptr<const GuideWeights> soft_selection;
    std::string paint_kind = "guides";
    std::string paint_texture;
    int32_t paint_resolution = 1024;
    std::array<float, 4> paint_color{1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t paint_channels = 15;
    float smooth_strength = 1.0f;
    std::string alpha;
    std::shared_ptr<const BrushAlpha> alpha_image;
    AlphaRotation alpha_rotation = AlphaRotation::Fixed;
    float alpha_angle = 0.0f;
    float alpha_spacing = 0.25f;
    bool alpha_invert = false;

    // Tool and mode: "place", "draw", "part", "flow", or a brush mode name.
    void parseBrushKind(const std::string& text);
    std::string brushModeName() const;

    void parseSymmetry(const std::string& text);
    std::string symmetryName() const;

    void parseStrokeTargets(const std::string& text);
    std::string targetsText() const;

    void setAlpha(const std::string& path);
    void parseAlphaRotation(const std::string& text);
    std::string alphaRotationName() const;
    void setAlphaSpacing(float x);

    void setFalloffProfile(const std::string& text);
    void setStrengthProfile(const std::string& text);
    std::string falloffProfileText() const;
    std::string strengthProfileText() const;

    void setHardness(float x);
    void setPaintColor(float r, float g, float b, float a);
    void setPaintResolution(int32_t n);
    void setScreenRadius(float x);
    void setSegments(int32_t n);
    void setSmoothStrength(float x);

    std::array<float, 4> paintColorFor(bool ctrl) const;
    std::array<float, 3> cursorColor() const;
    std::array<float, 3> hoverColor() const;

    // A brush stroke that paints a map: smooth or paint with a map paint kind.
    bool paintsMap() const;
    // A brush that only reshapes guides: the one kind of stroke a Sculpt node
    // takes, from the brush tool and from scripts alike.
    bool shapesSculptGuides() const;
    // Shift selects guides (the host's) rather than smoothing.
    bool shiftSelects() const;
    bool paintsWithAlpha() const;

    // Run once when a stroke on guides begins.
    void prepareGuideMasks(const GuideHierarchy& hierarchy, std::set<std::string> hiddenGroups,
                           const std::vector<uint64_t>& selected, float softRadius);
};

// Why a stroke that is not shapesSculptGuides() leaves a Sculpt node alone.
inline constexpr const char* kSculptBrushRefusal =
    "only shaping brushes (comb, smooth, lift, length, twist, curl, straighten, attract, cut, direction, noise) "
    "shape a Sculpt node's guides (pick no Sculpt node to place, draw, erase, paint or part)";

// 0 when the value is above 0, else 1.
float ctrlPaintValue(float value);

// "x", "y", "z" 0 to 2; "none", "off" and "" -1; anything else throws.
int32_t symmetryAxisFromText(const std::string& text);
std::string symmetryAxisName(int32_t axis);

// Null for a blank text or a ramp without keys; throws std::invalid_argument
// "<label>: <reason>".
std::shared_ptr<const Ramp> parseProfileRamp(const std::string& text, const std::string& label);
std::string rampText(const std::shared_ptr<const Ramp>& ramp);

}  // namespace quorvane
