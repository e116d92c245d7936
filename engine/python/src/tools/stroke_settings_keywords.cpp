/*
 * Turns Python keyword values into fields of BrushToolSettings through one table that maps each
 * keyword to a setter. applyStrokeKeywords runs a whole set of keywords and applyStrokeSetting a
 * single one; both go through applyOne, which finds the setter, runs it and rewords a failed
 * conversion so that it names the keyword. The same table supplies the suggestions for an unknown
 * name and the list in the class's doc text. Nothing here checks whether the settings are busy:
 * that is left to the callers, and a setter may run Python code while it converts its value.
 */
#include "tools_unit.h"
#include "guides/finite_arguments.h"

#include <quorvane/foundation/built_once.h>

#include <quorvane/tools/brush_settings.h>
#include <quorvane/session/flow.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/paint/paint_map.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Setter = std::function<void(BrushToolSettings&, py::handle)>;

// A number: finite (a NaN strength or centre passes every clamp),
// checked as the type it is stored as (1e39 is a float infinity).
template <typename T = float>
T numberOf(const char* name, py::handle value) {
    // Converting before testing is what catches a value too large for T: the same 1e39 is refused
    // for a float setting but accepted in a curve, which is read as double.
    const T number = value.cast<T>();
    if (!std::isfinite(number))
        throw py::value_error(std::string("stroke setting '") + name + "' is a finite number, not " +
                              py::repr(value).cast<std::string>());
    return number;
}

// For the settings where None means "none": it empties the text instead of keeping what was there.
// Other non-strings fail the cast, and applyOne rewords that.
std::string textOrEmpty(py::handle value) { return value.is_none() ? std::string() : value.cast<std::string>(); }

// None, a ramp's JSON text, or (position, value) pairs written as that JSON.
std::string profileText(const char* name, py::handle value) {
    // An empty text stands for no curve. An empty list is not the same: it falls through to the
    // loop and gives "[]".
    if (value.is_none()) return "";
    // Must come before the loop: a str is iterable too and would be read one character at a time.
    // The text is not looked into here, but handed on as it is.
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    std::ostringstream out;
    // JSON needs a point as the decimal mark, whatever the global locale is.
    out.imbue(std::locale::classic());
    out << '[';
    bool first = true;
    // The pairs [(0, 1), (0.5, 0.25)] become "[[0,1],[0.5,0.25]]". A value that cannot be iterated
    // raises Python's own TypeError, which applyOne passes on unchanged because it is no
    // cast_error.
    for (py::handle key : py::iter(value)) {
        if (py::len(key) != 2) throw py::value_error("a curve's keys are (position, value) pairs");
        // The borrow checks and converts nothing; only the length of 2 is known. Tuples and lists
        // both work, while a set of two entries fails at pair[0], as it has no positions.
        const py::sequence pair = py::reinterpret_borrow<py::sequence>(key);
        if (!first) out << ',';
        first = false;
        out << '[' << numberOf<double>(name, pair[0]) << ',' << numberOf<double>(name, pair[1]) << ']';
    }
    out << ']';
    return out.str();
}

// None or "" clears the sink without asking the engine. Any other text is checked before it is
// stored, so a refused kind leaves the previous one in place.
void setFlowSink(BrushToolSettings& s, py::handle value) {
    const std::string kind = textOrEmpty(value);
    if (!kind.empty()) flowSinkAngle(kind);  // the engine's check of the kind
    s.flow_sink = kind;
}

// None is no kind: it fails the cast, and the caller reads that paint_kind "cannot be a NoneType".
void setPaintKind(BrushToolSettings& s, py::handle value) {
    const auto kind = value.cast<std::string>();
    if (kind != "guides" && kind != "vertices" && kind != "texture")
        throw py::value_error("paint_kind is guides, vertices or texture");
    s.paint_kind = kind;
}

// None leaves the tube as it is. Anything but a str is dumped to JSON first, so a dict and its
// text go through the same parser and obey the same rules. An object json cannot write raises
// json's own error.
void setTube(BrushToolSettings& s, py::handle value) {
    if (value.is_none()) return;
    const std::string text = py::isinstance<py::str>(value)
                                 ? value.cast<std::string>()
                                 : py::module_::import("json").attr("dumps")(value).cast<std::string>();
    parsePlacementTube(s.place, text);
}

// Built on the first call and shared from then on; being static, it keeps the references that
// setterOf returns valid. In each entry the conversion comes before the assignment, so a failed
// cast leaves the field untouched. The int32_t entries refuse a Python float, even 1.0, and
// numbers out of range; the bool entries take None as False.
const std::map<std::string, Setter>& setters() {
    static BuiltOnce<const std::map<std::string, Setter>> table;
    return table.get([] {
        return std::map<std::string, Setter>{
            {"mode", [](BrushToolSettings& s, py::handle v) { s.parseBrushKind(v.cast<std::string>()); }},
            {"radius", [](BrushToolSettings& s, py::handle v) { s.brush.radius = numberOf("radius", v); }},
            {"screen_radius",
             [](BrushToolSettings& s, py::handle v) { s.screen_radius = numberOf("screen_radius", v); }},
            {"strength", [](BrushToolSettings& s, py::handle v) { s.brush.strength = numberOf("strength", v); }},
            {"level", [](BrushToolSettings& s, py::handle v) { s.brush.level = v.cast<int32_t>(); }},
            {"group", [](BrushToolSettings& s, py::handle v) { s.brush.group = textOrEmpty(v); }},
            {"propagate", [](BrushToolSettings& s, py::handle v) { s.brush.propagate = v.cast<bool>(); }},
            {"length", [](BrushToolSettings& s, py::handle v) { s.place.length = numberOf("length", v); }},
            {"segments", [](BrushToolSettings& s, py::handle v) { s.place.segments = v.cast<int32_t>(); }},
            {"tube_radius",
             [](BrushToolSettings& s, py::handle v) {
                 // Converted once and used for both entries: 0.1 gives {0.1, 0.1}.
                 const float r = numberOf("tube_radius", v);
                 s.place.tube.width = {r, r};
             }},
            {"spacing", [](BrushToolSettings& s, py::handle v) { s.place.spacing = numberOf("spacing", v); }},
            {"match_neighbors", [](BrushToolSettings& s, py::handle v) { s.place.match_neighbors = v.cast<bool>(); }},
            {"solo_new_guides", [](BrushToolSettings& s, py::handle v) { s.place.solo_new_guides = v.cast<bool>(); }},
            {"tube", setTube},
            {"selected_only", [](BrushToolSettings& s, py::handle v) { s.selected_only = v.cast<bool>(); }},
            {"symmetry", [](BrushToolSettings& s, py::handle v) { s.parseSymmetry(textOrEmpty(v)); }},
            {"symmetry_center",
             [](BrushToolSettings& s, py::handle v) { s.brush.mirror_center = numberOf("symmetry_center", v); }},
            {"attribute",
             [](BrushToolSettings& s, py::handle v) {
                 // None keeps the current attribute here, whereas None for `group` empties it.
                 if (!v.is_none()) s.brush.attribute = v.cast<std::string>();
             }},
            {"value", [](BrushToolSettings& s, py::handle v) { s.brush.value = numberOf("value", v); }},
            {"collide", [](BrushToolSettings& s, py::handle v) { s.brush.collide = v.cast<bool>(); }},
            {"stretch", [](BrushToolSettings& s, py::handle v) { s.brush.stretch = v.cast<bool>(); }},
            {"tube_channel", [](BrushToolSettings& s,
                                py::handle v) { s.brush.tube_channel = parseTubeChannel(v.cast<std::string>()); }},
            {"hardness", [](BrushToolSettings& s, py::handle v) { s.setHardness(numberOf("hardness", v)); }},
            {"falloff_profile",
             [](BrushToolSettings& s, py::handle v) { s.setFalloffProfile(profileText("falloff_profile", v)); }},
            {"strength_profile",
             [](BrushToolSettings& s, py::handle v) { s.setStrengthProfile(profileText("strength_profile", v)); }},
            {"part_name", [](BrushToolSettings& s, py::handle v) { s.part_name = v.cast<std::string>(); }},
            {"flow_sink", setFlowSink},
            {"targets", [](BrushToolSettings& s, py::handle v) { s.parseStrokeTargets(v.cast<std::string>()); }},
            {"paint_kind", setPaintKind},
            {"paint_texture", [](BrushToolSettings& s, py::handle v) { s.paint_texture = textOrEmpty(v); }},
            {"paint_resolution", [](BrushToolSettings& s, py::handle v) { s.paint_resolution = v.cast<int32_t>(); }},
            {"smooth_strength",
             [](BrushToolSettings& s, py::handle v) { s.setSmoothStrength(numberOf("smooth_strength", v)); }},
            {"alpha", [](BrushToolSettings& s, py::handle v) { s.setAlpha(textOrEmpty(v)); }},
            {"alpha_rotation", [](BrushToolSettings& s, py::handle v) { s.parseAlphaRotation(v.cast<std::string>()); }},
            {"alpha_angle", [](BrushToolSettings& s, py::handle v) { s.alpha_angle = numberOf("alpha_angle", v); }},
            {"alpha_spacing",
             [](BrushToolSettings& s, py::handle v) { s.setAlphaSpacing(numberOf("alpha_spacing", v)); }},
            {"alpha_invert", [](BrushToolSettings& s, py::handle v) { s.alpha_invert = v.cast<bool>(); }},
            {"paint_color",
             [](BrushToolSettings& s, py::handle v) {
                 // None keeps the current color; without this return readColor would fail on it,
                 // as None cannot be iterated.
                 if (v.is_none()) return;
                 const auto c = readColor(v, "stroke settings", "paint_color");
                 s.setPaintColor(c[0], c[1], c[2], c[3]);
             }},
            {"paint_channels",
             [](BrushToolSettings& s, py::handle v) {
                 // None is a value here, not "leave alone": it puts back all four channels.
                 s.paint_channels = parsePaintChannels(v.is_none() ? std::string("rgba") : v.cast<std::string>());
             }},
            {"paint_mode",
             [](BrushToolSettings& s, py::handle v) { s.brush.paint_mode = parsePaintMode(v.cast<std::string>()); }},
            {"pressure", [](BrushToolSettings& s, py::handle v) { s.pressure = v.cast<bool>(); }},
            {"mask_by_scalp", [](BrushToolSettings& s, py::handle v) { s.mask_by_scalp = v.cast<bool>(); }},
            {"erase_guides", [](BrushToolSettings& s, py::handle v) { s.erase_guides = v.cast<bool>(); }},
            {"erase_parts", [](BrushToolSettings& s, py::handle v) { s.erase_parts = v.cast<bool>(); }},
            {"erase_flow", [](BrushToolSettings& s, py::handle v) { s.erase_flow = v.cast<bool>(); }},
        };
    });
}

// An unknown keyword names the valid ones closest to it.
const Setter& setterOf(const std::string& name) {
    const auto& table = setters();
    const auto found = table.find(name);
    if (found != table.end()) return found->second;
    py::list names;
    for (const auto& entry : table) names.append(entry.first);
    // Asks for at most three names with a similarity of 0.6 or more, best first. "radus" shares
    // five letters in order with "radius" and scores 2*5/(5+6), about 0.91, so it is offered. With
    // no name close enough the message ends after the unknown one.
    const py::list closest = py::module_::import("difflib").attr("get_close_matches")(name, names, 3, 0.6);
    std::string message = "unknown stroke setting '" + name + "'";
    if (!closest.empty()) {
        message += " (closest: ";
        for (std::size_t i = 0; i < closest.size(); ++i) message += (i ? ", " : "") + closest[i].cast<std::string>();
        message += ")";
    }
    throw py::type_error(message);
}

// Sets one keyword; a value that does not convert is the binding library's
// failed conversion (a RuntimeError) in words naming the keyword, and
// `Refusal` for a property's setter, whose wrong type is a TypeError.
template <typename Refusal = std::runtime_error>
void applyOne(BrushToolSettings& settings, const std::string& name, py::handle value) {
    // Looked up outside the try, so an unknown name stays a TypeError whichever Refusal is chosen.
    const Setter& set = setterOf(name);
    try {
        set(settings, value);
    } catch (const py::cast_error&) {
        // radius="big" gives "stroke setting 'radius' cannot be a str". The type named is that of
        // the whole value: a str inside a paint_color tuple is reported as "cannot be a tuple".
        // Value errors, such as numberOf's, are not caught and keep their own words.
        throw Refusal("stroke setting '" + name + "' cannot be a " +
                      py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    }
}

}  // namespace

std::array<float, 4> readColor(py::handle value, const char* method, const char* argument) {
    std::vector<float> parts;
    for (py::handle item : py::iter(value)) {
        const float part = item.cast<float>();
        // Has to precede the clamp: std::clamp returns a NaN unchanged, and would quietly turn an
        // infinity into 0 or 1.
        requireFinite(method, argument, part);
        parts.push_back(std::clamp(part, 0.0f, 1.0f));
    }
    // A missing alpha is opaque. The tuple (2, 0.5, -1) is clamped to 1, 0.5, 0 and returned as
    // {1, 0.5, 0, 1}.
    if (parts.size() == 3) parts.push_back(1.0f);
    if (parts.size() != 4) throw py::value_error("a color is (r, g, b) or (r, g, b, a)");
    return {parts[0], parts[1], parts[2], parts[3]};
}

void applyStrokeKeywords(BrushToolSettings& settings, const py::kwargs& keywords) {
    // The mode goes first wherever it stood in the call, so that whatever parseBrushKind sets, the
    // values named beside it are applied later and win.
    if (keywords.contains("mode")) applyOne(settings, "mode", keywords["mode"]);
    // The others run in the order they were passed, which matters where two touch the same thing,
    // as `hardness` and `falloff_profile` do. The first refusal ends the loop with the earlier
    // ones already set; the caller decides whether to keep them.
    for (auto item : keywords) {
        const auto name = item.first.cast<std::string>();
        if (name == "mode") continue;
        applyOne(settings, name, item.second);
    }
}

// Applies one setting the way its keyword does (the properties that write
// through the keyword's parser).
void applyStrokeSetting(BrushToolSettings& settings, const std::string& name, py::handle value) {
    applyOne<py::type_error>(settings, name, value);
}

// Puts "mode" first and the rest in the map's alphabetical order: "mode, alpha, alpha_angle, ...".
std::string strokeKeywordNames() {
    std::string names = "mode";
    for (const auto& entry : setters())
        if (entry.first != "mode") names += ", " + entry.first;
    return names;
}

}  // namespace quorvane::py_bind
