/*
 * Gives Python read and write access to the display settings and to the theme nested in them, and
 * makes the owning arrays that other display bindings return. Two helpers turn a member pointer
 * into a property whose setter refuses non-finite numbers before it writes, so a refused value
 * leaves the old one in place. Colors cross the boundary as short lists of floats. The array
 * owner's class is registered here too, and that must happen before floatArrayView is first
 * called.
 */
#include "core/collector_links.h"
#include "core/held_init.h"
#include "display_unit.h"
#include "core/finite_numbers.h"

#include <quorvane/display/display.h>

#include <pybind11/stl.h>

#include <array>
#include <string>
#include <type_traits>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Rgb = std::array<float, 3>;
using Rgba = std::array<float, 4>;

// Vec3f members travel as std::array, which pybind11 turns into a list and back. A sequence of
// another length than three is refused by that conversion, before a setter runs.
Rgb rgbOf(const Vec3f& c) { return {c.x, c.y, c.z}; }
Vec3f vecOf(const Rgb& c) { return Vec3f(c[0], c[1], c[2]); }

// The numbers of a setting, which the builder scales and clamps by.
template <typename T>
void requireFiniteSetting(const std::string& owner, const char* name, const T& value) {
    // For bools, integers, strings and the like the branch is discarded at compile time, so
    // requireFinite needs no overload for those types and the setter takes them as they are.
    if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, Rgb> || std::is_same_v<T, Rgba>)
        requireFinite(owner.c_str(), name, value);
}

template <typename Owner>
void rgbProperty(py::class_<Owner>& cls, const char* name, Vec3f Owner::*member) {
    // The Python class name is kept as a string for error texts, for instance DisplayTheme. The
    // setter holds its own copy because it outlives this function; name is held as a bare pointer,
    // so it must be a string literal or live as long.
    const std::string owner = py::str(cls.attr("__name__"));
    cls.def_property(
        name, [member](const Owner& self) { return rgbOf(self.*member); },
        [member, owner, name](Owner& self, const Rgb& c) {
            requireFiniteSetting(owner, name, c);
            self.*member = vecOf(c);
        });
}

template <typename Owner, typename T>
void plainProperty(py::class_<Owner>& cls, const char* name, T Owner::*member, const char* doc = nullptr) {
    const std::string owner = py::str(cls.attr("__name__"));
    // Returns a copy. Changing one entry of a color list read from a property changes just that
    // list; the whole color must be assigned back to take effect.
    auto get = [member](const Owner& self) { return self.*member; };
    auto set = [member, owner, name](Owner& self, T value) {
        // Checked before the write, so an exception leaves the setting as it was.
        requireFiniteSetting(owner, name, value);
        self.*member = value;
    };
    if (doc)
        cls.def_property(name, get, set, doc);
    else
        cls.def_property(name, get, set);
}

void bindTheme(py::module_& module) {
    py::class_<DisplayTheme> cls(module, "DisplayTheme", collectorLinks<DisplayTheme>(),
                                 "The overlays' colors (linear RGB): selection, frozen guides, parts, flow...");
    cls.def(initHeld<DisplayTheme>());
    plainProperty(cls, "point_size", &DisplayTheme::point_size);
    plainProperty(cls, "selected", &DisplayTheme::selected);
    plainProperty(cls, "soft_selected", &DisplayTheme::soft_selected);
    // This member and clump_centers are Vec3f and need the conversion; the others have types
    // pybind11 already knows.
    rgbProperty(cls, "frozen", &DisplayTheme::frozen);
    plainProperty(cls, "parts", &DisplayTheme::parts);
    plainProperty(cls, "flow", &DisplayTheme::flow);
    plainProperty(cls, "flow_field", &DisplayTheme::flow_field);
    plainProperty(cls, "tubes", &DisplayTheme::tubes);
    plainProperty(cls, "instances", &DisplayTheme::instances);
    plainProperty(cls, "cards", &DisplayTheme::cards);
    rgbProperty(cls, "clump_centers", &DisplayTheme::clump_centers);
    // The engine keeps the counter signed; Python sees and sets its 64 bits unsigned.
    cls.def_property(
        "version", [](const DisplayTheme& self) { return static_cast<uint64_t>(self.version); },
        [](DisplayTheme& self, uint64_t version) { self.version = static_cast<int64_t>(version); },
        "Bump it on a change: the guides build again.");
}

void bindSettings(py::module_& module) {
    py::class_<DisplaySettings> cls(module, "DisplaySettings",
                                    "The display attributes (Maya: the groom shape's): strand colors and modes, "
                                    "ribbons, lighting, sculpt display, guides, overlays, cards, the theme.");
    cls.def(initHeld<DisplaySettings>());
    using S = DisplaySettings;
    rgbProperty(cls, "hair_color", &S::hair_color);
    plainProperty(cls, "strand_look_colors", &S::strand_look_colors,
                  "Lit strands in each strand's own color (HairColor's channels) where they vary (False: hair_color).");
    plainProperty(cls, "color_mode", &S::color_mode, "0 solid, 1 colorSet, 2 attribute, 3 random, 4 clump, 5 density.");
    plainProperty(cls, "color_source", &S::color_source);
    // The two limits are set one at a time and not compared with each other, so a script may move
    // a range in either order.
    plainProperty(cls, "color_min", &S::color_min);
    plainProperty(cls, "color_max", &S::color_max);
    plainProperty(cls, "ribbons", &S::ribbons);
    plainProperty(cls, "ribbon_width_scale", &S::ribbon_width_scale,
                  "The ribbons' widths times this, and the lines' with width_coverage.");
    plainProperty(cls, "width_coverage", &S::width_coverage,
                  "Strand lines with each point's opacity the share of a pixel its width covers (the host's shaders).");
    plainProperty(cls, "clump_lod", &S::clump_lod,
                  "Screen-space level of detail of the strand lines (strand_lod; the host's drawing, per view).");
    plainProperty(cls, "clump_lod_error", &S::clump_lod_error, "The level of detail's coverage error allowed.");
    plainProperty(cls, "lighting", &S::lighting);
    plainProperty(cls, "sculpt_display", &S::sculpt_display, "While a stroke is live: 0 as ever, 1 dimmed, 2 hidden.");
    plainProperty(cls, "cards_view", &S::cards_view);
    plainProperty(cls, "instances", &S::instances);
    plainProperty(cls, "guides", &S::guides);
    plainProperty(cls, "tubes", &S::tubes);
    plainProperty(cls, "guide_width", &S::guide_width);
    plainProperty(cls, "guide_color_mode", &S::guide_color_mode,
                  "1 by the painted layer guide_color_layer; else (0) by group.");
    plainProperty(cls, "guide_color_layer", &S::guide_color_layer);
    plainProperty(cls, "isolate_group", &S::isolate_group);
    plainProperty(cls, "guide_points", &S::guide_points, "0 off, 1 roots and tips, 2 all.");
    plainProperty(cls, "guide_smoothing", &S::guide_smoothing);
    plainProperty(cls, "hidden_guide_groups", &S::hidden_guide_groups);
    plainProperty(cls, "guide_group_colors", &S::guide_group_colors, "'name:#rrggbb ...' (sRGB).");
    plainProperty(cls, "flow", &S::flow);
    plainProperty(cls, "draw_cards", &S::draw_cards);
    plainProperty(cls, "card_textures", &S::card_textures);
    // The getter returns the nested theme itself, tied to the lifetime of its settings, so
    // settings.theme.point_size = 4 writes through. The setter copies, so later edits to the theme
    // object that was assigned do not reach these settings.
    cls.def_property(
        "theme", [](DisplaySettings& self) -> DisplayTheme& { return self.theme; },
        [](DisplaySettings& self, const DisplayTheme& theme) { self.theme = theme; },
        py::return_value_policy::reference_internal);
}

}  // namespace

// Eight values at 4 columns become a (2, 4) view. With zero columns the view has no rows.
ArrayView floatArrayView(std::vector<float> values, int64_t columns) {
    auto owner = std::make_shared<FloatArray>();
    owner->values = std::move(values);
    // The size comes from the owner's vector, because values has been moved from by now.
    const int64_t rows = columns > 0 ? static_cast<int64_t>(owner->values.size()) / columns : 0;
    // Taken after the move, and valid while the owner's vector is not resized; nothing here
    // touches it again.
    float* data = owner->values.data();
    // The Python object made of the owner is what the view holds, so the floats live as long as
    // the array does.
    return makeArrayView(py::cast(owner), data, {rows, columns}, true);
}

void bindDisplaySettings(py::module_& module) {
    // It has no members for Python because its sole task is to own memory. The shared_ptr holder
    // lets py::cast share the owner made in floatArrayView; without this registration that cast
    // would throw.
    py::class_<FloatArray, std::shared_ptr<FloatArray>>(module, "_FloatArray");
    // The theme comes first so that the signatures pybind11 writes for DisplaySettings.theme can
    // show its Python name.
    bindTheme(module);
    bindSettings(module);
}

}  // namespace quorvane::py_bind
