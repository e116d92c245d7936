/*
 * Turns the words and numbers given to the brush tool into checked settings, and turns most of
 * them back into text. The text parsers throw on a word they don't know before they assign
 * anything, so a bad value leaves the previous setting in force; the numeric setters clamp to a
 * range instead. The predicates combine kind, brush.mode and paint_kind to tell what a stroke
 * works on, and the painting code relies on them. Before guides are brushed, prepareGuideMasks
 * fills in the hidden groups and the selection mask that brush carries.
 */
#include <quorvane/tools/brush_tool_settings.h>

#include <quorvane/image/brush_alpha.h>
#include <quorvane/tools/guide_selection.h>
#include <quorvane/graph/param_json.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

const char* const kSymmetryMessage = "-symmetry takes x, y, z, topology or none";
const char* const kTargetsMessage = "-targets takes guides, parts, flow (comma separated) or none";

// As many segments as the guide commands resample to: a click never builds
// guides of millions of points.
constexpr int32_t kMaxPlaceSegments = 256;

// NaN passes std::clamp, so a setting is checked finite before it clamps.
float finiteSetting(float x, const char* name) {
    if (!std::isfinite(x)) throw std::invalid_argument(std::string(name) + " is a finite number");
    return x;
}

}  // namespace

// Four words name tools of their own; any other text is read as a brush mode, and kind becomes
// Brush.
void BrushToolSettings::parseBrushKind(const std::string& text) {
    if (text == "place") {
        kind = BrushToolKind::Place;
    } else if (text == "draw") {
        kind = BrushToolKind::Draw;
    } else if (text == "part") {
        kind = BrushToolKind::Part;
    } else if (text == "flow") {
        kind = BrushToolKind::Flow;
    } else if (text == "width" || text == "density") {
        throw std::invalid_argument(
            "the Width and Density brushes are gone: paint the param's map with the Paint brush instead (Paint tab > "
            "+ New Map > for a setting > Width or Density makes, links and picks it; Ctrl paints toward 0, which "
            "removes hair on a density map)");
    } else {
        // The mode is parsed before kind is set, so text that parseBrushMode rejects with an
        // exception changes neither.
        brush.mode = parseBrushMode(text);
        // Clump is a word for painting the attribute of that name, which is how brushModeName can
        // return the same word later.
        if (text == "clump") brush.attribute = "clump";
        kind = BrushToolKind::Brush;
    }
}

// Smooth and Attribute can work on guides or on a map, and paint_kind decides. Any value but
// "guides" means a map: beginPaint takes "vertices" as a vertex map and everything else as a
// texture.
bool BrushToolSettings::paintsMap() const {
    return kind == BrushToolKind::Brush && (brush.mode == BrushMode::Smooth || brush.mode == BrushMode::Attribute) &&
           paint_kind != "guides";
}

bool BrushToolSettings::shapesSculptGuides() const {
    return kind == BrushToolKind::Brush && !paintsMap() && shapingBrushMode(brush.mode);
}

// For a Brush this is the opposite of paintsMap with one exception: Attribute with paint_kind
// "guides" paints no map, yet Shift does not select there either.
bool BrushToolSettings::shiftSelects() const {
    return kind == BrushToolKind::Brush && brush.mode != BrushMode::Attribute &&
           !(brush.mode == BrushMode::Smooth && paint_kind != "guides");
}

// Smooth never stamps, even with an image loaded, so a map being smoothed gets round dabs.
bool BrushToolSettings::paintsWithAlpha() const {
    return alpha_image != nullptr && brush.mode == BrushMode::Attribute && paint_kind != "guides";
}

// The reverse of parseBrushKind. Attribute painting reads back as "clump" when that is the
// attribute, and under the mode's own name otherwise.
std::string BrushToolSettings::brushModeName() const {
    switch (kind) {
        case BrushToolKind::Place:
            return "place";
        case BrushToolKind::Draw:
            return "draw";
        case BrushToolKind::Part:
            return "part";
        case BrushToolKind::Flow:
            return "flow";
        default:
            if (brush.mode == BrushMode::Attribute && brush.attribute == "clump") return "clump";
            return brushModeText(brush.mode);
    }
}

// Topology and an axis exclude each other, so choosing one clears the other.
void BrushToolSettings::parseSymmetry(const std::string& text) {
    if (text == "topology") {
        brush.mirror_axis = -1;
        brush.topology_symmetry = true;
        return;
    }
    // This may throw, so it runs before the topology flag is cleared.
    brush.mirror_axis = symmetryAxisFromText(text);
    brush.topology_symmetry = false;
}

std::string BrushToolSettings::symmetryName() const {
    if (brush.topology_symmetry) return "topology";
    return symmetryAxisName(brush.mirror_axis);
}

// Gives 0, 1 or 2 for an axis and -1 for no symmetry. An empty text and "off" also mean none, and
// symmetryAxisName gives both back as "none".
int32_t symmetryAxisFromText(const std::string& text) {
    if (text == "x") return 0;
    if (text == "y") return 1;
    if (text == "z") return 2;
    if (text == "none" || text == "off" || text.empty()) return -1;
    throw std::invalid_argument(kSymmetryMessage);
}

std::string symmetryAxisName(int32_t axis) {
    switch (axis) {
        case 0:
            return "x";
        case 1:
            return "y";
        case 2:
            return "z";
        default:
            return "none";
    }
}

// Reads a comma-separated list that replaces all three targets: "guides, flow" turns guides and
// flow on and parts off. Empty pieces are skipped, so an empty text turns everything off. The word
// "none" adds nothing but does not cancel its neighbours, so "none,parts" still means parts.
void BrushToolSettings::parseStrokeTargets(const std::string& text) {
    bool guides = false, parts = false, flow = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string raw = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Whitespace is dropped wherever it stands in a piece, not only at its ends.
        std::string piece;
        for (char c : raw)
            if (!std::isspace(static_cast<unsigned char>(c))) piece += c;
        if (piece == "guides")
            guides = true;
        else if (piece == "parts")
            parts = true;
        else if (piece == "flow")
            flow = true;
        else if (!piece.empty() && piece != "none")
            throw std::invalid_argument(kTargetsMessage);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Assigned only after the whole list has passed, so one unknown word leaves the old targets
    // untouched.
    target_guides = guides;
    target_parts = parts;
    target_flow = flow;
}

// The order is fixed whatever order was typed: "flow,guides" reads back as "guides,flow".
std::string BrushToolSettings::targetsText() const {
    std::string out;
    auto add = [&out](const char* name) {
        if (!out.empty()) out += ",";
        out += name;
    };
    if (target_guides) add("guides");
    if (target_parts) add("parts");
    if (target_flow) add("flow");
    return out.empty() ? "none" : out;
}

void BrushToolSettings::setAlpha(const std::string& path) {
    if (path.empty()) {
        alpha_image.reset();
        alpha.clear();
        return;
    }
    // Loaded into a local first: if loading throws, the old image and the old path stay together
    // as a matching pair.
    auto loaded = loadBrushAlpha(path);
    alpha_image = std::move(loaded);
    alpha = path;
}

void BrushToolSettings::parseAlphaRotation(const std::string& text) {
    if (text == "fixed")
        alpha_rotation = AlphaRotation::Fixed;
    else if (text == "stroke")
        alpha_rotation = AlphaRotation::Stroke;
    else if (text == "random")
        alpha_rotation = AlphaRotation::Random;
    else
        throw std::invalid_argument("the alpha's rotation is fixed, stroke or random, not '" + text + "'");
}

std::string BrushToolSettings::alphaRotationName() const {
    switch (alpha_rotation) {
        case AlphaRotation::Stroke:
            return "stroke";
        case AlphaRotation::Random:
            return "random";
        default:
            return "fixed";
    }
}

// The value is a multiple of the brush's diameter, so stamps sit from a fiftieth of a diameter to
// four diameters apart, subject to the one-pixel floor in paintDab.
void BrushToolSettings::setAlphaSpacing(float x) {
    alpha_spacing = std::clamp(finiteSetting(x, "alpha spacing"), 0.02f, 4.0f);
}

// Null stands for no profile, and both blank text and a ramp without keys give it. A parse error
// is thrown again with the label in front, so the user can tell which of the two profiles was
// wrong.
std::shared_ptr<const Ramp> parseProfileRamp(const std::string& text, const std::string& label) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
        return nullptr;
    Ramp ramp;
    try {
        ramp = parseRamp(text);
    } catch (const std::exception& e) {
        throw std::invalid_argument(label + ": " + e.what());
    }
    if (ramp.keys.empty()) return nullptr;
    return std::make_shared<const Ramp>(std::move(ramp));
}

// Writes a ramp as JSON, or an empty text for null, which parseProfileRamp reads as null again.
// Keys (0, 1) and (1, 0) give [[0.0,1.0],[1.0,0.0]]; a straight ramp wraps that array in an object
// with "linear" set to true. Floats are widened to double first, so 0.1 comes out with its full
// float error, as 0.10000000149011612.
std::string rampText(const std::shared_ptr<const Ramp>& ramp) {
    if (!ramp) return "";
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& [position, value] : ramp->keys)
        keys.push_back({static_cast<double>(position), static_cast<double>(value)});
    if (!ramp->straight) return keys.dump();
    nlohmann::json object;
    object["keys"] = std::move(keys);
    object["linear"] = true;
    return object.dump();
}

void BrushToolSettings::setFalloffProfile(const std::string& text) {
    brush.falloff_profile = parseProfileRamp(text, "falloffProfile");
}

void BrushToolSettings::setStrengthProfile(const std::string& text) {
    auto ramp = parseProfileRamp(text, "strengthProfile");
    // A strength of exactly 1 at every key is stored as no profile, so strengthProfileText then
    // returns an empty text. The falloff profile gets no such treatment.
    if (ramp && std::all_of(ramp->keys.begin(), ramp->keys.end(), [](const auto& k) { return k.second == 1.0f; }))
        ramp.reset();
    brush.strength_profile = std::move(ramp);
}

std::string BrushToolSettings::falloffProfileText() const { return rampText(brush.falloff_profile); }
std::string BrushToolSettings::strengthProfileText() const { return rampText(brush.strength_profile); }

void BrushToolSettings::setHardness(float x) { brush.hardness = std::clamp(finiteSetting(x, "hardness"), 0.0f, 1.0f); }

void BrushToolSettings::setPaintColor(float r, float g, float b, float a) {
    // All four channels are checked before any is stored, so one bad channel keeps the whole old
    // color.
    for (const float c : {r, g, b, a}) finiteSetting(c, "paint color");
    paint_color = {std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f),
                   std::clamp(a, 0.0f, 1.0f)};
}

void BrushToolSettings::setPaintResolution(int32_t n) { paint_resolution = std::clamp(n, 4, 16384); }
// Written as a comparison so that NaN, for which it is false, falls to 1 like any radius that is
// too small.
void BrushToolSettings::setScreenRadius(float x) { screen_radius = x > 1.0f ? x : 1.0f; }
void BrushToolSettings::setSegments(int32_t n) { place.segments = std::clamp(n, 1, kMaxPlaceSegments); }
void BrushToolSettings::setSmoothStrength(float x) {
    // Only the lower end is bounded; a strength above 1 is kept as given.
    smooth_strength = std::max(finiteSetting(x, "smooth strength"), 0.0f);
}

// Ctrl paints the complement of each channel, alpha included: (1, 0.25, 0, 1) becomes (0, 0.75, 1,
// 0). The result stays between 0 and 1 because setPaintColor clamps what it stores.
std::array<float, 4> BrushToolSettings::paintColorFor(bool ctrl) const {
    if (!ctrl) return paint_color;
    return {1.0f - paint_color[0], 1.0f - paint_color[1], 1.0f - paint_color[2], 1.0f - paint_color[3]};
}

// Any positive value flips to 0, and zero or less flips to 1: 0.3 gives 0, so Ctrl then clears
// what the brush paints.
float ctrlPaintValue(float value) { return value > 0.0f ? 0.0f : 1.0f; }

std::array<float, 3> BrushToolSettings::cursorColor() const {
    switch (kind) {
        case BrushToolKind::Part:
            return {1.0f, 0.3f, 0.3f};
        case BrushToolKind::Flow:
            return {1.0f, 0.55f, 0.1f};
        case BrushToolKind::Place:
        case BrushToolKind::Draw:
            return {0.3f, 1.0f, 0.4f};
        default:
            if (brush.mode == BrushMode::Erase) return {1.0f, 0.3f, 0.3f};
            return {1.0f, 0.8f, 0.2f};
    }
}

std::array<float, 3> BrushToolSettings::hoverColor() const {
    if (brush.mode == BrushMode::Erase) return {1.0f, 0.35f, 0.3f};
    return {1.0f, 1.0f, 1.0f};
}

// Readies brush for one guide hierarchy. The hidden groups always apply; the mask applies only
// with selected_only, and is otherwise null.
void BrushToolSettings::prepareGuideMasks(const GuideHierarchy& hierarchy, std::set<std::string> hiddenGroups,
                                          const std::vector<uint64_t>& selected, float softRadius) {
    brush.hidden_groups = std::move(hiddenGroups);
    // brush.mask is a plain pointer into soft_selection, which owns the weights. It is cleared
    // first because assigning a new soft_selection below can free the weights it pointed to;
    // replacing soft_selection anywhere else calls for the same care.
    brush.mask = nullptr;
    if (!selected_only) return;
    soft_selection = std::make_shared<const GuideWeights>(softSelection(hierarchy, selected, softRadius));
    brush.mask = soft_selection.get();
}

}  // namespace quorvane
